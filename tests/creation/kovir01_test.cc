// KOVIR01 on the test world: called by name, as the file-access programs call
// it, with the record manager and the suite services answered by fakes.
#include "module/creation/kovir01.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "module/kovia03_06/standard_programs.h"
#include "module/layouts/common_area.h"
#include "module/layouts/operation_log_record.h"
#include "tests/creation/btrv_arguments.h"
#include "tests/creation/expected_specs.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace veltrano::creation {
namespace {

using veltrano::testing::Bytes;
using veltrano::testing::CommonAreaBuffer;
using veltrano::testing::ProgramCall;
using veltrano::testing::RecordedCall;
using veltrano::testing::TestWorld;

// KOVIR01's seven parameters, each its own buffer of exactly its width.
struct CreationCall {
  // The default length and page size are KOVIA02's from kExpectedSpecifications; tests that don't
  // look at the specification leave them as they are, whichever program they name.
  CreationCall(std::string_view program, std::string_view id, std::string_view path,
               std::uint16_t length = 58, std::uint16_t page = 1024)
      : caller_name(8),
        program_id(8),
        file_path(44),
        record_length(2),
        page_size(2),
        creation_result(2) {
    ProgramCall::set(caller_name, program);
    ProgramCall::set(program_id, id);
    ProgramCall::set(file_path, path);
    set16(record_length, length);
    set16(page_size, page);
    // What the callers leave there: their EXIST result.
    ProgramCall::set(creation_result, "35");
  }
  // Stores the low byte first whatever the host's byte order, so 1024 becomes 00 04. The field
  // must be at least two bytes wide.
  static void set16(Bytes& field, std::uint16_t value) {
    field[0] = static_cast<unsigned char>(value & 0xFF);
    field[1] = static_cast<unsigned char>(value >> 8);
  }

  // Calls KOVIR01 by name through the host run-time.
  void run(CommonAreaBuffer& common_area) {
    // The order is KOVIR01's parameter order. The common area comes first and the creation result
    // last, at argv[6], which is also where a replacement for Sconr776 writes its answer.
    void* argv[] = {common_area.data(),    caller_name.data(),   program_id.data(),
                    file_path.data(),      record_length.data(), page_size.data(),
                    creation_result.data()};
    veltrano_call("KOVIR01", 7, argv);
  }
  std::string result() const { return ProgramCall::text(creation_result); }

  Bytes caller_name, program_id, file_path, record_length, page_size, creation_result;
};

// Copies width bytes as they are, trailing spaces included. The caller must keep offset + width
// within the buffer, as nothing here checks it.
std::string text_of(const Bytes& bytes, std::size_t offset, std::size_t width) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + width);
}

// The log record as Sconr974 received it, and the same record handed to
// Smena04 with the end-of-call arguments.
void expect_log_record(const testing::CallJournal& journal, const std::string& insert_count) {
  auto sconr974 = journal.of("Sconr974");
  auto smena04 = journal.of("Smena04");
  ASSERT_EQ(sconr974.size(), 1u);
  ASSERT_EQ(smena04.size(), 1u);
  const Bytes& log = sconr974[0].args[0];
  // The slices from here on follow one another without a gap, from byte 0 to byte 324, so a field
  // that moves or changes width upsets the ones after it too.
  EXPECT_EQ(text_of(log, 0, 18), "LOG-CONTEXT-1     ");
  EXPECT_EQ(text_of(log, 18, 8), "LOGCTX2 ");
  EXPECT_EQ(text_of(log, 26, 8), "20240315");
  EXPECT_EQ(text_of(log, 34, 8), "10203045");
  // The end is expected to equal the start, which holds only while the test world's clock stands
  // still during the call.
  EXPECT_EQ(text_of(log, 42, 8), "20240315") << "end date";
  EXPECT_EQ(text_of(log, 50, 8), "10203045") << "end time";
  // Forty characters of text and 160 spaces make up the 200 of this field.
  EXPECT_EQ(text_of(log, 58, 200),
            "LOG-CONTEXT-3, A HUNDRED CHARACTERS WIDE" + std::string(160, ' '));
  EXPECT_EQ(text_of(log, 258, 4), "LC4 ");
  EXPECT_EQ(text_of(log, 262, 20), "Kovir01             ");
  EXPECT_EQ(text_of(log, 282, 8), "LOGCTX5 ");
  EXPECT_EQ(text_of(log, 290, 13), "000000000    ");
  // Only the first seven digits differ between tests; the fourteen after them stay zero, even when
  // the create is refused.
  EXPECT_EQ(text_of(log, 303, 21), insert_count + "00000000000000");
  EXPECT_EQ(text_of(log, 324, 1), "0");

  const RecordedCall& end = smena04[0];
  // This code is expected from runs that created nothing or were refused as well. It stays in the
  // working state afterwards, and that is what makes the next call without a cancel count an
  // insert.
  EXPECT_EQ(end.text(0), "00002");
  EXPECT_EQ(end.args[1], log);
  EXPECT_EQ(end.text(2), std::string(60, ' ')) << "log key, never set";
  EXPECT_EQ(end.text(3), "0000000") << "log status, never set";
  EXPECT_EQ(end.text(4), "0000");
  EXPECT_EQ(end.text(5), "000");
}

