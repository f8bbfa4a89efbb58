// Test helpers for the record manager: a temporary data root, a file
// spec builder that writes what the suite writes, and a client that
// owns one position block.
#ifndef VELTRANO_TESTS_RECMAN_RECMAN_CLIENT_H_
#define VELTRANO_TESTS_RECMAN_RECMAN_CLIENT_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/padded.h"
#include "tests/support/temporary_folder.h"
#include "veltrano/file_spec.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::recman::testing {

struct Segment {
  uint16_t position;  // from 1
  uint16_t length;
  uint16_t flags;
  uint8_t extended_type = 0;
};

// A file spec laid out as the suite lays it out: unused bytes hold
// the character "0".
inline std::vector<uint8_t> file_spec(uint16_t record_length, uint16_t page_size, uint8_t keys,
                                      const std::vector<Segment>& segments,
                                      uint16_t file_flags = 32) {
  namespace spec = veltrano::file_spec;
  std::vector<uint8_t> s(spec::size_for(segments.size()), '0');
  const spec::Writer w(s.data());
  w.set_record_length(record_length);
  w.set_page_size(page_size);
  w.set_number_of_keys(keys);
  w.set_file_version(0);
  w.set_file_flags(file_flags);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    w.set_position(i, segments[i].position);
    w.set_length(i, segments[i].length);
    w.set_key_flags(i, segments[i].flags);
    if (segments[i].flags & spec::key_flag::kExtendedType)
      w.set_extended_type(i, segments[i].extended_type);
  }
  return s;
}

// Whether the cases run on the store of a PostgreSQL server (on_server.cc)
// rather than on LMDB.
inline bool on_server_store() {
  const char* store = std::getenv("VELTRANO_RECMAN_TEST_STORE");
  return store != nullptr && std::string(store) == "postgresql";
}

// One position block and the calls made through it.
class Client {
 public:
  int16_t call(int16_t op, void* data, uint16_t length, void* key, int16_t key_number,
               uint16_t* length_out = nullptr) {
    int16_t status = -1;
    uint16_t len = length;
    const int16_t rc = _BTRV(&op, &status, block.data(), data, &len, key, &key_number, context_text,
                             &context_number);
    EXPECT_EQ(rc, status);
    if (length_out) *length_out = len;
    return status;
  }

  int16_t create(const std::string& path, std::vector<uint8_t> spec) {
    std::string key = path + " ";
    return call(14, spec.data(), static_cast<uint16_t>(spec.size()), key.data(), 0);
  }

  int16_t open(const std::string& path, int16_t mode = 0, const std::string& owner = "") {
    std::array<char, 9> name{};
    std::memcpy(name.data(), owner.data(), std::min<std::size_t>(owner.size(), 8));
    std::string key = path + " ";
    return call(0, name.data(), static_cast<uint16_t>(name.size()), key.data(), mode);
  }

  int16_t close() { return call(1, nullptr, 0, nullptr, 0); }

  // Record operations with a separate key buffer.
  int16_t insert(std::string record, int16_t key_number = 0) {
    key.assign(300, '\0');
    return call(2, record.data(), static_cast<uint16_t>(record.size()), key.data(), key_number);
  }
  int16_t update(std::string record, int16_t key_number = 0) {
    key.assign(300, '\0');
    return call(3, record.data(), static_cast<uint16_t>(record.size()), key.data(), key_number);
  }
  int16_t erase() { return call(4, data.data(), 0, key.data(), 0); }

  // A read: `key_value` in the key buffer, the record in `data`.
  int16_t read(int16_t op, const std::string& key_value, int16_t key_number = 0,
               uint16_t buffer = 512) {
    key = key_value;
    key.resize(300, '\0');
    data.assign(buffer, '\0');
    uint16_t len = 0;
    const int16_t status = call(op, data.data(), buffer, key.data(), key_number, &len);
    if (status == 0) data.resize(len);
    return status;
  }

  std::array<uint8_t, 128> block{};
  std::string data;
  std::string key;
  char context_text[15] = {};
  int16_t context_number = 0;
};

// A fresh data root for each test.
class RecmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("recman-test");
    root_ = folder_->path();
    veltrano_set_data_root(root_.string().c_str());
    veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
    veltrano_recman_set_lock_wait_ms(200);
  }
  void TearDown() override {
    // The settings are the process's: the next case of a run of many starts
    // from the default durability.
    veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
    folder_.reset();
  }
  std::filesystem::path file(const std::string& name) const { return root_ / name; }

  std::optional<veltrano::testing::TemporaryFolder> folder_;
  std::filesystem::path root_;
};

// A record of `length` bytes starting with `head`, padded with `fill`.
inline std::string record_of(const std::string& head, std::size_t length, char fill = '.') {
  return veltrano::testing::padded(head, length, fill);
}

}  // namespace veltrano::recman::testing

#endif  // VELTRANO_TESTS_RECMAN_RECMAN_CLIENT_H_
