/*
 * Answers record-manager calls out of memory for tests. call() unpacks the arguments, journals
 * them while they still hold what the caller passed, then uses up a queued answer for that
 * operation if there is one, or else lets perform() work on files_. Between calls, an open file is
 * known only by the caller's position block, which holds an index into files_ and a copy of the
 * current key. An open must therefore fill the block before other operations can use it, and
 * entries of files_ must keep their places.
 */
#include "tests/support/record_manager_fake.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "veltrano/recman.h"

namespace veltrano::testing {
namespace {

constexpr unsigned char kMagic[4] = {'T', 'W', 'P', 'B'};
// The block has 128 bytes and the key starts at byte 12, which leaves 116.
constexpr std::size_t kMaxKey = 116;
// Widths of the path in the key buffer: the open key of a file-access
// program is 44 characters; KOVIR01's create path is 44 followed by the
// space that ends them.
constexpr std::size_t kOpenPathWidth = 44;
constexpr std::size_t kCreatePathWidth = 45;

// Built byte by byte, so neither the host's byte order nor the alignment of the caller's buffer
// matters: bytes 0x2C 0x01 give 300.
std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}
// Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more would
// be shifted into the sign bit.
std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

bool is_open(const unsigned char* block) {
  return std::memcmp(block, kMagic, 4) == 0;
}

// Empty when no record is current. The stored length is capped because the block is the caller's
// memory, and a larger value would read past its end.
std::string current_key(const unsigned char* block) {
  if (block[9] != 1) return {};
  std::size_t n = std::min<std::size_t>(get16(block + 10), kMaxKey);
  return std::string(reinterpret_cast<const char*>(block + 12), n);
}

// Bytes left over from a longer earlier key stay in the block; the stored length keeps
// current_key() from reading them.
void set_current(unsigned char* block, std::string_view key) {
  block[9] = 1;
  std::size_t n = std::min(key.size(), kMaxKey);
  put16(block + 10, static_cast<std::uint16_t>(n));
  std::memcpy(block + 12, key.data(), n);
}

// The journal gets its own bytes, so later writes to the caller's buffers don't change what was
// recorded. A null pointer gives an empty entry.
Bytes copy(const void* p, std::size_t n) {
  if (p == nullptr) return {};
  auto* b = static_cast<const unsigned char*>(p);
  return Bytes(b, b + n);
}

// A read: the gets (5 to 13) and get direct (23), with any lock bias.
bool is_read(std::uint16_t operation) {
  const std::uint16_t base = operation % 100;
  return (base >= VELTRANO_RECMAN_OP_GET_EQUAL && base <= VELTRANO_RECMAN_OP_GET_LAST) ||
         base == VELTRANO_RECMAN_OP_GET_DIRECT;
}

}  // namespace

// Storing under an existing key replaces the record but keeps its address. New addresses count up
// from 1, and a deleted record's address is not given out again.
void RecordManagerFake::File::store(const std::string& key, std::string record) {
  records[key] = std::move(record);
  if (addresses.find(key) == addresses.end()) addresses[key] = next_address++;
}

