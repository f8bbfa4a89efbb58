// The generated interface files against the module's own table of its
// programs: veltrano/programs.h defines every CommonArea field's offset and
// width and every parameter's width as the table has them, and the COBOL
// copybook VELTRANO.cpy, read entry by entry, lays every field at the same
// offset and every parameter record out with the same widths.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "module/creation/kovir01.h"
#include "module/kovia01/kovia01.h"
#include "module/kovia02/kovia02.h"
#include "module/layouts/program_interface.h"
#include "veltrano/programs.h"

namespace veltrano::testing {
namespace {

using layouts::kCommonAreaFields;
using layouts::kPrograms;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string upper(std::string_view name, char space) {
  std::string out(name);
  for (char& c : out) c = c == '_' ? space : static_cast<char>(std::toupper(c));
  return out;
}

// The header's #define NAME VALUE lines, VALUE as a number.
std::map<std::string, unsigned long> header_constants() {
  std::map<std::string, unsigned long> constants;
  std::istringstream lines(read_file(PROGRAMS_HEADER));
  const std::regex define(R"(#define (VELTRANO_\w+) (0x[0-9A-F]+|[0-9]+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, define)) constants[m[1]] = std::stoul(m[2], nullptr, 0);
  }
  return constants;
}

struct CopybookItem {
  std::size_t offset;
  std::size_t width;
};

// The copybook's 05 entries by name, each at its offset within its 01
// record; 01 records by name with their total width.
struct Copybook {
  std::map<std::string, CopybookItem> items;
  std::map<std::string, std::size_t> records;
};

std::size_t picture_width(const std::string& picture) {
  std::smatch m;
  if (std::regex_match(picture, m, std::regex(R"(PIC 9\(4\) COMP-5|PIC S9\(4\) COMP-5)"))) return 2;
  if (std::regex_match(picture, m, std::regex(R"(PIC S?[9X]\((\d+)\))"))) return std::stoul(m[1]);
  ADD_FAILURE() << "unknown picture " << picture;
  return 0;
}

Copybook read_copybook() {
  Copybook copybook;
  std::istringstream lines(read_file(COPYBOOK));
  const std::regex record(R"( {7}01  ([A-Z0-9-]+)\.)");
  const std::regex item(R"( {11}05  ([A-Z0-9-]+) +(PIC [^.]+)\.)");
  std::string current;
  std::size_t at = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 72u) << "past column 72: " << line;
    std::smatch m;
    if (std::regex_match(line, m, record)) {
      current = m[1];
      at = 0;
    } else if (std::regex_match(line, m, item)) {
      const std::size_t width = picture_width(m[2]);
      if (m[1] != "FILLER") copybook.items[m[1]] = {at, width};
      at += width;
      copybook.records[current] = at;
    } else {
      EXPECT_EQ(line.rfind("      *>", 0), 0u) << "neither an entry nor a comment: " << line;
    }
  }
  return copybook;
}

TEST(InterfaceFilesTest, TheHeaderDefinesEveryFieldAndParameterAsTheModuleLaysThemOut) {
  std::map<std::string, unsigned long> constants = header_constants();
  EXPECT_EQ(constants["VELTRANO_COMMON_AREA_SIZE"], layouts::CommonAreaLayout::kSize);
  for (const auto& field : kCommonAreaFields) {
    const std::string name = "VELTRANO_COMMON_AREA_" + upper(field.name, '_');
    EXPECT_EQ(constants[name + "_OFFSET"], field.span.offset) << name;
    EXPECT_EQ(constants[name + "_WIDTH"], field.span.width) << name;
  }
  for (const auto& program : kPrograms) {
    for (const auto& parameter : program.parameters) {
      const std::string name =
          "VELTRANO_" + std::string(program.name) + "_" + upper(parameter.name, '_') + "_WIDTH";
      EXPECT_EQ(constants[name], parameter.width) << name;
    }
  }
  // Nothing defined that the table does not hold.
  std::size_t expected = 1 + 2 * std::size(kCommonAreaFields);
  for (const auto& program : kPrograms) expected += program.parameters.size();
  EXPECT_EQ(constants.size(), expected);
}

TEST(InterfaceFilesTest, TheCopybookLaysEveryFieldAndParameterRecordOutAsTheModuleDoes) {
  Copybook copybook = read_copybook();
  EXPECT_EQ(copybook.records["VELTRANO-COMMON-AREA"], layouts::CommonAreaLayout::kSize);
  for (const auto& field : kCommonAreaFields) {
    const std::string name = "CA-" + upper(field.name, '-');
    ASSERT_TRUE(copybook.items.count(name)) << name;
    EXPECT_EQ(copybook.items[name].offset, field.span.offset) << name;
    EXPECT_EQ(copybook.items[name].width, field.span.width) << name;
  }
  for (const auto& program : kPrograms) {
    std::size_t total = 0;
    for (const auto& parameter : program.parameters) {
      if (parameter.name == "common_area") continue;
      const std::string name = std::string(program.name) + "-" + upper(parameter.name, '-');
      ASSERT_TRUE(copybook.items.count(name)) << name;
      EXPECT_EQ(copybook.items[name].offset, total) << name;
      EXPECT_EQ(copybook.items[name].width, parameter.width) << name;
      total += parameter.width;
    }
    EXPECT_EQ(copybook.records[std::string(program.name) + "-PARAMETERS"], total) << program.name;
  }
}

// The header's declarations are the module's own: this file includes both,
// and a program declared with other parameters would not compile beside the
// module's declaration, nor link.
TEST(InterfaceFilesTest, TheHeaderDeclaresTheProgramsTheModuleExports) {
  const veltrano_program7 seven[] = {KOVIA01, KOVIA02, KOVIR01};
  const veltrano_program6 six[] = {KOVIA03, KOVIA04, KOVIA05, KOVIA06};
  EXPECT_EQ(std::size(seven) + std::size(six), std::size(kPrograms));
}

}  // namespace
}  // namespace veltrano::testing
