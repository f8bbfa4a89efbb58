// The contracts of the stand-in services that work without the record
// manager, called by name as the module calls them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/layouts/common_area.h"
#include "module/layouts/operation_log_record.h"
#include "platform/runtime/run_unit.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"
#include "tests/support/temporary_folder.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

// A run unit in a temporary folder with the stand-ins provided and bound to
// settings of that folder.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed clock makes the reported times exact. The last field counts hundredths, so the 5
    // comes out as the .05 of 09:30:00.05 in error.log.
    unit.set_clock([] { return runtime::ClockReading{2024, 5, 1, 9, 30, 0, 5}; });
    unit.paths().set_data_root(dir);
    common.assign(layouts::CommonArea::kSize, ' ');
  }
  // Unbinds before destroying: the run unit was handed a plain pointer to the context, and
  // resetting first would leave it pointing at a dead object while the unit still lives.
  void TearDown() override {
    bind_context(unit, nullptr);
    context.reset();
  }

  // Binds settings (defaults of the folder, changed by change) and provides
  // the stand-ins.
  template <typename Change>
  void start(Change change) {
    // The change has to be made here, because the settings are moved into the context two steps
    // later and this local copy is then spent.
    Settings settings = Settings::defaults(dir);
    change(settings);
    context = std::make_unique<ServiceContext>(std::move(settings), *veltrano::os::default_env());
    // The fixture keeps ownership of the context; the unit gets a raw pointer. Whoever calls
    // start() a second time must unbind first, since the assignment above destroys the previous
    // context.
    bind_context(unit, context.get());
    for (const StandIn& s : kStandIns) unit.provide(s.name, s.program);
  }
  void start() {
    start([](Settings&) {});
  }

  // Binary mode keeps line ends as written, so the expected texts compare byte for byte. A file
  // that does not exist reads as an empty string.
  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Builds a fixed-width argument: blanks to the right, longer values cut at N, no terminating
  // null. text<44>("") is thus 44 blanks, the form of an empty path. Having no terminator, the
  // results are compared through std::string(data, length).
  template <std::size_t N>
  static std::array<char, N> text(std::string_view value) {
    std::array<char, N> out;
    out.fill(' ');
    std::memcpy(out.data(), value.data(), std::min(N, value.size()));
    return out;
  }

  // The order of these members matters. dir is taken from folder, and scope refers to unit, so
  // each must follow what it uses; destruction runs backwards, so the folder outlives the unit and
  // the context.
  testing::TemporaryFolder folder{"veltrano-services"};
  const fs::path dir = folder.path();
  runtime::RunUnit unit;
  runtime::RunUnit::Scope scope{unit};
  std::unique_ptr<ServiceContext> context;
  std::string common;
};

// Three answers are told apart: "00" for an existing file, "01" for a path that leads to no data
// file, "11" for a blank path. The backslash path must lead to DATA/KOVIA03.DAT under the data
// root.
TEST_F(ServicesTest, ExistAnswersThroughTheSharedPathResolver) {
  start();
  fs::create_directories(dir / "DATA");
  std::ofstream(dir / "DATA" / "KOVIA03.DAT") << "x";
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"DATA\\KOVIA03.DAT", "00"},
      {"DATA\\KOVIA04.DAT", "01"},
      {"DATA", "01"},  // a folder is not a data file
      {"", "11"},
  };
  for (const auto& c : cases) {
    auto path = text<44>(c.path);
    // Starts from a value that is no valid answer, so a call that wrote nothing would fail the
    // comparison.
    std::array<char, 2> result = {'?', '?'};
    void* argv[] = {path.data(), result.data()};
    veltrano_call("EXIST", 2, argv);
    EXPECT_EQ(std::string(result.data(), 2), c.result) << c.path;
  }
}

