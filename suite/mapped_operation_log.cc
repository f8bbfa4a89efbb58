// The operation log in a mapped file: its byte layout is the grammar at the
// top of mapped_operation_log.h, which this file encodes.
//
// The import of the keyed log of earlier versions takes only a data file of
// that log's record length and key, each record read whole: another keyed
// file at the log's path was once imported, its frames filled out with the
// importer's stack bytes, and the log could not be listed from then on.
#include "suite/mapped_operation_log.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "module/layouts/digit_field.h"
#include "module/layouts/operation_log_record.h"
#include "platform/os/file_size_signal.h"
#include "platform/os/path_text.h"
#include "platform/recman/checksum.h"
#include "suite/btrv_handle.h"
#include "suite/file_fit.h"
#include "suite/service_context.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'T', 'O', 'P', 'L', 'G', '1'};
constexpr uint32_t kComplete = 0x4D415246;  // "FRAM"
constexpr std::size_t kWordAt = 0, kPidAt = 4, kSequenceAt = 8, kRecordAt = 16, kCrcAt = 348;
constexpr std::size_t kStampSize = 16;

// The record manager's statuses (veltrano/recman.h), which the log answers too.
constexpr int kSuccess = VELTRANO_RECMAN_SUCCESS, kIoError = VELTRANO_RECMAN_IO_ERROR,
              kDiskFull = VELTRANO_RECMAN_DISK_FULL, kFileNotFound = VELTRANO_RECMAN_FILE_NOT_FOUND,
              kNotADataFile = VELTRANO_RECMAN_NOT_A_DATA_FILE;
// Internal: the segment of the slot to take was dropped meanwhile.
constexpr int kSegmentDropped = -1;
// Internal: the file changed under the mappings (cut short, set aside, its
// header no longer sound): it is let go, then opened and checked again.
constexpr int kReopen = -2;
constexpr uint64_t kPage = 4096;
// Rounds a writer makes for a slot before it gives up (each lost to another
// writer that took the slot first, or passing over one left by a crash of
// the machine, or dropped under it).
constexpr int kSlotAttempts = 1 << 20;
// Frames a reader reads at once.
constexpr uint64_t kChunkFrames = 256;

// The record manager's number for a failed call of the file system.
int status_of(const os::Status& status) {
  switch (status.code()) {
    case os::Code::kOk:
      return kSuccess;
    case os::Code::kDiskFull:
    case os::Code::kFileTooLarge:
      return kDiskFull;
    case os::Code::kNotFound:
      return kFileNotFound;
    default:
      return kIoError;
  }
}

uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t frame_crc(const unsigned char* frame) {
  return recman::crc32c(0, frame + kPidAt, kCrcAt - kPidAt);
}

// Fills a whole frame except its word.
void fill_frame(unsigned char* frame, uint32_t pid, uint64_t sequence,
                const unsigned char* record) {
  std::memcpy(frame + kPidAt, &pid, 4);
  std::memcpy(frame + kSequenceAt, &sequence, 8);
  std::memcpy(frame + kRecordAt, record, OperationLog::kLogRecordSize);
  std::memset(frame + kRecordAt + OperationLog::kLogRecordSize, 0,
              kCrcAt - kRecordAt - OperationLog::kLogRecordSize);
  const uint32_t crc = frame_crc(frame);
  std::memcpy(frame + kCrcAt, &crc, 4);
}

// Reads n bytes at offset, fewer only at the end of the file; answers the
// bytes read, or -1.
int64_t read_full(os::File& file, void* data, std::size_t n, uint64_t offset) {
  std::size_t got = 0;
  if (!file.read_at(offset, data, n, &got).ok()) return -1;
  return static_cast<int64_t>(got);
}

// One lock byte per segment, far past any data (where a system's locks keep
// other opens from reading and writing, no frame or header byte is locked):
// a writer holds it shared while the segment is its window, prune
// exclusively while it drops the segment.
constexpr uint64_t kSegmentLocks = uint64_t{1} << 62;

os::Status lock_segment(os::File& file, uint64_t segment, os::LockMode mode, os::LockWait wait) {
  return file.lock(kSegmentLocks + segment, 1, mode, wait);
}

void unlock_segment(os::File& file, uint64_t segment) {
  file.unlock(kSegmentLocks + segment, 1);
}

uint64_t round_segment(uint64_t size) {
  size = std::clamp<uint64_t>(size, MappedOperationLog::kFrameSize,
                              MappedOperationLog::kMaxSegmentSize);
  return (size + kPage - 1) / kPage * kPage;
}

uint64_t page_down(uint64_t n) {
  return n / kPage * kPage;
}
uint64_t page_up(uint64_t n) {
  return (n + kPage - 1) / kPage * kPage;
}

// Runs stores, whose loads and stores reach the log's mappings; false when
// a page they touched is no longer in the file (cut short meanwhile).
template <typename Stores>
bool guarded(Stores&& stores) {
  using Type = std::remove_reference_t<Stores>;
  return os::run_mapped_stores([](void* context) { (*static_cast<Type*>(context))(); }, &stores)
      .ok();
}

