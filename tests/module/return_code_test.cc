// The calls' return code: no program of the module sets one of its own, so
// each hands back what its last outward call returned (for a file-access
// call, Smena04's at the end of the call), and the host run-time hands that
// on to the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "module/kovia03_06/standard_programs.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

struct ProgramCase {
  const char* name;
  std::size_t record_width;
  std::size_t key_buffer_width;  // 0: the 6-parameter form
};

const ProgramCase kFileAccessPrograms[] = {
    {"KOVIA01", 598, 104}, {"KOVIA02", 58, 34}, {"KOVIA03", 34, 0},
    {"KOVIA04", 117, 0},   {"KOVIA05", 124, 0}, {"KOVIA06", 106, 0},
};

class ReturnCode : public ::testing::Test {
 protected:
  TestWorld world{TestWorld::Options{.fake_kovir01 = false, .record_case_conversion = true}};
  CommonAreaBuffer common_area;
};

TEST_F(ReturnCode, AFileAccessProgramReturnsWhatSmena04Returned) {
  world.install_standard_files();
  for (int code : {7, 0}) {
    world.set_smena04_return_code(code);
    for (const ProgramCase& program : kFileAccessPrograms) {
      SCOPED_TRACE(std::string(program.name) + " with Smena04 returning " + std::to_string(code));
      for (const char* operation : {"00005", "00001"}) {  // a read, then a close
        world.journal().clear();
        ProgramCall call(program.record_width, program.key_buffer_width);
        call.with(operation);
        EXPECT_EQ(call.run(program.name, common_area), code) << operation;
        ASSERT_FALSE(world.journal().names().empty());
        EXPECT_EQ(world.journal().names().back(), "Smena04");
      }
    }
  }
  // Called directly, without the run-time in between, the same.
  world.set_smena04_return_code(7);
  ProgramCall direct(34);
  EXPECT_EQ(direct.run(&KOVIA03, common_area), 7);
}

TEST_F(ReturnCode, Kovir01ReturnsWhatSmena04Returned) {
  world.set_smena04_return_code(7);
  Bytes caller_name(8, ' '), program_id(8, ' '), file_path(44, ' '), record_length{34, 0},
      page_size{0, 4}, result(2, ' ');
  ProgramCall::set(caller_name, "Kovia03");
  ProgramCall::set(program_id, "KOVIA03");
  ProgramCall::set(file_path, "DATA\\KOVIA03.DAT");
  void* argv[] = {common_area.data(),   caller_name.data(), program_id.data(), file_path.data(),
                  record_length.data(), page_size.data(),   result.data()};
  EXPECT_EQ(veltrano_call("KOVIR01", 7, argv), 7);
  EXPECT_EQ(ProgramCall::text(result), "00");
  EXPECT_EQ(world.journal().names().back(), "Smena04");
}

}  // namespace
}  // namespace veltrano::testing
