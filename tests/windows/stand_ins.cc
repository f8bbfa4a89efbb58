// Stand-ins for the record manager and the suite services, for a program
// that calls Veltrano.dll from outside: the test world's fakes, registered
// with the run-time by name, in a library that the program loads.
#include <string>

#include "tests/support/test_world.h"
#include "veltrano/export.h"

namespace {

veltrano::testing::TestWorld* world = nullptr;

}  // namespace

// Makes the test world's run unit current for the rest of the process, with
// the standard programs' files and KOVIA02's. Returns 0, or 1 when called
// twice.
extern "C" VELTRANO_EXPORT int veltrano_stand_ins_start(void) {
  if (world != nullptr) return 1;
  world = new veltrano::testing::TestWorld();  // lives as long as the process
  world->install_standard_files();
  const std::string kovia02_path = "DATA\\KOVIA02.DAT";
  world->catalogue("KOVIA02 ", {kovia02_path, "", 58, 1024});
  world->record_manager().add_file(kovia02_path, 8);
  return 0;
}

// How many times the program of this name was called, as the world's
// journal has it; -1 before the start.
extern "C" VELTRANO_EXPORT int veltrano_stand_ins_calls(const char* name) {
  if (world == nullptr || name == nullptr) return -1;
  return static_cast<int>(world->journal().of(name).size());
}
