// A suite program's session with KOVIA03: insert two accounts, read one back,
// change it, walk to the next, delete it, and close the file; all in one run
// unit, on the in-memory test world (its catalogue, record manager and
// services). Each call's status and record are printed as they come back.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "module/kovia03_06/standard_programs.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/test_world.h"

namespace {

using veltrano::testing::CommonAreaBuffer;
using veltrano::testing::ProgramCall;

struct Step {
  const char* what;
  const char* operation;
  const char* record;  // the 34-byte record of KOVIA03's file; its first 4 bytes are the key
};

}  // namespace

int main() {
  veltrano::testing::TestWorld world;
  world.install_standard_files();
  world.journal().set_recording(false);
  CommonAreaBuffer common_area;

  const Step steps[] = {
      {"insert", "00002", "A001 Savings, Ana Ortiz"},
      {"insert", "00002", "A002 Current, Luis Vidal"},
      {"insert again", "00002", "A001 Duplicate"},
      {"get equal", "00005", "A001"},
      {"update", "00003", "A001 Savings, Ana Ortiz Ruiz"},
      {"get equal", "00005", "A001"},
      {"get next", "00006", "A001"},
      {"delete", "00004", "A002"},
      {"get equal", "00005", "A002"},
      {"close", "00001", ""},
  };
  std::printf("%-13s %-9s %-8s %s\n", "call", "operation", "status", "record");
  for (const Step& step : steps) {
    ProgramCall call(34);
    call.with(step.operation, step.record);
    call.run(&KOVIA03, common_area);
    std::printf("%-13s %-9s %-8s \"%s\"\n", step.what, step.operation, call.status_text().c_str(),
                call.record_text().c_str());
  }
  return 0;
}