class Kovir01Test : public ::testing::Test {
 protected:
  // With its fake turned off, the name KOVIR01 reaches the real program, while the services it
  // calls are still answered by the test world.
  TestWorld world{TestWorld::Options{.fake_kovir01 = false, .record_case_conversion = true}};
  testing::BtrvArguments btrv;
  CommonAreaBuffer common_area;
};

TEST_F(Kovir01Test, EachProgramsFileIsCreatedWithItsOwnKeyStructure) {
  for (const auto& expected : testing::kExpectedSpecifications) {
    SCOPED_TRACE(expected.program_id);
    // Each turn needs an empty journal, since the checks below ask for exactly one create and one
    // log record.
    world.journal().clear();
    CreationCall call("Whoever ", expected.program_id, "DATA\\FILE.DAT", expected.record_length,
                      expected.page_size);
    call.run(common_area);
    veltrano_cancel("KOVIR01");  // as the callers do after "00"

    EXPECT_EQ(call.result(), "00");
    EXPECT_EQ(world.journal().names(), (std::vector<std::string>{"_BTRV", "Sconr974", "Smena04"}));
    auto creates = world.journal().of("_BTRV");
    ASSERT_EQ(creates.size(), 1u);
    const RecordedCall& create = creates[0];
    Bytes want = testing::from_hex(expected.hex);
    EXPECT_EQ(create.btrv_operation(), 14);
    // The 64 bytes are 16 for the file and 16 for each of three segments. The second segment's
    // flags, 0x13, contain the 0x10 bit that joins it to the next one, so three segments make two
    // keys.
    EXPECT_EQ(create.btrv_data_length(), want.size()) << "64 for two keys, 32 for one";
    EXPECT_EQ(testing::to_hex(create.args[3].data(), create.args[3].size()),
              testing::to_hex(want.data(), want.size()));
    EXPECT_EQ(create.text(5), text_of(call.file_path, 0, 44) + " ")
        << "the caller's 44-character path, ended by a space";
    EXPECT_EQ(create.btrv_key_number(), 0);
    EXPECT_EQ(create.text(7), "RM-CONTEXT     ");
    EXPECT_EQ(create.u16(8), 7);
    EXPECT_NE(btrv.calls().back().key_buffer, call.file_path.data())
        << "a copy, so the end of the path is never searched past the caller's field";
    // No insert is counted on any turn because of the cancel above; without it the second program
    // would already find "00002" and log "0000001".
    expect_log_record(world.journal(), "0000000");
  }
}

