// The Windows layer's path handling: UTF-8 to UTF-16 and back, the names
// that Windows would open as devices, and the folder of a path.
#include "platform/os/windows_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrano::os {
namespace {

TEST(WindowsPathsTest, Utf8BecomesUtf16AndBack) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"DATA\\KOVIA03.DAT", u"DATA\\KOVIA03.DAT"},
      {"Garc\xC3\xAD"
       "a",
       u"Garc\u00EDa"},                                                          // two bytes
      {"\xE2\x82\xAC 100", u"\u20AC 100"},                                       // three bytes
      {"\xF0\x9F\x93\x81", std::u16string{char16_t(0xD83D), char16_t(0xDCC1)}},  // a pair
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},  // U+10FFFF
  };
  for (const Case& c : cases) {
    std::u16string wide;
    ASSERT_TRUE(utf16_of(c.utf8, &wide)) << c.utf8;
    EXPECT_EQ(wide, c.utf16) << c.utf8;
    EXPECT_EQ(utf8_of(wide), c.utf8);
  }
}

TEST(WindowsPathsTest, MalformedUtf8IsRefusedAndLeavesTheResultAlone) {
  const char* cases[] = {
      "\x80",                  // a continuation byte first
      "abc\xC3",               // cut after the lead byte
      "\xE2\x82",              // cut inside
      "\xC0\xAF",              // overlong '/': must not become a separator
      "\xE0\x80\xAF",          // overlong, three bytes
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xF8\x88\x80\x80\x80",  // five bytes
      "\xC3\x28",              // lead byte, then not a continuation
  };
  for (const char* c : cases) {
    std::u16string wide = u"kept";
    EXPECT_FALSE(utf16_of(c, &wide)) << testing::PrintToString(std::string(c));
    EXPECT_EQ(wide, u"kept");
  }
}

TEST(WindowsPathsTest, LoneSurrogatesComeBackAsReplacementCharacters) {
  EXPECT_EQ(utf8_of(std::u16string{char16_t(0xD800), u'a'}),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(utf8_of(std::u16string{u'a', char16_t(0xDC00)}), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_of(std::u16string{char16_t(0xDC00), char16_t(0xD800)}),
            "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WindowsPathsTest, DeviceNamesAreFoundInAnyComponentAndSpelling) {
  struct Case {
    const char* path;
    bool device;
  };
  const Case cases[] = {
      {"AUX", true},
      {"aux.act", true},  // a data file's name that opened the AUX device
      {"DATA\\AUX.ACT", true},
      {"C:/data/Con", true},
      {"nul", true},
      {"Nul .txt", true},  // spaces before the extension do not help
      {"NUL  ", true},
      {"prn.log.old", true},
      {"COM1", true},
      {"com9.dat", true},
      {"LPT5:", true},
      {"COM\xC2\xB9", true},  // COM with a superscript one
      {"lpt\xC2\xB3.txt", true},
      {"CONIN$", true},
      {"conout$.x", true},
      {"AUX\\file.dat", true},  // as a folder too
      {"\\\\.\\PhysicalDrive0", true},
      {"//./pipe/x", true},
      {"COM0", false},
      {"COM10", false},
      {"LPT", false},
      {"CONSOLE", false},
      {"AUXILIARY.DAT", false},
      {"NULL", false},
      {"xAUX", false},
      {"KOVIA02.DAT", false},
      {"C:\\ORVA\\DATA\\CATALOGUE.DAT", false},
      {"\\\\server\\share\\file", false},
      {"COM\xC2\xB4", false},  // an acute accent is no digit
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_device(c.path), c.device) << c.path;
}

TEST(WindowsPathsTest, FullPathsDoNotDependOnTheCurrentDriveOrFolder) {
  struct Case {
    const char* path;
    bool full;
  };
  const Case cases[] = {
      {"C:\\ORVA\\Veltrano.dll", true},
      {"z:/srv/lib/x.dll", true},
      {"\\\\server\\share\\x.dll", true},
      {"\\\\?\\C:\\x.dll", true},
      {"\\x.dll", false},  // the current drive's root
      {"C:x.dll", false},  // drive C's current folder
      {"lib\\x.dll", false},
      {"x.dll", false},
      {"\\\\\\x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_full_path(c.path), c.full) << c.path;
}

TEST(WindowsPathsTest, ParentFolder) {
  struct Case {
    const char* path;
    const char* parent;
  };
  const Case cases[] = {
      {"C:\\data\\KOVIA03.DAT", "C:\\data"},
      {"C:/data/sub/x", "C:/data/sub"},
      {"C:\\x", "C:\\"},
      {"\\x", "\\"},
      {"C:x", "C:"},
      {"x", "."},
      {"data\\x", "data"},
  };
  for (const Case& c : cases) EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace veltrano::os
