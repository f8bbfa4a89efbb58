// The standard file-access flow, through the exported entry points KOVIA03 to
// KOVIA06, called as a suite program calls them, on the test world.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/kovia03_06/standard_programs.h"
#include "module/layouts/common_area.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/padded.h"
#include "tests/support/program_call.h"
#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

using Names = std::vector<std::string>;

// Sixteen characters, spelled as the path stands after its conversion to upper case. It names the
// file in the test record manager and, padded to 44, is the path expected in the recorded calls.
const std::string kPath = "DATA\\KOVIA03.DAT";

// GoogleTest builds a new fixture for each test, so journal, files and CommonArea do not carry
// over from one test to the next. Within a test they persist, which is what lets a second call
// find the file still open.
class StandardFlow : public ::testing::Test {
 protected:
  void SetUp() override { world.install_standard_files(); }

  // One KOVIA03 call.
  ProgramCall kovia03(std::string_view operation, std::string_view record = "K001",
                      std::string_view open_mode = "000") {
    // 34 is the record width of KOVIA03. The filled call is returned so that a test can look at
    // the parameters as the program left them; the program's return value is not kept.
    ProgramCall call(34);
    call.with(operation, record);
    ProgramCall::set(call.open_mode, open_mode);
    call.run(&KOVIA03, ca);
    return call;
  }

  TestWorld world;
  CommonAreaBuffer ca;
};

// The lookup and open of a first call, before the operation itself.
const Names kOpening = {"CBL_TOUPPER", "SCONA02", "CBL_TOUPPER", "Sconr995", "EXIST", "_BTRV"};

