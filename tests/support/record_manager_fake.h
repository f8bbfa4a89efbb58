// RecordManagerFake: the test world's record manager behind _BTRV.
//
// By default it is a small in-memory keyed store: files by path (letter case
// and trailing spaces do not count), one unique key per file at a fixed
// place in the record, records kept in key order. It answers open (0), close
// (1), insert (2), update (3), delete (4), get equal (5), get next (6), get
// previous (7), get greater (8), get greater or equal (9), get first (12),
// get last (13), create (14) and unlock (27) with the published statuses;
// any other operation answers 1.
//
// A script takes precedence: script(operation, status, record) queues one
// answer for the next call of that operation number; the call then does
// nothing but set the status (and, when a record is given, copy it into the
// data buffer, at most data length bytes, and set the data length).
//
// The state of an open file lives in the caller's position block:
//   0  4  "TWPB"     an open position block
//   4  4  file index little-endian
//   8  1  read-only  1 after an open with mode -2
//   9  1  current    1 when a record is current
//  10  2  key length of the current key
//  12 116 the current key
#ifndef VELTRANO_TESTS_SUPPORT_RECORD_MANAGER_FAKE_H_
#define VELTRANO_TESTS_SUPPORT_RECORD_MANAGER_FAKE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/call_journal.h"

namespace veltrano::testing {

class RecordManagerFake {
 public:
  struct File {
    std::string path;  // normalised
    std::size_t key_offset = 0;
    std::size_t key_length = 4;
    std::size_t record_length = 0;  // from the create operation; 0 when added directly
    std::map<std::string, std::string, std::less<>> records;
    // Each record's address, by key; a record keeps its address when its
    // key changes.
    std::map<std::string, std::uint32_t, std::less<>> addresses;
    std::uint32_t next_address = 1;

    void store(const std::string& key, std::string record);
  };

  explicit RecordManagerFake(CallJournal& journal) : journal_(journal) {}

  // An existing file, empty, with its key on key_length bytes from offset.
  File& add_file(std::string_view path, std::size_t key_length, std::size_t key_offset = 0);
  // A record in a file added before.
  void put(std::string_view path, std::string_view record);
  File* find_file(std::string_view path);
  bool has_file(std::string_view path) { return find_file(path) != nullptr; }
  void remove_file(std::string_view path);

  // Queues one answer for the next call with this operation number.
  void script(std::uint16_t operation, std::uint16_t status,
              std::optional<std::string> record = std::nullopt);
  void clear_scripts() { scripts_.clear(); }

  // Key bytes recorded for operations other than open, close and create, when
  // no open file tells the key length (default 4).
  void set_key_capture(std::size_t bytes) { key_capture_ = bytes; }

  // The _BTRV program: (argc, argv) with the nine arguments.
  int call(int argc, void** argv);

  static std::string normalise_path(std::string_view path);

 private:
  struct Answer {
    std::uint16_t status;
    std::optional<std::string> record;
  };
  std::uint16_t perform(std::uint16_t operation, unsigned char* position_block, unsigned char* data,
                        unsigned char* data_length, unsigned char* key, std::int16_t key_number);
  File* file_of(const unsigned char* position_block);

  CallJournal& journal_;
  std::vector<File> files_;
  std::map<std::uint16_t, std::deque<Answer>> scripts_;
  std::size_t key_capture_ = 4;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_RECORD_MANAGER_FAKE_H_
