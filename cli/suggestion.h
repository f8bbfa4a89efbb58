// The nearest of a few names to a mistyped word, as the tool's messages
// suggest one (suite/suggestion.h, which the settings use too).
#ifndef VELTRANO_CLI_SUGGESTION_H_
#define VELTRANO_CLI_SUGGESTION_H_

#include "suite/suggestion.h"

namespace veltrano::cli {

using suite::edit_distance;
using suite::nearest_name;

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_SUGGESTION_H_