// The first list is taken by value, so appending to it leaves kOpening as it is for the other
// tests.
Names then(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(StandardFlow, TheRoadOfOneRequest) {
  const std::string stored = padded("K001", 34, 'r');
  world.record_manager().put(kPath, stored);
  layouts::CommonArea area = ca.view();
  // A value the call itself would not produce: finding "00005" here at the end proves that the
  // lookup saved the caller's operation.
  area.saved_operation().assign("99999");

  ProgramCall call = kovia03("00005", "K001");

  const auto& calls = world.journal().calls();
  // ASSERT rather than EXPECT, since the indexes 0 to 8 below rely on these nine calls: six to
  // look up and open, then the read, the log record and Smena04.
  ASSERT_EQ(world.journal().names(), then(kOpening, {"_BTRV", "Sconr974", "Smena04"}));
  // The lookup name goes to upper case, eight characters.
  EXPECT_EQ(calls[0].text(0), "Kovia03 ");
  EXPECT_EQ(calls[0].by_value, 8);
  // SCONA02 reads the catalogue record keyed "KOVIA03 ", the caller's own
  // parameters serving as its operation, status, key number and open mode.
  const RecordedCall& scona02 = calls[1];
  EXPECT_EQ(scona02.common_area, ca.data());
  EXPECT_EQ(scona02.text(0), "00005");
  EXPECT_EQ(scona02.text(1).substr(0, 8), "KOVIA03 ");
  EXPECT_EQ(scona02.text(3), "0000");
  EXPECT_EQ(scona02.text(4), "00r");
  // CommonArea's requested operation has six digits where the parameter has five, so the same 5
  // appears as "000005" here and as "00005" above.
  EXPECT_EQ(scona02.requested_operation, "000005");
  // Path A goes to upper case, 42 characters, then to Sconr995 with path B.
  EXPECT_EQ(calls[2].text(0), padded(kPath, 42));
  EXPECT_EQ(calls[2].by_value, 42);
  EXPECT_EQ(calls[3].text(0), "KOVIA03 ");
  EXPECT_EQ(calls[3].text(1), padded(kPath, 44));
  EXPECT_EQ(calls[3].text(2), padded("", 44));
  // EXIST checks the path; the file exists.
  EXPECT_EQ(calls[4].text(0), padded(kPath, 44));
  // The open: owner name as data, the path as key, open mode 0 as key number,
  // the catalogue's record length as data length, and CommonArea's context.
  const RecordedCall& open = calls[5];
  // The _BTRV parameters are read by position: 2 is the position block, 3 the data buffer, 5 the
  // key buffer, 7 and 8 the context. Operation 0 is the open.
  EXPECT_EQ(open.btrv_operation(), 0);
  EXPECT_EQ(open.text(3), padded("", 9));
  EXPECT_EQ(open.btrv_data_length(), 34);
  EXPECT_EQ(open.text(5), padded(kPath, 44));
  EXPECT_EQ(open.btrv_key_number(), 0);
  EXPECT_EQ(open.text(7), padded("RM-CONTEXT", 15));
  EXPECT_EQ(open.u16(8), 7);
  // The get equal: record as data and as key buffer, on the open position
  // block.
  const RecordedCall& get = calls[6];
  EXPECT_EQ(get.btrv_operation(), 5);
  EXPECT_EQ(get.btrv_data_length(), 34);
  EXPECT_EQ(get.text(5), "K001");
  EXPECT_EQ(get.btrv_key_number(), 0);
  EXPECT_EQ(get.text(2).substr(0, 4), "TWPB") << "the position block of the open file";
  // The log record, to Sconr974 and, as an insert, to Smena04.
  const std::string log = calls[7].text(0);
  // Checked first because substr() throws when its start lies beyond the end of a string that is
  // too short.
  ASSERT_EQ(log.size(), 325u);
  EXPECT_EQ(log.substr(0, 18), padded("LOG-CONTEXT-1", 18));
  EXPECT_EQ(log.substr(18, 8), "LOGCTX2 ");
  EXPECT_EQ(log.substr(26, 16), "2024031510203045");
  EXPECT_EQ(log.substr(42, 16), "2024031510203045");
  EXPECT_EQ(log.substr(58, 200), padded("LOG-CONTEXT-3, A HUNDRED CHARACTERS WIDE", 200));
  EXPECT_EQ(log.substr(258, 4), "LC4 ");
  EXPECT_EQ(log.substr(262, 20), padded("Kovia03", 20));
  EXPECT_EQ(log.substr(282, 8), "LOGCTX5 ");
  // These 34 characters are five kinds of field in a row: result code (2), status (7), four blanks
  // of filler, then the insert, update and delete counts of seven digits each. A read leaves all
  // three counts at zero.
  EXPECT_EQ(log.substr(290, 34), "000000000    000000000000000000000");
  EXPECT_EQ(log.substr(324, 1), "0");
  const RecordedCall& smena04 = calls[8];
  EXPECT_EQ(smena04.text(0), "00002");
  EXPECT_EQ(smena04.text(1), log);
  EXPECT_EQ(smena04.text(2), padded("", 60));
  EXPECT_EQ(smena04.text(3), "0000000");
  EXPECT_EQ(smena04.text(4), "0000");
  EXPECT_EQ(smena04.text(5), "000");
  // What the caller gets back.
  EXPECT_EQ(call.record_text(), stored);
  EXPECT_EQ(call.status_text(), "0000000");
  // The caller passed "00005" but gets "00002" back: operation, key number and open mode end up
  // holding the values that Smena04 was called with.
  EXPECT_EQ(ProgramCall::text(call.operation), "00002");
  EXPECT_EQ(ProgramCall::text(call.key_number), "0000");
  EXPECT_EQ(ProgramCall::text(call.open_mode), "000");
  // The lookup saved the caller's fields and gave them back.
  EXPECT_TRUE(area.saved_operation().is("00005"));
  EXPECT_TRUE(area.saved_key_number().is("0000"));
  EXPECT_TRUE(area.saved_open_mode().is("000"));
  // The upper-case conversion runs twice, with length 8 for the name and then 42 for the path, so
  // the later length is the one left in CommonArea.
  EXPECT_EQ(area.case_length().get(), 42);

  // The file stays open: the next call goes straight to the operation.
  world.journal().clear();
  // No K002 was stored, so the get equal answers 4. The call is still logged and passed to Smena04
  // like a successful one.
  ProgramCall again = kovia03("00005", "K002");
  EXPECT_EQ(world.journal().names(), (Names{"_BTRV", "Sconr974", "Smena04"}));
  EXPECT_EQ(again.status_text(), "0000004");
}

struct ProgramCase {
  SixParameterProgram entry;
  // The eight-character form, blank included, is the catalogue key. The mixed-case name below is
  // what the log record and KOVIR01 receive.
  const char* id;
  const char* name;
  std::size_t width;
  // The key is the leading part of the record, so the record buffer can serve as key buffer as
  // well.
  std::size_t key_length;
};

const ProgramCase kPrograms[] = {
    {&KOVIA03, "KOVIA03 ", "Kovia03", 34, 4},
    {&KOVIA04, "KOVIA04 ", "Kovia04", 117, 14},
    {&KOVIA05, "KOVIA05 ", "Kovia05", 124, 43},
    {&KOVIA06, "KOVIA06 ", "Kovia06", 106, 41},
};

TEST(StandardPrograms, DifferOnlyInNameAndRecordWidth) {
  for (const ProgramCase& p : kPrograms) {
    SCOPED_TRACE(p.id);
    // Each program gets its own world and CommonArea, so that the exact call counts below are not
    // mixed with those of the program before it.
    TestWorld world;
    world.install_standard_files();
    CommonAreaBuffer ca;
    // Taking seven characters drops the padding blank of the id: "KOVIA04 " gives
    // DATA\KOVIA04.DAT, not a path with a space before the dot.
    const std::string path = "DATA\\" + std::string(p.id, 7) + ".DAT";
    // Fills the key to its full length: for KOVIA03 it is just "KEY-", for KOVIA04 it is "KEY-"
    // and ten 'k'. The record then continues with 'r' up to its width.
    const std::string key = padded("KEY-", p.key_length, 'k');
    world.record_manager().put(path, padded(key, p.width, 'r'));
    ProgramCall call(p.width);
    call.with("00005", key);
    p.entry(ca.data(), call.operation.data(), call.record.data(), call.status.data(),
            call.key_number.data(), call.open_mode.data());
    EXPECT_EQ(call.status_text(), "0000000");
    EXPECT_EQ(call.record_text(), padded(key, p.width, 'r'));
    auto scona02 = world.journal().of("SCONA02");
    ASSERT_EQ(scona02.size(), 1u);
    EXPECT_EQ(scona02[0].text(1).substr(0, 8), p.id);
    auto btrv = world.journal().of("_BTRV");
    ASSERT_EQ(btrv.size(), 2u);
    EXPECT_EQ(btrv[0].text(5), padded(path, 44));
    EXPECT_EQ(btrv[1].btrv_data_length(), p.width);
    // Only the leading key_length characters are compared, because what follows them in the key
    // buffer is the rest of the record.
    EXPECT_EQ(btrv[1].text(5).substr(0, p.key_length), key);
    auto log = world.journal().of("Sconr974");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text(0).substr(262, 20), padded(p.name, 20));
    // A missing file is created under the program's own names.
    world.journal().clear();
    world.record_manager().remove_file(path);
    // The first call left the file open, and a program with an open file goes straight to the
    // operation. Cancelling discards that state, so the next call looks the file up and notices
    // that it is missing.
    veltrano_cancel(std::string(p.id, 7).c_str());
    ProgramCall create(p.width);
    create.with("00002", key);
    create.run(p.entry, ca);
    auto kovir01 = world.journal().of("KOVIR01");
    ASSERT_EQ(kovir01.size(), 1u);
    EXPECT_EQ(kovir01[0].text(0), padded(p.name, 8));
    EXPECT_EQ(kovir01[0].text(1), p.id);
    // KOVIR01 gets the record length and page size as two-byte integers: the program's width and
    // the catalogue's 1024.
    EXPECT_EQ(kovir01[0].u16(3), p.width);
    EXPECT_EQ(kovir01[0].u16(4), 1024);
    EXPECT_EQ(create.status_text(), "0000000");
  }
}

