// The index form of a key (KeyLayout::encode_value), which both stores keep
// and order as bytes: for every kind of segment, plain byte order of the
// forms is the key's order by meaning.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/recman/file_spec.h"
#include "tests/recman_store/key_meaning.h"
#include "tests/recman_store/spec_builder.h"

namespace veltrano::recman {
namespace {

using testing::compare_key_values;

struct SegmentDef {
  uint16_t length;
  uint16_t flags;
  uint8_t extended_type = 0;
};

constexpr uint16_t kRecordOffset = 3;  // keys start past a few bytes of their own

// A one-key file spec with the segments one after the other from byte 4,
// read back by the record manager's own parser.
KeyLayout layout_of(const std::vector<SegmentDef>& defs) {
  uint16_t position = kRecordOffset + 1;
  testing::KeyDef key;
  for (const SegmentDef& d : defs) {
    key.push_back({position, d.length, d.flags, d.extended_type});
    position = static_cast<uint16_t>(position + d.length);
  }
  const std::vector<uint8_t> spec = testing::build_spec(position - 1, {key});
  FileLayout layout;
  EXPECT_EQ(parse_file_spec(spec.data(), spec.size(), &layout), Status::kSuccess);
  return layout.keys.empty() ? KeyLayout{} : layout.keys[0];
}

using Bytes = std::vector<uint8_t>;

Bytes le(uint64_t v, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}
Bytes str(const char* s) {
  return Bytes(s, s + std::strlen(s));
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using testing::sign_of;

int form_order(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  return sign_of(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())));
}

constexpr uint16_t kExt = key_flag::kExtendedType;
constexpr uint16_t kDesc = key_flag::kDescending;
constexpr uint16_t kCi = key_flag::kCaseInsensitive;
constexpr uint16_t kBin = key_flag::kBinary;

// Orders by meaning that a byte-wise reading of the record gets wrong.
TEST(KeyOrder, ValuesOrderByTheirMeaning) {
  struct Case {
    const char* what;
    std::vector<SegmentDef> key;
    Bytes lower, higher;  // lower sorts strictly before higher; empty higher: equal
  };
  const std::vector<Case> cases = {
      {"signed 2: -1 before 0", {{2, kExt, 1}}, le(0xffff, 2), le(0, 2)},
      {"signed 4: minimum before -1", {{4, kExt, 1}}, le(0x80000000u, 4), le(0xffffffffu, 4)},
      {"signed 8: -2 before 1", {{8, kExt, 1}}, le(~uint64_t{1}, 8), le(1, 8)},
      {"signed 1: -128 before 127", {{1, kExt, 1}}, le(0x80, 1), le(0x7f, 1)},
      {"signed 4: 255 before 256", {{4, kExt, 1}}, le(255, 4), le(256, 4)},
      {"unsigned 2: 255 before 256", {{2, kBin}}, le(0x00ff, 2), le(0x0100, 2)},
      {"type 14: 0x7fff before 0x8000", {{2, kExt, 14}}, le(0x7fff, 2), le(0x8000, 2)},
      {"binary 3 bytes: most significant last", {{3, kBin}}, Bytes{9, 9, 1}, Bytes{0, 0, 2}},
      {"string: unsigned bytes", {{1, 0}}, Bytes{0x7f}, Bytes{0x80}},
      {"case-insensitive: a equals A", {{1, kCi}}, str("a"), {}},
      {"case-insensitive: [ after a", {{1, kCi}}, str("a"), str("[")},
      {"case-insensitive: _ after Z", {{1, kCi}}, str("z"), str("_")},
      {"case sensitive: Z before a", {{1, 0}}, str("Z"), str("a")},
      {"descending string", {{2, kDesc}}, str("BB"), str("AB")},
      {"descending signed: 1 before -1", {{2, kExt | kDesc, 1}}, le(1, 2), le(0xffff, 2)},
      {"descending unsigned: 256 before 255", {{2, kBin | kDesc}}, le(256, 2), le(255, 2)},
      {"segmented: first segment decides",
       {{2, 0}, {2, kExt, 1}},
       cat(str("AA"), le(5, 2)),
       cat(str("AB"), le(0xffff, 2))},
      {"segmented: second descending",
       {{1, 0}, {2, kExt | kDesc, 1}},
       cat(str("A"), le(3, 2)),
       cat(str("A"), le(2, 2))},
      {"segmented: case-insensitive then binary",
       {{2, kCi}, {2, kBin}},
       cat(str("ab"), le(1, 2)),
       cat(str("AB"), le(2, 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeyLayout key = layout_of(c.key);
    ASSERT_EQ(key.length, c.lower.size());
    std::string lo, hi;
    key.encode_value(c.lower.data(), &lo);
    if (c.higher.empty()) {
      Bytes other = c.lower;
      for (uint8_t& b : other) b = static_cast<uint8_t>(std::toupper(b));
      key.encode_value(other.data(), &hi);
      EXPECT_EQ(compare_key_values(key, c.lower.data(), other.data()), 0);
      EXPECT_EQ(lo, hi);
      continue;
    }
    key.encode_value(c.higher.data(), &hi);
    EXPECT_LT(compare_key_values(key, c.lower.data(), c.higher.data()), 0);
    EXPECT_GT(compare_key_values(key, c.higher.data(), c.lower.data()), 0);
    EXPECT_LT(form_order(lo, hi), 0);
  }
}

uint64_t seed_from_environment() {
  if (const char* s = std::getenv("VELTRANO_KEY_ORDER_SEED")) return std::strtoull(s, nullptr, 0);
  return std::random_device{}();
}

// Values that sit on the edges of the orders: the sign bit, case, the bytes
// between Z and a, 0 and 0xff.
uint8_t edge_byte(std::mt19937_64& rng) {
  static constexpr uint8_t kEdges[] = {0x00, 0x01, 0x7f, 0x80, 0x81, 0xfe, 0xff, ' ', '0', '@', 'A',
                                       'B',  'Z',  '[',  '_',  '`',  'a',  'b',  'z', '{', 0xe4};
  if (rng() % 4 == 0) return static_cast<uint8_t>(rng());
  return kEdges[rng() % sizeof kEdges];
}

// Random key values, some repeated and some one byte off an earlier one.
std::vector<Bytes> random_values(std::mt19937_64& rng, std::size_t length, std::size_t count) {
  std::vector<Bytes> values;
  for (std::size_t n = 0; n < count; ++n) {
    Bytes v(length);
    if (!values.empty() && rng() % 5 == 0) {
      v = values[rng() % values.size()];
      if (rng() % 2) v[rng() % length] = edge_byte(rng);
    } else {
      for (uint8_t& b : v) b = edge_byte(rng);
    }
    values.push_back(std::move(v));
  }
  return values;
}

// For each kind of key, over a seeded random table of values: the byte order
// of the forms and the order by meaning agree for every pair.
TEST(KeyOrder, FormsOrderAsTheKeyOverRandomValues) {
  const uint64_t seed = seed_from_environment();
  std::cout << "key order seed " << seed << " (VELTRANO_KEY_ORDER_SEED=" << seed
            << " repeats it)\n";
  ::testing::Test::RecordProperty("key_order_seed", std::to_string(seed));
  SCOPED_TRACE("VELTRANO_KEY_ORDER_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  struct Kind {
    const char* what;
    std::vector<SegmentDef> key;
  };
  const std::vector<Kind> kinds = {
      {"string 3", {{3, 0}}},
      {"case-insensitive 3", {{3, kCi}}},
      {"binary 1", {{1, kBin}}},
      {"binary 2", {{2, kBin}}},
      {"binary 5", {{5, kBin}}},
      {"type 14, 4", {{4, kExt, 14}}},
      {"signed 1", {{1, kExt, 1}}},
      {"signed 2", {{2, kExt, 1}}},
      {"signed 4", {{4, kExt, 1}}},
      {"signed 8", {{8, kExt, 1}}},
      {"extended type string", {{2, kExt, 0}}},
      {"descending string", {{3, kDesc}}},
      {"descending case-insensitive", {{2, kCi | kDesc}}},
      {"descending binary", {{3, kBin | kDesc}}},
      {"descending signed 4", {{4, kExt | kDesc, 1}}},
      {"descending type 14", {{2, kExt | kDesc, 14}}},
      {"segmented mixed", {{2, kCi}, {2, kExt | kDesc, 1}, {1, 0}, {2, kBin}}},
      {"segmented descending first", {{1, kDesc}, {4, kExt, 1}}},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const KeyLayout key = layout_of(kind.key);
    const std::vector<Bytes> values = random_values(rng, key.length, 160);
    std::vector<std::string> forms(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      key.encode_value(values[i].data(), &forms[i]);
      ASSERT_EQ(forms[i].size(), key.length);

      // The same form from a record that holds the value at the key's place.
      Bytes record(kRecordOffset, 0x5a);
      record.insert(record.end(), values[i].begin(), values[i].end());
      std::string from_record;
      key.encode_record(record.data(), &from_record);
      ASSERT_EQ(from_record, forms[i]);
      // Compared without being made: the form, and no form one byte off.
      const auto* form = reinterpret_cast<const uint8_t*>(forms[i].data());
      ASSERT_TRUE(key.record_has_form(record.data(), form));
      std::string off = forms[i];
      off[i % off.size()] = static_cast<char>(off[i % off.size()] ^ (1 << (i % 8)));
      ASSERT_FALSE(
          key.record_has_form(record.data(), reinterpret_cast<const uint8_t*>(off.data())));
    }
    int failures = 0;
    for (std::size_t i = 0; i < values.size() && failures < 5; ++i) {
      for (std::size_t j = 0; j < values.size() && failures < 5; ++j) {
        const int meaning = sign_of(compare_key_values(key, values[i].data(), values[j].data()));
        if (form_order(forms[i], forms[j]) != meaning) {
          ++failures;
          ADD_FAILURE() << "values " << i << " and " << j << ": order by meaning " << meaning;
        }
      }
    }
  }
}

// A segment placed anywhere in the record is read from its own position,
// and the record's other bytes play no part.
TEST(KeyOrder, RecordFormReadsOnlyTheSegments) {
  const KeyLayout key = layout_of({{2, kExt, 1}, {1, 0}});
  Bytes a(kRecordOffset + 3 + 4, 0x00), b(a.size(), 0xff);
  const Bytes value = cat(le(0xfffe, 2), str("Q"));
  std::copy(value.begin(), value.end(), a.begin() + kRecordOffset);
  std::copy(value.begin(), value.end(), b.begin() + kRecordOffset);
  std::string fa, fb, fv;
  key.encode_record(a.data(), &fa);
  key.encode_record(b.data(), &fb);
  key.encode_value(value.data(), &fv);
  EXPECT_EQ(fa, fv);
  EXPECT_EQ(fb, fv);
}

}  // namespace
}  // namespace veltrano::recman
