// KOVIA02 on the test world: the key-1 form, the letter case of its key
// text, the cleaning of key_text through QUITA and the status handling that
// differs from the standard flow.
#include "module/kovia02/kovia02.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/creation/btrv_arguments.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/test_world.h"

namespace veltrano::kovia02 {
namespace {

using testing::ProgramCall;
using testing::RecordedCall;
using testing::TestWorld;

// The escape leaves a single backslash in the string. The catalogue entry, the record manager's
// file and the removals in the tests must all use this same text, or the open would look for a
// different file.
constexpr const char* kPath = "DATA\\KOVIA02.DAT";

// record: key 0 (8), key_text (30), 20 bytes not touched.
const std::string kKey0 = "K001A002";
// Holds one sample of everything the cleaning tests look at: a byte above 0x7F, a tab at offset 8,
// a lower-case "xx" at 16 and a capital X inside "MiXeD". The text ends at offset 24, so six
// blanks follow.
const std::string kKeyText = "Caf\xE9 Con\tLeche  xx MiXeD      ";  // 30 characters
// 8 + 30 + 20 gives the record length of 58; the tail begins at offset 38, where the tests look
// for it again.
const std::string kTail = "TAIL-NOT-TOUCHED-20!";
// key_buffer: first segment (4), key text (30).
const std::string kSegment = "K001";
// "Zz" fills the last two of the 30 characters, so a conversion that stopped short would show. The
// lone 'x' would turn into 'y' if the key buffer were ever cleaned like the record.
const std::string kKeyBufferText = "MiXeD KeY TeXt x            Zz";  // 30 characters

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}
// The range offset to offset + width must lie inside bytes; the iterators are not checked.
std::string part(const testing::Bytes& bytes, std::size_t offset, std::size_t width) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + width);
}

// The fixture is built anew for each test, but within one test the program keeps its file open
// from call to call. Tests that expect an open in every case therefore cancel KOVIA02 first.
class Kovia02Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected offsets all rest on these two widths, so a miscounted literal stops the test
    // here instead of failing in a confusing place later.
    ASSERT_EQ(kKeyText.size(), 30u);
    ASSERT_EQ(kKeyBufferText.size(), 30u);
    world.catalogue("KOVIA02 ", {kPath, "", 58, 1024});
    world.record_manager().add_file(kPath, 8);
    // QUITA's cleaning, easy to recognise: every 'x' becomes 'y', and a tab a
    // space, within the text length only.
    world.set_quita([](unsigned char* text, std::uint32_t length) {
      for (std::uint32_t i = 0; i < length; ++i) {
        // Only the lower-case letter is replaced, so "xx" becomes "yy" while the X of "MiXeD"
        // stays.
        if (text[i] == 'x') text[i] = 'y';
        if (text[i] == '\t') text[i] = ' ';
      }
    });
  }

  // Only prepares the call, so that a test can still change a field such as open_mode before
  // run(). Both buffers are filled whichever key number is given, which lets a test see which of
  // them was used.
  ProgramCall call(const char* operation, const char* key_number) {
    ProgramCall c(58, 34);
    c.with(operation, kKey0 + kKeyText + kTail);
    ProgramCall::set(c.key_buffer, kSegment + kKeyBufferText);
    ProgramCall::set(c.key_number, key_number);
    return c;
  }
  // Clears both recordings first, so that counts and indexes in a test refer to this one call. The
  // call is taken by reference because tests compare the recorded buffer addresses with those of
  // its own record and key_buffer.
  void run(ProgramCall& c) {
    world.journal().clear();
    btrv.clear();
    c.run(&KOVIA02, common_area);
  }
  // The case conversions of key texts: the lookup's own CBL_TOUPPER calls
  // (8 and 42 characters) are not among them.
  std::vector<RecordedCall> key_text_conversions() {
    std::vector<RecordedCall> out;
    for (const auto& c : world.journal().calls()) {
      // The length of 30 is what tells a key text conversion from the others, so a conversion of
      // any other length would go unnoticed here.
      if ((c.name == "CBL_TOLOWER" || c.name == "CBL_TOUPPER") && c.by_value == 30) {
        out.push_back(c);
      }
    }
    return out;
  }
  // The _BTRV calls of one operation number, as the journal has them.
  std::vector<RecordedCall> btrv_calls(std::uint16_t operation) {
    std::vector<RecordedCall> out;
    for (const auto& c : world.journal().of("_BTRV")) {
      if (c.btrv_operation() == operation) out.push_back(c);
    }
    return out;
  }

  TestWorld world;
  // Records the buffer addresses passed to _BTRV, while the journal gives the contents; the tests
  // need both to tell the caller's storage from a copy.
  testing::BtrvArguments btrv;
  testing::CommonAreaBuffer common_area;
};

