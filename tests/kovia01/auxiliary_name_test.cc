/*
 * Runs a table of paths through derive_auxiliary_name and checks for each the returned flag, the
 * 42 characters written and that the path buffer is unchanged.
 */
#include "module/kovia01/auxiliary_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/padded.h"

namespace veltrano::kovia01 {
namespace {

struct NameRow {
  const char* what;
  std::string path;  // padded to 44 with spaces
  bool derived;
  std::string name;  // the 42 characters, trailing spaces dropped
};

using veltrano::testing::padded;

// The name holds only the first 42 of the path's 44 characters, so a match must fit inside them:
// 38 characters plus .DAT end at 42 and give .ACT, while 39 plus .DAT end at 43 and leave .DA.
TEST(AuxiliaryName, TheRightMostDatEndingAtPositionsFourToFortyTwoBecomesAct) {
  const std::string thirty_eight(38, 'X');  // ".DAT" after it ends at 42
  const NameRow rows[] = {
      {"plain", "C:\\DATA\\KOVIA01.DAT", true, "C:\\DATA\\KOVIA01.ACT"},
      {"two .DAT, only the right-most changes", "C:\\OLD.DAT\\KOVIA01.DAT", true,
       "C:\\OLD.DAT\\KOVIA01.ACT"},
      {".DAT in a folder name only", "C:\\OLD.DAT\\KOVIA01", true, "C:\\OLD.ACT\\KOVIA01"},
      {".DAT ending at 42", thirty_eight + ".DAT", true, thirty_eight + ".ACT"},
      {".DAT ending at 43 is cut off", thirty_eight + "Y.DAT", false, thirty_eight + "Y.DA"},
      {".DAT ending at 44 is cut off", thirty_eight + "YZ.DAT", false, thirty_eight + "YZ.D"},
      {".DAT at positions 1 to 4", ".DAT", true, ".ACT"},
      {".DAT at 1 to 4 with more after", ".DATA\\FILE", true, ".ACTA\\FILE"},
      {"lower case is not looked for", "c:\\data\\kovia01.dat", false, "c:\\data\\kovia01.dat"},
      {"no .DAT", "C:\\DATA\\KOVIA01.IDX", false, "C:\\DATA\\KOVIA01.IDX"},
      {"blank", "", false, ""},
      {"DAT without the dot", "C:\\DATA\\KOVIA01DAT", false, "C:\\DATA\\KOVIA01DAT"},
  };
  for (const NameRow& row : rows) {
    std::string path = padded(row.path, 44);
    // Asterisks make any position the call fails to write show up below, trailing spaces included.
    std::string name(42, '*');
    EXPECT_EQ(derive_auxiliary_name(layouts::TextField<44>(path.data()),
                                    layouts::TextField<42>(name.data())),
              row.derived)
        << row.what;
    // Checked for the false rows too: the name is then the path's first 42 characters as they
    // stand.
    EXPECT_EQ(name, padded(row.name, 42)) << row.what;
    EXPECT_EQ(path, padded(row.path, 44)) << row.what << ": the path is left alone";
  }
}

}  // namespace
}  // namespace veltrano::kovia01
