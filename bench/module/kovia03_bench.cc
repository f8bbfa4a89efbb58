// The cost of one KOVIA03 get equal on the in-memory test world, beside a
// bare indirect call and beside the test world's share of the same call (the
// outward calls and clock readings that one get equal makes, without the
// module), so that the module's own cost is the difference.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "module/kovia03_06/standard_programs.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace {

using veltrano::testing::CommonAreaBuffer;
using veltrano::testing::ProgramCall;
using veltrano::testing::TestWorld;

struct World {
  World() {
    world.install_standard_files();
    world.journal().set_recording(false);
    world.record_manager().put("DATA\\KOVIA03.DAT", "K001 a record of thirty-four bytes");
    call.with("00005", "K001");
    call.run(&KOVIA03, common_area);  // the first call opens the file
  }
  void reset() {
    std::memcpy(call.operation.data(), "00005", 5);
    std::memcpy(call.key_number.data(), "0000", 4);
    std::memcpy(call.open_mode.data(), "000", 3);
  }
  TestWorld world;
  CommonAreaBuffer common_area;
  ProgramCall call{34};
};

void BM_Kovia03GetEqual(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    w.reset();
    w.call.run(&KOVIA03, w.common_area);
    benchmark::DoNotOptimize(w.call.status.data());
  }
  if (w.call.status_text() != "0000000") state.SkipWithError("the get equal failed");
}
BENCHMARK(BM_Kovia03GetEqual);

// What the same call costs outside the module: the program's working state
// found through its memo, four clock readings, and _BTRV, Sconr974 and
// Smena04 called through their handles with the same arguments.
void BM_TestWorldShareOfAGetEqual(benchmark::State& state) {
  World w;
  std::array<unsigned char, 4906> file{};
  std::array<unsigned char, 2> op{5, 0}, status{}, length{34, 0}, key_number{}, context{};
  std::array<unsigned char, 128> block{};
  std::array<unsigned char, 325> log{};
  std::array<unsigned char, 60> log_key{};
  std::array<unsigned char, 15> context_text{};
  // The position block of the world's open file, as KOVIA03 left it.
  {
    unsigned char path[44];
    std::memset(path, ' ', sizeof path);
    std::memcpy(path, "DATA\\KOVIA03.DAT", 16);
    unsigned char open[2] = {0, 0};
    void* argv[] = {open, status.data(),     block.data(),        file.data(),   length.data(),
                    path, key_number.data(), context_text.data(), context.data()};
    veltrano_call("_BTRV", 9, argv);
  }
  veltrano_entry* btrv = veltrano_lookup("_BTRV");
  veltrano_entry* sconr974 = veltrano_lookup("Sconr974");
  veltrano_entry* smena04 = veltrano_lookup("Smena04");
  auto create = []() -> void* { return new int(0); };
  auto destroy = [](void* p) { delete static_cast<int*>(p); };
  char stamp[8];
  veltrano_state_memo memo{};
  for (auto _ : state) {
    w.reset();
    benchmark::DoNotOptimize(veltrano_program_state_memo(&memo, "KOVIA03-SHARE", create, destroy));
    veltrano_current_date(stamp);
    veltrano_current_time(stamp);
    void* get[] = {op.data(),     status.data(),        block.data(),      w.call.record.data(),
                   length.data(), w.call.record.data(), key_number.data(), context_text.data(),
                   context.data()};
    veltrano_call_entry(btrv, 9, get);
    veltrano_current_date(stamp);
    veltrano_current_time(stamp);
    void* log_args[] = {w.common_area.data(), log.data()};
    veltrano_call_entry(sconr974, 2, log_args);
    void* insert[] = {w.common_area.data(),   w.call.operation.data(), log.data(),
                      log_key.data(),         w.call.status.data(),    w.call.key_number.data(),
                      w.call.open_mode.data()};
    veltrano_call_entry(smena04, 7, insert);
    benchmark::DoNotOptimize(status.data());
  }
}
BENCHMARK(BM_TestWorldShareOfAGetEqual);

int empty_program(void*, void*, void*, void*, void*, void*) {
  return 0;
}

void BM_BareIndirectCall(benchmark::State& state) {
  using Program = int (*)(void*, void*, void*, void*, void*, void*);
  Program volatile program = &empty_program;
  int argument = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        program(&argument, &argument, &argument, &argument, &argument, &argument));
  }
}
BENCHMARK(BM_BareIndirectCall);

}  // namespace