TEST_F(Kovia02Test, KeyOneFormAndTheLetterCaseOfItsKeyText) {
  struct Case {
    const char* key_number;
    const char* case_mode;
    // Decides which buffer must reach the record manager as key buffer: the caller's key_buffer
    // when true, the start of record when false.
    bool key1_form;
    std::int16_t key_number_passed;
    const char* routine;  // the case conversion called, or null
    std::string key_text_after;
  };
  // Only "N" and "M" convert, and only with key number "0001"; a small "n" does nothing. The odd
  // key numbers convert by the low four bits of each character: "1   " gives 1000, "001 " gives
  // 10, and "000A" gives 1 because 'A' is 0x41. The last two rows thus pass number 1 and still use
  // record as key buffer.
  const Case cases[] = {
      {"0001", "N", true, 1, "CBL_TOLOWER", "mixed key text x            zz"},
      {"0001", "M", true, 1, "CBL_TOUPPER", "MIXED KEY TEXT X            ZZ"},
      {"0001", " ", true, 1, nullptr, kKeyBufferText},
      {"0001", "n", true, 1, nullptr, kKeyBufferText},
      {"0001", "X", true, 1, nullptr, kKeyBufferText},
      {"0000", "N", false, 0, nullptr, kKeyBufferText},
      {"0002", "M", false, 2, nullptr, kKeyBufferText},
      // Not "0001" in all four characters: the ordinary form, whatever number
      // the digits convert to.
      {"1   ", "N", false, 1000, nullptr, kKeyBufferText},
      {"001 ", "N", false, 10, nullptr, kKeyBufferText},
      {"00 1", "N", false, 1, nullptr, kKeyBufferText},
      {"000A", "N", false, 1, nullptr, kKeyBufferText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key_number) + " case_mode " + c.case_mode);
    common_area.view().case_mode().set(c.case_mode);
    // A new call for every case is needed because the program resets operation, key_number and
    // open_mode before it returns.
    ProgramCall get = call("00005", c.key_number);
    run(get);

    EXPECT_EQ(get.record_text(), kKey0 + kKeyText + kTail) << "a get cleans nothing";
    // The segment keeps its capital K even after a lower-case conversion, which shows that the
    // first four bytes are left out of it.
    EXPECT_EQ(ProgramCall::text(get.key_buffer), kSegment + c.key_text_after);
    auto conversions = key_text_conversions();
    ASSERT_EQ(conversions.size(), c.routine ? 1u : 0u);
    if (c.routine) {
      EXPECT_EQ(conversions[0].name, c.routine);
      EXPECT_EQ(conversions[0].text(0), kKeyBufferText) << "the key text only, bytes 4 to 33";
    }
    auto gets = btrv.of(5);
    ASSERT_EQ(gets.size(), 1u);
    // The addresses are compared, not the contents: the get must read straight into the caller's
    // record.
    EXPECT_EQ(gets[0].data_buffer, get.record.data());
    EXPECT_EQ(gets[0].key_buffer, c.key1_form ? get.key_buffer.data() : get.record.data());
    EXPECT_EQ(btrv_calls(5)[0].btrv_key_number(), c.key_number_passed);
    // The program leaves these three fields at fixed values whatever was passed in, so a caller
    // has to set them again before the next call.
    EXPECT_EQ(ProgramCall::text(get.operation), "00002");
    EXPECT_EQ(ProgramCall::text(get.key_number), "0000");
    EXPECT_EQ(ProgramCall::text(get.open_mode), "000");
  }
}

