#include "module/file_access/suite_module_table.h"

#include "veltrano/runtime.h"

namespace veltrano::file_access {

SuiteModuleTable::SuiteModuleTable() {
  names_[kOwnEntry - 1] = std::string(kOwnLibrary);
}

std::string_view SuiteModuleTable::name(int position) const {
  if (position < 1 || position > kEntries) return {};
  return names_[static_cast<std::size_t>(position - 1)];
}

bool SuiteModuleTable::set_name(int position, std::string_view name) {
  if (position < 1 || position >= kOwnEntry) return false;
  names_[static_cast<std::size_t>(position - 1)] = std::string(name);
  return true;
}

void SuiteModuleTable::locate(int position) const {
  std::string_view entry = name(position);
  if (!entry.empty()) {
    // names_ holds std::string, so the view is NUL-terminated.
    veltrano_locate_library(entry.data());
    return;
  }
  // A blank entry takes the installation's name, when it has one.
  char installed[256];
  if (position >= 1 && position < kOwnEntry &&
      veltrano_suite_module(position, installed, sizeof installed) == 0)
    veltrano_locate_library(installed);
}

void SuiteModuleTable::locate_all() const {
  for (int position = 1; position <= kEntries; ++position) locate(position);
}

SuiteModuleTable& SuiteModuleTable::installation() {
  // Built on first use and kept for the life of the process, like the
  // library itself.
  static SuiteModuleTable* table = new SuiteModuleTable();
  return *table;
}

}  // namespace veltrano::file_access