// The definition is keyed by "KOVIA03" while the call passes the eight-character field with its
// blank, so the lookup has to match the name without its padding.
TEST_F(ServicesTest, Sconr01AnswersTheDefinitionOfTheSettings) {
  start([](Settings& s) { s.definitions["KOVIA03"] = {"DATA\\KOVIA03.DAT", 34, 1024}; });
  auto name = text<8>("KOVIA03 ");
  auto path = text<44>("");
  uint16_t lengths[2] = {0, 0};
  std::array<char, 2> result = {'?', '?'};
  void* argv[] = {common.data(), name.data(), path.data(), &lengths[0], &lengths[1], result.data()};
  veltrano_call("SCONR01", 6, argv);
  EXPECT_EQ(std::string(path.data(), 44), std::string(text<44>("DATA\\KOVIA03.DAT").data(), 44));
  EXPECT_EQ(lengths[0], 34);
  EXPECT_EQ(lengths[1], 1024);
  EXPECT_EQ(std::string(result.data(), 2), "00");

  auto other = text<8>("KOVIA04 ");
  // The assignment refills the same array, so the pointer already in argv stays good and only the
  // name's entry is replaced. result still holds "00" from the first call, which means the "01"
  // below must be written by the second.
  path = text<44>("");
  lengths[0] = lengths[1] = 0;
  argv[1] = other.data();
  veltrano_call("SCONR01", 6, argv);
  EXPECT_EQ(std::string(path.data(), 44), std::string(44, ' ')) << "the path stays blank";
  EXPECT_EQ(lengths[0], 0);
  EXPECT_EQ(std::string(result.data(), 2), "01");
}

// Path A wins when it holds anything, path B is copied when A is blank, and two blanks stay blank.
// Path B must come back unchanged in each case.
TEST_F(ServicesTest, Sconr995FillsABlankPathAFromPathBOnly) {
  start();
  const struct {
    const char* a;
    const char* b;
    const char* settled;
  } cases[] = {
      {"D:\\DATA\\KOVIA03.DAT", "E:\\OTHER.DAT", "D:\\DATA\\KOVIA03.DAT"},
      {"", "E:\\OTHER.DAT", "E:\\OTHER.DAT"},
      {"", "", ""},
  };
  auto name = text<8>("KOVIA03 ");
  for (const auto& c : cases) {
    auto a = text<44>(c.a);
    auto b = text<44>(c.b);
    void* argv[] = {common.data(), name.data(), a.data(), b.data()};
    veltrano_call("Sconr995", 4, argv);
    EXPECT_EQ(std::string(a.data(), 44), std::string(text<44>(c.settled).data(), 44)) << c.a;
    EXPECT_EQ(std::string(b.data(), 44), std::string(text<44>(c.b).data(), 44));
  }
}

