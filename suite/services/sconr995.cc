// Sconr995: settles path A, the path under which the data file is opened.
//
// Drive letters are mapped where a path is used, by the shared path resolver
// (the record manager, EXIST and the keyed-file handler all go through it),
// so path A keeps the suite's portable form ("D:\DATA\KOVIA03.DAT") and is
// never widened into a host path that might not fit its 44 characters. What
// is left to settle here: a blank path A takes path B, the catalogue's
// second path, when that one is given.
#include "module/layouts/text_field.h"
#include "suite/services/stand_ins.h"

namespace veltrano::suite {

int sconr995_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 4)) return 0;
  layouts::TextField<44> path_a(argv[2]);
  layouts::TextField<44> path_b(argv[3]);
  if (path_a.is_blank() && !path_b.is_blank()) path_a.set(path_b);
  return 0;
}

}  // namespace veltrano::suite
