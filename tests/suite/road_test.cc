// The road of one request on the real platform: the module's KOVIA03 from
// libveltrano.so, the record manager, the stand-in services and the
// installation's settings, in a temporary folder. A recording wrapper,
// registered around every outward name, notes each call and hands it on to
// the stand-in, so the order of the outward calls is checked as it happens.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "module/layouts/common_area.h"
#include "module/layouts/file_spec.h"
#include "module/layouts/operation_log_record.h"
#include "platform/os/env.h"
#include "suite/btrv_handle.h"
#include "suite/catalogue.h"
#include "suite/operation_log.h"
#include "suite/services/stand_ins.h"
#include "tests/suite/suite_world.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

// The names that the module calls on its way, and what answers them.
struct Outward {
  const char* name;
  veltrano_program target;
};

// _BTRV itself. The module's integer arguments lie wherever its working
// state puts them, often at odd addresses; they travel to the record manager
// through aligned copies, as a caller that keeps its integers aligned hands
// them.
int btrv(int argc, void** argv) {
  if (argc < 9) return 1;
  int16_t operation, status, key_number, context_number;
  uint16_t data_length;
  std::memcpy(&operation, argv[0], 2);
  std::memcpy(&status, argv[1], 2);
  std::memcpy(&data_length, argv[4], 2);
  std::memcpy(&key_number, argv[6], 2);
  std::memcpy(&context_number, argv[8], 2);
  int result = _BTRV(&operation, &status, argv[2], argv[3], &data_length, argv[5], &key_number,
                     argv[7], &context_number);
  std::memcpy(argv[1], &status, 2);
  std::memcpy(argv[4], &data_length, 2);
  std::memcpy(argv[6], &key_number, 2);
  return result;
}

// KOVIR01, the module's own creation routine, as the library exports it.
int kovir01(int argc, void** argv) {
  using Entry = int (*)(void*, void*, void*, void*, void*, void*, void*);
  static auto entry = reinterpret_cast<Entry>(os::default_env()->process_symbol("KOVIR01"));
  if (entry == nullptr || argc < 7) return 1;
  return entry(argv[0], argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]);
}

veltrano_program stand_in(std::string_view name) {
  for (const StandIn& s : kStandIns) {
    if (s.name == name) return s.program;
  }
  return nullptr;
}

const Outward kOutward[] = {
    {"_BTRV", btrv},
    {"SCONA02", stand_in("SCONA02")},
    {"SCONR01", stand_in("SCONR01")},
    {"Sconr995", stand_in("Sconr995")},
    {"EXIST", stand_in("EXIST")},
    {"KOVIR01", kovir01},
    {"SCONR31", stand_in("SCONR31")},
    {"Sconr974", stand_in("Sconr974")},
    {"Smena04", stand_in("Smena04")},
};

std::vector<std::string> calls;
int depth = 0;

// One wrapper per name: note the call (with the operation of _BTRV), then
// hand it on. Calls that the services make on their own way (the
// catalogue's and the operation log's record-manager calls) are inside
// another noted call and are not the module's: they are not noted.
template <std::size_t I>
int recording(int argc, void** argv) {
  if (depth == 0) {
    std::string note = kOutward[I].name;
    if (I == 0) {
      int16_t operation;
      std::memcpy(&operation, argv[0], 2);
      note += " " + std::to_string(operation);
    }
    calls.push_back(note);
  }
  ++depth;
  int result = kOutward[I].target(argc, argv);
  --depth;
  return result;
}

template <std::size_t... I>
void register_recorders(std::index_sequence<I...>) {
  (veltrano_register(kOutward[I].name, recording<I>), ...);
}

class RoadTest : public SuiteWorld {
 protected:
  void SetUp() override {
    SuiteWorld::SetUp();
    start();
    fs::create_directories(dir / "DATA");
    {
      Catalogue catalogue(unit, settings());
      ASSERT_EQ(catalogue.create(), 0);
      ASSERT_EQ(catalogue.put({"KOVIA03", "data\\kovia03.dat", "", 34, 1024}), 0);
    }
    ASSERT_EQ(unit.locate_library("Veltrano.dll"), 0) << "libveltrano.so beside the run-time";
    common.assign(layouts::CommonArea::kSize, ' ');
    installation->apply_call_settings(common.data());
    calls.clear();
    depth = 0;
    register_recorders(std::make_index_sequence<std::size(kOutward)>());
  }

  // The data file as KOVIR01 makes it for KOVIA03: one key on the first 4
  // bytes, modifiable, no duplicates.
  void create_data_file() {
    unsigned char bytes[layouts::FileSpecification::size_for(1)];
    layouts::FileSpecification spec(bytes, sizeof bytes);
    spec.reset();
    spec.set_record_length(34);
    spec.set_page_size(1024);
    spec.set_number_of_keys(1);
    spec.set_segment(0, {1, 4, layouts::kKeyModifiable});
    BtrvHandle file(unit);
    ASSERT_EQ(file.create("DATA\\KOVIA03.DAT", bytes, sizeof bytes), 0);
    calls.clear();  // the test's own calls
  }

  struct Result {
    std::string status, record, operation, key_number, open_mode;
  };

  Result kovia03(const char* operation, std::string record) {
    record.resize(34, ' ');
    char op[5], status[7], key_number[4], open_mode[3];
    std::memcpy(op, operation, 5);
    std::memcpy(status, "       ", 7);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "000", 3);
    void* argv[] = {common.data(), op, record.data(), status, key_number, open_mode};
    veltrano_call("KOVIA03", 6, argv);
    return {std::string(status, 7), record, std::string(op, 5), std::string(key_number, 4),
            std::string(open_mode, 3)};
  }

  std::string common;
};