// A close does not look the file up first, so nothing is opened merely to be closed. The end of
// the call runs all the same, and the parameters are reset as after any other operation.
TEST_F(StandardFlow, CloseOnAClosedFileCallsNoRecordManagerAndStillLogs) {
  ProgramCall call = kovia03("00001");
  EXPECT_EQ(world.journal().names(), (Names{"Sconr974", "Smena04"}));
  EXPECT_EQ(ProgramCall::text(call.operation), "00002");
  EXPECT_EQ(ProgramCall::text(call.key_number), "0000");
  EXPECT_EQ(ProgramCall::text(call.open_mode), "000");
}

TEST_F(StandardFlow, CloseOfAnOpenFileThenTheNextCallFindsAndOpensItAgain) {
  kovia03("00005");
  // Clears away the calls of the opening read, so that the single _BTRV call counted below is the
  // close.
  world.journal().clear();
  kovia03("00001");
  auto btrv = world.journal().of("_BTRV");
  ASSERT_EQ(btrv.size(), 1u);
  EXPECT_EQ(btrv[0].btrv_operation(), 1);
  EXPECT_EQ(btrv[0].text(5), padded(kPath, 44));
  EXPECT_EQ(btrv[0].text(3), padded("", 9)) << "the owner name";
  world.journal().clear();
  kovia03("00005");
  EXPECT_EQ(world.journal().names(), then(kOpening, {"_BTRV", "Sconr974", "Smena04"}));
}

// The counts are 21 characters from offset 303, seven for each of insert, update and delete: an
// insert gives 0000001 followed by fourteen zeros. Operation 6 is the one case that leaves the
// program name blank. The cases share one open file, and the close comes last.
TEST_F(StandardFlow, LogRecordCountsAndProgramName) {
  struct Case {
    const char* operation;
    const char* counts;  // insert, update, delete
    bool named;
  };
  const Case cases[] = {
      {"00002", "000000100000000000000", true},  {"00003", "000000000000010000000", true},
      {"00004", "000000000000000000001", true},  {"00005", "000000000000000000000", true},
      {"00006", "000000000000000000000", false}, {"00001", "000000000000000000000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    world.journal().clear();
    kovia03(c.operation, "K001");
    auto log = world.journal().of("Sconr974");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text(0).substr(303, 21), c.counts);
    EXPECT_EQ(log[0].text(0).substr(262, 20), padded(c.named ? "Kovia03" : "", 20));
  }
}

// Whatever goes in, even the invalid operation "99999" or a negative open mode, the same three
// values come back. A caller must therefore set these parameters anew before each call.
TEST_F(StandardFlow, ParametersComeBackTheSameWhateverWasPassed) {
  struct Case {
    const char* operation;
    const char* key_number;
    const char* open_mode;
  };
  const Case cases[] = {
      {"00005", "0000", "000"}, {"00001", "0003", "00r"}, {"00009", "0001", "00p"},
      {"00002", "0000", "000"}, {"99999", "9999", "99y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Built by hand because the fixture's kovia03() has no argument for the key number.
    ProgramCall call(34);
    call.with(c.operation, "K001");
    ProgramCall::set(call.key_number, c.key_number);
    ProgramCall::set(call.open_mode, c.open_mode);
    call.run(&KOVIA03, ca);
    EXPECT_EQ(ProgramCall::text(call.operation), "00002");
    EXPECT_EQ(ProgramCall::text(call.key_number), "0000");
    EXPECT_EQ(ProgramCall::text(call.open_mode), "000");
  }
}

TEST_F(StandardFlow, ReadOnlyOpenOfAMissingFileCreatesNothingAndAnswersThree) {
  world.record_manager().remove_file(kPath);
  // "00r" is open mode -2. With it the program skips the existence check and the creation, and
  // still sends the operation after the open has failed; the status returned is the 3 of that
  // operation, not the 12 of the open.
  ProgramCall call = kovia03("00005", "K001", "00r");
  EXPECT_EQ(world.journal().count("EXIST"), 0u);
  EXPECT_EQ(world.journal().count("KOVIR01"), 0u);
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  // Open (12), the operation on the closed file (3), the unlock of a
  // read-only caller.
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 5, 27}));
  auto btrv = world.journal().of("_BTRV");
  EXPECT_EQ(btrv[0].btrv_key_number(), -2) << "the open mode travels as the key number";
  EXPECT_EQ(btrv[1].btrv_key_number(), 0);
  EXPECT_EQ(call.status_text(), "0000003");
  // The file stays closed: the next call looks it up again.
  world.journal().clear();
  kovia03("00005", "K001", "00r");
  EXPECT_EQ(world.journal().count("SCONA02"), 1u);
}