// This process's id, kept up to date in a child after fork (a child may
// append through a log its parent opened), without a system call per frame.
// The Env of the first log that asked, which answers for the child too.
std::atomic<uint32_t> process_id{0};
std::atomic<os::Env*> process_id_source{nullptr};

uint32_t own_pid(os::Env& env) {
  static const bool registered = [&env] {
    process_id_source.store(&env);
    process_id.store(static_cast<uint32_t>(env.process_id()));
    env.at_fork_child(
        [] { process_id.store(static_cast<uint32_t>(process_id_source.load()->process_id())); });
    return true;
  }();
  (void)registered;
  return process_id.load(std::memory_order_relaxed);
}

// What a reader makes of one frame.
enum class FrameState { kEmpty, kHole, kDamaged, kRecord };

FrameState inspect(const unsigned char* frame) {
  const uint32_t word = load32(frame + kWordAt);
  if (word != kComplete) {
    return load32(frame + kPidAt) != 0 || word != 0 ? FrameState::kHole : FrameState::kEmpty;
  }
  return frame_crc(frame) == load32(frame + kCrcAt) ? FrameState::kRecord : FrameState::kDamaged;
}

// Why a whole frame found at slot is not where the header's layout puts
// it (its sequence is another slot's), or empty.
std::string misplaced(const unsigned char* frame, uint64_t slot) {
  if (inspect(frame) != FrameState::kRecord || load64(frame + kSequenceAt) == slot + 1) return {};
  return "the frame of slot " + std::to_string(slot) + " holds the record of sequence " +
         std::to_string(load64(frame + kSequenceAt)) +
         ": the header's segment size does not match the frames";
}

}  // namespace

struct MappedOperationLog::Header {
  char magic[8];
  uint32_t frame_size;
  uint32_t set_aside;
  uint64_t segment_size;
  uint64_t next_slot;
  uint64_t first_live;

  std::atomic_ref<uint64_t> next() { return std::atomic_ref<uint64_t>(next_slot); }
  std::atomic_ref<uint64_t> live() { return std::atomic_ref<uint64_t>(first_live); }
  std::atomic_ref<uint32_t> aside() { return std::atomic_ref<uint32_t>(set_aside); }
};

MappedOperationLog::MappedOperationLog(runtime::RunUnit& unit, const Settings& settings,
                                       os::Env& env, uint64_t segment_size)
    : unit_(&unit),
      settings_(&settings),
      env_(&env),
      new_segment_size_(round_segment(segment_size)) {}

MappedOperationLog::MappedOperationLog(runtime::RunUnit& unit, const Settings& settings,
                                       os::Env& env, const std::filesystem::path& file)
    : MappedOperationLog(unit, settings, env) {
  given_path_ = file;
}

std::string MappedOperationLog::where() const {
  return path_.empty() ? settings_->operation_log_file : os::utf8_of(path_);
}

MappedOperationLog::~MappedOperationLog() {
  close();
}

void MappedOperationLog::close() {
  unmap_window();
  header_ = nullptr;
  header_map_.reset();
  file_.reset();
}

uint64_t MappedOperationLog::frames_per_segment() const {
  return segment_size_ / kFrameSize;
}

RecmanStatus MappedOperationLog::create() {
  damage_.clear();
  return ensure_open(true);
}

int MappedOperationLog::ensure_open(bool create_when_missing) {
  if (header_ != nullptr) return kSuccess;
  if (!given_path_.empty()) {
    path_ = given_path_;
  } else if (int status = unit_->paths().resolve(settings_->operation_log_file, &path_);
             status != kSuccess) {
    return status;
  }
  // Only the installation's own log is mended, and only by a writer: a
  // reader says what it found.
  const bool mends = create_when_missing && given_path_.empty();
  // A few rounds: another process may create, import, set aside or replace
  // the file between two steps here.
  for (int round = 0; round < 16; ++round) {
    Found found = Found::kLog;
    int status = open_existing(&found);
    switch (found) {
      case Found::kLog:
        return status;
      case Found::kMissing:
        if (!create_when_missing) return kFileNotFound;
        if (status = create_new(); status != kSuccess) return status;
        continue;
      case Found::kEmpty:
        // It holds nothing: no records to read, and a new log in its place
        // for a writer.
        if (!mends) return kFileNotFound;
        if (status = start_again(false); status != kSuccess) return status;
        continue;
      case Found::kNotALog:
        // A file named by its host path is a log or nothing.
        if (!given_path_.empty()) {
          damage_ = "it is not an operation log";
          return kIoError;
        }
        if (status = import_found(); status == kSuccess) continue;
        if (status != kNotADataFile) return status;
        damage_ = "it is neither an operation log nor the keyed file of an earlier version";
        break;
      case Found::kDamaged:
        break;
    }
    if (!mends) return kIoError;
    if (status = start_again(true); status != kSuccess) return status;
  }
  return kIoError;
}

