// The operation log in a mapped file (the default storage of OperationLog,
// operation_log.h).
//
// The mapped file is an append-only file of fixed frames.
//
// Byte layout (little-endian; offsets from 0):
//
//   log      := header segment*
//   header   := magic "VLTOPLG1"      8 bytes
//               frame_size   u32      352
//               set_aside    u32      0; 1 once the file was set aside as damaged
//               segment_size u64      bytes of a segment, a multiple of 4096 up to 2^30
//               next_slot    u64      the next free slot
//               first_live   u64      the oldest segment not dropped by prune
//               zeros                 up to 4096 bytes
//   segment  := frame{segment_size / frame_size} zeros   (segment k at 4096 + k * segment_size)
//   frame    := word     u32      0 empty or being written, 0x4D415246 ("FRAM") complete
//               pid      u32      the writer, stored when it takes the slot
//               sequence u64      slot + 1
//               record   325 bytes
//               zeros    7 bytes
//               crc      u32      CRC-32C of pid .. zeros (bytes 4 to 347)
//
// Slot n lives in segment n / frames_per_segment. A writer first makes sure
// that the frame of slot next_slot is in the file (below), then takes the
// slot by moving next_slot on from that value (compare and swap: when
// another writer took it first, it tries the next one), stores its pid, the
// sequence, the record and the CRC, and the word last: a reader sees a
// frame whole (word complete and CRC right) or not at all. So next_slot
// never passes the frames that the file holds, and a full disk takes no
// slot. A writer that dies between taking a slot and storing the word
// leaves a hole (pid set, word 0) that readers skip; a frame whose CRC does
// not match (a torn or damaged one) is skipped and counted. Readers read the
// slots below next_slot and go on past it while they find frames there, so
// a header page older than its frames (after a crash of the machine) loses
// no frame; a writer whose slot already holds a frame takes the next one.
//
// Each writer maps one segment at a time (its window) read-write, as far as
// its blocks are reserved (os::File::allocate): a full disk answers at the
// reservation, never as SIGBUS at a store. A reservation takes the rest of
// the segment where the file-size limit allows it and it takes at most half
// of the room the file system has left (the other half stays for the data
// files); else less, halved on each refusal, down to the page that holds the
// next frame. Only when not even that page is had does append answer 18: a
// record is lost only to a disk (or limit) with less than a page left. While
// a writer has a segment as its window it holds a shared lock on byte
// 2^62 + k of the file (a byte-range lock of its open file, far past the
// data, dropped by the system when the process dies); prune drops a segment
// only under an exclusive lock on that byte, so it never drops one a writer
// is still writing into, and a writer checks first_live under its lock
// before its first store.
//
// With the durable setting (Durability::kSync) an append syncs the frame's
// pages (and each new reservation) before it answers; otherwise the frame is
// in the kernel's page cache when append answers, which survives the death
// of any process.
//
// What is at the log's path, and what the log makes of it:
// - No file: a new log, made whole in a file of its own and linked in.
// - A file that is not a log is taken for the keyed file of the record
//   manager that earlier versions kept: the first open imports its records,
//   in their order, into a new log that replaces it, and keeps the old file
//   beside it as "<path>.imported".
// - An empty file (0 bytes: a log cut to nothing) holds nothing: readers
//   find no records, and the next writer puts a new log in its place.
// - A damaged log: a file that is neither a log nor a keyed file, a log cut
//   inside its header, or a header that fails its checks. Each field is
//   checked against the file's size and its own invariants before it is
//   used: the frame size is 352; the segment size a multiple of 4096 from
//   4096 to 2^30; next_slot within the frames the file holds; first_live not
//   past the segment of next_slot; the oldest live frame and the newest
//   taken one each their own slot's (its sequence slot + 1) and the bytes
//   after the last frame of their segments zero, which a segment size other
//   than the frames' fails. prune checks every frame of a segment so before
//   it drops it. A reader (for_each, prune_before) answers 2 and damage()
//   names what is wrong; it changes nothing. The next writer keeps the
//   damaged file as "<path>.damaged-N" (the first N free), marks it set
//   aside, puts a new log in its place and appends there, and says so once
//   in the error log: no record is lost to it, none of the old ones either
//   (they stay in the file kept), and no later call finds it again. All
//   under the whole-file lock of the file found, so that one writer does it
//   and the others find the new log.
// - A log cut short while writers have it mapped: a store into a page that
//   is no longer in the file would raise SIGBUS; the stores run guarded
//   (os::run_mapped_stores), so such a store answers an error instead, and
//   the writer lets the file go and appends again in the log as it finds it
//   then (mended first as above): cut to nothing, the log is started
//   again; cut inside its header or below next_slot's frames, it is damaged
//   and set aside; cut past them (inside a reservation), it goes on, the next
//   reservation making the file whole again. A writer also checks its
//   header's magic, segment size and set-aside mark before each slot, and
//   the header against the file at each new window: a log set aside or
//   changed under it is let go.
// - A file-size limit of the process (`ulimit -f`): every growth of the
//   file goes through the OS layer, which holds back SIGXFSZ around it
//   (platform/os/file_size_signal.h): the limit answers as a full disk does.
//
// Thread safety: none; one user at a time, as a program of the run unit.
// Several OperationLog objects, in one process or many, may append at once.
#ifndef VELTRANO_SUITE_MAPPED_OPERATION_LOG_H_
#define VELTRANO_SUITE_MAPPED_OPERATION_LOG_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/runtime/run_unit.h"
#include "suite/operation_log.h"
#include "suite/settings.h"
#include "veltrano/export.h"

