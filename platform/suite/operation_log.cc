// The operation log: its byte layout is the grammar at the top of
// operation_log.h, which this file encodes.
//
// The import of the keyed log of earlier versions takes only a data file of
// that log's record length and key, each record read whole: another keyed
// file at the log's path was once imported, its frames filled out with the
// importer's stack bytes, and the log could not be listed from then on.
#include "platform/suite/operation_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "module/frame/digit_field.h"
#include "module/frame/operation_log_record.h"
#include "platform/os/path_text.h"
#include "platform/recman/checksum.h"
#include "platform/suite/file_fit.h"
#include "platform/suite/record_file.h"
#include "veltrano/recman.h"
#if VELTRANO_SERVER_LOG
#include "platform/suite/server_operation_log.h"
#endif

namespace veltrano::suite {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'T', 'O', 'P', 'L', 'G', '1'};
constexpr uint32_t kComplete = 0x4D415246;  // "FRAM"
constexpr std::size_t kWordAt = 0, kPidAt = 4, kSequenceAt = 8, kRecordAt = 16, kCrcAt = 348;
constexpr std::size_t kStampSize = 16;

// The record manager's statuses (veltrano/recman.h), which the log answers too.
constexpr int kSuccess = VELTRANO_RECMAN_SUCCESS, kIoError = VELTRANO_RECMAN_IO_ERROR,
              kDiskFull = VELTRANO_RECMAN_DISK_FULL, kFileNotFound = VELTRANO_RECMAN_FILE_NOT_FOUND;
// Internal: the segment of the slot taken was dropped meanwhile.
constexpr int kSegmentDropped = -1;
// Slots a writer passes over before it gives up (each one left by a crash of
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
  size = std::max<uint64_t>(size, MappedOperationLog::kFrameSize);
  return (size + 4095) / 4096 * 4096;
}

// This process's id, kept up to date in a child after fork (a child may
// append through a log its parent opened), without a system call per frame.
std::atomic<uint32_t> process_id{0};

uint32_t own_pid() {
  static const bool registered = [] {
    os::Env* env = os::default_env();
    process_id.store(static_cast<uint32_t>(env->process_id()));
    env->at_fork_child(
        [] { process_id.store(static_cast<uint32_t>(os::default_env()->process_id())); });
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

}  // namespace

struct MappedOperationLog::Header {
  char magic[8];
  uint32_t frame_size;
  uint32_t reserved;
  uint64_t segment_size;
  uint64_t next_slot;
  uint64_t first_live;

  std::atomic_ref<uint64_t> next() { return std::atomic_ref<uint64_t>(next_slot); }
  std::atomic_ref<uint64_t> live() { return std::atomic_ref<uint64_t>(first_live); }
};

std::unique_ptr<OperationLog> open_operation_log(runtime::RunUnit& unit, const Settings& settings) {
#if VELTRANO_SERVER_LOG
  if (settings.store == StoreKind::kPostgresql)
    return std::make_unique<ServerOperationLog>(settings.connection, settings.schema,
                                                settings.operation_log_file, settings.durability);
#endif
  // A build without the server store refuses an installation that names it
  // when the installation starts, before any log is opened.
  return std::make_unique<MappedOperationLog>(unit, settings);
}

int copy_log_records(OperationLog& from, OperationLog& to, uint64_t* copied,
                     OperationLog::Skipped* skipped) {
  *copied = 0;
  int failed = kSuccess;
  const int status = from.for_each(
      false,
      [&](const OperationLog::Entry& entry) {
        failed = to.append(entry.record.data());
        if (failed == kSuccess) ++*copied;
        return failed == kSuccess;
      },
      skipped);
  return failed != kSuccess ? failed : status;
}

std::string log_stamp(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      continue;
    }
    // Separators only where the forms have them: after the year and month,
    // between date and time, between hours, minutes and seconds, before
    // the hundredths.
    const std::size_t n = digits.size();
    const bool fits = (c == '-' && (n == 4 || n == 6)) || ((c == ' ' || c == 'T') && n == 8) ||
                      (c == ':' && (n == 10 || n == 12)) || (c == '.' && n == 14);
    if (!fits) return {};
  }
  if (digits.size() < 8 || digits.size() > kStampSize || digits.size() % 2 != 0) return {};
  digits.resize(kStampSize, '0');
  return digits;
}

std::string start_stamp(const unsigned char* record) {
  frame::OperationLogRecordReader log(record);
  std::string stamp(log.start_date().view());
  stamp.append(log.start_time().view());
  return stamp;
}

MappedOperationLog::MappedOperationLog(runtime::RunUnit& unit, const Settings& settings,
                                       uint64_t segment_size, os::Env* env)
    : unit_(&unit),
      settings_(&settings),
      env_(env != nullptr ? env : os::default_env()),
      new_segment_size_(round_segment(segment_size)) {}