// The keyed file of earlier versions at path_: imported under an exclusive
// lock of the old file, unless another process did it meanwhile (the file is
// no longer the one named, or it is kept already under the name of an
// imported one, the importer about to put the log in its place). Answers
// kNotADataFile when it is no keyed file either.
int MappedOperationLog::import_found() {
  std::unique_ptr<os::File> old;
  if (!env_->open_file(os::utf8_of(path_), os::OpenOptions(), &old).ok()) return kSuccess;
  os::FileIdentity held, named, kept;
  const bool same = old->lock_file(os::LockMode::kExclusive, os::LockWait::kWait).ok() &&
                    old->identity(&held).ok() &&
                    env_->file_identity(os::utf8_of(path_), &named).ok() && held == named;
  const bool imported = env_->file_identity(kept_name(), &kept).ok() && kept == held;
  return same && !imported ? import_keyed(old) : kSuccess;
}

// The frames a file of size bytes holds whole, in segments of segment_size
// bytes.
uint64_t MappedOperationLog::frames_held(uint64_t size, uint64_t segment_size) {
  if (size <= kHeaderSize) return 0;
  const uint64_t data = size - kHeaderSize;
  const uint64_t per_segment = segment_size / kFrameSize;
  return data / segment_size * per_segment +
         std::min(data % segment_size / kFrameSize, per_segment);
}

std::string MappedOperationLog::header_damage(const Header& header, uint64_t size) {
  if (header.frame_size != kFrameSize)
    return "its frame size is " + std::to_string(header.frame_size) + ", not " +
           std::to_string(kFrameSize);
  if (header.segment_size < kPage || header.segment_size > kMaxSegmentSize ||
      header.segment_size % kPage != 0)
    return "its segment size " + std::to_string(header.segment_size) +
           " is not a multiple of 4096 from 4096 to " + std::to_string(kMaxSegmentSize);
  if (header.set_aside != 0) return "it was set aside as damaged";
  // A writer takes a slot only once its frame is in the file.
  const uint64_t held = frames_held(size, header.segment_size);
  if (header.next_slot > held)
    return "its next slot " + std::to_string(header.next_slot) + " lies past the file's end (" +
           std::to_string(size) + " bytes hold " + std::to_string(held) + " frames)";
  if (header.first_live > header.next_slot / (header.segment_size / kFrameSize))
    return "its first live segment " + std::to_string(header.first_live) +
           " lies past its next slot " + std::to_string(header.next_slot);
  return {};
}

bool MappedOperationLog::load_header(Header* copy) {
  return guarded([&] {
    std::memcpy(copy->magic, header_->magic, sizeof copy->magic);
    copy->frame_size = header_->frame_size;
    copy->set_aside = header_->aside().load(std::memory_order_acquire);
    copy->segment_size = header_->segment_size;
    copy->next_slot = header_->next().load(std::memory_order_acquire);
    copy->first_live = header_->live().load(std::memory_order_acquire);
  });
}

std::string MappedOperationLog::current_damage() {
  uint64_t size = 0;
  if (os::Status s = file_->size(&size); !s.ok()) return os::reason(s);
  Header now{};
  if (!load_header(&now)) return "it was cut short inside its header";
  if (now.segment_size != segment_size_)
    return "its segment size changed from " + std::to_string(segment_size_) + " to " +
           std::to_string(now.segment_size);
  return header_damage(now, size);
}

// Frames where the header's layout puts them: the oldest live frame and the
// newest taken one each hold their own slot's record (or none), and the
// bytes after the last frame of their segments, which no writer writes, are
// zero. A header whose segment size is not the frames' fails here.
std::string MappedOperationLog::layout_damage() {
  Header header{};
  if (!load_header(&header)) return "it was cut short inside its header";
  const uint64_t per_segment = frames_per_segment();
  const uint64_t oldest = header.first_live * per_segment;
  const uint64_t newest = header.next_slot > 0 ? header.next_slot - 1 : 0;
  std::array<unsigned char, kFrameSize> frame{};
  for (const uint64_t slot : {oldest, newest}) {
    if (read_frames(slot, 1, frame.data()) != 1) continue;
    if (std::string why = misplaced(frame.data(), slot); !why.empty()) return why;
  }
  const uint64_t tail = segment_size_ - per_segment * kFrameSize;
  std::vector<unsigned char> bytes(tail);
  for (const uint64_t segment : {oldest / per_segment, newest / per_segment}) {
    if (tail == 0) break;
    const uint64_t at = kHeaderSize + segment * segment_size_ + per_segment * kFrameSize;
    const int64_t got = read_full(*file_, bytes.data(), tail, at);
    if (got > 0 &&
        std::any_of(bytes.begin(), bytes.begin() + got, [](unsigned char b) { return b != 0; }))
      return "the bytes after the last frame of segment " + std::to_string(segment) +
             " are not zero: the header's segment size does not match the frames";
  }
  return {};
}