namespace veltrano::suite {

// The log in a mapped file.
class VELTRANO_EXPORT MappedOperationLog final : public OperationLog {
 public:
  static constexpr std::size_t kFrameSize = 352;
  static constexpr std::size_t kHeaderSize = 4096;
  // A new log's segment: 16 MiB, 47662 frames.
  static constexpr uint64_t kDefaultSegmentSize = uint64_t{16} << 20;
  // The largest segment a log may have: 1 GiB.
  static constexpr uint64_t kMaxSegmentSize = uint64_t{1} << 30;

  // The log named by settings.operation_log_file. A new log gets segments of
  // segment_size bytes (rounded up to a multiple of 4096, at least one
  // frame, at most kMaxSegmentSize). Its files go through env.
  // REQUIRES: settings and env outlive the log.
  MappedOperationLog(runtime::RunUnit& unit, const Settings& settings, os::Env& env,
                     uint64_t segment_size = kDefaultSegmentSize);
  // The log in the file at a host path (a log of another installation, or
  // its backup), with the settings' durability.
  MappedOperationLog(runtime::RunUnit& unit, const Settings& settings, os::Env& env,
                     const std::filesystem::path& file);
  ~MappedOperationLog() override;
  MappedOperationLog(const MappedOperationLog&) = delete;
  MappedOperationLog& operator=(const MappedOperationLog&) = delete;

  // Also imports a keyed file of earlier versions found at the log's path,
  // and mends an empty or damaged log (see above).
  RecmanStatus create() override;
  // Answers 0, 18 when the disk is full (or the file-size limit is met),
  // 11 or 12 for a path that cannot be, 2 for any other failure of the file.
  RecmanStatus append(const unsigned char* record) override;
  RecmanStatus for_each(bool newest_first, const std::function<bool(const Entry&)>& visit,
                        Skipped* skipped = nullptr) override;
  // Drops every whole segment whose records all started before stamp. Stops
  // at the first segment that has a later record, is not full yet, or is a
  // writer's window. A segment not laid out as the header says answers 2
  // and is left as it is.
  RecmanStatus prune_before(const std::string& stamp, Pruned* pruned) override;
  std::string where() const override;
  std::string damage() const override { return damage_; }

  // The two halves of append, for tests of a writer that dies in between:
  // take a slot (storing the pid), then store the frame into it.
  RecmanStatus reserve(uint64_t* slot);
  RecmanStatus complete(uint64_t slot, const unsigned char* record);

  // The host path of the log (empty until first opened).
  const std::filesystem::path& path() const { return path_; }

  void close() override;

 private:
  struct Header;
  // What is at the log's path when it is no sound log.
  enum class Found { kLog, kMissing, kEmpty, kNotALog, kDamaged };
  int ensure_open(bool create_when_missing);
  // Sets damage_ when *found is kDamaged.
  int open_existing(Found* found);
  int import_found();
  // REQUIRES: old is the keyed file at path_, its whole-file lock held.
  int import_keyed(std::unique_ptr<os::File>& old);
  // The name the keyed file is kept under once imported.
  std::string kept_name() const;
  int create_new();
  int write_new_log(const std::string& temporary);
  int start_again(bool keep);
  static uint64_t frames_held(uint64_t size, uint64_t segment_size);
  // Why a header read from a file of size bytes cannot be used, or empty.
  static std::string header_damage(const Header& header, uint64_t size);
  std::string current_damage();
  std::string layout_damage();
  // A copy of the mapped header; false when it is no longer in the file.
  bool load_header(Header* copy);
  int open_to_read();
  int cut_short_while_read();
  static os::OpenOptions new_file_options();
  std::vector<unsigned char> header_page(uint64_t next_slot) const;
  int take_slot(uint64_t* slot);
  int fill_slot(uint64_t slot, const unsigned char* record);
  int window_through(uint64_t slot);
  int open_window(uint64_t segment);
  int grow_window(uint64_t need);
  int reserve_bytes(uint64_t at, uint64_t need, uint64_t most, uint64_t* granted);
  void unmap_window();
  unsigned char* frame_at(uint64_t slot);
  int64_t read_frames(uint64_t slot, uint64_t n, unsigned char* out) const;
  uint64_t frames_per_segment() const;

  runtime::RunUnit* unit_;
  const Settings* settings_;
  os::Env* env_;
  uint64_t new_segment_size_;
  std::filesystem::path given_path_;  // when given as a host path
  std::filesystem::path path_;
  std::unique_ptr<os::File> file_;
  std::unique_ptr<os::MappedRegion> header_map_;
  Header* header_ = nullptr;  // in header_map_
  uint64_t segment_size_ = 0;
  // The window: the segment whose lock is held (while window_held_), its
  // first window_bytes_ bytes reserved and mapped at window_.
  std::unique_ptr<os::MappedRegion> window_map_;
  unsigned char* window_ = nullptr;  // window_map_'s bytes
  uint64_t window_segment_ = 0;
  uint64_t window_bytes_ = 0;
  bool window_held_ = false;
  std::string damage_;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_MAPPED_OPERATION_LOG_H_
