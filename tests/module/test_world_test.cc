// The test world's record manager: the in-memory store that the module's
// tests, the example and the benchmark stand on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

struct Btrv {
  unsigned char operation[2]{};
  unsigned char status[2]{};
  unsigned char block[128]{};
  unsigned char length[2]{};
  unsigned char key_number[2]{};
  unsigned char context_text[15]{};
  unsigned char context_number[2]{};

  std::uint16_t call(std::uint16_t op, void* data, std::uint16_t data_length, void* key,
                     std::int16_t key_no = 0) {
    operation[0] = static_cast<unsigned char>(op & 0xFF);
    operation[1] = static_cast<unsigned char>(op >> 8);
    length[0] = static_cast<unsigned char>(data_length & 0xFF);
    length[1] = static_cast<unsigned char>(data_length >> 8);
    key_number[0] = static_cast<unsigned char>(key_no & 0xFF);
    key_number[1] = static_cast<unsigned char>((key_no >> 8) & 0xFF);
    void* argv[] = {operation, status,     block,        data,          length,
                    key,       key_number, context_text, context_number};
    veltrano_call("_BTRV", 9, argv);
    return static_cast<std::uint16_t>(status[0] | (status[1] << 8));
  }
  // Opens the file of a one-letter path.
  std::uint16_t open(char name) {
    char path[44];
    std::memset(path, ' ', sizeof path);
    path[0] = name;
    char owner[9] = {};
    return call(0, owner, 8, path);
  }
  std::uint16_t data_length() const {
    return static_cast<std::uint16_t>(length[0] | (length[1] << 8));
  }
};

TEST(TestWorldRecordManager, StoresRecordsByKey) {
  TestWorld world;
  world.record_manager().add_file("data\\f.dat", 4);
  Btrv b;
  char path[44];
  std::memset(path, ' ', sizeof path);
  std::memcpy(path, "DATA\\F.DAT", 10);
  char owner[9] = {};
  EXPECT_EQ(b.call(5, owner, 0, path), 3) << "not open yet";
  EXPECT_EQ(b.call(0, owner, 8, path), 0);
  char record[8];
  std::memcpy(record, "B002bbbb", 8);
  EXPECT_EQ(b.call(2, record, 8, record), 0);
  std::memcpy(record, "A001aaaa", 8);
  EXPECT_EQ(b.call(2, record, 8, record), 0);
  EXPECT_EQ(b.call(2, record, 8, record), 5) << "duplicate key";
  char out[8];
  std::memcpy(out, "B002....", 8);
  EXPECT_EQ(b.call(5, out, 8, out), 0);
  EXPECT_EQ(std::string(out, 8), "B002bbbb");
  EXPECT_EQ(b.call(6, out, 8, out), 9) << "B002 is the last";
  EXPECT_EQ(b.call(12, out, 8, out), 0);
  EXPECT_EQ(std::string(out, 8), "A001aaaa");
  std::memcpy(out, "A001zzzz", 8);
  EXPECT_EQ(b.call(3, out, 8, out), 0);
  EXPECT_EQ(b.call(5, out, 4, out), 22) << "a buffer shorter than the record";
  EXPECT_EQ(b.call(4, out, 8, out), 0);
  std::memcpy(out, "A001....", 8);
  EXPECT_EQ(b.call(5, out, 8, out), 4);
  EXPECT_EQ(b.call(1, owner, 8, path), 0);
  EXPECT_EQ(b.call(1, owner, 8, path), 3);
  std::memcpy(path, "DATA\\G.DAT", 10);
  EXPECT_EQ(b.call(0, owner, 8, path), 12);
}

TEST(TestWorldRecordManager, ScriptsAnswerBeforeTheStore) {
  TestWorld world;
  world.record_manager().add_file("F", 4);
  world.record_manager().put("F", "K001data");
  world.record_manager().script(5, 84);
  world.record_manager().script(5, 0, std::string("SCRIPTED"));
  Btrv b;
  ASSERT_EQ(b.open('F'), 0);
  char out[8];
  std::memcpy(out, "K001....", 8);
  EXPECT_EQ(b.call(5, out, 8, out), 84);
  EXPECT_EQ(b.call(5, out, 8, out), 0);
  EXPECT_EQ(std::string(out, 8), "SCRIPTED");
  std::memcpy(out, "K001....", 8);
  EXPECT_EQ(b.call(5, out, 8, out), 0);
  EXPECT_EQ(std::string(out, 8), "K001data");
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 5, 5, 5}));
}

// As the real record manager does: a read writes the key it found into the
// key buffer, whatever the key buffer held, and get position and get direct
// find a record again by its address. A fake that left the key buffer alone
// hid a lock retry that wrote a stored key over the caller's record.
TEST(TestWorldRecordManager, ReadsWriteTheKeyBufferAndGetDirectFindsARecordByAddress) {
  TestWorld world;
  world.record_manager().add_file("F", 4);
  world.record_manager().put("F", "K001data");
  world.record_manager().put("F", "K002more");
  Btrv b;
  ASSERT_EQ(b.open('F'), 0);
  char data[8];
  char key[8];
  std::memcpy(key, "K001....", 8);
  ASSERT_EQ(b.call(5, data, 8, key), 0);
  EXPECT_EQ(std::string(key, 8), "K001....") << "the key's own bytes, nothing after them";
  ASSERT_EQ(b.call(6, data, 8, key), 0);
  EXPECT_EQ(std::string(key, 8), "K002....") << "get next writes the key it found";
  // The address of K002, then K001 current again, then K002 by its address.
  unsigned char address[8] = {};
  ASSERT_EQ(b.call(22, address, 8, key), 0);
  EXPECT_EQ(b.data_length(), 4);
  ASSERT_EQ(b.call(12, data, 8, key), 0);
  std::memcpy(data, address, 4);
  std::memcpy(key, "zzzzzzzz", 8);
  ASSERT_EQ(b.call(23, data, 8, key), 0);
  EXPECT_EQ(std::string(data, 8), "K002more");
  EXPECT_EQ(std::string(key, 8), "K002zzzz");
  ASSERT_EQ(b.call(6, data, 8, key), 9) << "get direct made K002 current";
  // An update that changes the key keeps the record's address.
  ASSERT_EQ(b.call(5, data, 8, std::memcpy(key, "K002", 4)), 0);
  std::memcpy(data, "K003more", 8);
  ASSERT_EQ(b.call(3, data, 8, data), 0);
  std::memcpy(data, address, 4);
  ASSERT_EQ(b.call(23, data, 8, key), 0);
  EXPECT_EQ(std::string(data, 8), "K003more");
  ASSERT_EQ(b.call(4, data, 8, key), 0);
  std::memcpy(data, address, 4);
  EXPECT_EQ(b.call(23, data, 8, key), 43) << "a deleted record's address";
  // A scripted read writes its record's key into the key buffer too.
  world.record_manager().script(5, 0, std::string("K009rest"));
  std::memcpy(key, "K001....", 8);
  ASSERT_EQ(b.call(5, data, 8, key), 0);
  EXPECT_EQ(std::string(key, 8), "K009....");
}

}  // namespace
}  // namespace veltrano::testing
