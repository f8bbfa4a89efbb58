/*
 * Keeps a file of fixed-size records, one per program name, and converts between those records and
 * CatalogueEntry. Requests go through file_.call with an operation code, a record buffer, its
 * length and the key, and a status comes back, 0 for success. Reading and changing methods open
 * the file on first use, while create only makes it. A change reads the record by its key first
 * and then updates or deletes it through the same file_.
 */
#include "platform/suite/catalogue.h"

#include <cstring>

#include "module/datafiles/file_spec.h"
#include "module/frame/file_catalogue_record.h"
#include "run_unit.h"

namespace veltrano::suite {

namespace {

constexpr int16_t kOpen = 0, kInsert = 2, kUpdate = 3, kDelete = 4, kGetEqual = 5, kGetNext = 6,
                  kGetFirst = 12, kUnlock = 27;
constexpr int16_t kSingleLockNoWait = 200;
constexpr int kSuccess = 0, kKeyNotFound = 4, kEndOfFile = 9, kFileExists = 59;

// The name is cut to the 8 characters of the key before it is normalised: "payroll01x" becomes
// "PAYROLL0". Names that agree in their first 8 characters therefore share one record.
std::string upper_name(std::string_view program) {
  return runtime::normalise_name(program.substr(0, std::min<std::size_t>(program.size(), 8)));
}

}  // namespace

CatalogueEntry::Record CatalogueEntry::to_record() const {
  Record record;
  // Filling first gives a defined value, a space, to any byte that no field below writes.
  record.fill(' ');
  frame::FileCatalogueRecord view(record.data());
  view.program_name().set(upper_name(program));
  view.path_a().set(path_a);
  view.path_b().set(path_b);
  view.record_length().set(record_length);
  view.page_size().set(page_size);
  return record;
}

// Reads kRecordSize bytes, so the caller's buffer must hold a whole record. The strings own their
// text and do not depend on the local copy.
CatalogueEntry CatalogueEntry::from_record(const unsigned char* bytes) {
  Record copy;
  std::memcpy(copy.data(), bytes, kRecordSize);
  frame::FileCatalogueRecord view(copy.data());
  CatalogueEntry entry;
  entry.program = std::string(view.program_name().trimmed());
  entry.path_a = std::string(view.path_a().trimmed());
  entry.path_b = std::string(view.path_b().trimmed());
  entry.record_length = static_cast<uint16_t>(view.record_length().get());
  entry.page_size = static_cast<uint16_t>(view.page_size().get());
  return entry;
}

// The views above lie directly over buffers of kRecordSize bytes, so a differing layout size would
// put fields outside them.
static_assert(CatalogueEntry::kRecordSize == frame::FileCatalogueRecord::kSize);

// The settings are kept by pointer and read at each create and open, so they must outlive the
// catalogue.
Catalogue::Catalogue(runtime::RunUnit& unit, const Settings& settings)
    : settings_(&settings), file_(unit) {}

int Catalogue::create() {
  unsigned char bytes[datafiles::FileSpecification::size_for(1)];
  datafiles::FileSpecification spec(bytes, sizeof bytes);
  spec.reset();
  spec.set_record_length(CatalogueEntry::kRecordSize);
  spec.set_page_size(kPageSize);
  spec.set_number_of_keys(1);
  spec.set_segment(0, {1, 8, 0});  // program name: unique, not modifiable
  int status = file_.create(settings_->catalogue_file, bytes, sizeof bytes);
  // An existing file counts as success, so create may be called again.
  return status == kFileExists ? kSuccess : status;
}

int Catalogue::ensure_open() {
  if (file_.is_open()) return kSuccess;
  // A normal open, not read-only: the lock probe of get() needs a lock read.
  return file_.open(settings_->catalogue_file, kOpen, settings_->call.file_owner_name);
}

// The record is both input and output: its first 8 bytes hold the name to look for, and the buffer
// must have room for kRecordSize bytes. The name is used as it stands, so the caller supplies it
// in upper case and padded.
int Catalogue::get(unsigned char* record) {
  if (int status = ensure_open(); status != kSuccess) return status;
  // A plain read succeeds even on a record that is locked elsewhere; the
  // catalogue answers 84 while a record is locked, so it reads with a
  // no-wait lock and lets go of the lock at once.
  uint16_t length = CatalogueEntry::kRecordSize;
  unsigned char key[8];
  std::memcpy(key, record, sizeof key);
  int status = file_.call(kGetEqual + kSingleLockNoWait, record, &length, key, 0);
  if (status == kSuccess) {
    uint16_t none = 0;
    // The status of the unlock is dropped; the caller gets the status of the read.
    file_.call(kUnlock, key, &none, key, 0);
  }
  return status;
}

int Catalogue::put(const CatalogueEntry& entry) {
  if (int status = ensure_open(); status != kSuccess) return status;
  CatalogueEntry::Record record = entry.to_record();
  CatalogueEntry::Record current;
  std::memcpy(current.data(), record.data(), 8);
  uint16_t length = CatalogueEntry::kRecordSize;
  unsigned char key[8];
  std::memcpy(key, record.data(), sizeof key);
  // The stored record is read into current, so that the new contents in record survive for the
  // insert or update.
  int status = file_.call(kGetEqual, current.data(), &length, key, 0);
  // The length is passed by pointer and may have been changed by the read, so it is set again.
  length = CatalogueEntry::kRecordSize;
  if (status == kKeyNotFound) return file_.call(kInsert, record.data(), &length, key, 0);
  if (status != kSuccess) return status;
  return file_.call(kUpdate, record.data(), &length, key, 0);
}

int Catalogue::remove(std::string_view program) {
  if (int status = ensure_open(); status != kSuccess) return status;
  CatalogueEntry::Record record;
  record.fill(' ');
  frame::FileCatalogueRecord(record.data()).program_name().set(upper_name(program));
  unsigned char key[8];
  std::memcpy(key, record.data(), sizeof key);
  uint16_t length = CatalogueEntry::kRecordSize;
  int status = file_.call(kGetEqual, record.data(), &length, key, 0);
  if (status != kSuccess) return status;
  return file_.call(kDelete, record.data(), &length, key, 0);
}

int Catalogue::for_each(const std::function<bool(const CatalogueEntry&)>& visit) {
  if (int status = ensure_open(); status != kSuccess) return status;
  CatalogueEntry::Record record;
  unsigned char key[8] = {};
  uint16_t length = CatalogueEntry::kRecordSize;
  int status = file_.call(kGetFirst, record.data(), &length, key, 0);
  while (status == kSuccess) {
    // A visitor that returns false ends the walk early, which still counts as success.
    if (!visit(CatalogueEntry::from_record(record.data()))) return kSuccess;
    length = CatalogueEntry::kRecordSize;
    status = file_.call(kGetNext, record.data(), &length, key, 0);
  }
  // End of file is the normal end of the walk. When the first read already answers it, visit is
  // not called and the result is success.
  return status == kEndOfFile ? kSuccess : status;
}

}  // namespace veltrano::suite
