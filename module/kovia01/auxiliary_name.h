// The name of KOVIA01's auxiliary file, derived from its data file's path.
//
// The auxiliary name is the first 42 characters of the data file's path
// (space-padded to 42), in which the right-most ".DAT" that ends at a
// position from 42 down to 4 (counted from 1) becomes ".ACT". The path comes
// from the catalogue lookup, which has turned its first 42 characters to
// upper case, so only ".DAT" is looked for.
//
// A path with no such ".DAT" (a blank path among them) has no auxiliary name
// of its own: the name would be the data file's own path. Then nothing is
// derived, and the caller must not open anything under that name.
#ifndef VELTRANO_MODULE_KOVIA01_AUXILIARY_NAME_H_
#define VELTRANO_MODULE_KOVIA01_AUXILIARY_NAME_H_

#include "module/layouts/text_field.h"

namespace veltrano::kovia01 {

// Sets name to the auxiliary name of file_path and returns true; returns
// false, with name holding the path's first 42 characters unchanged, when
// the path has no ".DAT" ending at positions 4 to 42.
bool derive_auxiliary_name(layouts::TextFieldReader<44> file_path, layouts::TextField<42> name);

}  // namespace veltrano::kovia01

#endif  // VELTRANO_MODULE_KOVIA01_AUXILIARY_NAME_H_