TEST_F(Kovia02Test, KeyTextIsCleanedThroughQuitaBeforeInsertsAndUpdatesInBothForms) {
  struct Case {
    const char* operation;
    const char* key_number;
    bool cleaned;
  };
  // Operations 2 and 3 are tried with both key numbers, as the cleaning must not depend on the
  // form; the other operations must leave key_text as it was.
  const Case cases[] = {
      {"00002", "0000", true},  {"00003", "0000", true},  {"00002", "0001", true},
      {"00003", "0001", true},  {"00005", "0000", false}, {"00004", "0001", false},
      {"00006", "0000", false}, {"00009", "0001", false}, {"00012", "0000", false},
  };
  // Differs from kKeyText in three bytes: the tab at offset 8 is a space and "xx" is "yy". The
  // length stays 30, so the tail does not move.
  const std::string cleaned = "Caf\xE9 Con Leche  yy MiXeD      ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " key " + c.key_number);
    // std::stoi reads base 10 in spite of the leading zeros, so "00012" gives 12 and not the octal
    // 10.
    const auto operation_number = static_cast<std::uint16_t>(std::stoi(c.operation));
    world.record_manager().script(operation_number, 0);
    ProgramCall write = call(c.operation, c.key_number);
    run(write);

    auto quita = world.journal().of("QUITA");
    ASSERT_EQ(quita.size(), c.cleaned ? 1u : 0u);
    const std::string key_text_after = c.cleaned ? cleaned : kKeyText;
    if (c.cleaned) {
      EXPECT_EQ(quita[0].common_area, common_area.data());
      // 30 characters of text and 4066 blanks make 4096: QUITA gets a blank-filled work area, with
      // the length of 30 passed separately to limit what it cleans.
      EXPECT_EQ(quita[0].text(0), kKeyText + spaces(4066));
      EXPECT_EQ(quita[0].u32(1), 30u);
    }
    // The caller's record: only key_text changes.
    EXPECT_EQ(write.record_text(), kKey0 + key_text_after + kTail);
    // The record manager sees the cleaned text.
    auto operations = btrv_calls(operation_number);
    ASSERT_EQ(operations.size(), 1u);
    // Argument 3 of _BTRV is the data buffer, here compared over the full record length of 58.
    EXPECT_EQ(part(operations[0].args[3], 0, 58), kKey0 + key_text_after + kTail);
    EXPECT_EQ(write.status_text(), "0000000");
  }
}

TEST_F(Kovia02Test, AConflictIsReReadInTheOrdinaryFormAndReportedInTheKeyOneForm) {
  struct Case {
    const char* key_number;
    std::vector<std::uint16_t> operations;
    std::size_t cleanings;
    std::size_t reports;
    const char* status;
  };
  const Case cases[] = {
      {"0000", {0, 3, 22, 23, 3}, 2, 0, "0000000"},
      {"0001", {0, 3}, 1, 1, "0000080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_number);
    veltrano_cancel("KOVIA02");  // closed again: every case opens afresh
    world.record_manager().script(3, 80);
    world.record_manager().script(3, 0);
    world.record_manager().script(22, 0);
    world.record_manager().script(23, 0, kKey0 + "SOMEONE ELSE'S VERSION        " + kTail);
    ProgramCall update = call("00003", c.key_number);
    run(update);

    EXPECT_EQ(world.journal().btrv_operations(), c.operations);
    EXPECT_EQ(world.journal().count("QUITA"), c.cleanings);
    auto reports = world.journal().of("SCONR31");
    ASSERT_EQ(reports.size(), c.reports);
    if (c.reports) {
      EXPECT_EQ(reports[0].text(0), "Kovia02 ");
      EXPECT_EQ(reports[0].u16(1), 3);
      EXPECT_EQ(reports[0].u16(2), 80);
    } else {
      // The re-read goes into the scratch record, never into the caller's
      // record or key_buffer.
      for (std::uint16_t operation : {22, 23}) {
        auto reread = btrv.of(operation);
        ASSERT_EQ(reread.size(), 1u);
        EXPECT_NE(reread[0].data_buffer, update.record.data());
        EXPECT_NE(reread[0].key_buffer, update.record.data());
        EXPECT_NE(reread[0].key_buffer, update.key_buffer.data());
      }
    }
    EXPECT_EQ(part(update.record, 0, 8), kKey0);
    EXPECT_EQ(part(update.record, 38, 20), kTail);
    EXPECT_EQ(update.status_text(), c.status);
    world.record_manager().clear_scripts();
  }
}

TEST_F(Kovia02Test, AConflictWhoseReReadFindsNoRecordIsReportedInTheOrdinaryForm) {
  // The record is gone meanwhile: the re-read by its address answers 43, and
  // the conflict is reported instead of repeated for ever.
  world.record_manager().script(3, 80);
  world.record_manager().script(22, 0);
  world.record_manager().script(23, 43);
  ProgramCall update = call("00003", "0000");
  run(update);
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 3, 22, 23}));
  auto reports = world.journal().of("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text(0), "Kovia02 ");
  EXPECT_EQ(reports[0].u16(1), 3);
  EXPECT_EQ(reports[0].u16(2), 80);
  EXPECT_EQ(update.status_text(), "0000080");
  EXPECT_EQ(part(update.record, 0, 8), kKey0);
  EXPECT_EQ(part(update.record, 38, 20), kTail);
}