TEST_F(StandardFlow, AMissingFileIsCreatedThroughKovir01ThenOpened) {
  world.record_manager().remove_file(kPath);
  // A full record of 34 characters, because this call stores it: the two _BTRV calls expected
  // below are the open of the new file and the insert.
  ProgramCall call = kovia03("00002", padded("N001", 34, '-'));
  EXPECT_EQ(world.journal().names(),
            (Names{"CBL_TOUPPER", "SCONA02", "CBL_TOUPPER", "Sconr995", "EXIST", "KOVIR01", "_BTRV",
                   "_BTRV", "Sconr974", "Smena04"}));
  const RecordedCall kovir01 = world.journal().of("KOVIR01")[0];
  EXPECT_EQ(kovir01.text(0), "Kovia03 ");
  EXPECT_EQ(kovir01.text(1), "KOVIA03 ");
  EXPECT_EQ(kovir01.text(2), padded(kPath, 44));
  EXPECT_EQ(kovir01.u16(3), 34);
  EXPECT_EQ(kovir01.u16(4), 1024);
  EXPECT_EQ(kovir01.text(5), "35") << "KOVIR01 finds EXIST's result";
  EXPECT_EQ(call.status_text(), "0000000");
  // One record shows that KOVIR01 left an empty file and that the insert ran once.
  EXPECT_EQ(world.record_manager().find_file(kPath)->records.size(), 1u);
}

TEST_F(StandardFlow, AFailedCreationEndsTheCallWithStatusTwentyFive) {
  world.record_manager().remove_file(kPath);
  // Any result other than "00" would not be a success; here it keeps the program from opening the
  // file or sending the insert, so no _BTRV call appears at all.
  world.script_kovir01("09");
  ProgramCall call = kovia03("00002", padded("N001", 34, '-'));
  EXPECT_EQ(world.journal().names(), (Names{"CBL_TOUPPER", "SCONA02", "CBL_TOUPPER", "Sconr995",
                                            "EXIST", "KOVIR01", "Sconr974", "Smena04"}));
  EXPECT_EQ(call.status_text(), "0000025") << "the file cannot be created";
  // Smena04 gets the 25 as well, so the failure is known there and not only to the caller.
  EXPECT_EQ(world.journal().of("Smena04")[0].text(3), "0000025");
}

TEST_F(StandardFlow, AnOpenErrorIsReportedAndLeftInStatus) {
  // script(operation, status) sets the answer to one coming call of that operation: the next open
  // gives 2.
  world.record_manager().script(0, 2);
  ProgramCall call = kovia03("00005");
  // After this open error the get equal is not sent, unlike the read-only open of a missing file,
  // where the operation still follows.
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0}));
  auto reports = world.journal().of("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text(0), "Kovia03 ");
  // The report carries the failed operation in parameter 1 and its status in parameter 2, here 0
  // for the open and 2.
  EXPECT_EQ(reports[0].u16(1), 0);
  EXPECT_EQ(reports[0].u16(2), 2);
  EXPECT_EQ(call.status_text(), "0000002");
  // A failed open leaves the file closed: the next call opens it again.
  world.journal().clear();
  kovia03("00005");
  EXPECT_EQ(world.journal().count("SCONA02"), 1u);
  // The scripted answer was used up by the first call, so this open succeeds and the read follows.
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 5}));
}

TEST_F(StandardFlow, ExpectedStatusesComeBackWithoutAReport) {
  // These answers are ordinary results for a caller: file not open, key not found, duplicate key,
  // end of file. All are single digits, so six zeros in front give the seven-digit status.
  for (std::uint16_t status : {3, 4, 5, 9}) {
    SCOPED_TRACE(status);
    world.record_manager().script(5, status);
    ProgramCall call = kovia03("00005");
    EXPECT_EQ(call.status_text(), "000000" + std::to_string(status));
  }
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  // The counterpart: status 2 is not among the expected ones, so it is both returned and reported.
  world.record_manager().script(5, 2);
  ProgramCall failed = kovia03("00005");
  EXPECT_EQ(failed.status_text(), "0000002");
  auto reports = world.journal().of("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].u16(1), 5);
  EXPECT_EQ(reports[0].u16(2), 2);
}

// The _BTRV operations of a get equal that meets the lock on every try.
struct LockCase {
  const char* limit;
  int retries;
};

// Takes over the fixture's world and kovia03() and adds the parameter, so each limit runs as a
// test of its own.
class LockRetry : public StandardFlow, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockRetry, ClosesAndReopensUpToTheLimitThenReports) {
  const LockCase c = GetParam();
  layouts::CommonArea area = ca.view();
  // assign() takes a four-character literal as an array of five, NUL included, and c.limit is only
  // a pointer, hence the cast. It holds only while each limit has exactly four characters. The
  // limit goes in as characters because "000:" is not a number that set() would write.
  area.lock_retry_limit().assign(*reinterpret_cast<const char(*)[5]>(c.limit));
  // One lock more than there are retries, since the first try meets it too: for three retries,
  // four answers of 84.
  for (int i = 0; i <= c.retries; ++i) world.record_manager().script(5, 84);
  ProgramCall call = kovia03("00005");
  std::vector<std::uint16_t> expected = {0, 5};
  // Each retry adds a close, an open and the get equal, so limit "0003" gives 0 5, then 1 0 5
  // three times. With limit "0000" the lock is reported after the first try.
  for (int i = 0; i < c.retries; ++i) expected.insert(expected.end(), {1, 0, 5});
  EXPECT_EQ(world.journal().btrv_operations(), expected);
  EXPECT_EQ(world.journal().count("SCONA02"), static_cast<std::size_t>(c.retries + 1))
      << "every reopen finds the file again";
  auto reports = world.journal().of("SCONR31");
  // One report for the whole call: the locks met before the limit was reached are not reported.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].u16(1), 5);
  EXPECT_EQ(reports[0].u16(2), 84);
  EXPECT_EQ(call.status_text(), "0000084");
}

