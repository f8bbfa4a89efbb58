// A keyed file of the run-time's file handler: records of bounded length
// under one unique key at a fixed place in the record, kept in key order.
//
// Storage: one LMDB environment in a single file (MDB_NOSUBDIR, MDB_NOLOCK:
// no lock file beside it). Two named databases: "definition" holds the
// file's definition under the key "definition"; "records" holds every record
// under its key. Keys compare byte by byte, so read next runs in the order of
// the key's characters. Every change is one committed transaction: a crash
// leaves the file as it was before the change or after it, never between.
//
// Sharing: an open holds a lock of the file (on one byte far past its data,
// through the operating-system layer) for as long as the file is open:
// exclusive for output, input-output and extend, shared for input. That is
// also what makes MDB_NOLOCK safe: no reader ever runs beside a writer.
//
// Thread safety: one call at a time per KeyedFile.
#ifndef VELTRANO_PLATFORM_RUNTIME_KEYED_FILE_H_
#define VELTRANO_PLATFORM_RUNTIME_KEYED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/os/env.h"
#include "platform/runtime/file_status.h"

typedef struct MDB_env MDB_env;

namespace veltrano::os {
class File;
}

namespace veltrano::runtime {

struct KeyedFileDefinition {
  std::uint16_t min_length = 0;
  std::uint16_t max_length = 0;
  std::uint16_t key_offset = 0;
  std::uint16_t key_length = 0;

  // REQUIRES nothing; true when 1 <= key_length <= kMaxKeyLength, the key
  // lies within min_length and min_length <= max_length.
  bool valid() const;
  bool operator==(const KeyedFileDefinition&) const = default;
  static constexpr std::uint16_t kMaxKeyLength = 255;
};

enum class OpenMode : std::uint8_t { kInput, kOutput, kInputOutput, kExtend };

class KeyedFile {
 public:
  // Opens the file at path. Output empties the file, or creates it, under
  // `definition`, whether or not it existed; the other modes need the file
  // to exist (kFileMissing) with the same definition (kDefinitionMismatch).
  // A file that is not a keyed file of this handler is never changed, in
  // any mode (kDefinitionMismatch); a zero-length file counts as missing for
  // reading and as new for output. Another open that excludes this one
  // answers kInUse at once.
  // The file is opened through env. REQUIRES: definition.valid().
  static FileStatus open(os::Env& env, const std::filesystem::path& path, OpenMode mode,
                         const KeyedFileDefinition& definition, std::unique_ptr<KeyedFile>* out);

  ~KeyedFile();  // closes the file and releases its lock
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;

  OpenMode mode() const { return mode_; }
  const KeyedFileDefinition& definition() const { return definition_; }

  // Adds a record (output, input-output, extend). kDuplicateKey when its key
  // is there; in extend, kKeyOutOfOrder unless its key follows the last one.
  // kBadRecordLength unless min_length <= record.size() <= max_length.
  FileStatus write(std::span<const std::byte> record);
  // Replaces the record with the same key (input-output); kNotFound.
  FileStatus rewrite(std::span<const std::byte> record);
  // Removes the record whose key is the key of `record` (input-output).
  FileStatus erase(std::span<const std::byte> record);
  // Reads the record whose key is the key of `area` into `area`
  // (max_length bytes) and sets *length; it becomes the position for
  // read_next. On kNotFound the position is lost.
  FileStatus read_key(std::span<std::byte> area, std::size_t* length);
  // Reads the record after the position: the first record after an open,
  // the first at or after the key of a start, the one after a record read.
  // kEndOfFile past the last record; kNoNextRecord when there is no valid
  // position (after kEndOfFile, a failed read or start).
  FileStatus read_next(std::span<std::byte> area, std::size_t* length);
  // Positions before the first record whose key is at least the key of
  // `record`. kNotFound when there is none; the position is then lost.
  FileStatus start(std::span<const std::byte> record);

 private:
  enum class Position : std::uint8_t { kBeforeFirst, kAfterKey, kAtOrAfterKey, kEnd, kLost };

  KeyedFile() = default;
  FileStatus read_at(std::span<std::byte> area, std::size_t* length, bool exact);
  // Runs a change (one transaction), again in a larger map while it does not
  // fit in the map and a larger one may be taken.
  template <typename Change>
  FileStatus with_room(Change&& change);
  FileStatus write_once(std::span<const std::byte> record);
  FileStatus rewrite_once(std::span<const std::byte> record);
  FileStatus erase_once(std::span<const std::byte> record);
  std::span<const std::byte> key_of(std::span<const std::byte> record) const;

  MDB_env* env_ = nullptr;
  unsigned records_ = 0;                 // MDB_dbi of the records
  std::unique_ptr<os::File> lock_file_;  // holds the open's lock
  OpenMode mode_ = OpenMode::kInput;
  KeyedFileDefinition definition_;
  Position position_ = Position::kBeforeFirst;
  std::vector<std::byte> position_key_;
};

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_KEYED_FILE_H_
