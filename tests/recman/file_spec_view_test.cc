// The file spec's view: what the record manager, the tool and the tests
// read the create and stat buffers through.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/recman/file_spec.h"
#include "tests/recman/recman_client.h"
#include "veltrano/file_spec.h"

namespace veltrano::recman {
namespace {

namespace spec = veltrano::file_spec;
using testing::file_spec;

// A segment with kSegmented set says that its key goes on in the next segment, and one without it
// ends the key. The count stops after the last key or at the last whole segment within the size
// given, whichever comes first.
TEST(FileSpecView, CountsTheSegmentsOfEveryKeyWithinTheBytesGiven) {
  constexpr uint16_t kSeg = spec::key_flag::kSegmented;
  struct Case {
    const char* what;
    uint8_t keys;
    std::vector<testing::Segment> segments;
    std::size_t size;  // bytes given, 0: all
    std::size_t expected;
  };
  // With two keys, segments 0 and 1 make the first and segment 2 the second, so 3. The short size
  // ends one byte before the third segment is whole, so only 2 of its key's 3 segments count.
  const Case cases[] = {
      {"one key of one segment", 1, {{1, 4, 0}}, 0, 1},
      {"a key of three segments", 1, {{1, 2, kSeg}, {3, 2, kSeg}, {5, 2, 0}}, 0, 3},
      {"two keys, the first of two segments", 2, {{1, 2, kSeg}, {3, 2, 0}, {5, 4, 0}}, 0, 3},
      {"a key cut short by the size",
       1,
       {{1, 2, kSeg}, {3, 2, kSeg}, {5, 2, 0}},
       spec::size_for(2) + 15,
       2},
      {"segments past the last key are not counted", 1, {{1, 4, 0}, {5, 4, 0}}, 0, 1},
      {"the header alone", 1, {{1, 4, 0}}, spec::kHeaderSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = file_spec(20, 512, c.keys, c.segments);
    const spec::Reader view(bytes.data());
    EXPECT_EQ(view.segment_count(c.size ? c.size : bytes.size()), c.expected);
  }
}

TEST(FileSpecView, TheRecordManagersLayoutWritesBackTheSpecItReadThroughTheView) {
  constexpr uint16_t kDup = spec::key_flag::kDuplicates;
  constexpr uint16_t kExt = spec::key_flag::kExtendedType;
  // Three segments for two keys: bytes 1-4 and 5-6 join into key 0, bytes 11-18 are key 1. Only
  // the first two have an extended type.
  std::vector<uint8_t> bytes = file_spec(
      40, 1024, 2, {{1, 4, kExt | spec::key_flag::kSegmented, 1}, {5, 2, kExt, 1}, {11, 8, kDup}});
  FileLayout layout;
  ASSERT_EQ(parse_file_spec(bytes.data(), bytes.size(), &layout), Status::kSuccess);
  const std::vector<uint8_t> encoded = encode_file_spec(layout);
  const spec::Reader in(bytes.data()), out(encoded.data());
  ASSERT_EQ(encoded.size(), spec::size_for(3));
  EXPECT_EQ(out.record_length(), 40);
  EXPECT_EQ(out.page_size(), 1024);
  EXPECT_EQ(out.number_of_keys(), 2);
  EXPECT_EQ(out.record_count(), 0u);  // unused on create: zero in what the file keeps
  for (std::size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(out.position(g), in.position(g));
    EXPECT_EQ(out.length(g), in.length(g));
    EXPECT_EQ(out.key_flags(g), in.key_flags(g));
    EXPECT_EQ(out.unique_count(g), 0u);
  }
  EXPECT_EQ(out.extended_type(0), 1);
  EXPECT_EQ(out.extended_type(2), 0);  // "0" filler where the flag does not switch it on
  // A writable view reads as the read-only one does.
  const spec::Writer writer(bytes.data());
  // This comes after the comparisons because it changes the bytes that `in` reads. The value has
  // four different bytes, so one lost on the way shows, and segment 1's length must stay 2.
  writer.set_unique_count(1, 0x01020304);
  const spec::Reader again = writer;
  EXPECT_EQ(again.unique_count(1), 0x01020304u);
  EXPECT_EQ(again.length(1), 2);
}

}  // namespace
}  // namespace veltrano::recman