// Opens the log at path_ and checks its header against the file; *found
// says what is there when it is no sound log (damage_ why, when damaged).
int MappedOperationLog::open_existing(Found* found) {
  damage_.clear();
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  std::unique_ptr<os::File> file;
  if (os::Status s = env_->open_file(os::utf8_of(path_), options, &file); !s.ok()) {
    if (s.is(os::Code::kNotFound)) *found = Found::kMissing;
    return status_of(s);
  }
  uint64_t size = 0;
  if (os::Status s = file->size(&size); !s.ok()) return status_of(s);
  if (size == 0) {
    *found = Found::kEmpty;
    return kIoError;
  }
  Header header{};
  const int64_t got = read_full(*file, &header, sizeof header, 0);
  if (got < 0) return kIoError;
  if (got < static_cast<int64_t>(sizeof kMagic) ||
      std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
    *found = Found::kNotALog;
    return kIoError;
  }
  if (size < kHeaderSize) {
    damage_ = "it ends inside its header, at " + std::to_string(size) + " bytes";
  } else {
    damage_ = header_damage(header, size);
  }
  if (!damage_.empty()) {
    *found = Found::kDamaged;
    return kIoError;
  }
  std::unique_ptr<os::MappedRegion> mapped;
  if (!file->map(0, kHeaderSize, &mapped).ok()) return kIoError;
  file_ = std::move(file);
  header_map_ = std::move(mapped);
  header_ = reinterpret_cast<Header*>(header_map_->data());
  segment_size_ = header.segment_size;
  if (damage_ = layout_damage(); !damage_.empty()) {
    close();
    *found = Found::kDamaged;
    return kIoError;
  }
  return kSuccess;
}

// The header page of a new log whose first next_slot slots are written.
std::vector<unsigned char> MappedOperationLog::header_page(uint64_t next_slot) const {
  std::vector<unsigned char> page(kHeaderSize, 0);
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.frame_size = kFrameSize;
  header.segment_size = new_segment_size_;
  header.next_slot = next_slot;
  std::memcpy(page.data(), &header, sizeof header);
  return page;
}

// A new log, its header whole, in a file of its own at temporary.
int MappedOperationLog::write_new_log(const std::string& temporary) {
  std::unique_ptr<os::File> file;
  if (os::Status s = env_->open_file(temporary, new_file_options(), &file); !s.ok())
    return status_of(s);
  const std::vector<unsigned char> page = header_page(0);
  os::Status s = file->write_at(0, page.data(), page.size());
  if (s.ok() && settings_->durability == Durability::kSync) s = file->sync();
  if (!s.ok()) {
    file.reset();
    env_->remove_file(temporary);
  }
  return status_of(s);
}

// Writes a whole new header to a file of its own and links it in at path_:
// a reader never finds a log whose header is not whole. Another process
// that linked one first wins.
int MappedOperationLog::create_new() {
  const std::string temporary = os::utf8_of(path_) + ".new-" + std::to_string(env_->process_id());
  if (int status = write_new_log(temporary); status != kSuccess) return status;
  os::Status s = env_->link_file(temporary, os::utf8_of(path_));
  if (s.is(os::Code::kExists)) s = os::Status();
  env_->remove_file(temporary);
  return status_of(s);
}

// Puts a new log in the place of the file at path_, found empty (keep
// false) or damaged (damage_ says why): the damaged one stays beside it as
// "<path>.damaged-N", marked set aside so that its writers go on in the new
// log, and the error log says so once. Under an exclusive lock of the old
// file; when another process replaced it first, or it is found sound under
// the lock, nothing is done and the caller looks again.
int MappedOperationLog::start_again(bool keep) {
  const std::string path = os::utf8_of(path_);
  const std::string why = keep ? damage_ : "it was empty";
  std::unique_ptr<os::File> old;
  os::OpenOptions writable;
  writable.access = os::Access::kReadWrite;
  if (!env_->open_file(path, writable, &old).ok() &&
      !env_->open_file(path, os::OpenOptions(), &old).ok())
    return kSuccess;
  os::FileIdentity held, named;
  if (!old->lock_file(os::LockMode::kExclusive, os::LockWait::kWait).ok() ||
      !old->identity(&held).ok() || !env_->file_identity(path, &named).ok() || !(held == named))
    return kSuccess;
  Found found = Found::kLog;
  if (open_existing(&found) == kSuccess) {
    close();
    return kSuccess;
  }
  const std::string temporary = path + ".new-" + std::to_string(env_->process_id());
  if (int status = write_new_log(temporary); status != kSuccess) return status;
  std::string kept;
  if (keep) {
    for (int n = 1; n <= 1000 && kept.empty(); ++n) {
      const std::string name = path + ".damaged-" + std::to_string(n);
      if (os::Status s = env_->link_file(path, name); s.ok()) {
        kept = name;
      } else if (!s.is(os::Code::kExists)) {
        env_->remove_file(temporary);
        return status_of(s);
      }
    }
    if (kept.empty()) {
      env_->remove_file(temporary);
      return kIoError;
    }
    // A writer that has it open takes no slot in it any more.
    uint64_t size = 0;
    if (old->size(&size).ok() && size >= kHeaderSize) {
      const uint32_t set_aside = 1;
      (void)old->write_at(offsetof(Header, set_aside), &set_aside, sizeof set_aside);
    }
  }
#ifdef _WIN32
  // Windows replaces no file that is open: the old one is let go first, its
  // lock with it. A process that takes the lock now finds it replaced, or
  // set aside.
  old.reset();
#endif
  if (os::Status s = env_->rename_file(temporary, path); !s.ok()) {
    env_->remove_file(temporary);
    return status_of(s);
  }
  context_of(*unit_).error_log().report("operation log " + path + ": " + why +
                                        (keep ? "; kept as " + kept : std::string()) +
                                        "; a new log is started in its place");
  return kSuccess;
}