TEST_F(Kovia02Test, ALockRetryCleansAndConvertsAgain) {
  struct Case {
    const char* key_number;
    const char* lock_retry_limit;
    // A retry closes the file and opens it again before the second insert, hence 2, 1, 0, 2 after
    // the first open. With a limit of "0000" the first 84 is final.
    std::vector<std::uint16_t> operations;
    std::size_t passes;
    std::size_t conversions;
    const char* status;
  };
  const Case cases[] = {
      {"0000", "0001", {0, 2, 1, 0, 2}, 2, 0, "0000000"},
      {"0001", "0001", {0, 2, 1, 0, 2}, 2, 2, "0000000"},
      {"0000", "0000", {0, 2}, 1, 0, "0000084"},
      {"0001", "0000", {0, 2}, 1, 1, "0000084"},
  };
  // QUITA that shows each pass: it appends a mark after the text it was given.
  world.set_quita([](unsigned char* text, std::uint32_t) {
    // Walks back over the trailing blanks to the end of the text. For kKeyText that is offset 24,
    // where the first pass puts its '+'; a second pass over the same bytes would add another one
    // after it.
    unsigned char* end = text + 30;
    while (end > text && end[-1] == ' ') --end;
    // Text that fills all 30 characters has no room for a mark, and writing one would go past the
    // field.
    if (end < text + 30) *end = '+';
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key_number) + " limit " + c.lock_retry_limit);
    veltrano_cancel("KOVIA02");
    // assign() is given an array of five characters, but the table holds a plain pointer. The cast
    // holds only while every limit in the table is a literal of exactly four characters plus its
    // terminator.
    common_area.view().lock_retry_limit().assign(
        *reinterpret_cast<const char(*)[5]>(c.lock_retry_limit));
    common_area.view().case_mode().set("M");
    world.record_manager().script(2, 84);
    world.record_manager().script(2, 0);
    ProgramCall insert = call("00002", c.key_number);
    run(insert);

    EXPECT_EQ(world.journal().btrv_operations(), c.operations);
    auto quita = world.journal().of("QUITA");
    ASSERT_EQ(quita.size(), c.passes);
    // Every pass cleans what the pass before left.
    EXPECT_EQ(quita[0].text(0).substr(0, 30), kKeyText);
    if (c.passes == 2) {
      // 24 characters, the mark of the first pass and five blanks make up the 30 again.
      EXPECT_EQ(quita[1].text(0).substr(0, 30), kKeyText.substr(0, 24) + "+     ");
    }
    auto conversions = key_text_conversions();
    ASSERT_EQ(conversions.size(), c.conversions);
    for (const auto& conversion : conversions) EXPECT_EQ(conversion.name, "CBL_TOUPPER");
    if (c.conversions == 2) {
      // The second conversion starts from text already in capitals, because the first one changed
      // the caller's key_buffer in place.
      EXPECT_EQ(conversions[1].text(0), "MIXED KEY TEXT X            ZZ");
    }
    auto reports = world.journal().of("SCONR31");
    // Made a std::string so that the characters are compared; two plain pointers would compare by
    // address.
    if (std::string(c.status) == "0000084") {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].text(0), "Kovia02 ");
      EXPECT_EQ(reports[0].u16(2), 84);
    } else {
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(insert.status_text(), c.status);
    world.record_manager().clear_scripts();
  }
}

TEST_F(Kovia02Test, CloseInTheKeyOneFormTouchesNeitherTextNorKeyBuffer) {
  common_area.view().case_mode().set("N");
  ProgramCall open = call("00005", "0000");
  run(open);
  // The order matters: the first round closes the file opened above, and the second relies on
  // finding it closed, when no _BTRV call may be made.
  for (bool open_before : {true, false}) {
    SCOPED_TRACE(open_before);
    ProgramCall close = call("00001", "0001");
    run(close);
    EXPECT_EQ(world.journal().btrv_operations(),
              open_before ? std::vector<std::uint16_t>{1} : std::vector<std::uint16_t>{});
    EXPECT_EQ(world.journal().count("QUITA"), 0u);
    EXPECT_TRUE(key_text_conversions().empty());
    EXPECT_EQ(ProgramCall::text(close.key_buffer), kSegment + kKeyBufferText);
    EXPECT_EQ(close.record_text(), kKey0 + kKeyText + kTail);
    // Expected in both rounds, so the call is made even when there was nothing to close.
    EXPECT_EQ(world.journal().count("Smena04"), 1u);
  }
}