MappedOperationLog::MappedOperationLog(runtime::RunUnit& unit, const Settings& settings,
                                       const std::filesystem::path& file)
    : MappedOperationLog(unit, settings) {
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

int MappedOperationLog::create() {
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
  // A few rounds: another process may create, import or replace the file
  // between two steps here.
  for (int round = 0; round < 16; ++round) {
    bool not_a_log = false;
    int status = open_existing(&not_a_log);
    if (status == kSuccess) return kSuccess;
    if (status == kFileNotFound && !not_a_log) {
      if (!create_when_missing) return kFileNotFound;
      if (status = create_new(); status != kSuccess) return status;
      continue;
    }
    if (!not_a_log) return status;
    // A file named by its host path is a log or nothing.
    if (!given_path_.empty()) return kIoError;
    // The keyed file of earlier versions: import it under an exclusive lock
    // of the old file, unless another process did it meanwhile (the file is
    // no longer the one named, or it is kept already under the name of an
    // imported one, the importer about to put the log in its place).
    std::unique_ptr<os::File> old;
    if (!env_->open_file(os::utf8_of(path_), os::OpenOptions(), &old).ok()) continue;
    os::FileIdentity held, named, kept;
    const bool same = old->lock_file(os::LockMode::kExclusive, os::LockWait::kWait).ok() &&
                      old->identity(&held).ok() &&
                      env_->file_identity(os::utf8_of(path_), &named).ok() && held == named;
    const bool imported = env_->file_identity(kept_name(), &kept).ok() && kept == held;
    status = same && !imported ? import_keyed(old) : kSuccess;
    old.reset();
    if (status != kSuccess) return status;
  }
  return kIoError;
}

// Opens the log at path_; *not_a_log when a file is there that is not one.
int MappedOperationLog::open_existing(bool* not_a_log) {
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  std::unique_ptr<os::File> file;
  if (os::Status s = env_->open_file(os::utf8_of(path_), options, &file); !s.ok())
    return status_of(s);
  char magic[sizeof kMagic];
  uint64_t size = 0;
  if (!file->size(&size).ok() || size < kHeaderSize ||
      read_full(*file, magic, sizeof magic, 0) != static_cast<int64_t>(sizeof magic) ||
      std::memcmp(magic, kMagic, sizeof magic) != 0) {
    *not_a_log = true;
    return kIoError;
  }
  std::unique_ptr<os::MappedRegion> header;
  if (!file->map(0, kHeaderSize, &header).ok()) return kIoError;
  auto* h = reinterpret_cast<Header*>(header->data());
  if (h->frame_size != kFrameSize || h->segment_size < kFrameSize || h->segment_size % 4096 != 0)
    return kIoError;  // a log of a layout this version does not know
  file_ = std::move(file);
  header_map_ = std::move(header);
  header_ = h;
  segment_size_ = h->segment_size;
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

// Writes a whole new header to a file of its own and links it in at path_:
// a reader never finds a log whose header is not whole. Another process
// that linked one first wins.
int MappedOperationLog::create_new() {
  const std::string temporary = os::utf8_of(path_) + ".new-" + std::to_string(env_->process_id());
  std::unique_ptr<os::File> file;
  if (os::Status s = env_->open_file(temporary, new_file_options(), &file); !s.ok())
    return status_of(s);
  const std::vector<unsigned char> page = header_page(0);
  os::Status s = file->write_at(0, page.data(), page.size());
  if (s.ok() && settings_->durability == Durability::kSync) s = file->sync();
  file.reset();
  if (s.ok()) {
    s = env_->link_file(temporary, os::utf8_of(path_));
    if (s.is(os::Code::kExists)) s = os::Status();
  }
  env_->remove_file(temporary);
  return status_of(s);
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
    RecordFile keyed(*unit_);
    status = keyed.open(settings_->operation_log_file, kReadOnly, settings_->call.file_owner_name);
    std::array<unsigned char, kKeyedRecordSize> record{};
    std::array<unsigned char, kFrameSize> frame{};
    unsigned char key[kSequenceDigits];
    uint16_t length = kKeyedRecordSize;
    if (status == kSuccess) status = keyed.call(kGetFirst, record.data(), &length, key, 0);
    while (status == kSuccess) {
      if (length != kKeyedRecordSize) {
        status = VELTRANO_RECMAN_BAD_RECORD_LENGTH;
        break;
      }
      fill_frame(frame.data(), own_pid(), count + 1, record.data() + kSequenceDigits);
      std::memcpy(frame.data() + kWordAt, &kComplete, 4);
      const uint64_t at =
          kHeaderSize + count / per_segment * new_segment_size_ + count % per_segment * kFrameSize;
      if (os::Status s = file->write_at(at, frame.data(), kFrameSize); !s.ok()) {
        status = status_of(s);
        break;
      }
      ++count;
      length = kKeyedRecordSize;
      status = keyed.call(kGetNext, record.data(), &length, key, 0);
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
  if (window_ == nullptr) return;
  window_map_.reset();
  window_ = nullptr;
  unlock_segment(*file_, window_segment_);
}

int MappedOperationLog::map_window(uint64_t segment) {
  unmap_window();
  if (!lock_segment(*file_, segment, os::LockMode::kShared, os::LockWait::kWait).ok())
    return kIoError;
  auto release = [&](int status) {
    unlock_segment(*file_, segment);
    return status;
  };
  if (segment < header_->live().load(std::memory_order_acquire)) return release(kSegmentDropped);
  const uint64_t at = kHeaderSize + segment * segment_size_;
  // Every block of the window exists before the first store into it.
  if (os::Status s = file_->allocate(at, segment_size_); !s.ok()) return release(status_of(s));
  if (settings_->durability == Durability::kSync) {
    if (os::Status s = file_->sync(); !s.ok()) return release(status_of(s));
  }
  std::unique_ptr<os::MappedRegion> window;
  if (!file_->map(at, segment_size_, &window).ok()) return release(kIoError);
  window_ = window->data();
  window_map_ = std::move(window);
  window_segment_ = segment;
  return kSuccess;
}

unsigned char* MappedOperationLog::frame_at(uint64_t slot) {
  return window_ + (slot % frames_per_segment()) * kFrameSize;
}

int MappedOperationLog::reserve(uint64_t* slot) {
  if (int status = ensure_open(true); status != kSuccess) return status;
  const uint64_t per_segment = frames_per_segment();
  for (int attempt = 0; attempt < kSlotAttempts; ++attempt) {
    const uint64_t taken = header_->next().fetch_add(1, std::memory_order_acq_rel);
    const uint64_t segment = taken / per_segment;
    if (window_ == nullptr || window_segment_ != segment) {
      const int status = map_window(segment);
      if (status == kSegmentDropped) continue;
      if (status != kSuccess) return status;
    }
    unsigned char* frame = frame_at(taken);
    // A slot that holds something was written before the header's page
    // reached the disk (a crash of the machine): it is kept.
    if (load32(frame + kWordAt) != 0 || load32(frame + kPidAt) != 0) continue;
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(frame + kPidAt))
        .store(own_pid(), std::memory_order_relaxed);
    *slot = taken;
    return kSuccess;
  }
  return kIoError;
}

int MappedOperationLog::complete(uint64_t slot, const unsigned char* record) {
  if (window_ == nullptr || slot / frames_per_segment() != window_segment_) return kIoError;
  unsigned char* frame = frame_at(slot);
  fill_frame(frame, own_pid(), slot + 1, record);
  // The word last: a reader that sees it sees the whole frame.
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(frame + kWordAt))
      .store(kComplete, std::memory_order_release);
  if (settings_->durability == Durability::kSync)
    return status_of(window_map_->sync(static_cast<std::size_t>(frame - window_), kFrameSize));
  return kSuccess;
}

int MappedOperationLog::append(const unsigned char* record) {
  uint64_t slot = 0;
  if (int status = reserve(&slot); status != kSuccess) return status;
  return complete(slot, record);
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

int MappedOperationLog::for_each(bool newest_first, const std::function<bool(const Entry&)>& visit,
                                 Skipped* skipped) {
  Skipped local;
  Skipped& counts = skipped != nullptr ? *skipped : local;
  counts = {};
  int status = ensure_open(false);
  if (status == kFileNotFound) return kSuccess;
  if (status != kSuccess) return status;
  const uint64_t per_segment = frames_per_segment();
  std::vector<unsigned char> chunk(kChunkFrames * kFrameSize);
  // The slots to read: those below next_slot, and past it as long as frames
  // are found there (a header page older than its frames, after a crash of
  // the machine).
  uint64_t end = header_->next().load(std::memory_order_acquire);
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
  const uint64_t begin = header_->live().load(std::memory_order_acquire) * per_segment;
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
      const unsigned char* frame = chunk.data() + (newest_first ? frames - 1 - k : k) * kFrameSize;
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
          entry.sequence = load64(frame + kSequenceAt);
          std::memcpy(entry.record.data(), frame + kRecordAt, kLogRecordSize);
          if (!visit(entry)) return kSuccess;
          break;
      }
    }
  }
  return kSuccess;
}

int MappedOperationLog::prune_before(const std::string& stamp, Pruned* pruned) {
  *pruned = {};
  int status = ensure_open(false);
  if (status == kFileNotFound) return kSuccess;
  if (status != kSuccess) return status;
  const uint64_t per_segment = frames_per_segment();
  std::vector<unsigned char> segment_bytes(segment_size_);
  for (;;) {
    const uint64_t segment = header_->live().load(std::memory_order_acquire);
    // Only a segment whose every slot is taken: no writer comes to it any more.
    if ((segment + 1) * per_segment > header_->next().load(std::memory_order_acquire)) break;
    if (!lock_segment(*file_, segment, os::LockMode::kExclusive, os::LockWait::kNoWait).ok()) {
      pruned->stopped_by_writer = true;
      break;
    }
    auto release = [&] { unlock_segment(*file_, segment); };
    if (header_->live().load(std::memory_order_acquire) != segment) {
      release();
      continue;  // another prune dropped it meanwhile
    }
    const uint64_t at = kHeaderSize + segment * segment_size_;
    if (read_full(*file_, segment_bytes.data(), segment_size_, at) < 0) {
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
    header_->live().store(segment + 1, std::memory_order_release);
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
