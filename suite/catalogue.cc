/*
 * Keeps a keyed file of fixed-size program entries through record manager calls on one BtrvHandle.
 * Apart from create(), each operation on the file first opens it when the handle is not open,
 * hands back a failed open's status, and leaves the file open for the next call. Lookups through
 * get() and read() also pass through a wrapper that reopens the file and retries once. put(),
 * remove() and for_each() do not, so their callers receive a lost-connection status directly.
 */
#include "suite/catalogue.h"

#include <cstring>

#include "module/layouts/file_catalogue_record.h"
#include "module/layouts/file_spec.h"
#include "platform/runtime/run_unit.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

namespace {

// The cut to the key's eight characters comes first, so put() and remove() reach the same record
// for "ABCDEFGHIJ" as for "ABCDEFGH".
std::string upper_name(std::string_view program) {
  return runtime::normalise_name(program.substr(0, std::min<std::size_t>(program.size(), 8)));
}

// The record manager's server lost the session (95), or the file's position
// block belongs to a connection that is gone (3006): an open connects again.
bool connection_lost(int status) {
  return status == VELTRANO_RECMAN_SESSION_NOT_VALID || status == VELTRANO_RECMAN_CONNECTION_LOST;
}

}  // namespace

CatalogueEntry::Record CatalogueEntry::to_record() const {
  Record record;
  record.fill(' ');
  layouts::FileCatalogueRecord view(record.data());
  view.program_name().set(upper_name(program));
  view.path_a().set(path_a);
  view.path_b().set(path_b);
  view.record_length().set(record_length);
  view.page_size().set(page_size);
  return record;
}

// The fields are copied into strings, so the entry stays valid when for_each() reuses its buffer
// for the next record.
CatalogueEntry CatalogueEntry::from_record(const unsigned char* bytes) {
  layouts::FileCatalogueRecordReader view(bytes);
  CatalogueEntry entry;
  entry.program = std::string(view.program_name().trimmed());
  entry.path_a = std::string(view.path_a().trimmed());
  entry.path_b = std::string(view.path_b().trimmed());
  entry.record_length = static_cast<uint16_t>(view.record_length().get());
  entry.page_size = static_cast<uint16_t>(view.page_size().get());
  return entry;
}

// Buffers and the lengths given to the record manager use kRecordSize while the field views use
// the layout, so a difference would put fields outside the array.
static_assert(CatalogueEntry::kRecordSize == layouts::FileCatalogueRecord::kSize);

Catalogue::Catalogue(runtime::RunUnit& unit, const Settings& settings)
    : settings_(&settings), file_(unit) {}

RecmanStatus Catalogue::create() {
  unsigned char bytes[layouts::FileSpecification::size_for(1)];
  layouts::FileSpecification spec(bytes, sizeof bytes);
  spec.reset();
  spec.set_record_length(CatalogueEntry::kRecordSize);
  spec.set_page_size(kPageSize);
  spec.set_number_of_keys(1);
  spec.set_segment(0, {1, 8, 0});  // program name: unique, not modifiable
  RecmanStatus status = file_.create(settings_->catalogue_file, bytes, sizeof bytes);
  // An existing file counts as success on its status alone; its record length and key are not
  // compared with the specification above.
  return status == VELTRANO_RECMAN_FILE_EXISTS ? VELTRANO_RECMAN_SUCCESS : status;
}

RecmanStatus Catalogue::ensure_open() {
  if (file_.is_open()) return VELTRANO_RECMAN_SUCCESS;
  // A normal open, not read-only: the lock probe of get() needs a lock read.
  return file_.open(settings_->catalogue_file, VELTRANO_RECMAN_OP_OPEN,
                    settings_->call.file_owner_name);
}

// The close is what makes the retry work: a failed call leaves the handle marked open, so
// ensure_open() would otherwise skip the open. For example, a first read answering 95 leads to
// close, open and a second read, whose status is final even if it is 95 again.
RecmanStatus Catalogue::reading(const std::function<RecmanStatus()>& read) {
  RecmanStatus status = read();
  if (!connection_lost(status.code())) return status;
  // A read changes nothing: after a lost connection the file is opened
  // again and the read repeated, once.
  file_.close();
  return read();
}

RecmanStatus Catalogue::get(unsigned char* record) {
  return reading([&] { return get_once(record); });
}

RecmanStatus Catalogue::read(unsigned char* record) {
  return reading([&] { return read_once(record); });
}

