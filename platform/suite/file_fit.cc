/*
 * Turns a key specification, a header followed by key segments, into a FileShape and holds it
 * against what a program expects. The bytes come from a stat call on a data file or from
 * build_spec for a named program; both pass through FileShape::read, so the two shapes compare
 * directly. The two checks answer an empty string when they have no objection, otherwise a phrase
 * for a message. For a new file the path runs the other way: creation_status encodes a shape and
 * lets the record manager's parser judge the bytes.
 */
#include "platform/suite/file_fit.h"

#include <fmt/format.h>

#include <array>

#include "module/datafiles/key_structure.h"
#include "platform/recman/file_spec.h"
#include "platform/suite/record_file.h"

namespace veltrano::suite {

namespace {

constexpr uint16_t kExtendedType = 256, kNullFlags = 8 | 512;

// Low byte first, whatever the host's byte order: the bytes 0x00 0x02 read as 512.
uint16_t u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

// Sums the segments of one key, counted from 0; at() throws std::out_of_range for a key the file
// does not have.
std::size_t FileShape::key_length(std::size_t key) const {
  std::size_t length = 0;
  for (const SegmentShape& s : keys.at(key)) length += s.length;
  return length;
}

std::size_t FileShape::spec_size() const {
  std::size_t size = kHeaderSize;
  for (const auto& key : keys) size += kSegmentSize * key.size();
  return size;
}

bool FileShape::read(const unsigned char* bytes, std::size_t length, FileShape* out) {
  if (length < kHeaderSize) return false;
  FileShape shape;
  shape.record_length = u16(bytes);
  shape.page_size = u16(bytes + 2);
  shape.file_flags = u16(bytes + 10);
  std::size_t at = kHeaderSize;
  // Byte 4 counts keys, not segments: a key goes on as long as its segments carry kSegmented. With
  // a count of 2 and the flag on the first segment alone, three segments are read, two for key 0
  // and one for key 1.
  for (int k = 0; k < bytes[4]; ++k) {
    std::vector<SegmentShape> key;
    for (bool more = true; more;) {
      // Checked before every segment, since the count and the flags come from the bytes
      // themselves. A specification cut short answers false and leaves *out as it was.
      if (at + kSegmentSize > length) return false;
      const unsigned char* s = bytes + at;
      const uint16_t flags = u16(s + 4);
      // The type and null bytes are taken only when their flags are set, and are 0 otherwise, so
      // that unused bytes do not enter the shape.
      key.push_back({u16(s), u16(s + 2), flags,
                     static_cast<uint8_t>((flags & kExtendedType) != 0 ? s[10] : 0),
                     static_cast<uint8_t>((flags & kNullFlags) != 0 ? s[11] : 0)});
      more = (flags & kSegmented) != 0;
      at += kSegmentSize;
    }
    shape.keys.push_back(std::move(key));
  }
  *out = std::move(shape);
  return true;
}

std::string FileShape::describe_keys() const {
  if (keys.empty()) return "no keys";
  std::string out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    out += fmt::format("{}key {} ", k == 0 ? "" : "; ", k);
    for (std::size_t n = 0; n < keys[k].size(); ++n) {
      const SegmentShape& s = keys[k][n];
      out += fmt::format("{}(position {}, length {}, flags {})", n == 0 ? "" : " + ", s.position,
                         s.length, s.flags);
    }
  }
  return out;
}

std::optional<FileShape> module_file_shape(std::string_view program, uint16_t record_length,
                                           uint16_t page_size) {
  const ProgramInfo* info = programs::find_program(program);
  if (info == nullptr) return std::nullopt;
  const datafiles::KeyStructure* structure = &info->keys;
  // The specification is built in local bytes and read back, which gives the program's keys the
  // same form as those read from a file.
  std::array<unsigned char, datafiles::FileSpecification::size_for(3)> bytes;
  datafiles::FileSpecification spec(bytes.data(), structure->spec_length());
  datafiles::build_spec(*structure, record_length, page_size, spec);
  FileShape shape;
  if (!FileShape::read(bytes.data(), structure->spec_length(), &shape)) return std::nullopt;
  return shape;
}

std::string key_structure_mismatch(std::string_view program, const FileShape& file) {
  // The file's own record length and page size are passed in, so only the keys can differ. A
  // program that is not found counts as no mismatch.
  std::optional<FileShape> own = module_file_shape(program, file.record_length, file.page_size);
  if (!own || own->keys == file.keys) return "";
  const ProgramInfo* info = programs::find_program(program);
  return fmt::format("it has {}, where {}'s file has {}", file.describe_keys(), info->name,
                     own->describe_keys());
}

std::string keys_beyond_buffers(const ProgramInfo& program, const FileShape& file) {
  for (std::size_t k = 0; k < file.keys.size(); ++k) {
    // The limit depends on the key number: with a record of 58 bytes and a key buffer of 34 in the
    // 7-parameter form, a 40-byte key passes as key 0 and is refused as key 1.
    std::size_t buffer = program.key_buffer_for(static_cast<int>(k));
    if (file.key_length(k) > buffer)
      return fmt::format("key {} is {} bytes long, and {} hands over {} bytes for it", k,
                         file.key_length(k), program.name, buffer);
  }
  return "";
}

int read_file_shape(runtime::RunUnit& unit, std::string_view path, std::string_view owner,
                    FileShape* out) {
  constexpr int16_t kReadOnly = -2, kStat = 15;
  RecordFile file(unit);
  if (int status = file.open(path, kReadOnly, owner); status != 0) return status;
  // The header, up to 119 keys of segments, and room for what may follow.
  std::vector<unsigned char> answer(4096, 0);
  std::array<unsigned char, 256> key{};
  // Hands in the room in the buffer; after the call it bounds what read() may parse.
  uint16_t length = static_cast<uint16_t>(answer.size());
  if (int status = file.call(kStat, answer.data(), &length, key.data(), 0); status != 0)
    return status;
  return FileShape::read(answer.data(), length, out) ? 0 : 2;
}

int creation_status(std::string_view program, uint16_t record_length, uint16_t page_size) {
  std::optional<FileShape> shape = module_file_shape(program, record_length, page_size);
  if (!shape) {
    // Without a known program a single one-byte key at position 1 stands in, so the record length
    // and page size are still judged.
    shape.emplace();
    shape->record_length = record_length;
    shape->page_size = page_size;
    shape->keys = {{{1, 1, 0}}};
  }
  std::vector<unsigned char> spec(shape->spec_size(), 0);
  auto put = [&](std::size_t at, uint16_t value) {
    spec[at] = static_cast<unsigned char>(value & 0xFF);
    spec[at + 1] = static_cast<unsigned char>(value >> 8);
  };
  put(0, shape->record_length);
  put(2, shape->page_size);
  spec[4] = static_cast<unsigned char>(shape->keys.size());
  std::size_t at = FileShape::kHeaderSize;
  for (const auto& key : shape->keys) {
    for (const SegmentShape& s : key) {
      put(at, s.position);
      put(at + 2, s.length);
      put(at + 4, s.flags);
      at += FileShape::kSegmentSize;
    }
  }
  return file_spec_status(spec.data(), spec.size());
}

int file_spec_status(const unsigned char* spec, std::size_t length) {
  recman::FileLayout layout;
  return static_cast<int>(recman::parse_file_spec(spec, length, &layout));
}

}  // namespace veltrano::suite