os::OpenOptions MappedOperationLog::new_file_options() {
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  options.creation = os::Creation::kCreateOrTruncate;
  options.permissions = os::Permissions::kOthersRead;
  return options;
}

// Copies the records of the keyed file at path_ (whose lock the caller
// holds) into a new log, oldest first, and puts the new log in its place.
std::string MappedOperationLog::kept_name() const {
  return os::utf8_of(path_) + ".imported";
}

int MappedOperationLog::import_keyed(std::unique_ptr<os::File>& old) {
  constexpr std::size_t kSequenceDigits = 10;
  constexpr std::size_t kKeyedRecordSize = kSequenceDigits + kLogRecordSize;
  constexpr int16_t kReadOnly = VELTRANO_RECMAN_MODE_READ_ONLY,
                    kGetNext = VELTRANO_RECMAN_OP_GET_NEXT,
                    kGetFirst = VELTRANO_RECMAN_OP_GET_FIRST;
  constexpr int kEndOfFile = VELTRANO_RECMAN_END_OF_FILE;
  const uint64_t per_segment = new_segment_size_ / kFrameSize;
  const std::string temporary =
      os::utf8_of(path_) + ".import-" + std::to_string(env_->process_id());
  std::unique_ptr<os::File> file;
  if (os::Status s = env_->open_file(temporary, new_file_options(), &file); !s.ok())
    return status_of(s);
  uint64_t count = 0;
  // Only the keyed log of earlier versions is imported: its records of a
  // sequence and a log record, keyed on the sequence alone. Another data
  // file at the log's path (of shorter records) was once taken for it, and
  // each frame carried bytes of the importer's memory that no read had
  // filled; every record is checked to be read whole as well.
  FileShape shape;
  int status = read_file_shape(*unit_, settings_->operation_log_file,
                               settings_->call.file_owner_name, &shape);
  if (status == kSuccess && (shape.record_length != kKeyedRecordSize || shape.variable_length()))
    status = VELTRANO_RECMAN_BAD_RECORD_LENGTH;
  if (status == kSuccess &&
      (shape.keys.size() != 1 || shape.keys[0].size() != 1 || shape.keys[0][0].position != 1 ||
       shape.keys[0][0].length != kSequenceDigits))
    status = VELTRANO_RECMAN_BAD_KEY_LENGTH;
  if (status == kSuccess) {
    BtrvHandle keyed(*unit_);
    status = keyed.open(settings_->operation_log_file, kReadOnly, settings_->call.file_owner_name)
                 .code();
    std::array<unsigned char, kKeyedRecordSize> record{};
    std::array<unsigned char, kFrameSize> frame{};
    unsigned char key[kSequenceDigits];
    uint16_t length = kKeyedRecordSize;
    if (status == kSuccess) status = keyed.call(kGetFirst, record.data(), &length, key, 0).code();
    while (status == kSuccess) {
      if (length != kKeyedRecordSize) {
        status = VELTRANO_RECMAN_BAD_RECORD_LENGTH;
        break;
      }
      fill_frame(frame.data(), own_pid(*env_), count + 1, record.data() + kSequenceDigits);
      std::memcpy(frame.data() + kWordAt, &kComplete, 4);
      const uint64_t at =
          kHeaderSize + count / per_segment * new_segment_size_ + count % per_segment * kFrameSize;
      if (os::Status s = file->write_at(at, frame.data(), kFrameSize); !s.ok()) {
        status = status_of(s);
        break;
      }
      ++count;
      length = kKeyedRecordSize;
      status = keyed.call(kGetNext, record.data(), &length, key, 0).code();
    }
    if (status == kEndOfFile) status = kSuccess;
  }
  const std::vector<unsigned char> page = header_page(count);
  if (status == kSuccess) status = status_of(file->write_at(0, page.data(), page.size()));
  if (status == kSuccess) status = status_of(file->sync());
  file.reset();
  // The old file stays beside the log under another name.
  const std::string kept = kept_name();
  if (status == kSuccess) {
    env_->remove_file(kept);
    status = status_of(env_->link_file(os::utf8_of(path_), kept));
  }
#ifdef _WIN32
  // Windows replaces no file that is open: the old one is let go first, its
  // lock with it. A process that takes the lock now finds it kept already.
  if (status == kSuccess) old.reset();
#else
  (void)old;
#endif
  if (status == kSuccess) status = status_of(env_->rename_file(temporary, os::utf8_of(path_)));
  if (status != kSuccess) env_->remove_file(temporary);
  return status;
}

void MappedOperationLog::unmap_window() {
  window_map_.reset();
  window_ = nullptr;
  window_bytes_ = 0;
  if (window_held_) unlock_segment(*file_, window_segment_);
  window_held_ = false;
}

