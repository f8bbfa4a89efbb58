// _BTRV reached by name through the host run-time.
#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing {
namespace {

// Passes the arguments by address, as the run-time call takes them. The scalars are local copies,
// so a length or key number changed by the call does not reach the caller.
int16_t call_by_name(int16_t op, uint8_t* block, void* data, uint16_t length, void* key,
                     int16_t key_number) {
  // Starts at -1, so a call that never sets it cannot pass for status 0.
  int16_t status = -1;
  char context_text[15] = {};
  int16_t context_number = 0;
  void* argv[9] = {&op, &status,     block,        data,           &length,
                   key, &key_number, context_text, &context_number};
  const int rc = veltrano_call("_BTRV", 9, argv);
  EXPECT_EQ(rc, status);
  return status;
}

TEST_F(RecmanTest, InstalledInTheRunUnitAsAProgramOfNineArguments) {
  ASSERT_EQ(veltrano_recman_install(), 0);
  std::array<uint8_t, 128> block{};
  std::vector<uint8_t> spec = file_spec(34, 1024, 1, {{1, 4, 2}});
  char path[44];
  std::memset(path, ' ', sizeof path);
  std::memcpy(path, "KOVIA03.DAT", 11);
  // The length 32 is a 16-byte file header plus 16 bytes for the one key.
  ASSERT_EQ(call_by_name(14, block.data(), spec.data(), 32, path, 0), 0);
  char owner[9] = {};
  ASSERT_EQ(call_by_name(0, block.data(), owner, 34, path, 0), 0);
  std::string record = record_of("0001", 34);
  ASSERT_EQ(call_by_name(2, block.data(), record.data(), 34, record.data(), 0), 0);
  // One buffer serves as key and data: key 0001 goes in, the whole record comes back over it.
  std::string read = record_of("0001", 34, ' ');
  ASSERT_EQ(call_by_name(5, block.data(), read.data(), 34, read.data(), 0), 0);
  EXPECT_EQ(read, record);
  EXPECT_EQ(call_by_name(1, block.data(), owner, 0, path, 0), 0);
}

}  // namespace
}  // namespace veltrano::recman::testing