TEST_F(Kovia02Test, AReadOnlyOpenOfAMissingFileInTheKeyOneForm) {
  world.record_manager().remove_file(kPath);
  common_area.view().case_mode().set("N");
  ProgramCall get = call("00005", "0001");
  ProgramCall::set(get.open_mode, "00r");
  run(get);
  // No creation for a read-only open; the open answers 12 without a report,
  // the operation 3; the unlock of a read-only call has record as key buffer.
  EXPECT_EQ(world.journal().count("EXIST"), 0u);
  EXPECT_EQ(world.journal().count("KOVIR01"), 0u);
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 5, 27}));
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  // The failed open does not end a read-only call, so the key text is still converted and the get
  // still issued. The status returned is that of the get.
  EXPECT_EQ(key_text_conversions().size(), 1u);
  EXPECT_EQ(ProgramCall::text(get.key_buffer), kSegment + "mixed key text x            zz");
  EXPECT_EQ(get.status_text(), "0000003");
  auto unlock = btrv.of(27);
  ASSERT_EQ(unlock.size(), 1u);
  EXPECT_EQ(unlock[0].key_buffer, get.record.data());
}

TEST_F(Kovia02Test, ACallThatEndsWhileOpeningChangesNeitherRecordNorKeyBuffer) {
  struct Case {
    const char* name;
    bool file_missing;          // then KOVIR01 refuses the creation
    std::uint16_t open_status;  // else the open answers this
    const char* status;
  };
  const Case cases[] = {
      {"refused creation", true, 0, "0000025"},
      {"open reported", false, 2, "0000002"},
      {"open denied", false, 46, "0000046"},
  };
  // With "M" the key-one calls would convert their key text if they got that far, so the check for
  // no conversions has something to catch.
  common_area.view().case_mode().set("M");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file_missing) {
      world.record_manager().remove_file(kPath);
    }
    for (const char* operation : {"00002", "00003"}) {
      for (const char* key_number : {"0000", "0001"}) {
        SCOPED_TRACE(std::string(operation) + " key " + key_number);
        // Scripted before every call, as each of the four combinations meets the failure anew.
        if (c.file_missing) world.script_kovir01("09");
        if (!c.file_missing) world.record_manager().script(0, c.open_status);
        ProgramCall write = call(operation, key_number);
        run(write);
        EXPECT_EQ(world.journal().count("QUITA"), 0u);
        EXPECT_TRUE(key_text_conversions().empty());
        // Cleaning and conversion come only after a successful opening step, so a caller whose
        // call ended there can repeat it with its data unaltered.
        EXPECT_EQ(write.record_text(), kKey0 + kKeyText + kTail);
        EXPECT_EQ(ProgramCall::text(write.key_buffer), kSegment + kKeyBufferText);
        EXPECT_EQ(write.status_text(), c.status);
        EXPECT_EQ(world.journal().count("Smena04"), 1u);
      }
    }
    world.record_manager().clear_scripts();
  }
}

TEST_F(Kovia02Test, Kovir01GetsKovia02sNames) {
  world.record_manager().remove_file(kPath);
  // The refusal ends the call right after KOVIR01, whose arguments are all this test looks at.
  world.script_kovir01("09");
  ProgramCall insert = call("00002", "0001");
  run(insert);
  auto creations = world.journal().of("KOVIR01");
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].text(0), "Kovia02 ");
  // The second name is in capitals, spelled exactly as the catalogue entry made in SetUp.
  EXPECT_EQ(creations[0].text(1), "KOVIA02 ");
}

TEST_F(Kovia02Test, ItsNameInTheCatalogueLookupAndTheLogRecord) {
  for (const char* operation : {"00005", "00006"}) {
    SCOPED_TRACE(operation);
    // Without the cancel the second operation would find the file already open, and the one lookup
    // expected below belongs to the opening.
    veltrano_cancel("KOVIA02");
    ProgramCall get = call(operation, "0000");
    run(get);
    auto lookups = world.journal().of("SCONA02");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(part(lookups[0].args[1], 0, 8), "KOVIA02 ");
    auto logs = world.journal().of("Sconr974");
    ASSERT_EQ(logs.size(), 1u);
    // The name field is 20 characters wide, 7 for the name and 13 blanks. For operation 6 it stays
    // blank.
    EXPECT_EQ(part(logs[0].args[0], 262, 20),
              std::string(operation) == "00006" ? spaces(20) : "Kovia02" + spaces(13));
  }
}

}  // namespace
}  // namespace veltrano::kovia02