// Makes segment the window: its lock taken, the segment not dropped, the
// header still sound. Nothing of it is mapped yet.
int MappedOperationLog::open_window(uint64_t segment) {
  unmap_window();
  if (!lock_segment(*file_, segment, os::LockMode::kShared, os::LockWait::kWait).ok())
    return kIoError;
  window_held_ = true;
  window_segment_ = segment;
  uint64_t live = 0;
  if (!guarded([&] { live = header_->live().load(std::memory_order_acquire); })) return kReopen;
  if (segment < live) {
    unmap_window();
    return kSegmentDropped;
  }
  return current_damage().empty() ? kSuccess : kReopen;
}

// Makes the bytes [at, at + *granted) of the file exist, need <= *granted
// <= most: as many as most where the file-size limit allows them and they
// take at most half of the room the file system has left (the other half
// stays for the data files), else fewer, halved on each refusal, down to
// need. need and most are multiples of a page.
int MappedOperationLog::reserve_bytes(uint64_t at, uint64_t need, uint64_t most,
                                      uint64_t* granted) {
  uint64_t want = most;
  uint64_t room = 0;
  if (env_->free_space(os::utf8_of(path_), &room).ok()) want = std::min(want, page_down(room / 2));
  uint64_t limit = os::kNoFileSizeLimit;
  if (env_->file_size_limit(&limit).ok() && limit != os::kNoFileSizeLimit)
    want = std::min(want, limit > at ? page_down(limit - at) : 0);
  // What the file holds already takes no room.
  uint64_t size = 0;
  if (file_->size(&size).ok() && size > at)
    want = std::max(want, std::min(most, page_down(size - at)));
  want = std::max(want, need);
  for (;;) {
    const os::Status s = file_->allocate(at, want);
    if (s.ok()) break;
    if (!s.is(os::Code::kDiskFull) && !s.is(os::Code::kFileTooLarge)) return status_of(s);
    if (want == need) return kDiskFull;
    want = std::max(need, page_down(want / 2));
  }
  if (settings_->durability == Durability::kSync) {
    if (os::Status s = file_->sync(); !s.ok()) return status_of(s);
  }
  *granted = want;
  return kSuccess;
}

// Reserves the window's bytes up to need (a multiple of a page) and maps
// them: every byte of the window exists before the first store into it, so
// a full disk answers 18 here rather than SIGBUS at a store.
int MappedOperationLog::grow_window(uint64_t need) {
  const uint64_t start = kHeaderSize + window_segment_ * segment_size_;
  uint64_t more = 0;
  if (int status = reserve_bytes(start + window_bytes_, need - window_bytes_,
                                 segment_size_ - window_bytes_, &more);
      status != kSuccess)
    return status;
  const uint64_t bytes = window_bytes_ + more;
  window_map_.reset();
  window_ = nullptr;
  window_bytes_ = 0;
  std::unique_ptr<os::MappedRegion> window;
  if (!file_->map(start, bytes, &window).ok()) return kIoError;
  window_ = window->data();
  window_map_ = std::move(window);
  window_bytes_ = bytes;
  return kSuccess;
}

// The window over slot's segment, reserved and mapped through slot's frame.
int MappedOperationLog::window_through(uint64_t slot) {
  const uint64_t per_segment = frames_per_segment();
  const uint64_t segment = slot / per_segment;
  const uint64_t need = std::min(segment_size_, page_up((slot % per_segment + 1) * kFrameSize));
  if (!window_held_ || window_segment_ != segment) {
    if (int status = open_window(segment); status != kSuccess) return status;
  }
  return window_bytes_ >= need ? kSuccess : grow_window(need);
}

unsigned char* MappedOperationLog::frame_at(uint64_t slot) {
  return window_ + (slot % frames_per_segment()) * kFrameSize;
}

// A slot is taken by moving next_slot on from a value whose frame the
// writer has reserved: a full disk takes no slot, and next_slot never passes
// the frames the file holds.
int MappedOperationLog::take_slot(uint64_t* slot) {
  const uint32_t pid = own_pid(*env_);
  for (int attempt = 0; attempt < kSlotAttempts; ++attempt) {
    uint64_t next = 0, segment_size = 0;
    uint32_t set_aside = 0;
    char magic[sizeof kMagic] = {};
    if (!guarded([&] {
          std::memcpy(magic, header_->magic, sizeof magic);
          segment_size = header_->segment_size;
          next = header_->next().load(std::memory_order_acquire);
          set_aside = header_->aside().load(std::memory_order_acquire);
        }))
      return kReopen;
    // Set aside as damaged (the log at the path goes on), or its header
    // changed under the mapping (a file cut short and made longer again).
    if (set_aside != 0 || segment_size != segment_size_ ||
        std::memcmp(magic, kMagic, sizeof magic) != 0)
      return kReopen;
    const int status = window_through(next);
    if (status == kSegmentDropped) continue;  // dropped since the load
    if (status != kSuccess) return status;
    bool taken = false, free = false;
    unsigned char* frame = frame_at(next);
    if (!guarded([&] {
          uint64_t expected = next;
          taken = header_->next().compare_exchange_strong(expected, next + 1,
                                                          std::memory_order_acq_rel);
          // A slot that holds something was written before the header's
          // page reached the disk (a crash of the machine): it is kept.
          free = taken && load32(frame + kWordAt) == 0 && load32(frame + kPidAt) == 0;
          if (free)
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(frame + kPidAt))
                .store(pid, std::memory_order_relaxed);
        }))
      return kReopen;
    if (!free) continue;  // another writer took it first, or it is kept
    *slot = next;
    return kSuccess;
  }
  return kIoError;
}

