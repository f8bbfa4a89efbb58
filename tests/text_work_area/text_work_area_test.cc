/*
 * Checks how a field goes out to a routine through a TextWorkArea and comes back: clean_text by
 * way of QUITA, convert_key_text_case by way of CBL_TOLOWER or CBL_TOUPPER. Each case clears the
 * journal, sets the field between guard characters, makes the call, then compares the whole buffer
 * and the recorded calls. One area serves all the cases of a test, so what a case leaves there
 * meets the next.
 */
#include "module/file_access/text_work_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "module/file_access/host_runtime.h"
#include "module/services/suite_services.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace veltrano::file_access {
namespace {

using testing::TestWorld;

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}

class TextWorkAreaTest : public ::testing::Test {
 protected:
  TestWorld world;
  testing::CommonAreaBuffer common_area;
  services::SuiteServices services;
  HostRuntime runtime;
  TextWorkArea area;
};

TEST_F(TextWorkAreaTest, CleaningHandsQuitaTheTextThenSpacesAndCopiesBackTheWidth) {
  // QUITA hands back its text marked at both ends: '*' first, '#' in the last
  // byte of the area, which must never reach the field.
  world.set_quita([](unsigned char* text, std::uint32_t) {
    text[0] = '*';
    text[TextWorkArea::kTextSize - 1] = '#';
  });
  struct Case {
    std::size_t width;
    std::uint32_t text_length;
  };
  // KOVIA02's key text; KOVIA01's three texts (the third told 20, copied 30).
  for (Case c : {Case{30, 30}, Case{100, 100}, Case{60, 60}, Case{30, 20}}) {
    SCOPED_TRACE(c.width);
    world.journal().clear();
    // Whatever an earlier, longer text left in the area must not travel.
    std::memset(area.text().data(), 'x', TextWorkArea::kTextSize);
    std::string field(c.width, ' ');
    for (std::size_t i = 0; i < c.width; ++i) field[i] = static_cast<char>('a' + i % 26);
    std::string buffer = "<<" + field + ">>";  // guards around the field
    clean_text(area, services, common_area.view(),
               reinterpret_cast<unsigned char*>(buffer.data() + 2), c.width, c.text_length);

    auto calls = world.journal().of("QUITA");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].common_area, common_area.data());
    // The padding starts at the field's width, not at the told length: the last case tells 20, yet
    // all 30 letters must be in the area, with spaces over the x's behind them.
    EXPECT_EQ(calls[0].text(0), field + spaces(TextWorkArea::kTextSize - c.width));
    EXPECT_EQ(calls[0].u32(1), c.text_length);
    // Only the first byte may differ from the field; a copy back longer than the width would
    // overwrite the closing guard.
    EXPECT_EQ(buffer, "<<*" + field.substr(1) + ">>");
  }
}

TEST_F(TextWorkAreaTest, KeyTextCaseFollowsCaseMode) {
  struct Case {
    unsigned char case_mode;
    const char* routine;  // null: none called
    std::string result;
  };
  const std::string key_text = "MiXeD Case Text \xF1 123         ";  // 30, ñ in Latin-1
  ASSERT_EQ(key_text.size(), 30u);
  // The ñ must change case like the other letters: \xF1 becomes \xD1 under 'M', 0x20 lower, and
  // stays under 'N'. Small 'n' and 'm' select no routine.
  const Case cases[] = {
      {'N', "CBL_TOLOWER", "mixed case text \xF1 123         "},
      {'M', "CBL_TOUPPER", "MIXED CASE TEXT \xD1 123         "},
      {'n', nullptr, key_text},
      {'m', nullptr, key_text},
      {' ', nullptr, key_text},
      {'S', nullptr, key_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.case_mode);
    world.journal().clear();
    std::string buffer = "ABCD" + key_text + "!";
    convert_key_text_case(area, runtime, c.case_mode,
                          reinterpret_cast<unsigned char*>(buffer.data() + 4), key_text.size());
    EXPECT_EQ(buffer, "ABCD" + c.result + "!");
    // Length and padding are expected whatever the mode, even where no routine is called.
    EXPECT_EQ(area.text_length().get(), 30u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.text().data()) + 30,
                          TextWorkArea::kTextSize - 30),
              spaces(TextWorkArea::kTextSize - 30));
    if (c.routine == nullptr) {
      EXPECT_EQ(world.journal().count("CBL_TOLOWER") + world.journal().count("CBL_TOUPPER"), 0u);
    } else {
      auto calls = world.journal().of(c.routine);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].by_value, 30) << "the length goes by value";
      // The journal holds the text as the routine received it, before the conversion.
      EXPECT_EQ(calls[0].text(0), key_text);
    }
  }
}

}  // namespace
}  // namespace veltrano::file_access
