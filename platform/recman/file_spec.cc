// Reading, checking and writing file specs; the key orders.
#include "platform/recman/file_spec.h"

#include <cstring>

#include "platform/recman/bytes.h"

namespace veltrano::recman {
namespace {

// Folds ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65), and bytes above 127
// stay as they are.
uint8_t fold(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// Appends one segment's bytes in index form. Descending keys complement every
// byte, which reverses the byte order of whatever form precedes it.
void encode_segment(const KeySegment& s, const uint8_t* bytes, std::string* out) {
  // out may already hold earlier segments of the key; the sign flip and the complement below must
  // touch only the bytes from here on.
  const std::size_t start = out->size();
  switch (s.order) {
    case SegmentOrder::kString:
      out->append(bytes, bytes + s.length);
      break;
    case SegmentOrder::kCaseInsensitive:
      for (std::size_t i = 0; i < s.length; ++i) out->push_back(static_cast<char>(fold(bytes[i])));
      break;
    case SegmentOrder::kUnsignedLittleEndian:
    case SegmentOrder::kSignedLittleEndian:
      // Most significant byte first; a signed value gets its sign bit flipped
      // so that negative values sort below positive ones.
      for (std::size_t i = s.length; i-- > 0;) out->push_back(static_cast<char>(bytes[i]));
      // The byte at start is the most significant one. In two bytes, -1 (ff ff) becomes 7f ff and
      // 1 (stored 01 00) becomes 80 01, so -1 sorts first. This needs a length above 0, which
      // parse_file_spec ensures.
      if (s.order == SegmentOrder::kSignedLittleEndian) (*out)[start] ^= static_cast<char>(0x80);
      break;
  }
  // Has to follow the sign flip, as it reverses the finished form: 1 goes from 80 01 to 7f fe and
  // -1 from 7f ff to 80 00, so 1 now sorts first.
  if (s.descending) {
    for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
  }
}

}  // namespace

// out needs room for the key's whole length. Positions count from 1, hence the - 1, and the record
// must reach the end of the last byte a segment covers; parse_file_spec keeps segments within the
// record length.
void KeyLayout::value_from_record(const uint8_t* record, uint8_t* out) const {
  for (const KeySegment& s : segments) {
    std::memcpy(out, record + s.position - 1, s.length);
    out += s.length;
  }
}

// Takes the segments already side by side, as value_from_record lays them out, so it steps through
// value by length and ignores positions. For the same key it yields the same form as
// encode_record.
void KeyLayout::encode_value(const uint8_t* value, std::string* out) const {
  out->clear();
  for (const KeySegment& s : segments) {
    encode_segment(s, value, out);
    value += s.length;
  }
}

void KeyLayout::encode_record(const uint8_t* record, std::string* out) const {
  out->clear();
  for (const KeySegment& s : segments) encode_segment(s, record + s.position - 1, out);
}

// Must stay in step with encode_segment: a change to an order there has to be made here as well,
// or matching records will compare as different. form must hold the key's whole length.
bool KeyLayout::record_has_form(const uint8_t* record, const uint8_t* form) const {
  for (const KeySegment& s : segments) {
    const uint8_t* bytes = record + s.position - 1;
    // An ascending string is its own index form, so the bytes can be compared directly.
    if (s.order == SegmentOrder::kString && !s.descending) {
      if (std::memcmp(bytes, form, s.length) != 0) return false;
    } else {
      // Byte by byte as encode_segment makes them.
      const uint8_t flip = s.descending ? 0xff : 0x00;
      for (std::size_t i = 0; i < s.length; ++i) {
        uint8_t b;
        switch (s.order) {
          case SegmentOrder::kString:
            b = bytes[i];
            break;
          case SegmentOrder::kCaseInsensitive:
            b = fold(bytes[i]);
            break;
          // Both integer orders: the form runs from the most significant byte, so form byte 0 of a
          // four-byte value is record byte 3. Only that first byte carries the sign flip.
          default:
            b = bytes[s.length - 1 - i];
            if (i == 0 && s.order == SegmentOrder::kSignedLittleEndian) b ^= 0x80;
            break;
        }
        // XOR with 0xff is the complement of a descending key; with 0 it changes nothing.
        if (static_cast<uint8_t>(b ^ flip) != form[i]) return false;
      }
    }
    form += s.length;
  }
  return true;
}

bool KeyLayout::is_null(const uint8_t* record) const {
  if (!(flags & (key_flag::kNull | key_flag::kNullAnySegment))) return false;
  // With this flag one null segment makes the key null, even if kNull is set too; without it all
  // segments must be null. A segment is null when each of its bytes equals its null value. For
  // segments "  " and "AB" with a blank as null value, the key is null under the first rule and
  // not under the second.
  const bool any = flags & key_flag::kNullAnySegment;
  for (const KeySegment& s : segments) {
    bool segment_null = true;
    for (std::size_t i = 0; i < s.length && segment_null; ++i) {
      segment_null = record[s.position - 1 + i] == s.null_value;
    }
    if (any && segment_null) return true;
    if (!any && !segment_null) return false;
  }
  // Reaching the end means no segment was null under the first rule, or all were under the second.
  return !any;
}

std::size_t FileLayout::segment_count() const {
  std::size_t n = 0;
  for (const KeyLayout& k : keys) n += k.segments.size();
  return n;
}

// The checks run in order and the first to fail decides the status. The layout is built aside and
// moved to *out at the end, so a refused spec leaves *out untouched.
Status parse_file_spec(const uint8_t* data, std::size_t length, FileLayout* out) {
  if (length < file_spec::kHeaderSize) return Status::kDataBufferTooShort;
  const file_spec::Reader spec(data);
  FileLayout layout;
  layout.record_length = spec.record_length();
  layout.page_size = spec.page_size();
  layout.file_version = spec.file_version();
  layout.file_flags = spec.file_flags();
  const std::size_t key_count = spec.number_of_keys();
  if (layout.record_length == 0) return Status::kBadRecordLength;
  if (layout.page_size < 512 || layout.page_size > 16384 || layout.page_size % 512 != 0) {
    return Status::kBadPageSize;
  }
  if (key_count == 0 || key_count > kMaxKeys) return Status::kBadNumberOfKeys;

  // Segments of all keys form one flat list, and this number runs on across keys. With two
  // segments in key 0 and one in key 1, they are 0, 1 and 2, and only segment 0 has kSegmented
  // set, meaning its key continues.
  std::size_t segment = 0;
  for (std::size_t k = 0; k < key_count; ++k) {
    KeyLayout key;
    for (bool more = true; more;) {
      // Tested before each segment is read, so a chain of kSegmented flags cannot lead past the
      // buffer.
      if (file_spec::size_for(segment + 1) > length) return Status::kDataBufferTooShort;
      const std::size_t g = segment++;
      KeySegment s;
      s.position = spec.position(g);
      s.length = spec.length(g);
      s.flags = spec.key_flags(g);
      more = s.flags & key_flag::kSegmented;
      if (key.segments.empty()) {
        key.flags = s.flags & key_flag::kPerKey;
      } else if ((s.flags & key_flag::kPerKey) != key.flags) {
        return Status::kInconsistentKeyFlags;
      }
      if (s.length == 0) return Status::kBadKeyLength;
      // Position 0 needs its own test, as the sum alone would let it through. With position 10 and
      // length 4 the last byte is 13, which fits a record length of 13 but not 12.
      if (s.position == 0 || s.position + s.length - 1u > layout.record_length) {
        return Status::kBadKeyPosition;
      }
      if (s.flags & key_flag::kExtendedType) s.extended_type = spec.extended_type(g);
      if (s.flags & (key_flag::kNull | key_flag::kNullAnySegment))
        s.null_value = spec.null_value(g);
      if (s.flags & key_flag::kAlternateCollation) s.collation = spec.collation(g);
      if (layout.file_flags & 1024) s.manual_key_number = spec.manual_key_number(g);
      // An extended type takes precedence over the binary flag, and that over case-insensitive.
      // Types not named here keep the default string order.
      if (s.flags & key_flag::kExtendedType) {
        if (s.extended_type == extended_type::kInteger) {
          if (s.length != 1 && s.length != 2 && s.length != 4 && s.length != 8) {
            return Status::kBadKeyLength;
          }
          s.order = SegmentOrder::kSignedLittleEndian;
        } else if (s.extended_type == extended_type::kUnsignedBinary) {
          s.order = SegmentOrder::kUnsignedLittleEndian;
        }
      } else if (s.flags & key_flag::kBinary) {
        s.order = SegmentOrder::kUnsignedLittleEndian;
      } else if (s.flags & key_flag::kCaseInsensitive) {
        s.order = SegmentOrder::kCaseInsensitive;
      }
      s.descending = s.flags & key_flag::kDescending;
      // Checked on the wider sum before narrowing: 250 + 10 gives 260 and is refused, so the cast
      // below loses nothing.
      if (key.length + s.length > kMaxKeyLength) return Status::kBadKeyLength;
      key.length = static_cast<uint16_t>(key.length + s.length);
      key.segments.push_back(s);
    }
    // Slots are handed out in key order: if keys 0 and 2 allow duplicates they get 0 and 1, key 1
    // keeps -1, and duplicate_keys ends at 2.
    if (key.duplicates()) key.duplicate_slot = layout.duplicate_keys++;
    layout.keys.push_back(std::move(key));
  }
  *out = std::move(layout);
  return Status::kSuccess;
}

std::vector<uint8_t> encode_file_spec(const FileLayout& layout) {
  std::vector<uint8_t> bytes(layout.spec_size(), 0);
  const file_spec::Writer spec(bytes.data());
  spec.set_record_length(layout.record_length);
  spec.set_page_size(layout.page_size);
  // Fits a byte for a parsed layout, which has at most 119 keys.
  spec.set_number_of_keys(static_cast<uint8_t>(layout.keys.size()));
  spec.set_file_version(layout.file_version);
  spec.set_file_flags(layout.file_flags);
  // Numbers the segments in the same flat order parse_file_spec reads. Their flags are written
  // whole, kSegmented included, so the key boundaries survive; order and descending are not
  // written, as parsing derives them again.
  std::size_t g = 0;
  for (const KeyLayout& key : layout.keys) {
    for (const KeySegment& s : key.segments) {
      spec.set_position(g, s.position);
      spec.set_length(g, s.length);
      spec.set_key_flags(g, s.flags);
      spec.set_extended_type(g, s.extended_type);
      spec.set_null_value(g, s.null_value);
      spec.set_manual_key_number(g, s.manual_key_number);
      spec.set_collation(g, s.collation);
      ++g;
    }
  }
  return bytes;
}

}  // namespace veltrano::recman