int MappedOperationLog::fill_slot(uint64_t slot, const unsigned char* record) {
  const uint64_t per_segment = frames_per_segment();
  if (window_ == nullptr || slot / per_segment != window_segment_ ||
      (slot % per_segment + 1) * kFrameSize > window_bytes_)
    return kIoError;
  const uint32_t pid = own_pid(*env_);
  unsigned char* frame = frame_at(slot);
  if (!guarded([&] {
        // Straight into the slot, which no other writer stores into: no
        // reader takes the frame before its word says it is whole.
        fill_frame(frame, pid, slot + 1, record);
        // The word last: a reader that sees it sees the whole frame.
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(frame + kWordAt))
            .store(kComplete, std::memory_order_release);
      }))
    return kReopen;
  if (settings_->durability == Durability::kSync)
    return status_of(window_map_->sync(static_cast<std::size_t>(frame - window_), kFrameSize));
  return kSuccess;
}

RecmanStatus MappedOperationLog::reserve(uint64_t* slot) {
  damage_.clear();
  for (int round = 0; round < 3; ++round) {
    if (int status = ensure_open(true); status != kSuccess) return status;
    const int status = take_slot(slot);
    if (status != kReopen) return status;
    close();
  }
  return kIoError;
}

RecmanStatus MappedOperationLog::complete(uint64_t slot, const unsigned char* record) {
  const int status = fill_slot(slot, record);
  if (status != kReopen) return status;
  close();
  return kIoError;
}

// A store that meets a file cut short under its mappings, a log set aside
// or a header no longer sound lets the file go and goes on in the log as it
// is then found (mended first, when it must be): the record is not lost.
RecmanStatus MappedOperationLog::append(const unsigned char* record) {
  damage_.clear();
  for (int round = 0; round < 3; ++round) {
    if (int status = ensure_open(true); status != kSuccess) return status;
    uint64_t slot = 0;
    int status = take_slot(&slot);
    if (status == kSuccess) status = fill_slot(slot, record);
    if (status != kReopen) return status;
    close();
  }
  return kIoError;
}

// Reads up to n frames from slot on (not past its segment's end) into out;
// answers the frames read, or -1.
int64_t MappedOperationLog::read_frames(uint64_t slot, uint64_t n, unsigned char* out) const {
  const uint64_t per_segment = frames_per_segment();
  n = std::min(n, per_segment - slot % per_segment);
  const uint64_t at =
      kHeaderSize + slot / per_segment * segment_size_ + slot % per_segment * kFrameSize;
  const int64_t got = read_full(*file_, out, n * kFrameSize, at);
  return got < 0 ? -1 : static_cast<int64_t>(static_cast<uint64_t>(got) / kFrameSize);
}

// Opens the log for a reader and checks it as it is now: 0, kFileNotFound
// for no log, or 2 with damage_ saying why.
int MappedOperationLog::open_to_read() {
  int status = ensure_open(false);
  if (status != kSuccess) return status;
  damage_ = current_damage();
  if (damage_.empty()) return kSuccess;
  close();
  return kIoError;
}

int MappedOperationLog::cut_short_while_read() {
  damage_ = "it was cut short while it was read";
  close();
  return kIoError;
}