INSTANTIATE_TEST_SUITE_P(Limits, LockRetry,
                         ::testing::Values(LockCase{"0000", 0}, LockCase{"0003", 3},
                                           // Compared as strings: "0009" < "000:" < "0010".
                                           LockCase{"000:", 10}),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                           // The names are built from the index and the count, as in
                           // Limit2Retries10, since GoogleTest allows no character such as ':' in
                           // them.
                           return "Limit" + std::to_string(info.index) + "Retries" +
                                  std::to_string(info.param.retries);
                         });

// With limit "0002" the third try is the last one allowed, and two locks leave exactly that one to
// succeed.
TEST_F(StandardFlow, ALockThatClearsEndsTheRetriesAndTheNextCallCountsAfresh) {
  ca.view().lock_retry_limit().assign("0002");
  world.record_manager().put(kPath, padded("K001", 34, 'r'));
  world.record_manager().script(5, 84);
  world.record_manager().script(5, 84);
  ProgramCall call = kovia03("00005");
  EXPECT_EQ(call.status_text(), "0000000");
  EXPECT_EQ(call.record_text(), padded("K001", 34, 'r'));
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  world.journal().clear();
  // Two more locks would pass the limit if the counter kept its value from the call before. No
  // report shows that each call starts counting at zero.
  world.record_manager().script(5, 84);
  world.record_manager().script(5, 84);
  kovia03("00005");
  EXPECT_EQ(world.journal().count("SCONR31"), 0u) << "two retries again in a new call";
}

TEST_F(StandardFlow, ALockRetryOfAnOperationOnTheCurrentRecordKeepsTheFileOpen) {
  // Update, delete and get next act on the current record: their retry is
  // the same operation again on the open file, whose position block still
  // holds that record and the version of it the caller read. Nothing else
  // is read in between, so neither record nor a key buffer can change.
  ca.view().lock_retry_limit().assign("0002");
  world.record_manager().put(kPath, padded("K001", 34, 'o'));
  world.record_manager().put(kPath, padded("K002", 34, 'p'));
  struct Case {
    const char* operation;
    std::string record;  // what the caller passes
    std::string after;   // what the caller finds afterwards
    std::string stored;  // K001 afterwards, "" when gone
  };
  const Case cases[] = {
      {"00003", padded("K001", 34, 'n'), padded("K001", 34, 'n'), padded("K001", 34, 'n')},
      {"00006", padded("K001", 34, 'n'), padded("K002", 34, 'p'), padded("K001", 34, 'o')},
      {"00004", padded("K001", 34, 'n'), padded("K001", 34, 'n'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // The case before may have changed or deleted K001, so it is put back before the read makes it
    // the current record.
    world.record_manager().put(kPath, padded("K001", 34, 'o'));
    kovia03("00005", "K001");  // K001 current
    world.journal().clear();
    // std::stoi reads base 10, so the leading zeros do not matter: "00003" is 3.
    const auto number = static_cast<std::uint16_t>(std::stoi(c.operation));
    // Two locks match the limit "0002", so the operation runs three times and the third try
    // succeeds.
    world.record_manager().script(number, 84);
    world.record_manager().script(number, 84);
    ProgramCall call = kovia03(c.operation, c.record);
    EXPECT_EQ(world.journal().btrv_operations(),
              (std::vector<std::uint16_t>{number, number, number}))
        << "no close, no reopen, no read in between";
    // Update and delete leave the caller's record as passed; get next replaces it with K002, the
    // record after the current one. Had a retry read K001 again, its old content would show here.
    EXPECT_EQ(call.record_text(), c.after);
    EXPECT_EQ(call.status_text(), "0000000");
    EXPECT_EQ(world.journal().count("SCONR31"), 0u);
    auto& records = world.record_manager().find_file(kPath)->records;
    if (c.stored.empty())
      EXPECT_EQ(records.count("K001"), 0u);
    else
      EXPECT_EQ(records.at("K001"), c.stored);
  }
  // The retries are counted as before: past the limit the lock is reported.
  world.record_manager().put(kPath, padded("K001", 34, 'o'));
  kovia03("00005", "K001");
  world.journal().clear();
  // Three locks are one more than limit "0002" can absorb: the first try and both retries fail,
  // and the stored record keeps its 'o'.
  for (int i = 0; i < 3; ++i) world.record_manager().script(3, 84);
  ProgramCall locked = kovia03("00003", padded("K001", 34, 'n'));
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{3, 3, 3}));
  EXPECT_EQ(locked.status_text(), "0000084");
  EXPECT_EQ(world.journal().count("SCONR31"), 1u);
  EXPECT_EQ(world.record_manager().find_file(kPath)->records.at("K001"), padded("K001", 34, 'o'));
}

