/*
 * Carries out one keyed-file operation per call on behalf of a caller that passes an operation
 * code and a control block. The entry point wraps the block, perform() picks the operation from
 * the code, and the resulting status goes back into the block as two characters. An open puts the
 * file into a process-wide table and stores its number in the block; record operations look the
 * file up by that number, and a close takes it out. An open therefore has to come before any
 * record operation.
 */
#include "platform/runtime/extfh.h"

#include <climits>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "platform/os/env.h"
#include "platform/runtime/file_control_block.h"
#include "platform/runtime/keyed_file.h"
#include "platform/runtime/run_unit.h"
#include "veltrano/runtime.h"

namespace veltrano::runtime {
namespace {

// The mutex is held for a whole record operation, while the table's own mutex covers only a
// lookup, so slow work on one file does not hold up the others.
struct OpenFile {
  std::mutex mutex;  // one operation at a time on one open file
  std::unique_ptr<KeyedFile> file;
};

// The files open through EXTFH in this process, by handle number. Numbers
// are never reused, so a block that outlived its file finds nothing.
class OpenFiles {
 public:
  static OpenFiles& instance() {
    static OpenFiles* files = new OpenFiles;  // lives until the process ends
    return *files;
  }
  // The entry is built before the table is locked. Numbering and insertion share one lock, so two
  // threads cannot get the same number; the first is 1, which leaves 0 to mean no file.
  std::uint64_t add(std::unique_ptr<KeyedFile> file) {
    auto entry = std::make_shared<OpenFile>();
    entry->file = std::move(file);
    std::lock_guard lock(mutex_);
    std::uint64_t handle = next_++;
    files_.emplace(handle, std::move(entry));
    return handle;
  }
  std::shared_ptr<OpenFile> find(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : it->second;
  }
  // Finding and erasing under one lock means that, of two closes of the same handle, one gets the
  // entry and the other gets null.
  std::shared_ptr<OpenFile> remove(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) return nullptr;
    auto entry = std::move(it->second);
    files_.erase(it);
    return entry;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<OpenFile>> files_;
  std::uint64_t next_ = 1;
};

char state_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::kInput:
      return VELTRANO_FCB_INPUT;
    case OpenMode::kOutput:
      return VELTRANO_FCB_OUTPUT;
    case OpenMode::kInputOutput:
      return VELTRANO_FCB_IO;
    case OpenMode::kExtend:
      return VELTRANO_FCB_EXTEND;
  }
  // Not reached from perform(), which passes only the four modes above.
  return VELTRANO_FCB_CLOSED;
}

FileStatus open_file(FileControlBlock& block, OpenMode mode) {
  // A nonzero handle that the table does not know counts as closed, so a block left over from an
  // earlier file can be opened again.
  if (block.handle() != 0 && OpenFiles::instance().find(block.handle()))
    return FileStatus::kAlreadyOpen;
  KeyedFileDefinition definition{block.min_length(), block.max_length(), block.key_offset(),
                                 block.key_length()};
  // Only indexed files with a unique key are served. The definition must also hold the whole key
  // within the shortest record: a key at offset 4 of length 8 needs min_length of at least 12.
  if (block.organisation() != VELTRANO_FCB_INDEXED ||
      block.key_duplicates() != VELTRANO_FCB_UNIQUE || !definition.valid() ||
      block.max_length() == 0 || block.name_address() == nullptr || block.name_length() == 0 ||
      block.record_address() == nullptr)
    return FileStatus::kInvalidBlock;
  char path[PATH_MAX];
  switch (veltrano_resolve_path(block.name_address(), block.name_length(), path, sizeof path)) {
    case 0:
      break;
    case 12:  // no place where the file could be: so it is not there
      // Output may create the file, so its absence is no answer there; KeyedFile::open makes the
      // same distinction.
      return mode == OpenMode::kOutput ? FileStatus::kPermanentError : FileStatus::kFileMissing;
    default:
      return FileStatus::kPermanentError;
  }
  std::unique_ptr<KeyedFile> file;
  // The file goes through the Env of the run unit that resolved its path.
  FileStatus status = KeyedFile::open(RunUnit::current().env(), path, mode, definition, &file);
  if (status != FileStatus::kSuccess) return status;
  // The block changes only once the file is open and in the table, so a failed open leaves its
  // handle and state as they were.
  block.set_handle(OpenFiles::instance().add(std::move(file)));
  block.set_open_state(state_of(mode));
  return FileStatus::kSuccess;
}

FileStatus close_file(FileControlBlock& block) {
  auto entry = OpenFiles::instance().remove(block.handle());
  // Cleared even when the handle was unknown, so a stale block ends up closed and a second close
  // answers kNotOpen.
  block.set_handle(0);
  block.set_open_state(VELTRANO_FCB_CLOSED);
  if (!entry) return FileStatus::kNotOpen;
  std::lock_guard lock(entry->mutex);
  entry->file.reset();
  return FileStatus::kSuccess;
}