// The cases cover the parts of the line that vary: flag 'S' appends ": fatal" while 'N' and blank
// do not, trailing blanks of the name are dropped, a control character prints as '?', and unlisted
// numbers get the "unknown" texts.
TEST_F(ServicesTest, Sconr31ReportsOneLineWithTheNamesAndMeanings) {
  start();
  const struct {
    const char* program;
    uint16_t operation;
    uint16_t status;
    char fatal_flag;
    const char* line;
  } cases[] = {
      {"Kovia03 ", 2, 18, 'N', "Kovia03: operation 2 (insert): status 18 (disk full)"},
      {"SCONA02 ", 5, 12, 'S',
       "SCONA02: operation 5 (get equal): status 12 (file not found): fatal"},
      {"Kovia01 ", 0, 3006, ' ',
       "Kovia01: operation 0 (open): status 3006 (connection no longer valid)"},
      {"K\x01ovia  ", 99, 77, 'N',
       "K?ovia: operation 99 (unknown operation): status 77 (unknown status)"},
  };
  layouts::CommonArea area(common.data());
  for (const auto& c : cases) {
    // The common area is shared by the cases, so the flag is set anew each time; otherwise the 'S'
    // of the second case would mark the third as fatal too. The view has length one because the
    // flag is a single character without terminator.
    area.fatal_error_flag().set(std::string_view(&c.fatal_flag, 1));
    auto name = text<8>(c.program);
    uint16_t operation = c.operation, status = c.status;
    void* argv[] = {common.data(), name.data(), &operation, &status};
    ::testing::internal::CaptureStderr();
    veltrano_call("SCONR31", 4, argv);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("veltrano: ") + c.line + "\n");
  }
  // The log gathers the reports of successive calls: the first and second are both found after the
  // fourth. Its lines start with the clock's time where standard error has "veltrano: ".
  std::string log = read(dir / "error.log");
  EXPECT_NE(
      log.find("2024-05-01 09:30:00.05 Kovia03: operation 2 (insert): status 18 (disk full)\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("status 12 (file not found): fatal\n"), std::string::npos) << log;
}

// The word after the program name is derived: a count of 1 gives insert, update or delete. With no
// counts the name decides: blank gives get-next and prints as "-", Kovir01 gives create, and
// Kovia06 gives read-or-other.
TEST_F(ServicesTest, Sconr974WritesOneJournalLinePerCallAtTheEndOfTheRunUnit) {
  start();
  const struct {
    const char* program;
    const char* counts;  // insert, update, delete
    const char* line;
  } cases[] = {
      {"Kovia03", "100", "2024-05-01 09:30:01.25 Kovia03 insert inserts 1 updates 0 deletes 0"},
      {"Kovia04", "010", "2024-05-01 09:30:01.25 Kovia04 update inserts 0 updates 1 deletes 0"},
      {"Kovia05", "001", "2024-05-01 09:30:01.25 Kovia05 delete inserts 0 updates 0 deletes 1"},
      {"", "000", "2024-05-01 09:30:01.25 - get-next inserts 0 updates 0 deletes 0"},
      {"Kovir01", "000", "2024-05-01 09:30:01.25 Kovir01 create inserts 0 updates 0 deletes 0"},
      {"Kovia06", "000",
       "2024-05-01 09:30:01.25 Kovia06 read-or-other inserts 0 updates 0 deletes 0"},
  };
  std::string expected;
  for (const auto& c : cases) {
    std::array<unsigned char, layouts::OperationLogRecord::kSize> bytes;
    bytes.fill(' ');
    layouts::OperationLogRecord record(bytes.data());
    record.start_date().set(20240501);
    record.start_time().set(9300100);
    record.end_date().set(20240501);
    // The journal line shows this end time, not the start time or the unit's clock: 9300125 splits
    // into 9, 30, 01 and 25 and prints as 09:30:01.25, where the start would give 09:30:01.00.
    record.end_time().set(9300125);
    record.program_name().set(c.program);
    record.insert_count().set(static_cast<uint64_t>(c.counts[0] - '0'));
    record.update_count().set(static_cast<uint64_t>(c.counts[1] - '0'));
    record.delete_count().set(static_cast<uint64_t>(c.counts[2] - '0'));
    void* argv[] = {common.data(), bytes.data()};
    veltrano_call("Sconr974", 2, argv);
    expected += std::string(c.line) + "\n";
  }
  EXPECT_FALSE(fs::exists(dir / "journal.log")) << "the lines wait in the buffer";
  EXPECT_EQ(context->journal().writes(), 0u);
  // Must come before the file is read, and while the context is still alive: the release writes
  // the six waiting lines in a single write, taking the counter from 0 to 1.
  unit.release_all_states();  // what the end of the run unit does
  EXPECT_EQ(read(dir / "journal.log"), expected);
  EXPECT_EQ(context->journal().writes(), 1u);
}

// Accented Latin-1 letters become their base letters, and control characters, 0x7F and the 0x80 to
// 0x9F range become blanks. Other signs and ligatures stay. A zero or negative length leaves the
// text as it was.
TEST_F(ServicesTest, QuitaCleansTheFirstTextLengthCharactersOnly) {
  start();
  const struct {
    std::string in;
    int32_t length;
    std::string out;
  } cases[] = {
      {"Jos\xE9 Mu\xF1oz\tS.A.\x01", 17, "Jose Munoz S.A.  "},  // and one filler byte
      {"\xC0\xC1\xC2\xC3\xC4\xC5\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1", 16, "AAAAAACEEEEIIIIN"},
      {"\xD2\xD3\xD4\xD5\xD6\xD8\xD9\xDA\xDB\xDC\xDD", 11, "OOOOOOUUUUY"},
      {"\xE0\xE7\xE8\xEC\xF1\xF2\xF8\xF9\xFD\xFF", 10, "aceinoouyy"},
      {"\xC6\xE6\xDF\xD7\xF7\xD0\xDE\xA9", 8, "\xC6\xE6\xDF\xD7\xF7\xD0\xDE\xA9"},  // not accented
      {"\x7F\x80\x9F\x0A\x0D", 5, "     "},
      {"\xE9\xE9\xE9", 2, "ee\xE9"},  // the third is past the length
      {"\xE9\x01", 0, "\xE9\x01"},
      {"\xE9\x01", -5, "\xE9\x01"},
  };
  for (const auto& c : cases) {
    // The filler 0x01 is itself a character that would be blanked, so comparing all 4096 bytes
    // shows any cleaning past the length. In the first case the text has 16 bytes and the length
    // is 17, hence two blanks at the end.
    std::vector<char> area(4096, '\x01');
    std::memcpy(area.data(), c.in.data(), c.in.size());
    std::vector<char> expected = area;
    std::memcpy(expected.data(), c.out.data(), c.out.size());
    int32_t length = c.length;
    void* argv[] = {common.data(), area.data(), &length};
    veltrano_call("QUITA", 3, argv);
    EXPECT_EQ(area, expected) << c.in;
    EXPECT_EQ(length, c.length);
  }
}

TEST_F(ServicesTest, QuitaNeverGoesPastTheTextArea) {
  start();
  // A text area of exactly 4096 bytes at the end of an allocation: the
  // sanitizer catches a byte past it.
  std::unique_ptr<char[]> area(new char[4096]);
  std::memset(area.get(), '\t', 4096);
  // Far beyond the area, so the length has to be cut to 4096. Since the area is all tabs, the
  // comparison also proves that cleaning reaches its last byte.
  int32_t length = 100000;
  void* argv[] = {common.data(), area.get(), &length};
  veltrano_call("QUITA", 3, argv);
  EXPECT_EQ(std::string(area.get(), 4096), std::string(4096, ' '));
}

// Kept outside the test because the delegate is registered as a plain function and cannot capture
// a local counter.
int delegate_calls = 0;
// Stands in for a creation program: it expects the seven arguments of Sconr776 and answers "00" in
// the last, which Sconr776's caller must then see.
int delegate(int argc, void** argv) {
  ++delegate_calls;
  EXPECT_EQ(argc, 7);
  std::memcpy(argv[6], "00", 2);
  return 0;
}

TEST_F(ServicesTest, Sconr776DeclinesUnlessADelegateIsNamed) {
  start();
  auto caller = text<8>("Kovia03 ");
  auto program = text<8>("KOVIA03 ");
  auto path = text<44>("DATA\\KOVIA03.DAT");
  uint16_t record_length = 34, page_size = 1024;
  std::array<char, 2> result = {'0', '1'};
  void* argv[] = {common.data(),  caller.data(), program.data(), path.data(),
                  &record_length, &page_size,    result.data()};
  result = {'0', '0'};
  veltrano_call("Sconr776", 7, argv);
  EXPECT_EQ(std::string(result.data(), 2), "01");

  // start() is about to replace the context, so the unit must let go of the old one first.
  bind_context(unit, nullptr);
  start([](Settings& s) { s.sconr776_delegate = "CREATOR"; });
  unit.register_program("CREATOR", delegate);
  result = {'0', '1'};
  veltrano_call("Sconr776", 7, argv);
  EXPECT_EQ(delegate_calls, 1);
  EXPECT_EQ(std::string(result.data(), 2), "00");
}

// The guard stands where the first argument goes and must keep its characters. EXIST and Sconr974
// take two arguments, so for them the second call is complete in number but has a null second
// pointer, which they must get past as well.
TEST_F(ServicesTest, AStandInCalledWithTooFewArgumentsTouchesNothing) {
  start();
  std::array<char, 8> guard;
  guard.fill('#');
  for (const StandIn& s : kStandIns) {
    void* argv[] = {guard.data(), nullptr};
    EXPECT_EQ(veltrano_call(std::string(s.name).c_str(), 1, argv), 0) << s.name;
    EXPECT_EQ(veltrano_call(std::string(s.name).c_str(), 2, argv), 0) << s.name;
    EXPECT_EQ(std::string(guard.data(), 8), "########") << s.name;
  }
}

TEST_F(ServicesTest, AFailureInsideAStandInNeverReachesItsCaller) {
  start();
  // A record manager that fails in a way no status can tell: SCONA02's
  // get equal on the catalogue meets it.
  unit.register_program("_BTRV",
                        [](int, void**) -> int { throw std::runtime_error("no memory left"); });
  auto operation = text<5>("00005");
  auto record = text<174>("KOVIA03 ");
  auto status = text<7>("0000004");
  auto key_number = text<4>("0000");
  auto open_mode = text<3>("00r");
  void* argv[] = {common.data(), operation.data(),  record.data(),
                  status.data(), key_number.data(), open_mode.data()};
  ::testing::internal::CaptureStderr();
  // Starts at -1 so that the 0 checked below must come from the call, even if an exception had
  // skipped the assignment.
  int result = -1;
  EXPECT_NO_THROW(result = veltrano_call("SCONA02", 6, argv));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_NE(err.find("no memory left"), std::string::npos) << err;
}

}  // namespace
}  // namespace veltrano::suite
