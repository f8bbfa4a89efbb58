// The operation log: its byte layout is the grammar at the top of
// operation_log.h, which this file encodes.
#include "platform/suite/operation_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "module/frame/digit_field.h"
#include "platform/recman/checksum.h"
#include "platform/suite/record_file.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'T', 'O', 'P', 'L', 'G', '1'};
constexpr uint32_t kComplete = 0x4D415246;  // "FRAM"
constexpr std::size_t kWordAt = 0, kPidAt = 4, kSequenceAt = 8, kRecordAt = 16, kCrcAt = 348;
constexpr std::size_t kStartDateAt = 26, kStartTimeAt = 34;  // of the record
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
constexpr std::size_t kChunkFrames = 256;

// The record manager's number for a failed call of the file system.
int status_of_errno(int error) {
  switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDiskFull;
    case ENOENT:
    case ENOTDIR:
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

// A lock on one byte of the log file, for one open file description.
bool lock_byte(int fd, short type, uint64_t offset, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool write_all(int fd, const void* data, std::size_t n, off_t at) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

ssize_t read_full(int fd, void* data, std::size_t n, off_t at) {
  auto* p = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

uint64_t round_segment(uint64_t size) {
  size = std::max<uint64_t>(size, OperationLog::kFrameSize);
  return (size + 4095) / 4096 * 4096;
}

// This process's id, kept up to date in a child after fork (a child may
// append through a log its parent opened), without a system call per frame.
std::atomic<uint32_t> process_id{0};

uint32_t own_pid() {
  static const bool registered = [] {
    process_id.store(static_cast<uint32_t>(::getpid()));
    ::pthread_atfork(nullptr, nullptr, [] { process_id.store(static_cast<uint32_t>(::getpid())); });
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

struct OperationLog::Header {
  char magic[8];
  uint32_t frame_size;
  uint32_t reserved;
  uint64_t segment_size;
  uint64_t next_slot;
  uint64_t first_live;

  std::atomic_ref<uint64_t> next() { return std::atomic_ref<uint64_t>(next_slot); }
  std::atomic_ref<uint64_t> live() { return std::atomic_ref<uint64_t>(first_live); }
};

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
  std::string stamp(reinterpret_cast<const char*>(record + kStartDateAt), 8);
  stamp.append(reinterpret_cast<const char*>(record + kStartTimeAt), 8);
  return stamp;
}

OperationLog::OperationLog(runtime::RunUnit& unit, const Settings& settings, uint64_t segment_size)
    : unit_(&unit), settings_(&settings), new_segment_size_(round_segment(segment_size)) {}

OperationLog::~OperationLog() {
  close();
}

void OperationLog::close() {
  unmap_window();
  if (header_ != nullptr) ::munmap(header_, kHeaderSize);
  header_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint64_t OperationLog::frames_per_segment() const {
  return segment_size_ / kFrameSize;
}

int OperationLog::create() {
  return ensure_open(true);
}

int OperationLog::ensure_open(bool create_when_missing) {
  if (header_ != nullptr) return kSuccess;
  if (int status = unit_->paths().resolve(settings_->operation_log_file, &path_);
      status != kSuccess)
    return status;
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
    // The keyed file of earlier versions: import it under an exclusive lock
    // of the old file, unless another process did it meanwhile.
    const int old_fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (old_fd < 0) continue;
    int rc;
    do {
      rc = ::flock(old_fd, LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    struct stat held {
    }, named{};
    const bool same = rc == 0 && ::fstat(old_fd, &held) == 0 &&
                      ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                      held.st_dev == named.st_dev;
    status = same ? import_keyed() : kSuccess;
    ::close(old_fd);
    if (status != kSuccess) return status;
  }
  return kIoError;
}

// Opens the log at path_; *not_a_log when a file is there that is not one.
int OperationLog::open_existing(bool* not_a_log) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return status_of_errno(errno);
  char magic[sizeof kMagic];
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderSize) ||
      read_full(fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
      std::memcmp(magic, kMagic, sizeof magic) != 0) {
    ::close(fd);
    *not_a_log = true;
    return kIoError;
  }
  void* header = ::mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (header == MAP_FAILED) {
    ::close(fd);
    return kIoError;
  }
  auto* h = static_cast<Header*>(header);
  if (h->frame_size != kFrameSize || h->segment_size < kFrameSize || h->segment_size % 4096 != 0) {
    ::munmap(header, kHeaderSize);
    ::close(fd);
    return kIoError;  // a log of a layout this version does not know
  }
  fd_ = fd;
  header_ = h;
  segment_size_ = h->segment_size;
  return kSuccess;
}

// The header page of a new log whose first next_slot slots are written.
std::vector<unsigned char> OperationLog::header_page(uint64_t next_slot) const {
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
int OperationLog::create_new() {
  const std::filesystem::path temporary = path_.string() + ".new-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return status_of_errno(errno);
  const std::vector<unsigned char> page = header_page(0);
  int status = kSuccess;
  if (!write_all(fd, page.data(), page.size(), 0)) status = status_of_errno(errno);
  if (status == kSuccess && settings_->durability == Durability::kSync && ::fsync(fd) != 0)
    status = status_of_errno(errno);
  ::close(fd);
  if (status == kSuccess && ::link(temporary.c_str(), path_.c_str()) != 0 && errno != EEXIST)
    status = status_of_errno(errno);
  ::unlink(temporary.c_str());
  return status;
}

// Copies the records of the keyed file at path_ (whose lock the caller
// holds) into a new log, oldest first, and puts the new log in its place.
int OperationLog::import_keyed() {
  constexpr std::size_t kSequenceDigits = 10;
  constexpr std::size_t kKeyedRecordSize = kSequenceDigits + kLogRecordSize;
  constexpr int16_t kReadOnly = VELTRANO_RECMAN_MODE_READ_ONLY,
                    kGetNext = VELTRANO_RECMAN_OP_GET_NEXT,
                    kGetFirst = VELTRANO_RECMAN_OP_GET_FIRST;
  constexpr int kEndOfFile = VELTRANO_RECMAN_END_OF_FILE;
  const uint64_t per_segment = new_segment_size_ / kFrameSize;
  const std::filesystem::path temporary = path_.string() + ".import-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return status_of_errno(errno);
  uint64_t count = 0;
  int status = kSuccess;
  {
    RecordFile keyed(*unit_);
    status = keyed.open(settings_->operation_log_file, kReadOnly, settings_->call.file_owner_name);
    std::array<unsigned char, kKeyedRecordSize> record;
    std::array<unsigned char, kFrameSize> frame{};
    unsigned char key[kSequenceDigits];
    uint16_t length = kKeyedRecordSize;
    if (status == kSuccess) status = keyed.call(kGetFirst, record.data(), &length, key, 0);
    while (status == kSuccess) {
      fill_frame(frame.data(), own_pid(), count + 1, record.data() + kSequenceDigits);
      std::memcpy(frame.data() + kWordAt, &kComplete, 4);
      const off_t at = static_cast<off_t>(kHeaderSize + count / per_segment * new_segment_size_ +
                                          count % per_segment * kFrameSize);
      if (!write_all(fd, frame.data(), kFrameSize, at)) {
        status = status_of_errno(errno);
        break;
      }
      ++count;
      length = kKeyedRecordSize;
      status = keyed.call(kGetNext, record.data(), &length, key, 0);
    }
    if (status == kEndOfFile) status = kSuccess;
  }
  const std::vector<unsigned char> page = header_page(count);
  if (status == kSuccess && !write_all(fd, page.data(), page.size(), 0))
    status = status_of_errno(errno);
  if (status == kSuccess && ::fsync(fd) != 0) status = status_of_errno(errno);
  ::close(fd);
  // The old file stays beside the log under another name.
  const std::filesystem::path kept = path_.string() + ".imported";
  if (status == kSuccess) {
    ::unlink(kept.c_str());
    if (::link(path_.c_str(), kept.c_str()) != 0) status = status_of_errno(errno);
  }
  if (status == kSuccess && ::rename(temporary.c_str(), path_.c_str()) != 0)
    status = status_of_errno(errno);
  if (status != kSuccess) ::unlink(temporary.c_str());
  return status;
}

void OperationLog::unmap_window() {
  if (window_ == nullptr) return;
  ::munmap(window_, segment_size_);
  window_ = nullptr;
  lock_byte(fd_, F_UNLCK, window_segment_, false);
}

int OperationLog::map_window(uint64_t segment) {
  unmap_window();
  if (!lock_byte(fd_, F_RDLCK, segment, true)) return kIoError;
  auto release = [&](int status) {
    lock_byte(fd_, F_UNLCK, segment, false);
    return status;
  };
  if (segment < header_->live().load(std::memory_order_acquire)) return release(kSegmentDropped);
  const off_t at = static_cast<off_t>(kHeaderSize + segment * segment_size_);
  // Every block of the window exists before the first store into it.
  if (int rc = ::posix_fallocate(fd_, at, static_cast<off_t>(segment_size_)); rc != 0)
    return release(status_of_errno(rc));
  if (settings_->durability == Durability::kSync && ::fdatasync(fd_) != 0)
    return release(status_of_errno(errno));
  void* window = ::mmap(nullptr, segment_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, at);
  if (window == MAP_FAILED) return release(kIoError);
  // The window's pages made writable at once, in one call, rather than one
  // fault at the first store into each page; where the kernel cannot, the
  // faults come page by page as before.
  (void)::madvise(window, segment_size_, MADV_POPULATE_WRITE);
  window_ = static_cast<unsigned char*>(window);
  window_segment_ = segment;
  return kSuccess;
}

unsigned char* OperationLog::frame_at(uint64_t slot) {
  return window_ + (slot % frames_per_segment()) * kFrameSize;
}

int OperationLog::reserve(uint64_t* slot) {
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

int OperationLog::complete(uint64_t slot, const unsigned char* record) {
  if (window_ == nullptr || slot / frames_per_segment() != window_segment_) return kIoError;
  unsigned char* frame = frame_at(slot);
  fill_frame(frame, own_pid(), slot + 1, record);
  // The word last: a reader that sees it sees the whole frame.
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(frame + kWordAt))
      .store(kComplete, std::memory_order_release);
  if (settings_->durability == Durability::kSync) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(frame) / page * page;
    const auto end = reinterpret_cast<uintptr_t>(frame) + kFrameSize;
    if (::msync(reinterpret_cast<void*>(begin), end - begin, MS_SYNC) != 0)
      return status_of_errno(errno);
  }
  return kSuccess;
}

int OperationLog::append(const unsigned char* record) {
  uint64_t slot = 0;
  if (int status = reserve(&slot); status != kSuccess) return status;
  return complete(slot, record);
}

// Reads up to n frames from slot on (not past its segment's end) into out;
// answers the frames read, or -1.
int64_t OperationLog::read_frames(uint64_t slot, uint64_t n, unsigned char* out) const {
  const uint64_t per_segment = frames_per_segment();
  n = std::min(n, per_segment - slot % per_segment);
  const off_t at = static_cast<off_t>(kHeaderSize + slot / per_segment * segment_size_ +
                                      slot % per_segment * kFrameSize);
  const ssize_t got = read_full(fd_, out, n * kFrameSize, at);
  return got < 0 ? -1 : static_cast<int64_t>(static_cast<uint64_t>(got) / kFrameSize);
}

int OperationLog::for_each(bool newest_first, const std::function<bool(const Entry&)>& visit,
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

int OperationLog::prune_before(const std::string& stamp, Pruned* pruned) {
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
    if (!lock_byte(fd_, F_WRLCK, segment, false)) {
      pruned->stopped_by_writer = true;
      break;
    }
    auto release = [&] { lock_byte(fd_, F_UNLCK, segment, false); };
    if (header_->live().load(std::memory_order_acquire) != segment) {
      release();
      continue;  // another prune dropped it meanwhile
    }
    const off_t at = static_cast<off_t>(kHeaderSize + segment * segment_size_);
    if (read_full(fd_, segment_bytes.data(), segment_size_, at) < 0) {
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
    if (settings_->durability == Durability::kSync) ::msync(header_, kHeaderSize, MS_SYNC);
    // The blocks go back to the file system; the file keeps its size, so
    // every later segment stays where it is. Where holes cannot be punched
    // the segment is dropped all the same, its space kept.
    (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at,
                      static_cast<off_t>(segment_size_));
    release();
    ++pruned->segments;
    pruned->frames += frames;
  }
  return kSuccess;
}

}  // namespace veltrano::suite