// Get previous gets a single try although the limit allows three retries: the limit applies only
// to the operations the program retries.
TEST_F(StandardFlow, ALockOnAnOperationThatIsNotRetriedIsReportedAtOnce) {
  ca.view().lock_retry_limit().assign("0003");
  world.record_manager().script(7, 84);  // get previous
  ProgramCall call = kovia03("00007");
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 7}));
  EXPECT_EQ(world.journal().count("SCONR31"), 1u);
  EXPECT_EQ(call.status_text(), "0000084");
}

// The conflict re-read reads back the record the update is positioned on, by
// its address, into the scratch record: the caller's record is not touched,
// and the update is repeated with the data length it had.
TEST_F(StandardFlow, AConflictOnUpdateRereadsTheCurrentRecordByItsAddressAndRepeats) {
  world.record_manager().put(kPath, padded("K001", 34, 'o'));
  kovia03("00005");  // current record for the update
  world.journal().clear();
  // Two conflicts mean two re-reads. Each one adds 22 (get position), 23 (get direct) and the
  // update again, so the expected list is 3 followed by 22 23 3 twice.
  world.record_manager().script(3, 80);
  world.record_manager().script(3, 80);
  const std::string update = padded("K001", 34, 'n');
  ProgramCall call = kovia03("00003", update);
  EXPECT_EQ(world.journal().btrv_operations(),
            (std::vector<std::uint16_t>{3, 22, 23, 3, 22, 23, 3}));
  auto btrv = world.journal().of("_BTRV");
  // Get position returns the record's address in the data buffer, and get direct expects it in the
  // same place, which is parameter 3.
  EXPECT_EQ(btrv[2].u32(3), 1u) << "get direct gets the address that get position gave";
  EXPECT_EQ(btrv[3].btrv_data_length(), 34) << "the repeated update's data length as it was";
  // Entries 3 and 6 are the repeated updates. The steps between them use the data length for the
  // address and the re-read, so it has to be 34 again each time.
  EXPECT_EQ(btrv[6].btrv_data_length(), 34);
  EXPECT_EQ(call.record_text(), update) << "the re-read lands in the scratch record";
  EXPECT_EQ(call.status_text(), "0000000");
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  EXPECT_EQ(world.record_manager().find_file(kPath)->records.at("K001"), update);
}

// A conflict whose re-read cannot read the record back (gone meanwhile, or
// no current record) would meet the same conflict for ever: the retries end
// with the conflict reported.
TEST_F(StandardFlow, AConflictWhoseRereadFindsNoRecordEndsTheRetriesWithAReport) {
  struct Case {
    const char* what;
    // The step of the re-read that fails and the status it gives: 23 with 43, or 22 with 8.
    std::uint16_t operation, status;  // the re-read's answer
    std::vector<std::uint16_t> operations;
  };
  const Case cases[] = {
      {"the record gone", 23, 43, {3, 22, 23}},
      {"no current record", 22, 8, {3, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Discards the program so that the second case opens the file and positions itself afresh,
    // with nothing left from the failed re-read.
    veltrano_cancel("KOVIA03");
    world.record_manager().put(kPath, padded("K001", 34, 'o'));
    kovia03("00005");  // current record for the update
    world.journal().clear();
    // One conflict is enough, because no second update is expected once the re-read has failed.
    world.record_manager().script(3, 80);
    world.record_manager().script(c.operation, c.status);
    const std::string update = padded("K001", 34, 'n');
    ProgramCall call = kovia03("00003", update);
    // When get position fails there is no address to read by, so get direct is not sent and the
    // list ends at 22.
    EXPECT_EQ(world.journal().btrv_operations(), c.operations);
    auto reports = world.journal().of("SCONR31");
    ASSERT_EQ(reports.size(), 1u);
    // Report and status name the update and its 80; the 43 or 8 of the re-read stays internal.
    EXPECT_EQ(reports[0].u16(1), 3);
    EXPECT_EQ(reports[0].u16(2), 80);
    EXPECT_EQ(call.status_text(), "0000080");
    EXPECT_EQ(call.record_text(), update);
    EXPECT_EQ(world.record_manager().find_file(kPath)->records.at("K001"), padded("K001", 34, 'o'));
    // Drops answers that were not used, which would otherwise reach the calls of the next case.
    world.record_manager().clear_scripts();
  }
}

// Only an update answers a conflict with the re-read. A delete that meets one is sent once, then
// reported.
TEST_F(StandardFlow, AConflictOnAnotherOperationIsReported) {
  world.record_manager().script(4, 80);
  ProgramCall call = kovia03("00004");
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 4}));
  EXPECT_EQ(world.journal().count("SCONR31"), 1u);
  EXPECT_EQ(call.status_text(), "0000080");
}

// Two locks, three lookups: the third gets its answer and the call goes on to open the file. Each
// repeat has to carry the read operation again, both as parameter and in CommonArea, which the
// loop checks.
TEST_F(StandardFlow, ALockedCatalogueRecordIsReadAgainAtOnce) {
  world.script_catalogue_status(84);
  world.script_catalogue_status(84);
  ProgramCall call = kovia03("00005");
  auto lookups = world.journal().of("SCONA02");
  ASSERT_EQ(lookups.size(), 3u);
  for (const auto& lookup : lookups) {
    EXPECT_EQ(lookup.text(0), "00005");
    EXPECT_EQ(lookup.requested_operation, "000005");
  }
  EXPECT_EQ(call.status_text(), "0000004") << "the file opened; K001 is not there";
}