TEST_F(Kovir01Test, TwoKeyAndOneKeyCreationsUseTheirOwnPositionBlocks) {
  for (const auto& expected : testing::kExpectedSpecifications) {
    // The default record length and page size serve for all six, as only the addresses of the
    // position blocks matter here.
    CreationCall call("Whoever ", expected.program_id, std::string("DATA\\") + expected.program_id);
    call.run(common_area);  // no cancel between: one working state for all six
  }
  ASSERT_EQ(btrv.calls().size(), 6u);
  // Call 0 is KOVIA01 with two keys and call 2 is KOVIA03 with one, the first of each kind in the
  // table. The addresses can be compared because the working state lives on from call to call.
  const void* two_key = btrv.calls()[0].position_block;
  const void* one_key = btrv.calls()[2].position_block;
  EXPECT_NE(two_key, one_key);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(btrv.calls()[i].position_block, i < 2 ? two_key : one_key) << i;
  }
}

// An unknown name is not an error to the caller: the "35" it passed in still becomes "00", and the
// log record is still written, although the record manager is never called.
TEST_F(Kovir01Test, ANameThatIsNoneOfTheSixCreatesNothingAndAnswers00) {
  for (const char* id :
       {"Kovia03 ", "kovia01 ", "KOVIA07 ", "KOVIA3  ", " KOVIA03", "KOVIR01 ", "        "}) {
    SCOPED_TRACE(id);
    world.journal().clear();
    // The caller name is that of a real program throughout, which shows that the key structure is
    // chosen by program_id and not by who calls.
    CreationCall call("Kovia03 ", id, "DATA\\KOVIA03.DAT");
    call.run(common_area);
    veltrano_cancel("KOVIR01");
    EXPECT_EQ(call.result(), "00");
    EXPECT_EQ(world.journal().count("_BTRV"), 0u);
    expect_log_record(world.journal(), "0000000");
  }
}

