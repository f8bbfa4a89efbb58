// Reading, checking and writing file specs; the key orders.
#include "platform/recman/file_spec.h"

#include "platform/recman/bytes.h"

namespace veltrano::recman {
namespace {

using L = FileSpecificationLayout;

uint8_t fold(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// Appends one segment's bytes in index form. Descending keys complement every
// byte, which reverses the byte order of whatever form precedes it.
void encode_segment(const KeySegment& s, const uint8_t* bytes, std::string* out) {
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
      if (s.order == SegmentOrder::kSignedLittleEndian) (*out)[start] ^= static_cast<char>(0x80);
      break;
  }
  if (s.descending) {
    for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
  }
}

}  // namespace

void KeyLayout::value_from_record(const uint8_t* record, uint8_t* out) const {
  for (const KeySegment& s : segments) {
    std::memcpy(out, record + s.position - 1, s.length);
    out += s.length;
  }
}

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

bool KeyLayout::is_null(const uint8_t* record) const {
  if (!(flags & (key_flag::kNull | key_flag::kNullAnySegment))) return false;
  const bool any = flags & key_flag::kNullAnySegment;
  for (const KeySegment& s : segments) {
    bool segment_null = true;
    for (std::size_t i = 0; i < s.length && segment_null; ++i) {
      segment_null = record[s.position - 1 + i] == s.null_value;
    }
    if (any && segment_null) return true;
    if (!any && !segment_null) return false;
  }
  return !any;
}

std::size_t FileLayout::segment_count() const {
  std::size_t n = 0;
  for (const KeyLayout& k : keys) n += k.segments.size();
  return n;
}

Status parse_file_spec(const uint8_t* data, std::size_t length, FileLayout* out) {
  if (length < L::kHeaderSize) return Status::kDataBufferTooShort;
  FileLayout layout;
  layout.record_length = load_le16(data + L::kRecordLength);
  layout.page_size = load_le16(data + L::kPageSize);
  layout.file_version = data[L::kFileVersion];
  layout.file_flags = load_le16(data + L::kFileFlags);
  const std::size_t key_count = data[L::kNumberOfKeys];
  if (layout.record_length == 0) return Status::kBadRecordLength;
  if (layout.page_size < 512 || layout.page_size > 16384 || layout.page_size % 512 != 0) {
    return Status::kBadPageSize;
  }
  if (key_count == 0 || key_count > kMaxKeys) return Status::kBadNumberOfKeys;

  std::size_t offset = L::kHeaderSize;
  for (std::size_t k = 0; k < key_count; ++k) {
    KeyLayout key;
    for (bool more = true; more;) {
      if (offset + L::kSegmentSize > length) return Status::kDataBufferTooShort;
      const uint8_t* p = data + offset;
      offset += L::kSegmentSize;
      KeySegment s;
      s.position = load_le16(p + L::kPosition);
      s.length = load_le16(p + L::kLength);
      s.flags = load_le16(p + L::kKeyFlags);
      more = s.flags & key_flag::kSegmented;
      if (key.segments.empty()) {
        key.flags = s.flags & key_flag::kPerKey;
      } else if ((s.flags & key_flag::kPerKey) != key.flags) {
        return Status::kInconsistentKeyFlags;
      }
      if (s.length == 0) return Status::kBadKeyLength;
      if (s.position == 0 || s.position + s.length - 1u > layout.record_length) {
        return Status::kBadKeyPosition;
      }
      if (s.flags & key_flag::kExtendedType) s.extended_type = p[L::kExtendedType];
      if (s.flags & (key_flag::kNull | key_flag::kNullAnySegment)) s.null_value = p[L::kNullValue];
      if (s.flags & key_flag::kAlternateCollation) s.collation = p[L::kCollation];
      if (layout.file_flags & 1024) s.manual_key_number = p[L::kManualKeyNumber];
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
      if (key.length + s.length > kMaxKeyLength) return Status::kBadKeyLength;
      key.length = static_cast<uint16_t>(key.length + s.length);
      key.segments.push_back(s);
    }
    if (key.duplicates()) key.duplicate_slot = layout.duplicate_keys++;
    layout.keys.push_back(std::move(key));
  }
  *out = std::move(layout);
  return Status::kSuccess;
}

std::vector<uint8_t> encode_file_spec(const FileLayout& layout) {
  std::vector<uint8_t> bytes(layout.spec_size(), 0);
  store_le16(&bytes[L::kRecordLength], layout.record_length);
  store_le16(&bytes[L::kPageSize], layout.page_size);
  bytes[L::kNumberOfKeys] = static_cast<uint8_t>(layout.keys.size());
  bytes[L::kFileVersion] = layout.file_version;
  store_le16(&bytes[L::kFileFlags], layout.file_flags);
  std::size_t offset = L::kHeaderSize;
  for (const KeyLayout& key : layout.keys) {
    for (const KeySegment& s : key.segments) {
      uint8_t* p = &bytes[offset];
      store_le16(p + L::kPosition, s.position);
      store_le16(p + L::kLength, s.length);
      store_le16(p + L::kKeyFlags, s.flags);
      p[L::kExtendedType] = s.extended_type;
      p[L::kNullValue] = s.null_value;
      p[L::kManualKeyNumber] = s.manual_key_number;
      p[L::kCollation] = s.collation;
      offset += L::kSegmentSize;
    }
  }
  return bytes;
}

}  // namespace veltrano::recman