TEST_F(RoadTest, Kovia03GetEqualAndInsertGoTheirWayInOrder) {
  create_data_file();
  // First call: the file is not open yet, so it is looked up, checked and
  // opened before the get equal; the key is not there.
  Result first = kovia03("00005", "0001");
  EXPECT_EQ(first.status, "0000004");
  EXPECT_EQ(first.operation, "00002");
  EXPECT_EQ(first.key_number, "0000");
  EXPECT_EQ(first.open_mode, "000");
  EXPECT_EQ(calls, (std::vector<std::string>{"SCONA02", "Sconr995", "EXIST", "_BTRV 0", "_BTRV 5",
                                             "Sconr974", "Smena04"}));

  // The file stays open: an insert goes straight to the record manager.
  calls.clear();
  Result insert = kovia03("00002", "0001Banco de Prueba, S.A.");
  EXPECT_EQ(insert.status, "0000000");
  EXPECT_EQ(calls, (std::vector<std::string>{"_BTRV 2", "Sconr974", "Smena04"}));

  calls.clear();
  Result found = kovia03("00005", "0001");
  EXPECT_EQ(found.status, "0000000");
  std::string expected = "0001Banco de Prueba, S.A.";
  expected.resize(34, ' ');
  EXPECT_EQ(found.record, expected);
  EXPECT_EQ(calls, (std::vector<std::string>{"_BTRV 5", "Sconr974", "Smena04"}));

  calls.clear();
  Result duplicate = kovia03("00002", "0001Otro");
  EXPECT_EQ(duplicate.status, "0000005") << "handed back without a report";
  EXPECT_EQ(calls, (std::vector<std::string>{"_BTRV 2", "Sconr974", "Smena04"}));

  // Every call left its log record, in order, with its counts.
  std::vector<std::pair<std::string, uint64_t>> logged;
  auto log = open_operation_log(unit, settings(), *os::default_env());
  ASSERT_EQ(log->for_each(false,
                          [&](const OperationLog::Entry& e) {
                            layouts::OperationLogRecordReader r(e.record.data());
                            logged.emplace_back(std::string(r.program_name().trimmed()),
                                                r.insert_count().get());
                            EXPECT_EQ(r.start_date().get(), 20240501u);
                            EXPECT_EQ(r.end_date().get(), 20240501u);
                            return true;
                          }),
            0);
  EXPECT_EQ(logged, (std::vector<std::pair<std::string, uint64_t>>{
                        {"Kovia03", 0}, {"Kovia03", 1}, {"Kovia03", 0}, {"Kovia03", 1}}));

  // The journal has a line per call once the run unit lets go of it; no
  // error was reported.
  installation->stop();
  EXPECT_EQ(read(dir / "journal.log"),
            "2024-05-01 09:30:00.05 Kovia03 read-or-other inserts 0 updates 0 deletes 0\n"
            "2024-05-01 09:30:00.05 Kovia03 insert inserts 1 updates 0 deletes 0\n"
            "2024-05-01 09:30:00.05 Kovia03 read-or-other inserts 0 updates 0 deletes 0\n"
            "2024-05-01 09:30:00.05 Kovia03 insert inserts 1 updates 0 deletes 0\n");
  EXPECT_FALSE(fs::exists(dir / "error.log"));
}

TEST_F(RoadTest, AMissingFileIsCreatedOnFirstUse) {
  // The road of one request as it starts in a new installation: the get
  // equal finds no file, so KOVIR01 makes it before the open.
  Result first = kovia03("00005", "0001");
  EXPECT_EQ(first.status, "0000004");
  EXPECT_EQ(calls, (std::vector<std::string>{"SCONA02", "Sconr995", "EXIST", "KOVIR01", "_BTRV 0",
                                             "_BTRV 5", "Sconr974", "Smena04"}));
  // The lookup brings path A to upper case; the folder matches as it exists
  // and the new file takes the name as given.
  EXPECT_TRUE(fs::exists(dir / "DATA" / "KOVIA03.DAT"));
  // KOVIR01 left its own log record first.
  std::vector<std::string> programs;
  auto log = open_operation_log(unit, settings(), *os::default_env());
  log->for_each(false, [&](const OperationLog::Entry& e) {
    programs.emplace_back(
        layouts::OperationLogRecordReader(e.record.data()).program_name().trimmed());
    return true;
  });
  EXPECT_EQ(programs, (std::vector<std::string>{"Kovir01", "Kovia03"}));

  calls.clear();
  EXPECT_EQ(kovia03("00002", "0001Alta").status, "0000000");
  EXPECT_EQ(kovia03("00005", "0001").record.substr(0, 8), "0001Alta");
}

TEST_F(RoadTest, AnUnexpectedStatusIsReportedThroughSconr31) {
  create_data_file();
  // A read-only open answers 46 to the insert: reported, and handed back.
  std::string record = "0009";
  record.resize(34, ' ');
  char op[5] = {'0', '0', '0', '0', '2'}, status[7], key_number[4] = {'0', '0', '0', '0'};
  char open_mode[3] = {'0', '0', 'r'};
  void* argv[] = {common.data(), op, record.data(), status, key_number, open_mode};
  ::testing::internal::CaptureStderr();
  veltrano_call("KOVIA03", 6, argv);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(status, 7), "0000046");
  EXPECT_EQ(err, "veltrano: Kovia03: operation 2 (insert): status 46 (access denied)\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"SCONA02", "Sconr995", "_BTRV 0", "_BTRV 2", "SCONR31",
                                             "_BTRV 27", "Sconr974", "Smena04"}));
  EXPECT_NE(read(dir / "error.log").find("Kovia03: operation 2 (insert): status 46"),
            std::string::npos);
}

}  // namespace
}  // namespace veltrano::suite
