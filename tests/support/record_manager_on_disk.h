// The module's programs on the real record manager, in a data folder of a
// test's own, with only the suite services left to the test world's fakes:
//
//   exist_on_disk            EXIST answered from the file system: "00" when
//                            the suite path resolves to a regular file, else
//                            "35"
//   use_record_manager_in()  makes root the current run unit's data root
//                            (with its "data" folder made), locates the built
//                            module library of module_library_dir under its
//                            suite name "Veltrano.dll", and puts the record
//                            manager and exist_on_disk in place of the fakes
//
// A test that uses it links veltrano-recman; call use_record_manager_in under
// ASSERT_NO_FATAL_FAILURE.
#ifndef VELTRANO_TESTS_SUPPORT_RECORD_MANAGER_ON_DISK_H_
#define VELTRANO_TESTS_SUPPORT_RECORD_MANAGER_ON_DISK_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {

inline int exist_on_disk(int argc, void** argv) {
  if (argc < 2) return 0;
  char resolved[4096];
  const bool found = veltrano_resolve_path(static_cast<const char*>(argv[0]), 44, resolved,
                                           sizeof resolved) == 0 &&
                     std::filesystem::is_regular_file(resolved);
  std::memcpy(argv[1], found ? "00" : "35", 2);
  return 0;
}

inline void use_record_manager_in(const std::filesystem::path& root,
                                  const char* module_library_dir) {
  std::filesystem::create_directories(root / "data");
  veltrano_set_data_root(root.string().c_str());
  veltrano_set_library_path(module_library_dir);
  ASSERT_EQ(veltrano_locate_library("Veltrano.dll"), 0);
  veltrano_register("_BTRV", nullptr);  // the record manager instead of the fake
  ASSERT_EQ(veltrano_recman_install(), 0);
  veltrano_register("EXIST", exist_on_disk);
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_RECORD_MANAGER_ON_DISK_H_
