#include "module/frame/text_work_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run_unit.h"
#include "veltrano/runtime.h"

namespace veltrano::frame {
namespace {

// What the callees of the work area received, call by call.
struct Received {
  std::string routine;
  void* common_area = nullptr;
  void* text_pointer = nullptr;
  std::string text;     // all 4096 bytes as they arrived
  uint32_t length = 0;  // by reference (QUITA) or by value (case routines)
};
std::vector<Received> received;

// A QUITA that records its arguments and hands back its text in upper case
// with the first character replaced by '*', so that a copy back is visible.
int fake_quita(int argc, void** argv) {
  EXPECT_EQ(argc, 3);
  Received r{"QUITA", argv[0], argv[1], {}, 0};
  r.text.assign(static_cast<const char*>(argv[1]), TextWorkArea::kTextSize);
  unsigned char le[4];
  std::memcpy(le, argv[2], 4);
  r.length = le[0] | le[1] << 8 | le[2] << 16 | static_cast<uint32_t>(le[3]) << 24;
  received.push_back(r);
  auto* text = static_cast<unsigned char*>(argv[1]);
  text[0] = '*';
  // Writing past the text length must not reach the field beyond its width.
  text[TextWorkArea::kTextSize - 1] = '#';
  return 0;
}

// Records the case routine's call, then lets the run-time's own routine run.
template <const char* Name>
int recording_case(int argc, void** argv) {
  EXPECT_EQ(argc, 2);
  Received r{Name, nullptr, argv[0], {}, 0};
  r.text.assign(static_cast<const char*>(argv[0]), TextWorkArea::kTextSize);
  r.length = static_cast<uint32_t>(reinterpret_cast<std::intptr_t>(argv[1]));
  received.push_back(r);
  auto* text = static_cast<unsigned char*>(argv[0]);
  for (uint32_t i = 0; i < r.length; ++i) {
    unsigned char c = text[i];
    if (Name[6] == 'L' && c >= 'A' && c <= 'Z') text[i] = c + 32;
    if (Name[6] == 'U' && c >= 'a' && c <= 'z') text[i] = c - 32;
  }
  return 0;
}
constexpr char kToLower[] = "CBL_TOLOWER";
constexpr char kToUpper[] = "CBL_TOUPPER";

class TextWorkAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received.clear();
    veltrano_register("QUITA", fake_quita);
    veltrano_register("CBL_TOLOWER", recording_case<kToLower>);
    veltrano_register("CBL_TOUPPER", recording_case<kToUpper>);
  }
  runtime::RunUnit unit;
  runtime::RunUnit::Scope scope{unit};
  TextWorkArea area;
  unsigned char common_area[16] = {};
};

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}

TEST_F(TextWorkAreaTest, CleaningHandsQuitaTheTextThenSpacesAndCopiesBackTheWidth) {
  struct Case {
    std::size_t width;
    uint32_t text_length;
  };
  // KOVIA02's key text; KOVIA01's three texts (the third told 20, copied 30).
  for (Case c : {Case{30, 30}, Case{100, 100}, Case{60, 60}, Case{30, 20}}) {
    SCOPED_TRACE(c.width);
    received.clear();
    std::memset(area.text, 'x', sizeof area.text);  // left over from an earlier text
    std::string field(c.width, 'a');
    for (std::size_t i = 0; i < c.width; ++i) field[i] = static_cast<char>('a' + i % 26);
    std::string buffer = "<<" + field + ">>";  // guards around the field
    auto* at = reinterpret_cast<unsigned char*>(buffer.data() + 2);
    clean_text(area, common_area, at, c.width, c.text_length);

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].common_area, common_area);
    EXPECT_EQ(received[0].text_pointer, area.text);
    EXPECT_EQ(received[0].text, field + spaces(TextWorkArea::kTextSize - c.width));
    EXPECT_EQ(received[0].length, c.text_length);
    EXPECT_EQ(buffer, "<<*" + field.substr(1) + ">>");
  }
}

TEST_F(TextWorkAreaTest, KeyTextCaseFollowsCaseMode) {
  struct Case {
    unsigned char case_mode;
    const char* routine;  // null: none called
    const char* result;
  };
  const std::string key_text = "MiXeD Case Text \xF1 123         ";  // 30 characters, ñ in Latin-1
  for (Case c : {Case{'N', "CBL_TOLOWER", "mixed case text \xF1 123         "},
                 Case{'M', "CBL_TOUPPER", "MIXED CASE TEXT \xF1 123         "},
                 Case{'n', nullptr, key_text.c_str()}, Case{' ', nullptr, key_text.c_str()},
                 Case{'S', nullptr, key_text.c_str()}}) {
    SCOPED_TRACE(c.case_mode);
    received.clear();
    ASSERT_EQ(key_text.size(), 30u);
    std::string buffer = "ABCD" + key_text + "!";
    std::size_t width = key_text.size();
    convert_key_text_case(area, c.case_mode, reinterpret_cast<unsigned char*>(buffer.data() + 4),
                          width);
    EXPECT_EQ(buffer, std::string("ABCD") + c.result + "!");
    EXPECT_EQ(area.length(), width);
    if (c.routine == nullptr) {
      EXPECT_TRUE(received.empty());
    } else {
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].routine, c.routine);
      EXPECT_EQ(received[0].text_pointer, area.text);
      EXPECT_EQ(received[0].length, width);
      EXPECT_EQ(received[0].text, key_text + spaces(TextWorkArea::kTextSize - width));
    }
  }
}

TEST_F(TextWorkAreaTest, TheRunTimesOwnCaseRoutinesAnswerByName) {
  veltrano_register("CBL_TOLOWER", nullptr);
  veltrano_register("CBL_TOUPPER", nullptr);
  unsigned char text[4] = {'a', 'B', 0xE9, 0xC9};  // é, É in Latin-1
  convert_key_text_case(area, 'M', text, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 4), "AB\xC9\xC9");
  convert_key_text_case(area, 'N', text, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 4), "ab\xE9\xE9");
}

}  // namespace
}  // namespace veltrano::frame