// The cut at the first NUL comes before the trimming, so that spaces in front of the NUL count as
// trailing: "a.dat  " followed by a NUL gives "A.DAT". Only ASCII letters are raised, whatever the
// locale. Normalising a result again leaves it unchanged.
std::string RecordManagerFake::normalise_path(std::string_view path) {
  if (auto nul = path.find('\0'); nul != std::string_view::npos) path = path.substr(0, nul);
  while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
  std::string out(path);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

RecordManagerFake::File& RecordManagerFake::add_file(std::string_view path, std::size_t key_length,
                                                     std::size_t key_offset) {
  std::string name = normalise_path(path);
  // A known path is emptied in place, so its index stays the same for blocks already open on it.
  // The returned reference holds only until a later add_file() makes the vector grow.
  if (File* existing = find_file(name)) {
    *existing = File{name, key_offset, key_length, 0, {}, {}};
    return *existing;
  }
  files_.push_back(File{name, key_offset, key_length, 0, {}, {}});
  return files_.back();
}

void RecordManagerFake::put(std::string_view path, std::string_view record) {
  File* file = find_file(path);
  if (file == nullptr) return;
  // With offset 2 and length 4, the record "AB1234xyz" gets the key "1234". The min keeps substr
  // from throwing when the record ends before the offset.
  std::string key(record.substr(std::min(file->key_offset, record.size()), file->key_length));
  file->store(key, std::string(record));
}

RecordManagerFake::File* RecordManagerFake::find_file(std::string_view path) {
  std::string name = normalise_path(path);
  for (auto& file : files_) {
    if (file.path == name && !file.path.empty()) return &file;
  }
  return nullptr;
}

void RecordManagerFake::remove_file(std::string_view path) {
  // The entry stays as an unnamed slot, because erasing it would shift the indexes held in open
  // blocks. Blocks open on it then answer as not open, and adding the path again makes a new
  // entry.
  if (File* file = find_file(path)) file->path.clear();
}

void RecordManagerFake::script(std::uint16_t operation, std::uint16_t status,
                               std::optional<std::string> record) {
  // Answers queue up per full operation number, first in, first out; one queued for 5 is not used
  // by 105.
  scripts_[operation].push_back(Answer{status, std::move(record)});
}

RecordManagerFake::File* RecordManagerFake::file_of(const unsigned char* block) {
  if (!is_open(block)) return nullptr;
  std::uint32_t index = get32(block + 4);
  if (index >= files_.size() || files_[index].path.empty()) return nullptr;
  return &files_[index];
}

// The return value is 0 in every case; the outcome goes into the status buffer. With fewer than
// nine arguments nothing is touched.
int RecordManagerFake::call(int argc, void** argv) {
  if (argc < 9) return 0;
  auto* operation = static_cast<unsigned char*>(argv[0]);
  auto* status = static_cast<unsigned char*>(argv[1]);
  auto* block = static_cast<unsigned char*>(argv[2]);
  auto* data = static_cast<unsigned char*>(argv[3]);
  auto* length = static_cast<unsigned char*>(argv[4]);
  auto* key = static_cast<unsigned char*>(argv[5]);
  auto* key_number = static_cast<unsigned char*>(argv[6]);
  const std::uint16_t op = get16(operation);
  const std::uint16_t data_length = get16(length);

  if (journal_.recording()) {
    RecordedCall recorded;
    recorded.name = "_BTRV";
    std::size_t data_bytes = data_length;
    std::size_t key_bytes = key_capture_;
    if (op == VELTRANO_RECMAN_OP_OPEN || op == VELTRANO_RECMAN_OP_CLOSE) {
      data_bytes = std::min<std::size_t>(data_length, 9);  // the owner name
      key_bytes = kOpenPathWidth;
    } else if (op == VELTRANO_RECMAN_OP_CREATE) {
      key_bytes = kCreatePathWidth;
    } else if (File* file = file_of(block)) {
      key_bytes = file->key_offset + file->key_length;
    }
    // Reading data_length bytes of the data buffer shows, under
    // AddressSanitizer, a data length beyond the caller's buffer.
    recorded.args = {copy(operation, 2),     copy(status, 2),   copy(block, 128),
                     copy(data, data_bytes), copy(length, 2),   copy(key, key_bytes),
                     copy(key_number, 2),    copy(argv[7], 15), copy(argv[8], 2)};
    journal_.add(std::move(recorded));
  }

  // A scripted answer bypasses perform() altogether: a scripted open leaves the position block
  // unfilled, and a scripted insert stores nothing.
  if (auto it = scripts_.find(op); it != scripts_.end() && !it->second.empty()) {
    Answer answer = std::move(it->second.front());
    it->second.pop_front();
    if (answer.record) {
      // The key first, then the record, as the record manager writes them:
      // when both buffers are one, the record is what the caller gets.
      File* file = file_of(block);
      // Making the scripted record current lets a later unscripted get next or previous go on from
      // its key, even if the store has no such record. This needs an open block and a record long
      // enough to contain the whole key.
      if (file != nullptr && is_read(op) &&
          answer.record->size() >= file->key_offset + file->key_length) {
        std::string found_key = answer.record->substr(file->key_offset, file->key_length);
        std::memcpy(key, found_key.data(), found_key.size());
        set_current(block, found_key);
      }
      // A scripted record is cut to fit: 100 bytes into a data length of 80 copies 80 and reports
      // 80. It is copied even when the queued status is an error.
      std::size_t n = std::min<std::size_t>(answer.record->size(), data_length);
      std::memcpy(data, answer.record->data(), n);
      put16(length, static_cast<std::uint16_t>(n));
    }
    put16(status, answer.status);
    return 0;
  }
  // The key number is taken as signed because open modes are negative: 0xFFFE arrives as -2.
  put16(status,
        perform(op, block, data, length, key, static_cast<std::int16_t>(get16(key_number))));
  return 0;
}

std::uint16_t RecordManagerFake::perform(std::uint16_t op, unsigned char* block,
                                         unsigned char* data, unsigned char* length,
                                         unsigned char* key, std::int16_t key_number) {
  const std::size_t data_length = get16(length);
  // Shared ending of the successful gets. Unlike a scripted answer, a record that doesn't fit is
  // refused before anything is written, so the buffers and the current position stay as they were.
  auto answer_record = [&](File& file, const std::string& record) -> std::uint16_t {
    if (record.size() > data_length) return VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT;
    // The key first, then the record, as the record manager writes them:
    // when both buffers are one, the record is what the caller gets.
    std::string found_key = record.substr(file.key_offset, file.key_length);
    std::memcpy(key, found_key.data(), found_key.size());
    set_current(block, found_key);
    std::memcpy(data, record.data(), record.size());
    put16(length, static_cast<std::uint16_t>(record.size()));
    return VELTRANO_RECMAN_SUCCESS;
  };

  // Open and create are handled first because they work without an open position block.
  switch (op) {
    case VELTRANO_RECMAN_OP_OPEN: {  // open
      std::string path(reinterpret_cast<const char*>(key), kOpenPathWidth);
      File* file = find_file(path);
      if (file == nullptr) return VELTRANO_RECMAN_FILE_NOT_FOUND;
      // Clearing the block also drops any current record, so get next right after an open answers
      // invalid positioning. Each block keeps its own position, even when two are open on one
      // file.
      std::memset(block, 0, 128);
      std::memcpy(block, kMagic, 4);
      put32(block + 4, static_cast<std::uint32_t>(file - files_.data()));
      block[8] = key_number == VELTRANO_RECMAN_MODE_READ_ONLY ? 1 : 0;
      return VELTRANO_RECMAN_SUCCESS;
    }
    case VELTRANO_RECMAN_OP_CREATE: {  // create
      std::string path(reinterpret_cast<const char*>(key), kCreatePathWidth);
      // The fields read below reach up to byte 19, so the length is checked before they are
      // touched.
      if (data_length < 32) return VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT;
      std::size_t position = get16(data + 16);
      std::size_t key_length = get16(data + 18);
      if (position == 0 || key_length == 0 || key_length > kMaxKey)
        return VELTRANO_RECMAN_BAD_KEY_POSITION;
      // Key positions count from 1: position 5 becomes offset 4. Creating an existing path empties
      // it, and the caller's block is not opened by this.
      File& file = add_file(path, key_length, position - 1);
      file.record_length = get16(data);
      return VELTRANO_RECMAN_SUCCESS;
    }
    default:
      break;
  }

  // From here on the block must be open, even for an unknown operation. The key buffer must hold
  // key_length bytes for all of these operations, since the search value is copied before the
  // operation is looked at.
  File* file = file_of(block);
  if (file == nullptr) return VELTRANO_RECMAN_FILE_NOT_OPEN;
  auto& records = file->records;
  const bool read_only = block[8] == 1;
  auto key_of = [&](const unsigned char* record) {
    return std::string(reinterpret_cast<const char*>(record) + file->key_offset, file->key_length);
  };
  // The key value is read from the start of the key buffer, wherever the
  // key lies in the record.
  std::string search(reinterpret_cast<const char*>(key), file->key_length);

  switch (op) {
    case VELTRANO_RECMAN_OP_CLOSE:  // close
      // The zeroed block loses its magic, so a second close answers file not open.
      std::memset(block, 0, 128);
      return VELTRANO_RECMAN_SUCCESS;
    case VELTRANO_RECMAN_OP_INSERT: {  // insert
      if (read_only) return VELTRANO_RECMAN_ACCESS_DENIED;
      // The record must contain its whole key: offset 4 and length 4 need at least 8 bytes.
      if (data_length < file->key_offset + file->key_length)
        return VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT;
      std::string k = key_of(data);
      if (records.count(k) != 0) return VELTRANO_RECMAN_DUPLICATE_KEY;
      file->store(k, std::string(reinterpret_cast<const char*>(data), data_length));
      set_current(block, k);
      return VELTRANO_RECMAN_SUCCESS;
    }
    case VELTRANO_RECMAN_OP_UPDATE: {  // update
      if (read_only) return VELTRANO_RECMAN_ACCESS_DENIED;
      std::string current = current_key(block);
      auto it = records.find(current);
      // The flag is tested as well as the lookup, because without a current record the key
      // searched for is merely an empty string.
      if (block[9] != 1 || it == records.end()) return VELTRANO_RECMAN_INVALID_POSITIONING;
      if (data_length < file->key_offset + file->key_length)
        return VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT;
      std::string k = key_of(data);
      // Keeping the same key is no duplicate; only a changed key can collide with another record.
      if (k != current && records.count(k) != 0) return VELTRANO_RECMAN_DUPLICATE_KEY;
      records.erase(it);
      // The address is read, the old entry erased, and only then the new one written. With an
      // unchanged key, erasing last would lose the address. A record at address 3 whose key goes
      // from "0001" to "0005" is still found at 3.
      const std::uint32_t address = file->addresses[current];
      file->addresses.erase(current);
      file->addresses[k] = address;
      records.emplace(k, std::string(reinterpret_cast<const char*>(data), data_length));
      set_current(block, k);
      return VELTRANO_RECMAN_SUCCESS;
    }
    case VELTRANO_RECMAN_OP_DELETE: {  // delete
      if (read_only) return VELTRANO_RECMAN_ACCESS_DENIED;
      auto it = records.find(current_key(block));
      if (block[9] != 1 || it == records.end()) return VELTRANO_RECMAN_INVALID_POSITIONING;
      // This must precede the erase of the record, which invalidates the iterator whose key is
      // used here.
      file->addresses.erase(it->first);
      records.erase(it);
      // After a delete nothing is current, so the caller must position again before get next,
      // update or another delete.
      block[9] = 0;
      return VELTRANO_RECMAN_SUCCESS;
    }
    case VELTRANO_RECMAN_OP_GET_EQUAL: {  // get equal
      auto it = records.find(search);
      if (it == records.end()) return VELTRANO_RECMAN_KEY_NOT_FOUND;
      return answer_record(*file, it->second);
    }
    case VELTRANO_RECMAN_OP_GET_NEXT:
    case VELTRANO_RECMAN_OP_GET_PREVIOUS: {  // get next / previous
      if (block[9] != 1) return VELTRANO_RECMAN_INVALID_POSITIONING;
      std::string current = current_key(block);
      if (op == VELTRANO_RECMAN_OP_GET_NEXT) {
        // The search goes by key value, so it works even if the current record was deleted through
        // another block. With keys 1, 3 and 5 and 3 current, upper_bound finds 5; for get
        // previous, lower_bound finds 3 and the step back gives 1.
        auto it = records.upper_bound(current);
        if (it == records.end()) return VELTRANO_RECMAN_END_OF_FILE;
        return answer_record(*file, it->second);
      }
      auto it = records.lower_bound(current);
      if (it == records.begin()) return VELTRANO_RECMAN_END_OF_FILE;
      return answer_record(*file, std::prev(it)->second);
    }
    case VELTRANO_RECMAN_OP_GET_GREATER:
    case VELTRANO_RECMAN_OP_GET_GREATER_OR_EQUAL: {  // get greater / greater or equal
      // With keys "0010" and "0020" and "0010" searched for, greater gives "0020" and greater or
      // equal gives "0010".
      auto it = op == VELTRANO_RECMAN_OP_GET_GREATER ? records.upper_bound(search)
                                                     : records.lower_bound(search);
      if (it == records.end()) return VELTRANO_RECMAN_END_OF_FILE;
      return answer_record(*file, it->second);
    }
    case VELTRANO_RECMAN_OP_GET_FIRST:
      if (records.empty()) return VELTRANO_RECMAN_END_OF_FILE;
      return answer_record(*file, records.begin()->second);
    case VELTRANO_RECMAN_OP_GET_LAST:
      if (records.empty()) return VELTRANO_RECMAN_END_OF_FILE;
      return answer_record(*file, records.rbegin()->second);
    case VELTRANO_RECMAN_OP_GET_POSITION: {  // get position
      auto it = file->addresses.find(current_key(block));
      if (block[9] != 1 || it == file->addresses.end()) return VELTRANO_RECMAN_INVALID_POSITIONING;
      if (data_length < 4) return VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT;
      put32(data, it->second);
      put16(length, 4);
      return VELTRANO_RECMAN_SUCCESS;
    }
    case VELTRANO_RECMAN_OP_GET_DIRECT: {  // get direct
      if (data_length < 4) return VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT;
      // The address must be read first, because the record found is written over it in the same
      // data buffer.
      const std::uint32_t address = get32(data);
      for (const auto& [k, at] : file->addresses) {
        // at() relies on both maps having the same keys, which store(), update and delete maintain
        // by changing them together.
        if (at == address) return answer_record(*file, records.at(k));
      }
      return VELTRANO_RECMAN_INVALID_RECORD_ADDRESS;
    }
    case VELTRANO_RECMAN_OP_UNLOCK:  // unlock: this store takes no locks
      return VELTRANO_RECMAN_SUCCESS;
    default:
      return VELTRANO_RECMAN_INVALID_OPERATION;
  }
}

}  // namespace veltrano::testing
