// Cost of the stand-in services, in a temporary installation on the real
// record manager: what every call of the module pays at its end (Sconr974's
// journal line and Smena04's insert into the operation log), the catalogue
// lookup of SCONA02, and QUITA on a 100-character text. The operation log
// runs once with the default durability and once with a sync per write
// (an installation of its own whose settings say "sync": the log takes its
// durability from the settings).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "module/layouts/common_area.h"
#include "module/layouts/file_catalogue_record.h"
#include "module/layouts/operation_log_record.h"
#include "platform/runtime/run_unit.h"
#include "suite/catalogue.h"
#include "suite/installation.h"
#include "tests/support/temporary_folder.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace {

using namespace veltrano;
namespace fs = std::filesystem;

struct World {
  explicit World(suite::Durability durability = suite::Durability::kProcess) {
    suite::Settings settings = suite::Settings::defaults(dir);
    settings.durability = durability;
    installation =
        std::make_unique<suite::Installation>(std::move(settings), *veltrano::os::default_env());
    if (!installation->start(unit).ok()) std::abort();
    suite::Catalogue catalogue(unit, installation->settings());
    catalogue.create();
    catalogue.put({"KOVIA03", "DATA\\KOVIA03.DAT", "", 34, 1024});
    common.assign(layouts::CommonArea::kSize, ' ');
    record.fill(' ');
    layouts::OperationLogRecord log(record.data());
    log.start_date().set(20240501);
    log.end_date().set(20240501);
    log.program_name().set("Kovia03");
  }
  ~World() {
    installation.reset();
    unit.release_all_states();
  }

  testing::TemporaryFolder folder{"veltrano-suite-bench"};
  const fs::path dir = folder.path();
  runtime::RunUnit unit;
  runtime::RunUnit::Scope scope{unit};
  std::unique_ptr<suite::Installation> installation;
  std::string common;
  std::array<unsigned char, 325> record;
};

World& world() {
  static World w;
  return w;
}

World& sync_world() {
  static World w(suite::Durability::kSync);
  return w;
}

void call_sconr974(World& w) {
  void* argv[] = {w.common.data(), w.record.data()};
  veltrano_call("Sconr974", 2, argv);
}

void call_smena04(World& w) {
  char operation[5] = {'0', '0', '0', '0', '2'}, status[7] = {'0', '0', '0', '0', '0', '0', '0'};
  char key_number[4] = {'0', '0', '0', '0'}, open_mode[3] = {'0', '0', '0'}, log_key[60] = {};
  void* argv[] = {w.common.data(), operation,  w.record.data(), log_key,
                  status,          key_number, open_mode};
  veltrano_call("Smena04", 7, argv);
}

void BM_Sconr974JournalLine(benchmark::State& state) {
  World& w = world();
  runtime::RunUnit::Scope in(w.unit);
  for (auto _ : state) call_sconr974(w);
  state.SetLabel("ns per call; written in 64 KiB blocks");
}
BENCHMARK(BM_Sconr974JournalLine);

void BM_Smena04Insert(benchmark::State& state) {
  World& w = state.range(0) ? sync_world() : world();
  // Each world's run unit is the current one while its calls run.
  runtime::RunUnit::Scope in(w.unit);
  for (auto _ : state) call_smena04(w);
  veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
  state.SetLabel(state.range(0) ? "durability sync" : "durability process");
}
BENCHMARK(BM_Smena04Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EndOfCall(benchmark::State& state) {
  World& w = world();
  runtime::RunUnit::Scope in(w.unit);
  for (auto _ : state) {
    call_sconr974(w);
    call_smena04(w);
  }
  state.SetLabel("Sconr974 then Smena04, default durability");
}
BENCHMARK(BM_EndOfCall)->Unit(benchmark::kMicrosecond);

void BM_Scona02GetEqual(benchmark::State& state) {
  World& w = world();
  runtime::RunUnit::Scope in(w.unit);
  std::array<unsigned char, 174> record;
  char operation[5], status[7], key_number[4], open_mode[3];
  for (auto _ : state) {
    std::memcpy(record.data(), "KOVIA03 ", 8);
    std::memcpy(operation, "00005", 5);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "00r", 3);
    void* argv[] = {w.common.data(), operation, record.data(), status, key_number, open_mode};
    veltrano_call("SCONA02", 6, argv);
  }
  state.SetLabel("lock-probing read and unlock");
}
BENCHMARK(BM_Scona02GetEqual)->Unit(benchmark::kMicrosecond);

void BM_Quita100(benchmark::State& state) {
  World& w = world();
  runtime::RunUnit::Scope in(w.unit);
  std::array<char, 4096> text;
  text.fill('\xE9');
  int32_t length = 100;
  for (auto _ : state) {
    void* argv[] = {w.common.data(), text.data(), &length};
    veltrano_call("QUITA", 3, argv);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_Quita100);

}  // namespace

int main(int argc, char** argv) {
  setenv("VELTRANO_NO_STARTUP", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
