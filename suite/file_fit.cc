/*
 * Turns file specs into FileShape values and compares them with what a program expects.
 * FileShape::read is the one parser: a module program's spec, built in memory, and the stat answer
 * of an existing file both pass through it, so the two shapes can be compared field by field.
 * creation_status goes the other way, writing a shape back into spec bytes for the record
 * manager's parser to judge.
 */
#include "suite/file_fit.h"

#include <fmt/format.h>

#include <array>

#include "module/layouts/key_structure.h"
#include "platform/recman/file_spec.h"
#include "suite/btrv_handle.h"
#include "veltrano/file_spec.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

// Sums the segments of one key: lengths 4 and 10 give 14. A key number past the last one throws
// std::out_of_range from at().
std::size_t FileShape::key_length(std::size_t key) const {
  std::size_t length = 0;
  for (const SegmentShape& s : keys.at(key)) length += s.length;
  return length;
}

std::size_t FileShape::spec_size() const {
  std::size_t segments = 0;
  for (const auto& key : keys) segments += key.size();
  return file_spec::size_for(segments);
}

// Fills a local shape and moves it to *out only at the end, so a false answer leaves *out as it
// was.
bool FileShape::read(const unsigned char* bytes, std::size_t length, FileShape* out) {
  namespace key_flag = file_spec::key_flag;
  if (length < file_spec::kHeaderSize) return false;
  const file_spec::Reader spec(bytes);
  FileShape shape;
  shape.record_length = spec.record_length();
  shape.page_size = spec.page_size();
  shape.file_flags = spec.file_flags();
  std::size_t n = 0;  // the segment
  for (int k = 0; k < spec.number_of_keys(); ++k) {
    std::vector<SegmentShape> key;
    for (bool more = true; more; ++n) {
      // n counts segments over the whole file, not within a key, and the check comes before the
      // segment is read. With 16 bytes for the header and for each segment, segment 2 needs 64
      // bytes; a chain of segmented flags that never ends is stopped here too.
      if (file_spec::size_for(n + 1) > length) return false;
      const uint16_t flags = spec.key_flags(n);
      const bool null_key = (flags & (key_flag::kNull | key_flag::kNullAnySegment)) != 0;
      key.push_back({spec.position(n), spec.length(n), flags,
                     (flags & key_flag::kExtendedType) != 0 ? spec.extended_type(n) : uint8_t{0},
                     null_key ? spec.null_value(n) : uint8_t{0}});
      more = (flags & key_flag::kSegmented) != 0;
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
  const layouts::KeyStructure* structure = &info->keys;
  // Room for three segments: a key structure with more in the module's table needs a larger array,
  // since spec_length() bytes are used.
  std::array<unsigned char, layouts::FileSpecification::size_for(3)> bytes;
  layouts::FileSpecification spec(bytes.data(), structure->spec_length());
  layouts::build_spec(*structure, record_length, page_size, spec);
  FileShape shape;
  if (!FileShape::read(bytes.data(), structure->spec_length(), &shape)) return std::nullopt;
  return shape;
}

std::string key_structure_mismatch(std::string_view program, const FileShape& file) {
  // The file's own record length and page size serve to build the spec; only the keys are
  // compared.
  std::optional<FileShape> own = module_file_shape(program, file.record_length, file.page_size);
  if (!own || own->keys == file.keys) return "";
  // Not null here, since own was found through the same lookup.
  const ProgramInfo* info = programs::find_program(program);
  return fmt::format("it has {}, where {}'s file has {}", file.describe_keys(), info->name,
                     own->describe_keys());
}

std::string keys_beyond_buffers(const ProgramInfo& program, const FileShape& file) {
  for (std::size_t k = 0; k < file.keys.size(); ++k) {
    std::size_t buffer = program.key_buffer_for(static_cast<int>(k));
    // An exact fit passes: 14 bytes for a buffer of 14 is accepted, 15 is reported. The first key
    // that is too long ends the search.
    if (file.key_length(k) > buffer)
      return fmt::format("key {} is {} bytes long, and {} hands over {} bytes for it", k,
                         file.key_length(k), program.name, buffer);
  }
  return "";
}

int read_file_shape(runtime::RunUnit& unit, std::string_view path, std::string_view owner,
                    FileShape* out) {
  BtrvHandle file(unit);
  if (int status = file.open(path, VELTRANO_RECMAN_MODE_READ_ONLY, owner).code();
      status != VELTRANO_RECMAN_SUCCESS)
    return status;
  // The header, up to 119 keys of segments, and room for what may follow.
  std::vector<unsigned char> answer(4096, 0);
  std::array<unsigned char, 256> key{};
  // Goes in as the size of the buffer, 4096, and is then read as the number of bytes answered,
  // which bounds the parse.
  uint16_t length = static_cast<uint16_t>(answer.size());
  if (int status = file.call(VELTRANO_RECMAN_OP_STAT, answer.data(), &length, key.data(), 0).code();
      status != VELTRANO_RECMAN_SUCCESS)
    return status;
  return FileShape::read(answer.data(), length, out) ? VELTRANO_RECMAN_SUCCESS
                                                     : VELTRANO_RECMAN_IO_ERROR;
}

int creation_status(std::string_view program, uint16_t record_length, uint16_t page_size) {
  std::optional<FileShape> shape = module_file_shape(program, record_length, page_size);
  if (!shape) {
    shape.emplace();
    shape->record_length = record_length;
    shape->page_size = page_size;
    shape->keys = {{{1, 1, 0}}};
  }
  std::vector<unsigned char> bytes(shape->spec_size(), 0);
  const file_spec::Writer spec(bytes.data());
  spec.set_record_length(shape->record_length);
  spec.set_page_size(shape->page_size);
  spec.set_number_of_keys(static_cast<uint8_t>(shape->keys.size()));
  std::size_t n = 0;  // the segment
  for (const auto& key : shape->keys) {
    for (const SegmentShape& s : key) {
      spec.set_position(n, s.position);
      spec.set_length(n, s.length);
      spec.set_key_flags(n, s.flags);
      ++n;
    }
  }
  return file_spec_status(bytes.data(), bytes.size());
}

// The parsed layout is thrown away; only the status counts.
int file_spec_status(const unsigned char* spec, std::size_t length) {
  recman::FileLayout layout;
  return static_cast<int>(recman::parse_file_spec(spec, length, &layout));
}

}  // namespace veltrano::suite
