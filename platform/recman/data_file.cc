#include "platform/recman/data_file.h"

#include <algorithm>

namespace veltrano::recman {
namespace {

constexpr std::string_view kCounters = "counters";

// The highest address in the file: 0, 4 when it holds no record, or an
// error.
Status last_address(Transaction& txn, uint32_t* out) {
  RecordEntry last;
  const Status s = txn.seek_record(Seek::kLast, 0, &last);
  if (s == Status::kSuccess) *out = last.address;
  return s;
}

}  // namespace

Status DataFile::open(Store& store, const std::string& path, std::unique_ptr<DataFile>* out) {
  std::unique_ptr<DataFile> file(new DataFile());
  Status s = store.open(path, &file->stored_);
  if (s != Status::kSuccess) return s;
  const std::vector<uint8_t>& spec = file->stored_->spec();
  // The store knew the file for one of its own: a layout that does not
  // read as one is damage.
  if (parse_file_spec(spec.data(), spec.size(), &file->layout_) != Status::kSuccess)
    return Status::kIoError;
  s = file->stored_->open_indexes(file->layout_.keys.size());
  if (s != Status::kSuccess) return s;
  *out = std::move(file);
  return Status::kSuccess;
}

Status DataFile::create(Store& store, const std::string& path, const FileLayout& layout,
                        bool sync) {
  // Written at creation, which lets read_counters() treat a missing value as an I/O error.
  std::vector<uint8_t> counters(CountersView::kSize);
  CountersView(counters.data()).write(Counters{});
  return store.create(path, encode_file_spec(layout), layout.keys.size(),
                      {{std::string(kCounters), counters}}, sync);
}

Status DataFile::read_counters(Transaction& txn, Counters* out) const {
  Bytes v;
  const Status s = txn.get_value(kCounters, &v);
  if (s == Status::kKeyNotFound) return Status::kIoError;
  if (s != Status::kSuccess) return s;
  if (v.size < CountersReader::kSize) return Status::kIoError;
  *out = CountersReader(v.data).read();
  return Status::kSuccess;
}

Status DataFile::write_counters(Transaction& txn, const Counters& c) const {
  uint8_t bytes[CountersView::kSize];
  CountersView(bytes).write(c);
  return txn.put_value(kCounters, Bytes(bytes, sizeof bytes));
}

// With 6 as the highest record and 8 stored, the answer is 8; with 9 and 8 it is 10. After address
// 0xFFFFFFFF the sum wraps to 0.
Status DataFile::next_address(Transaction& txn, const Counters& c, uint32_t* out) const {
  uint32_t last = 0;
  const Status s = last_address(txn, &last);
  if (s != Status::kSuccess && s != Status::kKeyNotFound) return s;
  // 0 stands for "past the last address", in the counters as here.
  const uint32_t after_last = s == Status::kSuccess ? last + 1 : 1;
  *out = after_last == 0 || c.next_address == 0 ? 0 : std::max(after_last, c.next_address);
  return Status::kSuccess;
}

Status DataFile::take_numbers(Transaction& txn, uint32_t* address, uint64_t* stamps,
                              std::size_t count) const {
  // With count 0 nothing is stored here, so the caller must add the record in this transaction;
  // until then a second call gives the same address.
  if (stored_->gives_numbers()) return txn.new_numbers(address, stamps, count);
  Counters c;
  Status s = read_counters(txn, &c);
  if (s != Status::kSuccess) return s;
  if (address != nullptr) {
    if (s = next_address(txn, c, address); s != Status::kSuccess) return s;
    if (*address == 0) return Status::kDiskFull;  // every address used
    c.next_address = *address + 1;
  }
  for (std::size_t i = 0; i < count; ++i) stamps[i] = c.next_stamp++;
  // Only the stamps need the counters written (Addresses, data_file.h).
  return count == 0 ? Status::kSuccess : write_counters(txn, c);
}

Status DataFile::retire_address(Transaction& txn, uint32_t address) const {
  if (stored_->gives_numbers()) return Status::kSuccess;  // the store never gives it again
  // The record is already gone, so this is the highest one remaining. Deleting 5 while 9 remains
  // needs no write.
  uint32_t last = 0;
  Status s = last_address(txn, &last);
  if (s == Status::kSuccess && last > address) return s;  // the next address is past it anyway
  if (s != Status::kSuccess && s != Status::kKeyNotFound) return s;
  Counters c;
  s = read_counters(txn, &c);
  if (s != Status::kSuccess) return s;
  // The stored address is never lowered, and 0 stays 0.
  if (c.next_address == 0 || c.next_address > address) return Status::kSuccess;
  c.next_address = address + 1;  // 0 after the last address: none left
  return write_counters(txn, c);
}

}  // namespace veltrano::recman