TEST_F(Kovir01Test, DelegationToSconr776) {
  struct Case {
    const char* name;
    const char* flag;
    const char* sconr776_answer;  // null: leaves creation_result as it came
    std::uint16_t create_status;
    bool offered;
    bool created;
    const char* result;
  };
  // The file counts as taken over only when the flag is "S" and the answer is "00"; KOVIR01 then
  // neither creates nor logs. An answer of "01", or the caller's "35" left in place, leads to a
  // create whose own outcome replaces it: "00" for status 0, "09" for status 25. Any flag but a
  // capital "S" skips the offer, even though "00" is scripted for it.
  const Case cases[] = {
      {"taken over", "S", "00", 0, true, false, "00"},
      {"declined, created", "S", "01", 0, true, true, "00"},
      {"declined, refused", "S", "01", 25, true, true, "09"},
      {"left untouched", "S", nullptr, 0, true, true, "00"},
      {"no flag", "N", "00", 0, false, true, "00"},
      {"lower-case flag", "s", "00", 0, false, true, "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.journal().clear();
    // A status left over from an earlier case would otherwise answer this one's create.
    world.record_manager().clear_scripts();
    // The common area is shared by all the cases, so the flag has to be set anew for each.
    common_area.view().creation_delegation_flag().set(c.flag);
    if (c.sconr776_answer != nullptr) world.script_sconr776(c.sconr776_answer);
    if (c.create_status != 0) world.record_manager().script(14, c.create_status);
    CreationCall call("Kovia02 ", "KOVIA02 ", "DATA\\KOVIA02.DAT");
    call.run(common_area);
    veltrano_cancel("KOVIR01");

    EXPECT_EQ(call.result(), c.result);
    auto offers = world.journal().of("Sconr776");
    ASSERT_EQ(offers.size(), c.offered ? 1u : 0u);
    if (c.offered) {
      // The seven parameters as they came, creation_result included.
      EXPECT_EQ(offers[0].common_area, common_area.data());
      // Recorded arguments are numbered from the one after the common area, so text(0) is argv[1]
      // and text(5) is argv[6].
      EXPECT_EQ(offers[0].text(0), "Kovia02 ");
      EXPECT_EQ(offers[0].text(1), "KOVIA02 ");
      // The path is compared over 42 characters here, two fewer than the field KOVIR01 receives.
      EXPECT_EQ(offers[0].text(2), text_of(call.file_path, 0, 42));
      EXPECT_EQ(offers[0].u16(3), 58);
      EXPECT_EQ(offers[0].u16(4), 1024);
      EXPECT_EQ(offers[0].text(5), "35");
    }
    EXPECT_EQ(world.journal().count("_BTRV"), c.created ? 1u : 0u);
    if (c.created) {
      expect_log_record(world.journal(), "0000000");
    } else {
      EXPECT_EQ(world.journal().count("Sconr974"), 0u);
      EXPECT_EQ(world.journal().count("Smena04"), 0u);
    }
  }
}

// Sconr776 answers "00" but clears the flag: KOVIR01 reads the flag again and
// creates the file itself.
int sconr776_clearing_the_flag(int argc, void** argv) {
  // The usual fake runs first so that the call still reaches the journal; the flag and the answer
  // are written after it, so they are what KOVIR01 finds on return.
  TestWorld::sconr776(argc, argv);
  layouts::CommonArea(argv[0]).creation_delegation_flag().set("N");
  std::memcpy(argv[6], "00", 2);
  return 0;
}

// The answer "00" alone does not hand the file over. With the flag still "S" it would end the call
// without a create, as in the "taken over" case above; with "N" in its place one create and one
// log record follow.
TEST_F(Kovir01Test, TheDelegationFlagIsReadAgainAfterSconr776) {
  // The fixture has built its world by now, so this registration comes after the world's own and
  // takes over the name.
  veltrano_register("Sconr776", sconr776_clearing_the_flag);
  common_area.view().creation_delegation_flag().set("S");
  CreationCall call("Kovia03 ", "KOVIA03 ", "DATA\\KOVIA03.DAT");
  call.run(common_area);
  EXPECT_EQ(call.result(), "00");
  EXPECT_EQ(world.journal().count("Sconr776"), 1u);
  EXPECT_EQ(world.journal().btrv_operations(), std::vector<std::uint16_t>{14});
  expect_log_record(world.journal(), "0000000");
}

// The count tells only whether the previous call left "00002" behind and does not add up: the
// third step still logs "0000001" after two refusals. The last step logs the same although its own
// create succeeds, because nothing cancelled the refused one before it.
TEST_F(Kovir01Test, TheOperationFieldCarriesOverUntilACancel) {
  struct Step {
    std::uint16_t create_status;  // 0: created
    bool cancel_before;
    const char* result;
    const char* insert_count;
  };
  // A refused creation is not cancelled by its caller, so the next call finds
  // "00002" in the operation field and counts an insert; a cancel starts
  // afresh.
  const Step steps[] = {
      {25, false, "09", "0000000"}, {25, false, "09", "0000001"}, {0, false, "00", "0000001"},
      {0, true, "00", "0000000"},   {18, true, "09", "0000000"},  {0, false, "00", "0000001"},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    world.journal().clear();
    if (step.cancel_before) veltrano_cancel("KOVIR01");
    // A scripted status answers one create and is then used up, which is why the third step, with
    // nothing scripted, succeeds after two refusals.
    if (step.create_status != 0) world.record_manager().script(14, step.create_status);
    CreationCall call("Kovia04 ", "KOVIA04 ", "DATA\\KOVIA04.DAT");
    call.run(common_area);
    EXPECT_EQ(call.result(), step.result);
    EXPECT_EQ(world.journal().count("_BTRV"), 1u);
    expect_log_record(world.journal(), step.insert_count);
  }
}

// A create that meets a file already there (59), as a run unit's does when
// another has just made the file: the file is looked at through a read-only
// open, a stat and a close of KOVIR01's own, and taken ("00", the caller
// opens it) only when it has the program's keys.
TEST_F(Kovir01Test, AFileAlreadyThereIsTakenOnlyWithTheProgramsKeys) {
  // Building the string from a range keeps the zero bytes of the specification, where a C string
  // would end at the first one.
  auto answer_of = [](const char* hex) {
    const Bytes bytes = testing::from_hex(hex);
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string own = answer_of(testing::kExpectedSpecifications[3].hex);  // KOVIA04's
  // KOVIA04's, its key allowing duplicates.
  const std::string duplicates =
      answer_of("7500 0006 0100 30303030 2000 30303030 | 0100 0e00 0300 30303030303030303030");
  // The operations are 14 create, 0 open, 15 stat and 1 close. A stat that fails is still followed
  // by the close, while a failed open leaves nothing to close, so that list ends at 0.
  struct Case {
    const char* what;
    std::uint16_t open_status;
    std::uint16_t stat_status;
    std::string answer;
    const char* result;
    std::vector<std::uint16_t> operations;
  } cases[] = {
      {"the program's keys", 0, 0, own, "00", {14, 0, 15, 1}},
      {"another program's keys",
       0,
       0,
       answer_of(testing::kExpectedSpecifications[4].hex),
       "09",
       {14, 0, 15, 1}},
      {"the program's key, with other flags", 0, 0, duplicates, "09", {14, 0, 15, 1}},
      {"keys of more segments than the answer holds", 0, 22, "", "09", {14, 0, 15, 1}},
      {"a file that cannot be opened", 85, 0, "", "09", {14, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.journal().clear();
    world.record_manager().clear_scripts();
    // The checks below index the calls from 0, so the create must be the first one kept.
    btrv.clear();
    world.record_manager().script(14, 59);
    world.record_manager().script(0, c.open_status);
    // An empty answer is passed as no answer at all, leaving the stat with a status but no data.
    world.record_manager().script(15, c.stat_status,
                                  c.answer.empty() ? std::nullopt : std::optional(c.answer));
    world.record_manager().script(1, 0);
    // This is KOVIA04's own record length and page size, so the specification KOVIR01 builds
    // agrees with the first case's answer in full.
    CreationCall call("Kovia04 ", "KOVIA04 ", "DATA\\KOVIA04.DAT", 117, 1536);
    call.run(common_area);
    // Most of these cases end in "09", after which a real caller would not cancel. The test does
    // so to have each case start afresh and log no insert.
    veltrano_cancel("KOVIR01");

    EXPECT_EQ(call.result(), c.result);
    ASSERT_EQ(world.journal().btrv_operations(), c.operations);
    // The index is in range because the list of operations was asserted just above: each case gets
    // as far as the open.
    const RecordedCall open = world.journal().of("_BTRV")[1];
    EXPECT_EQ(open.btrv_key_number(), -2) << "read-only";
    EXPECT_EQ(open.text(5).substr(0, 44), text_of(call.file_path, 0, 44));
    EXPECT_EQ(btrv.calls()[1].key_buffer, btrv.calls()[0].key_buffer) << "the path created";
    // The look has a position block of its own, and closes what it opens.
    EXPECT_NE(btrv.calls()[1].position_block, btrv.calls()[0].position_block);
    // When the open fails there are only two calls, and this loop has nothing to check.
    for (std::size_t i = 2; i < btrv.calls().size(); ++i)
      EXPECT_EQ(btrv.calls()[i].position_block, btrv.calls()[1].position_block);
    expect_log_record(world.journal(), "0000000");
  }
}

TEST_F(Kovir01Test, NothingButTheCreationResultOfTheCallersStorageChanges) {
  CreationCall call("Kovia01 ", "KOVIA01 ", "DATA\\KOVIA01.DAT", 598, 4096);
  // The buffers are copied by value, so the call cannot reach this snapshot. Together with the
  // copy of the common area it covers all the storage passed in; only the result is expected to
  // move, from "35" to "00".
  CreationCall before = call;
  Bytes common_before = common_area.bytes();
  call.run(common_area);
  EXPECT_EQ(call.caller_name, before.caller_name);
  EXPECT_EQ(call.program_id, before.program_id);
  EXPECT_EQ(call.file_path, before.file_path);
  EXPECT_EQ(call.record_length, before.record_length);
  EXPECT_EQ(call.page_size, before.page_size);
  EXPECT_EQ(common_area.bytes(), common_before);
  EXPECT_EQ(call.result(), "00");
}

// The road through a standard program: KOVIA03 finds its file missing,
// calls KOVIR01 by name, cancels it after "00" and opens the new file.
TEST_F(Kovir01Test, AStandardProgramGetsItsMissingFileCreatedThroughKovir01) {
  // The page size of 1024 comes from this entry and differs from the 512 in
  // kExpectedSpecifications, so the specification below has 0004 where the table has 0002.
  world.catalogue("KOVIA03 ", {"DATA\\KOVIA03.DAT", "", 34, 1024});
  ProgramCall get(34);
  get.with("00005", "K001");
  get.run(&KOVIA03, common_area);

  // The missing file is noticed without a record-manager call, so the create comes first, then the
  // open of the new file and the get equal (5).
  EXPECT_EQ(world.journal().btrv_operations(), (std::vector<std::uint16_t>{14, 0, 5}));
  auto create = world.journal().of("_BTRV")[0];
  EXPECT_EQ(testing::to_hex(create.args[3].data(), create.args[3].size()),
            "22000004010030303030200030303030|01000400020030303030303030303030");
  EXPECT_EQ(create.text(5), std::string("DATA\\KOVIA03.DAT") + std::string(29, ' '))
      << "the 44-character path field and the space that ends it";
  EXPECT_TRUE(world.record_manager().has_file("DATA\\KOVIA03.DAT"));
  // Status 4 means that the key was not found, as expected from a file that has just been created
  // and holds no records.
  EXPECT_EQ(get.status_text(), "0000004");
  // KOVIR01's log record first, then KOVIA03's.
  auto logs = world.journal().of("Sconr974");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(text_of(logs[0].args[0], 262, 20), "Kovir01             ");
  EXPECT_EQ(text_of(logs[1].args[0], 262, 20), "Kovia03             ");

  // Closed, and the file gone again: the next creation starts from a fresh
  // KOVIR01, cancelled after its "00".
  ProgramCall close(34);
  close.with("00001");
  close.run(&KOVIA03, common_area);
  world.record_manager().remove_file("DATA\\KOVIA03.DAT");
  // The journal is emptied after the close, so the two log records counted below belong to the
  // second get alone.
  world.journal().clear();
  get.with("00005", "K001");
  get.run(&KOVIA03, common_area);
  logs = world.journal().of("Sconr974");
  ASSERT_EQ(logs.size(), 2u);
  // Had KOVIR01 kept its state from the first creation, "00002" would still be in its operation
  // field and this would read "0000001".
  EXPECT_EQ(text_of(logs[0].args[0], 303, 7), "0000000");
}

TEST_F(Kovir01Test, AfterARefusedCreationTheCallerEndsAndKovir01KeepsItsState) {
  world.catalogue("KOVIA05 ", {"DATA\\KOVIA05.DAT", "", 124, 2048});
  // The same state lasts over all three turns, since KOVIA05 does not cancel KOVIR01 after a "09".
  // The first turn finds a blank operation field, and the later two find "00002" and count one
  // insert each, not a growing total.
  for (const char* insert_count : {"0000000", "0000001", "0000001"}) {
    SCOPED_TRACE(insert_count);
    world.journal().clear();
    // The refusal is scripted on each turn because one script serves one create.
    world.record_manager().script(14, 25);
    ProgramCall insert(124);
    insert.with("00002", "KEY");
    insert.run(&KOVIA05, common_area);
    // After the "09" the program gives up: neither an open (0) nor the insert it was asked for
    // follows the create.
    EXPECT_EQ(world.journal().btrv_operations(), std::vector<std::uint16_t>{14})
        << "no open, no operation";
    EXPECT_NE(insert.status_text(), "0000000") << "a failed creation is not a success";
    auto logs = world.journal().of("Sconr974");
    // KOVIA05 logs its own failed operation after KOVIR01's record, so there are two, and the
    // insert count checked below is KOVIR01's.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(text_of(logs[0].args[0], 262, 7), "Kovir01");
    EXPECT_EQ(text_of(logs[0].args[0], 303, 7), insert_count);
  }
}

}  // namespace
}  // namespace veltrano::creation
