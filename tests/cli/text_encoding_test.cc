/*
 * Checks how text crosses between UTF-8 and Latin-1 and how it is written out as JSON and CSV.
 * Conversion to Latin-1 is strict and names the first byte or character that stops it, while JSON
 * output takes any of the bytes tried here and still gives valid UTF-8. The locale test changes
 * environment variables of the whole process and unsets them when it is done.
 */
#include "cli/text_encoding.h"

#include <gtest/gtest.h>

#include <utility>

#include "cli/output_format.h"
#include "tests/os/test_system.h"

namespace veltrano::cli {
namespace {

TEST(TextEncodingTest, Utf8ToLatin1AndBack) {
  struct Case {
    const char* utf8;
    const char* latin1;  // null: refused
    const char* error;
  };
  const Case cases[] = {
      {"Garcia", "Garcia", ""},
      {"Garc\xc3\xad"
       "a \xc3\x91u\xc3\xb1"
       "ez \xc2\xa0\xc3\xbf",
       "Garc\xed"
       "a \xd1u\xf1"
       "ez \xa0\xff",
       ""},
      {"\xe2\x82\xac", nullptr, "'\xe2\x82\xac' (U+20AC), character 1, has no Latin-1 form"},
      {"ab\xf0\x9f\x98\x80", nullptr, "(U+1F600), character 3, has no Latin-1 form"},
      {"a\xedz", nullptr, "byte 2 is not UTF-8"},        // Latin-1 typed as it is
      {"\xc0\xaf", nullptr, "byte 1 is not UTF-8"},      // an overlong form
      {"\xed\xa0\x80", nullptr, "byte 1 is not UTF-8"},  // a surrogate
      {"a\xc3", nullptr, "byte 2 is not UTF-8"},         // cut short
  };
  for (const Case& c : cases) {
    // The preset value shows that a refused conversion leaves the output alone instead of clearing
    // it or leaving half a result.
    std::string out = "untouched", error;
    const bool ok = utf8_to_latin1(c.utf8, &out, &error);
    EXPECT_EQ(ok, c.latin1 != nullptr) << c.utf8;
    if (c.latin1) {
      EXPECT_EQ(out, c.latin1);
      const std::string back = latin1_to_utf8(std::span<const unsigned char>(
          reinterpret_cast<const unsigned char*>(out.data()), out.size()));
      EXPECT_EQ(back, c.utf8);
    } else {
      EXPECT_EQ(out, "untouched");
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(TextEncodingTest, TheLocaleDecides) {
  struct Case {
    const char *all, *ctype, *lang;
    bool utf8;
  };
  // LC_ALL wins over LC_CTYPE, and that over LANG; an empty value passes the choice on. So "C" in
  // LC_ALL hides the UTF-8 in LANG, and de_DE.utf8 in LC_CTYPE hides the "C" there. Both
  // spellings, UTF-8 and utf8, count.
  const Case cases[] = {
      {"", "", "en_US.UTF-8", true}, {"C", "", "en_US.UTF-8", false},
      {"", "de_DE.utf8", "C", true}, {"", "", "de_DE.ISO-8859-1", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    os::testing::set_variable("LC_ALL", c.all);
    os::testing::set_variable("LC_CTYPE", c.ctype);
    os::testing::set_variable("LANG", c.lang);
    EXPECT_EQ(locale_is_utf8(*os::default_env()), c.utf8)
        << c.all << "/" << c.ctype << "/" << c.lang;
  }
  // The variables belong to the process, so values left here would reach later tests in the same
  // run.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) os::testing::unset_variable(name);
}

TEST(OutputFormatTest, JsonStringsAndCsvFields) {
  // 0x7f is escaped although JSON does not ask for it; the two bytes of a well-formed UTF-8 letter
  // pass through as they are.
  EXPECT_EQ(json_string("a\"b\\c\n\x01\x7f\xc3\xad"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\xc3\xad\"");
  const unsigned char latin1[] = {'J', 'o', 's', 0xe9};
  EXPECT_EQ(json_latin1(latin1), "\"Jos\xc3\xa9\"");
  EXPECT_EQ(JsonObject().text("a", "x").number("b", -2).boolean("c", true).raw("d", "null").str(),
            "{\"a\":\"x\",\"b\":-2,\"c\":true,\"d\":null}");
  EXPECT_EQ(json_array({}), "[]");
  // Always valid UTF-8: a byte that is no part of a well-formed sequence
  // (a Latin-1 byte of a host path) stands for its Latin-1 character.
  const std::pair<const char*, const char*> texts[] = {
      {"Garc\xed"
       "a",
       "\"Garc\xc3\xad"
       "a\""},                                                       // a Latin-1 byte
      {"\xc3\xad\xed", "\"\xc3\xad\xc3\xad\""},                      // UTF-8, then Latin-1
      {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},                          // an overlong form
      {"\xe2\x82", "\"\xc3\xa2\xc2\x82\""},                          // a sequence cut short
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},              // a surrogate
      {"\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\""},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // four bytes, well formed
  };
  for (const auto& [text, json] : texts) EXPECT_EQ(json_string(text), json) << json;
  EXPECT_EQ(JsonObject().text("p\xe9", "\xe9").str(), "{\"p\xc3\xa9\":\"\xc3\xa9\"}");
  // A comma, a quote or a line break puts a field in quotes, and a quote inside is doubled. The
  // empty last field is written as nothing, which leaves the comma before the line end.
  EXPECT_EQ(csv_row({"plain", "with,comma", "with \"quote\"", "two\nlines", ""}),
            "plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\nlines\",\n");
}

}  // namespace
}  // namespace veltrano::cli
