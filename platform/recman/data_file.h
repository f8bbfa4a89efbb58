// One data file as an engine holds it: the store's file (store.h), its
// layout, its counters, its locks and the engine's own bookkeeping of it.
// Shared by every position block of the engine that opens the file.
//
// Besides the records and the key indexes a file keeps one named value of
// its own, "counters" (CountersView), and "owner", the owner's salted hash
// (owner_name.h), when it has an owner. An index entry's key is the index
// form of the key value (file_spec.h); on a key with duplicates the
// record's stamp (8, big-endian) follows it, which keeps its duplicates in
// insertion order.
//
// Addresses. A new record takes the address after the highest one in the
// file, but never one below the stored lowest next address: a delete of the
// record with the highest address raises it past that address, so that no
// address is given twice (a position block that still holds it, with its
// version, must meet 82, not another record). An insert thus writes the
// counters only on a file with duplicate keys (for the stamps), which
// spares the operation log's inserts a page of the file. A store that gives
// the numbers itself (StoredFile::gives_numbers) keeps these promises on
// its own, and the counters are left as the file was made.
#ifndef VELTRANO_PLATFORM_RECMAN_DATA_FILE_H_
#define VELTRANO_PLATFORM_RECMAN_DATA_FILE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "platform/recman/file_spec.h"
#include "platform/recman/status.h"
#include "platform/recman/store.h"

namespace veltrano::recman {

struct Counters {
  uint32_t next_address = 1;
  uint64_t next_stamp = 1;
};

// The counters value, 16 bytes, native order:
//   0  lowest next address (4; 0 when every address has been used)
//   4  zero (4)
//   8  next duplicate stamp (8)
template <typename Byte>
class BasicCountersView {
 public:
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kNextAddress = 0;
  static constexpr std::size_t kNextStamp = 8;

  explicit BasicCountersView(Byte* bytes) : bytes_(bytes) {}
  Counters read() const {
    Counters c;
    std::memcpy(&c.next_address, bytes_ + kNextAddress, sizeof c.next_address);
    std::memcpy(&c.next_stamp, bytes_ + kNextStamp, sizeof c.next_stamp);
    return c;
  }
  void write(const Counters& c) const requires(!std::is_const_v<Byte>) {
    std::memset(bytes_, 0, kSize);
    std::memcpy(bytes_ + kNextAddress, &c.next_address, sizeof c.next_address);
    std::memcpy(bytes_ + kNextStamp, &c.next_stamp, sizeof c.next_stamp);
  }

 private:
  Byte* bytes_;
};
using CountersReader = BasicCountersView<const uint8_t>;
using CountersView = BasicCountersView<uint8_t>;

class DataFile {
 public:
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens an existing file, never making one: the statuses of Store::open,
  // and 2 for a file whose layout or key indexes are not sound.
  static Status open(Store& store, const std::string& path, std::unique_ptr<DataFile>* out);

  // Creates a new file under path, never over an existing one: the
  // statuses of Store::create.
  static Status create(Store& store, const std::string& path, const FileLayout& layout, bool sync);

  os::FileIdentity identity() const { return stored_->identity(); }
  const std::string& path() const { return stored_->path(); }
  const FileLayout& layout() const { return layout_; }
  bool writable() const { return stored_->writable(); }
  StoredFile& storage() { return *stored_; }
  FileLocks& locks() { return stored_->locks(); }

  // A read transaction for one operation; end_read() after it.
  Status begin_read(Transaction** txn) { return stored_->begin_read(txn); }
  void end_read() { stored_->end_read(); }
  // A write transaction (StoredFile::write): body(Transaction&) may run
  // more than once.
  template <typename Body>
  Status write(bool sync, Body&& body) {
    return stored_->write(sync, body);
  }

  // The numbers of a new record or of a key value that changes: the
  // address for a new record (see Addresses above) when address is not
  // null, and count duplicate stamps, each above every one given before.
  // 18 when every address has been used.
  Status take_numbers(Transaction& txn, uint32_t* address, uint64_t* stamps,
                      std::size_t count) const;
  // After the record at address is deleted in txn: keeps address from being
  // given again.
  Status retire_address(Transaction& txn, uint32_t address) const;

  // The engine's own bookkeeping, under the engine's lock.
  int opens = 0;
  int exclusive_opens = 0;
  std::unordered_map<uint32_t, uint32_t> record_lockers;  // address -> slot

 private:
  DataFile() = default;
  Status read_counters(Transaction& txn, Counters* out) const;
  Status write_counters(Transaction& txn, const Counters& c) const;
  Status next_address(Transaction& txn, const Counters& c, uint32_t* out) const;

  std::unique_ptr<StoredFile> stored_;
  FileLayout layout_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_DATA_FILE_H_
