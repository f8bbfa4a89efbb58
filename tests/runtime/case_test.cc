/*
 * Calls the case routines by name through veltrano_call, one table row after another, and checks
 * that each converts its buffer in place, for the given number of bytes and no further.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/run_unit.h"
#include "veltrano/runtime.h"

namespace veltrano::runtime {
namespace {

struct CaseRow {
  const char* name;
  std::string in;
  long length;
  std::string out;
};

TEST(CaseConversion, ConvertsAsciiAndLatin1LettersWithinTheLength) {
  const CaseRow rows[] = {
      {"CBL_TOUPPER", "kovia03 x", 8, "KOVIA03 x"},
      {"CBL_TOUPPER", "\xE1\xE9\xF1\xFC\xF7\xFF", 6, "\xC1\xC9\xD1\xDC\xF7\xFF"},
      {"cbl_toupper", "abc", 0, "abc"},
      {"CBL_TOUPPER", "abc", -5, "abc"},
      {"CBL_TOLOWER", "KOVIA03 X", 7, "kovia03 X"},
      {"CBL_TOLOWER", "\xC1\xC9\xD1\xDC\xD7\xDF", 6, "\xE1\xE9\xF1\xFC\xD7\xDF"},
      {"CBL_TOLOWER", "D:\\DATA\\1.DAT", 13, "d:\\data\\1.dat"},
  };
  RunUnit unit;
  RunUnit::Scope scope(unit);
  for (const auto& row : rows) {
    std::string text = row.in;
    // The length travels by value in the pointer slot, so -5 arrives as a negative number, which
    // like 0 must leave the text as it was.
    void* argv[] = {text.data(), reinterpret_cast<void*>(static_cast<std::intptr_t>(row.length))};
    EXPECT_EQ(veltrano_call(row.name, 2, argv), 0);
    EXPECT_EQ(text, row.out) << row.name << " on " << row.in;
  }
}

}  // namespace
}  // namespace veltrano::runtime