TEST_F(StandardFlow, AFailedCatalogueLookupIsReportedAndEndsTheRunUnit) {
  // Has the end of the run unit recorded instead of carried out, so that the test survives it and
  // can inspect the calls made before. The death test below leaves this out.
  world.observe_stop();
  world.script_catalogue_status(35);
  kovia03("00005");
  ASSERT_EQ(world.stops().size(), 1u);
  EXPECT_NE(world.stops()[0].find("SCONA02"), std::string::npos);
  auto reports = world.journal().of("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  // The report names SCONA02, the program that failed, and not Kovia03, which called it.
  EXPECT_EQ(reports[0].text(0), "SCONA02 ");
  EXPECT_EQ(reports[0].u16(1), 5);
  EXPECT_EQ(reports[0].u16(2), 35);
  // The recorded call holds the flag as it stood during the report. It is 'S' only for that time:
  // the next check finds "N" in CommonArea again.
  EXPECT_EQ(reports[0].fatal_error_flag, 'S');
  EXPECT_TRUE(ca.view().fatal_error_flag().is("N"));
  EXPECT_EQ(world.journal().count("_BTRV"), 0u);
  EXPECT_EQ(world.journal().count("Smena04"), 0u) << "the call never reaches its end";
}

TEST(StandardFlowDeathTest, AFailedCatalogueLookupEndsTheProcess) {
  // In this style GoogleTest starts the test program anew for the child process instead of only
  // forking it, which matters when other threads may be running. The world is built inside the
  // statement, so it belongs to the process that ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestWorld world;
        world.install_standard_files();
        world.script_catalogue_status(99);
        CommonAreaBuffer ca;
        ProgramCall call(34);
        call.run(&KOVIA03, ca);
      },
      ::testing::ExitedWithCode(1), "run unit ended: KOVIA03: file catalogue lookup failed");
}

TEST_F(StandardFlow, AProgramMissingFromTheCatalogueIsDefinedBySconr01) {
  world.uncatalogue("KOVIA03 ");
  world.define_fallback("KOVIA03 ", {"FALLBACK\\KOVIA03.DAT", 34, 512});
  world.record_manager().add_file("FALLBACK\\KOVIA03.DAT", 4);
  ProgramCall call = kovia03("00005");
  // Compared with kOpening, the second CBL_TOUPPER and Sconr995 are absent: a path defined by
  // SCONR01 is used as it stands. The check by EXIST and the open follow as usual.
  EXPECT_EQ(world.journal().names(), (Names{"CBL_TOUPPER", "SCONA02", "SCONR01", "EXIST", "_BTRV",
                                            "_BTRV", "Sconr974", "Smena04"}));
  const RecordedCall sconr01 = world.journal().of("SCONR01")[0];
  EXPECT_EQ(sconr01.text(0), "KOVIA03 ");
  // The input field holds CommonArea's fallback text during the call only; the next check finds it
  // blank afterwards.
  EXPECT_EQ(sconr01.fallback_lookup_input, padded("FALLBACK-TEXT", 52));
  EXPECT_TRUE(ca.view().fallback_lookup_input().is_blank());
  auto btrv = world.journal().of("_BTRV");
  EXPECT_EQ(btrv[0].text(5), padded("FALLBACK\\KOVIA03.DAT", 44));
  EXPECT_EQ(call.status_text(), "0000004");
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

TEST_F(StandardFlow, ALookupThatLeavesThePathBlankGoesOnWithTheFileClosed) {
  struct Case {
    const char* what;
    bool catalogued;
    const char* path_mode;
  };
  const Case cases[] = {{"SCONR01 finds nothing", false, "0"},
                        {"blank catalogue path with path_mode 1", true, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hides the fixture's world, which has the standard files installed; here the catalogue must
    // lack KOVIA03 or hold a blank path for it.
    TestWorld world;
    CommonAreaBuffer ca;
    ca.view().path_mode().set(c.path_mode);
    if (c.catalogued) world.catalogue("KOVIA03 ", {"", "", 34, 1024});
    ProgramCall call(34);
    call.with("00002", padded("N001", 34, '-'));
    call.run(&KOVIA03, ca);
    EXPECT_EQ(world.journal().count("EXIST"), 0u);
    EXPECT_EQ(world.journal().count("KOVIR01"), 0u);
    EXPECT_EQ(world.journal().count("SCONR31"), 0u);
    EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{2}))
        << "no open: the operation goes to the closed file";
    // The insert is still sent and answers 3, file not open. The caller learns of the missing path
    // only through this status, since nothing is reported.
    EXPECT_EQ(call.status_text(), "0000003");
  }
}

TEST_F(StandardFlow, TheDataLengthNeverExceedsTheRecordWidth) {
  // The catalogue claims 200 bytes where the caller's buffer has 34. The smaller value must win,
  // or a read could write up to 166 bytes past the record.
  world.catalogue("KOVIA03 ", {kPath, "", 200, 1024});
  world.record_manager().put(kPath, padded("K001", 34, 'r'));
  world.record_manager().put(kPath, padded("K002", 60, 'l'));
  ProgramCall call = kovia03("00005", "K001");
  for (const auto& btrv : world.journal().of("_BTRV")) EXPECT_EQ(btrv.btrv_data_length(), 34);
  EXPECT_EQ(call.status_text(), "0000000");
  // A stored record longer than the caller's buffer is refused, not written
  // past the buffer.
  ProgramCall longer = kovia03("00005", "K002");
  // K002 is stored with 60 bytes, more than the 34 offered as data length, and the record manager
  // answers 22.
  EXPECT_EQ(longer.status_text(), "0000022");
}

