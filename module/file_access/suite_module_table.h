// SuiteModuleTable: the library file names of the suite's 53 modules, in the
// suite's fixed order, used by position only (1 to 53).
//
// Entry 53 is the module's own library, "Veltrano.dll". Entries 1 to 52 belong
// to the installation: a blank entry takes the name that the installation
// gave the host run-time (veltrano_set_suite_module) when it is located, and
// set_name overrides it. An entry blank in both is skipped, as the run-time
// skips a library that is not there.
#ifndef VELTRANO_MODULE_FILE_ACCESS_SUITE_MODULE_TABLE_H_
#define VELTRANO_MODULE_FILE_ACCESS_SUITE_MODULE_TABLE_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano::file_access {

class SuiteModuleTable {
 public:
  static constexpr int kEntries = 53;
  static constexpr int kOwnEntry = 53;
  static constexpr std::string_view kOwnLibrary = "Veltrano.dll";

  SuiteModuleTable();

  // The name at a position from 1 to 53; empty outside that range or when the
  // installation left the entry blank.
  std::string_view name(int position) const;

  // Sets an installation entry (1 to 52). Entry 53 keeps the module's own
  // name. Returns false for a position outside 1 to 52.
  bool set_name(int position, std::string_view name);

  // Asks the host run-time to locate the library of one entry; a blank entry
  // or a library that is not there is skipped.
  void locate(int position) const;

  // Locates every entry, in table order.
  void locate_all() const;

  // The process's table, the one the file-access programs use.
  static SuiteModuleTable& installation();

 private:
  std::array<std::string, kEntries> names_;
};

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_SUITE_MODULE_TABLE_H_
