// TestWorld: a whole run unit for one test, with everything the module calls
// answered by fakes registered by name.
//
//   _BTRV         RecordManagerFake (in-memory store, scriptable)
//   EXIST         "00" when the record manager has the file, else "35";
//                 script_exist() queues other answers
//   SCONA02       the catalogue of catalogue(): status 0 with the record, 4
//                 when the program is not catalogued; script_catalogue_status()
//                 queues statuses answered before that (84, a failure, ...)
//   SCONR01       the definitions of define_fallback(); nothing for others
//   Sconr995      leaves path A as it is, or writes set_sconr995_path()'s
//   SCONR31, Sconr974     record only
//   Smena04       records; writes set_smena04_status() into status when set;
//                 returns set_smena04_return_code()'s value (0 unless set)
//   QUITA         records; applies set_quita()'s cleaning when set
//   Sconr776      records; answers script_sconr776()'s results when queued
//   KOVIR01       (unless Options::fake_kovir01 is off) records, creates the
//                 file in the record manager with the key of the program id
//                 and answers "00"; script_kovir01() queues other answers,
//                 which create nothing
//   CBL_TOUPPER, CBL_TOLOWER (unless Options::record_case_conversion is off)
//                 record, then convert as the run-time does
//
// Every call is kept in journal(), in order, with its arguments' bytes. The
// clock is fixed (2024-03-15 10:20:30.45 unless set_clock()).
//
// The world builds its own run unit and makes it current for its lifetime;
// on destruction it first releases every program's working state (so the
// programs' discard hooks still reach the fakes), then the run unit. One
// world at a time per process.
#ifndef VELTRANO_TESTS_SUPPORT_TEST_WORLD_H_
#define VELTRANO_TESTS_SUPPORT_TEST_WORLD_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/run_unit.h"
#include "tests/support/call_journal.h"
#include "tests/support/record_manager_fake.h"

namespace veltrano::testing {

struct CatalogueEntry {
  std::string path_a;
  std::string path_b;
  unsigned record_length = 0;
  unsigned page_size = 0;
};

struct FallbackDefinition {
  std::string path;
  std::uint16_t record_length = 0;
  std::uint16_t page_size = 0;
};

// Thrown by the stop handler of observe_stop(): the run unit ended.
struct RunUnitStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TestWorld {
 public:
  struct Options {
    bool fake_kovir01 = true;
    bool record_case_conversion = true;
  };

  TestWorld();
  explicit TestWorld(Options options);
  ~TestWorld();
  TestWorld(const TestWorld&) = delete;
  TestWorld& operator=(const TestWorld&) = delete;

  static TestWorld& current();

  CallJournal& journal() { return journal_; }
  RecordManagerFake& record_manager() { return record_manager_; }
  runtime::RunUnit& run_unit() { return unit_; }

  // The catalogue answered by SCONA02, keyed by the 8-character program id
  // ("KOVIA03 ").
  void catalogue(std::string_view program_id, CatalogueEntry entry);
  void uncatalogue(std::string_view program_id);
  void script_catalogue_status(std::uint64_t status);
  void define_fallback(std::string_view program_id, FallbackDefinition definition);
  void script_exist(std::string result);
  void script_kovir01(std::string result);
  void script_sconr776(std::string result);
  void set_sconr995_path(std::optional<std::string> path) { sconr995_path_ = std::move(path); }
  void set_smena04_status(std::optional<std::string> status) {
    smena04_status_ = std::move(status);
  }
  void set_smena04_return_code(int code) { smena04_return_code_ = code; }
  void set_quita(std::function<void(unsigned char* text, std::uint32_t length)> clean) {
    quita_ = std::move(clean);
  }
  void set_clock(runtime::ClockReading reading);

  // Catalogues the standard programs, KOVIA03..KOVIA06, with the paths and
  // record widths of the module's program table and a page size of 1024,
  // and gives the record manager their (empty) files.
  void install_standard_files();

  // Makes the end of the run unit observable: veltrano_stop_run records the
  // reason and throws RunUnitStopped instead of ending the process.
  void observe_stop();
  const std::vector<std::string>& stops() const { return stops_; }

  // The fakes' programs, (argc, argv) form.
  static int btrv(int argc, void** argv);
  static int exist(int argc, void** argv);
  static int scona02(int argc, void** argv);
  static int sconr01(int argc, void** argv);
  static int sconr995(int argc, void** argv);
  static int sconr31(int argc, void** argv);
  static int sconr974(int argc, void** argv);
  static int smena04(int argc, void** argv);
  static int quita(int argc, void** argv);
  static int sconr776(int argc, void** argv);
  static int kovir01(int argc, void** argv);
  static int to_upper(int argc, void** argv);
  static int to_lower(int argc, void** argv);

 private:
  void record(std::string name, void* common_area, std::vector<Bytes> args,
              std::int64_t by_value = 0);

  CallJournal journal_;
  RecordManagerFake record_manager_{journal_};
  std::map<std::string, CatalogueEntry> catalogue_;
  std::deque<std::uint64_t> catalogue_statuses_;
  std::map<std::string, FallbackDefinition> fallbacks_;
  std::deque<std::string> exist_results_;
  std::deque<std::string> kovir01_results_;
  std::deque<std::string> sconr776_results_;
  std::optional<std::string> sconr995_path_;
  std::optional<std::string> smena04_status_;
  int smena04_return_code_ = 0;
  std::function<void(unsigned char*, std::uint32_t)> quita_;
  std::vector<std::string> stops_;
  TestWorld* previous_ = nullptr;
  // Declared last: destroyed first, while the fakes above still answer.
  runtime::RunUnit unit_;
  runtime::RunUnit::Scope scope_{unit_};
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_TEST_WORLD_H_