RecmanStatus Catalogue::get_once(unsigned char* record) {
  if (RecmanStatus status = ensure_open(); status != VELTRANO_RECMAN_SUCCESS) return status;
  // A plain read succeeds even on a record that is locked elsewhere; the
  // catalogue answers 84 while a record is locked, so it reads with a
  // no-wait lock and lets go of the lock at once.
  uint16_t length = CatalogueEntry::kRecordSize;
  // The key needs its own copy because record is also the buffer that the read fills.
  unsigned char key[8];
  std::memcpy(key, record, sizeof key);
  RecmanStatus status = file_.call(
      VELTRANO_RECMAN_OP_GET_EQUAL + VELTRANO_RECMAN_SINGLE_LOCK_NO_WAIT, record, &length, key, 0);
  // Only a successful read holds a lock to release; 84 goes straight back. The unlock's own status
  // is dropped, since the record is already filled.
  if (status == VELTRANO_RECMAN_SUCCESS) {
    uint16_t none = 0;
    file_.call(VELTRANO_RECMAN_OP_UNLOCK, key, &none, key, 0);
  }
  return status;
}

RecmanStatus Catalogue::read_once(unsigned char* record) {
  if (RecmanStatus status = ensure_open(); status != VELTRANO_RECMAN_SUCCESS) return status;
  uint16_t length = CatalogueEntry::kRecordSize;
  unsigned char key[8];
  std::memcpy(key, record, sizeof key);
  return file_.call(VELTRANO_RECMAN_OP_GET_EQUAL, record, &length, key, 0);
}

// The get equal both chooses between insert and update and sets the position that the update acts
// on. It reads into a separate buffer so that the stored record does not overwrite the new one.
RecmanStatus Catalogue::put(const CatalogueEntry& entry) {
  if (RecmanStatus status = ensure_open(); status != VELTRANO_RECMAN_SUCCESS) return status;
  CatalogueEntry::Record record = entry.to_record();
  CatalogueEntry::Record current;
  std::memcpy(current.data(), record.data(), 8);
  uint16_t length = CatalogueEntry::kRecordSize;
  unsigned char key[8];
  std::memcpy(key, record.data(), sizeof key);
  RecmanStatus status = file_.call(VELTRANO_RECMAN_OP_GET_EQUAL, current.data(), &length, key, 0);
  // The read left its returned byte count in length, so the full size is set again before writing.
  length = CatalogueEntry::kRecordSize;
  if (status == VELTRANO_RECMAN_KEY_NOT_FOUND)
    return file_.call(VELTRANO_RECMAN_OP_INSERT, record.data(), &length, key, 0);
  if (status != VELTRANO_RECMAN_SUCCESS) return status;
  return file_.call(VELTRANO_RECMAN_OP_UPDATE, record.data(), &length, key, 0);
}

RecmanStatus Catalogue::remove(std::string_view program) {
  if (RecmanStatus status = ensure_open(); status != VELTRANO_RECMAN_SUCCESS) return status;
  CatalogueEntry::Record record;
  record.fill(' ');
  layouts::FileCatalogueRecord(record.data()).program_name().set(upper_name(program));
  unsigned char key[8];
  std::memcpy(key, record.data(), sizeof key);
  uint16_t length = CatalogueEntry::kRecordSize;
  // Delete acts on the current record, so this read must succeed first; its 4 is the answer for an
  // absent program.
  RecmanStatus status = file_.call(VELTRANO_RECMAN_OP_GET_EQUAL, record.data(), &length, key, 0);
  if (status != VELTRANO_RECMAN_SUCCESS) return status;
  return file_.call(VELTRANO_RECMAN_OP_DELETE, record.data(), &length, key, 0);
}

// The walk continues from the file's current position, so visit must not call this catalogue's
// other operations, which would move it or close the file.
RecmanStatus Catalogue::for_each(const std::function<bool(const CatalogueEntry&)>& visit) {
  if (RecmanStatus status = ensure_open(); status != VELTRANO_RECMAN_SUCCESS) return status;
  CatalogueEntry::Record record;
  unsigned char key[8] = {};
  uint16_t length = CatalogueEntry::kRecordSize;
  RecmanStatus status = file_.call(VELTRANO_RECMAN_OP_GET_FIRST, record.data(), &length, key, 0);
  while (status == VELTRANO_RECMAN_SUCCESS) {
    if (!visit(CatalogueEntry::from_record(record.data()))) return VELTRANO_RECMAN_SUCCESS;
    length = CatalogueEntry::kRecordSize;
    status = file_.call(VELTRANO_RECMAN_OP_GET_NEXT, record.data(), &length, key, 0);
  }
  // End of file is the normal finish, after the last entry or at once in an empty catalogue; any
  // other status is passed on.
  return status == VELTRANO_RECMAN_END_OF_FILE ? VELTRANO_RECMAN_SUCCESS : status;
}

}  // namespace veltrano::suite