RecmanStatus MappedOperationLog::for_each(bool newest_first,
                                          const std::function<bool(const Entry&)>& visit,
                                          Skipped* skipped) {
  Skipped local;
  Skipped& counts = skipped != nullptr ? *skipped : local;
  counts = {};
  damage_.clear();
  int status = open_to_read();
  if (status == kFileNotFound) return kSuccess;
  if (status != kSuccess) return status;
  const uint64_t per_segment = frames_per_segment();
  std::vector<unsigned char> chunk(kChunkFrames * kFrameSize);
  uint64_t end = 0, live = 0;
  if (!guarded([&] {
        end = header_->next().load(std::memory_order_acquire);
        live = header_->live().load(std::memory_order_acquire);
      }))
    return cut_short_while_read();
  // The slots to read: those below next_slot, and past it as long as frames
  // are found there (a header page older than its frames, after a crash of
  // the machine).
  for (;;) {
    const int64_t got = read_frames(end, kChunkFrames, chunk.data());
    if (got < 0) return kIoError;
    int64_t last = -1;
    for (int64_t k = 0; k < got; ++k) {
      if (inspect(chunk.data() + k * kFrameSize) != FrameState::kEmpty) last = k;
    }
    if (last < 0) break;
    end += static_cast<uint64_t>(last) + 1;
  }
  const uint64_t begin = live * per_segment;
  if (end <= begin) return kSuccess;
  Entry entry;
  // Chunks that never cross a segment's end, oldest or newest first.
  uint64_t at = newest_first ? end : begin;
  while (newest_first ? at > begin : at < end) {
    uint64_t from, n;
    if (newest_first) {
      const uint64_t segment_start = (at - 1) / per_segment * per_segment;
      from = std::max({begin, segment_start, at >= kChunkFrames ? at - kChunkFrames : 0});
      n = at - from;
      at = from;
    } else {
      from = at;
      n = std::min({kChunkFrames, end - at, per_segment - at % per_segment});
      at += n;
    }
    const int64_t got = read_frames(from, n, chunk.data());
    if (got < 0) return kIoError;
    const auto frames = static_cast<uint64_t>(got);
    for (uint64_t k = 0; k < frames; ++k) {
      const uint64_t index = newest_first ? frames - 1 - k : k;
      const unsigned char* frame = chunk.data() + index * kFrameSize;
      switch (inspect(frame)) {
        case FrameState::kEmpty:
          break;
        case FrameState::kHole:
          ++counts.holes;
          break;
        case FrameState::kDamaged:
          ++counts.damaged;
          break;
        case FrameState::kRecord:
          if (damage_ = misplaced(frame, from + index); !damage_.empty()) return kIoError;
          entry.sequence = load64(frame + kSequenceAt);
          std::memcpy(entry.record.data(), frame + kRecordAt, kLogRecordSize);
          if (!visit(entry)) return kSuccess;
          break;
      }
    }
  }
  return kSuccess;
}

RecmanStatus MappedOperationLog::prune_before(const std::string& stamp, Pruned* pruned) {
  *pruned = {};
  damage_.clear();
  int status = open_to_read();
  if (status == kFileNotFound) return kSuccess;
  if (status != kSuccess) return status;
  const uint64_t per_segment = frames_per_segment();
  const uint64_t tail = segment_size_ - per_segment * kFrameSize;
  std::vector<unsigned char> segment_bytes(segment_size_);
  for (;;) {
    uint64_t segment = 0, next = 0;
    if (!guarded([&] {
          segment = header_->live().load(std::memory_order_acquire);
          next = header_->next().load(std::memory_order_acquire);
        }))
      return cut_short_while_read();
    // Only a segment whose every slot is taken: no writer comes to it any more.
    if ((segment + 1) * per_segment > next) break;
    if (!lock_segment(*file_, segment, os::LockMode::kExclusive, os::LockWait::kNoWait).ok()) {
      pruned->stopped_by_writer = true;
      break;
    }
    auto release = [&] { unlock_segment(*file_, segment); };
    uint64_t live = 0;
    if (!guarded([&] { live = header_->live().load(std::memory_order_acquire); })) {
      release();
      return cut_short_while_read();
    }
    if (live != segment) {
      release();
      continue;  // another prune dropped it meanwhile
    }
    const uint64_t at = kHeaderSize + segment * segment_size_;
    const int64_t got = read_full(*file_, segment_bytes.data(), segment_size_, at);
    if (got < 0) {
      release();
      return kIoError;
    }
    // Past the file's end: slots taken at the moment the disk filled, empty.
    std::fill(segment_bytes.begin() + got, segment_bytes.end(), 0);
    // Dropped only as the header lays it out: each whole frame its own
    // slot's, nothing after the last frame. Holes punched over another
    // layout would take real frames with them.
    for (uint64_t k = 0; k < per_segment && damage_.empty(); ++k)
      damage_ = misplaced(segment_bytes.data() + k * kFrameSize, segment * per_segment + k);
    if (damage_.empty() && std::any_of(segment_bytes.end() - static_cast<std::ptrdiff_t>(tail),
                                       segment_bytes.end(), [](unsigned char b) { return b != 0; }))
      damage_ = "the bytes after the last frame of segment " + std::to_string(segment) +
                " are not zero: the header's segment size does not match the frames";
    if (!damage_.empty()) {
      release();
      return kIoError;
    }
    bool old = true;
    uint64_t frames = 0;
    for (uint64_t k = 0; k < per_segment && old; ++k) {
      const unsigned char* frame = segment_bytes.data() + k * kFrameSize;
      if (inspect(frame) != FrameState::kRecord) continue;
      ++frames;
      old = start_stamp(frame + kRecordAt) < stamp;
    }
    if (!old) {
      release();
      break;
    }
    if (!guarded([&] { header_->live().store(segment + 1, std::memory_order_release); })) {
      release();
      return cut_short_while_read();
    }
    if (settings_->durability == Durability::kSync) (void)header_map_->sync(0, kHeaderSize);
    // The blocks go back to the file system; the file keeps its size, so
    // every later segment stays where it is. Where holes cannot be punched
    // the segment is dropped all the same, its space kept.
    (void)file_->discard(at, segment_size_);
    release();
    ++pruned->segments;
    pruned->records += frames;
  }
  return kSuccess;
}

}  // namespace veltrano::suite
