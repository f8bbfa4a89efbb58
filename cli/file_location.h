// Where a data file that an operator names is: a file of the current
// directory when the name is one there, else the file that a catalogued
// program's name stands for, else the suite path the name is, found through
// the suite's resolver (under the data root, drive letters mapped).
//
// Thread safety: one call at a time per session.
#ifndef VELTRANO_CLI_FILE_LOCATION_H_
#define VELTRANO_CLI_FILE_LOCATION_H_

#include <string>

#include "cli/tool_session.h"

namespace veltrano::cli {

struct FileLocation {
  std::string open_path;  // what the record manager's open takes
  std::string host_path;  // the file of this file system
  std::string how;        // "in the current directory", "through the suite's resolver", ...
};

// Locates `given`. Returns false with *error set when the suite's resolver
// refuses it (an invalid name, a folder on the way that is not there).
bool locate_data_file(ToolSession& session, const std::string& given, FileLocation* out,
                      std::string* error);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_FILE_LOCATION_H_