// A record operation on an open file; `not_open` is its status when the
// block's file is not open.
FileStatus record_operation(FileControlBlock& block, unsigned char code) {
  FileStatus not_open = code == VELTRANO_FH_WRITE ? FileStatus::kNotOpenForWriting
                        : code == VELTRANO_FH_REWRITE || code == VELTRANO_FH_DELETE
                            ? FileStatus::kNotOpenForUpdate
                            : FileStatus::kNotOpenForReading;
  auto entry = block.handle() == 0 ? nullptr : OpenFiles::instance().find(block.handle());
  if (!entry) {
    block.set_open_state(VELTRANO_FCB_CLOSED);
    return not_open;
  }
  std::lock_guard lock(entry->mutex);
  KeyedFile& file = *entry->file;
  const KeyedFileDefinition& definition = file.definition();
  std::byte* area = block.record_address();
  if (area == nullptr) return FileStatus::kInvalidBlock;
  // Lengths come from the definition given at open, not from the block's present fields, so the
  // caller's area must hold max_length bytes whatever the operation.
  std::span<std::byte> whole(area, definition.max_length);
  // With a fixed length the block's record length is ignored. With lengths 10 to 80, a record
  // length of 100 makes a write or rewrite answer kBadRecordLength; one of 5 is refused later by
  // KeyedFile itself.
  std::size_t length = definition.min_length == definition.max_length ? definition.max_length
                                                                      : block.record_length();
  std::span<const std::byte> record(area, std::min<std::size_t>(length, definition.max_length));
  if (length > definition.max_length && (code == VELTRANO_FH_WRITE || code == VELTRANO_FH_REWRITE))
    return FileStatus::kBadRecordLength;
  FileStatus status = FileStatus::kUnknownOperation;
  std::size_t read = 0;
  switch (code) {
    case VELTRANO_FH_WRITE:
      return file.write(record);
    case VELTRANO_FH_REWRITE:
      return file.rewrite(record);
    case VELTRANO_FH_DELETE:
      return file.erase(whole);
    case VELTRANO_FH_START:
      return file.start(whole);
    case VELTRANO_FH_READ_KEY:
      status = file.read_key(whole, &read);
      break;
    case VELTRANO_FH_READ_NEXT:
      status = file.read_next(whole, &read);
      break;
  }
  // The cast loses nothing: read_at() refuses a record longer than the area, whose size came from
  // a 16-bit field. A failed read leaves the old length in place.
  if (status == FileStatus::kSuccess) block.set_record_length(static_cast<std::uint16_t>(read));
  return status;
}

FileStatus perform(const unsigned char* code, FileControlBlock& block) {
  // The block exists by now, so a missing code can still be reported through its status.
  if (code == nullptr) return FileStatus::kInvalidBlock;
  if (code[0] != VELTRANO_FH_PREFIX) return FileStatus::kUnknownOperation;
  switch (code[1]) {
    case VELTRANO_FH_OPEN_INPUT:
      return open_file(block, OpenMode::kInput);
    case VELTRANO_FH_OPEN_OUTPUT:
      return open_file(block, OpenMode::kOutput);
    case VELTRANO_FH_OPEN_IO:
      return open_file(block, OpenMode::kInputOutput);
    case VELTRANO_FH_OPEN_EXTEND:
      return open_file(block, OpenMode::kExtend);
    case VELTRANO_FH_CLOSE:
      return close_file(block);
    case VELTRANO_FH_WRITE:
    case VELTRANO_FH_REWRITE:
    case VELTRANO_FH_DELETE:
    case VELTRANO_FH_READ_KEY:
    case VELTRANO_FH_READ_NEXT:
    case VELTRANO_FH_START:
      return record_operation(block, code[1]);
    default:
      return FileStatus::kUnknownOperation;
  }
}

}  // namespace

int extfh_program(int argc, void** argv) {
  if (argc < 2 || argv[1] == nullptr) return 1;
  FileControlBlock block(argv[1]);
  FileStatus status;
  try {
    status = perform(static_cast<const unsigned char*>(argv[0]), block);
  } catch (...) {  // out of memory, most likely: nothing may cross the entry
    status = FileStatus::kPermanentError;
  }
  std::string_view text = status_text(status);
  block.set_file_status(text);
  // The first character is the class: end of file, "10", returns 0 just as success does, so a
  // caller must read the status to tell them apart, while "23" returns 1.
  return text[0] == '0' || text[0] == '1' ? 0 : 1;
}

}  // namespace veltrano::runtime