TEST_F(StandardFlow, DigitParametersHoldingOtherCharactersConvertByTheirLowBits) {
  world.record_manager().put(kPath, padded("K001", 34, 'r'));
  ProgramCall call(34);
  call.with("0000E", "K001");  // 'E' is 0x45: 5
  ProgramCall::set(call.key_number, "   ");
  ProgramCall::set(call.key_number, "\x30\x30\x30\x40");  // '@' is 0x40: 0
  call.run(&KOVIA03, ca);
  auto btrv = world.journal().of("_BTRV");
  ASSERT_EQ(btrv.size(), 2u);
  EXPECT_EQ(btrv[1].btrv_operation(), 5);
  EXPECT_EQ(btrv[1].btrv_key_number(), 0);
  EXPECT_EQ(call.status_text(), "0000000");

  world.journal().clear();
  ProgramCall odd(34);
  // The low four bits of 'A' to 'E' are 1 to 5, which gives operation 12345. The file is open from
  // the call before, so this number goes straight to the record manager.
  odd.with("ABCDE", "K001");  // 1 2 3 4 5
  odd.run(&KOVIA03, ca);
  auto reports = world.journal().of("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].u16(1), 12345);
  EXPECT_EQ(odd.status_text(), "0000001") << "the record manager's invalid operation";
}

TEST_F(StandardFlow, ANegativeZeroOpenModeCountsAsZero) {
  world.record_manager().remove_file(kPath);
  // "00p" is zero with a minus sign. The missing file is checked for and created as with "000", so
  // the mode is tested by is_zero() or its like and not by comparing characters.
  kovia03("00005", "K001", "00p");
  EXPECT_EQ(world.journal().count("EXIST"), 1u);
  EXPECT_EQ(world.journal().count("KOVIR01"), 1u);
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 5}))
      << "no unlock: only \"00r\" asks for one";
}

TEST_F(StandardFlow, TheCatalogueAndSconr995SettleThePath) {
  // Path A goes to upper case on its first 42 characters only.
  const std::string lower = "data\\kovia03-a-long-folder-name\\file.dat-xy";
  // The case needs a path exactly one character longer than the 42 that are converted: 'x' is the
  // 42nd and becomes 'X', 'y' is the 43rd and stays.
  ASSERT_EQ(lower.size(), 43u);
  world.catalogue("KOVIA03 ", {lower, "PATH-B", 34, 1024});
  kovia03("00005");
  const RecordedCall sconr995 = world.journal().of("Sconr995")[0];
  EXPECT_EQ(sconr995.text(1), padded("DATA\\KOVIA03-A-LONG-FOLDER-NAME\\FILE.DAT-Xy", 44));
  EXPECT_EQ(sconr995.text(2), padded("PATH-B", 44));
  // Whatever Sconr995 leaves in path A is the path.
  world.journal().clear();
  world.set_sconr995_path("OTHER\\PLACE.DAT");
  // Without the cancel the file would still be open, and the call would use it without asking
  // Sconr995 for the new path.
  veltrano_cancel("KOVIA03");
  kovia03("00005");
  EXPECT_EQ(world.journal().of("EXIST")[0].text(0), padded("OTHER\\PLACE.DAT", 44));
}

TEST_F(StandardFlow, TheCallerFindsWhatSmena04LeavesInStatus) {
  // Smena04 runs last and works on the caller's own status field, so its 77 replaces the 4 of the
  // get equal. The 4 is still what Smena04 was given.
  world.set_smena04_status("0000077");
  ProgramCall call = kovia03("00005");
  EXPECT_EQ(world.journal().of("Smena04")[0].text(3), "0000004");
  EXPECT_EQ(call.status_text(), "0000077");
}

TEST_F(StandardFlow, CancelGivesAFreshProgramThatClosesItsFileFirst) {
  kovia03("00005");
  world.journal().clear();
  // The cancel itself makes the close, before any further call; its key buffer still holds the
  // path, so the discarded program's state has to live until then.
  veltrano_cancel("KOVIA03");
  auto btrv = world.journal().of("_BTRV");
  ASSERT_EQ(btrv.size(), 1u) << "the discarded program closes its open file";
  EXPECT_EQ(btrv[0].btrv_operation(), 1);
  EXPECT_EQ(btrv[0].text(5), padded(kPath, 44));
  world.journal().clear();
  kovia03("00005");
  EXPECT_EQ(world.journal().names(), then(kOpening, {"_BTRV", "Sconr974", "Smena04"}));
}

TEST_F(StandardFlow, AFreshProgramStartsWithWorkingStatusZero) {
  // SCONR01's definition opens the file as a catalogue path would: the
  // working status before any record-manager call is 0, so the open goes on.
  world.uncatalogue("KOVIA03 ");
  // By this road no Sconr995 call or catalogue path comes before the open, and the 4 at the end is
  // only the missing K001.
  world.define_fallback("KOVIA03 ", {kPath, 34, 1024});
  ProgramCall call = kovia03("00005");
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{0, 5}));
  EXPECT_EQ(call.status_text(), "0000004");
}

}  // namespace
}  // namespace veltrano::testing
