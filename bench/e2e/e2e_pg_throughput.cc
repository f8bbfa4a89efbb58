// Throughput of several processes at once on the server store: 1, 4 and 16
// processes, each a run unit of its own on one installation whose data files
// are on a PostgreSQL server, calling KOVIA03 by name as fast as they can
// for a fixed time: inserts of keys of their own, get equals of records
// loaded before, or both in turn. It prints, per mix and number of
// processes, the calls per second of all of them together (median, lowest
// and highest of the rounds) and the median's ratio to one process.
//
//   e2e_pg_throughput [--seconds S] [--rounds R] [--processes 1,4,16] [--store server|lmdb]
//                     [--mix insert|read|both]
//
// --store lmdb measures the same on the default store instead, the data
// files LMDB files of this machine that the processes share (no server is
// started), for the scaling of the local road.
//
// Every process is this program again (--worker), started at once and
// released together at a start time, so each round measures the same span
// for all. The server is started by the program itself (scripts/pg-server)
// and inherits its CPU mask: under taskset -c LIST clients and server share
// those cores. Each process's every call is one server transaction (the
// module's one record-manager operation) and every insert waits for the
// server's WAL flush (synchronous_commit on, its default); the operation
// log is a file of this machine shared by the processes.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/e2e/e2e_platform.h"
#include "tests/support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using veltrano::bench::key_of;
using veltrano::bench::ServerStore;

constexpr uint32_t kLoaded = 1000;  // records loaded before the rounds: keys 0..999

enum class Mix { kInsert, kRead, kBoth };

const char* mix_name(Mix mix) {
  switch (mix) {
    case Mix::kInsert:
      return "insert";
    case Mix::kRead:
      return "get equal";
    case Mix::kBoth:
      return "insert + get equal";
  }
  return "";
}

int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void sleep_until(int64_t ns) {
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// One process: opens its run unit, waits for the start, calls until the end,
// prints "calls failures" (a failure: a status other than 0, or a call whose
// operation log record was lost). Keys of its inserts: the round and its number in
// the high bytes, so that no two processes or rounds meet.
int worker(const fs::path& home, Mix mix, uint32_t id, uint32_t round, int64_t start, int64_t end) {
  veltrano::bench::Platform platform(home, false);
  unsigned char record[34];
  std::mt19937 random(id * 7919 + round);
  // The file is open before the start: the first call opens it.
  key_of(0, record);
  if (platform.call("00005", record) != 0) return 3;
  uint64_t calls = 0, failures = 0;
  uint32_t next = (round << 24) | (id << 16) | 0x8000;
  sleep_until(start);
  while (now_ns() < end) {
    int status;
    const bool insert = mix == Mix::kInsert || (mix == Mix::kBoth && calls % 2 == 0);
    if (insert) {
      key_of(next++, record);
      status = platform.call("00002", record);
    } else {
      key_of(random() % kLoaded, record);
      status = platform.call("00005", record);
    }
    ++calls;
    if (status != 0) ++failures;
  }
  failures += platform.lost_log_records();
  std::printf("%llu %llu\n", static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(failures));
  return 0;
}

struct Round {
  double calls_per_second = 0;
  uint64_t failures = 0;
};

// Starts processes workers of mix and sums what they did in seconds.
Round run_round(const std::string& self, const fs::path& home, Mix mix, int processes,
                uint32_t round, double seconds) {
  // Time for every process to start and open its file before the start.
  const int64_t start = now_ns() + 1500000000 + int64_t{processes} * 50000000;
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  std::vector<std::pair<pid_t, FILE*>> children;
  for (int p = 0; p < processes; ++p) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      const std::string args[] = {self,
                                  "--worker",
                                  home.string(),
                                  std::to_string(static_cast<int>(mix)),
                                  std::to_string(p),
                                  std::to_string(round),
                                  std::to_string(start),
                                  std::to_string(end)};
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(self.c_str(), argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    children.emplace_back(pid, fdopen(pipe_fds[0], "r"));
  }
  uint64_t calls = 0;
  Round result;
  for (auto& [pid, out] : children) {
    unsigned long long c = 0, f = 0;
    if (std::fscanf(out, "%llu %llu", &c, &f) != 2) {
      std::fprintf(stderr, "e2e_pg_throughput: a worker printed nothing\n");
      std::exit(1);
    }
    fclose(out);
    int status = 0;
    waitpid(pid, &status, 0);
    calls += c;
    result.failures += f;
  }
  result.calls_per_second = static_cast<double>(calls) / seconds;
  return result;
}

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--worker")
    return worker(
        argv[2], static_cast<Mix>(std::stoi(argv[3])), static_cast<uint32_t>(std::stoul(argv[4])),
        static_cast<uint32_t>(std::stoul(argv[5])), std::stoll(argv[6]), std::stoll(argv[7]));
  double seconds = 3;
  int rounds = 5;
  std::vector<int> counts = {1, 4, 16};
  bool on_server = true;
  std::vector<Mix> mixes = {Mix::kInsert, Mix::kRead, Mix::kBoth};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") {
      seconds = std::stod(argv[i + 1]);
    } else if (option == "--rounds") {
      rounds = std::stoi(argv[i + 1]);
    } else if (option == "--processes") {
      counts = parse_list(argv[i + 1]);
    } else if (option == "--mix" &&
               (std::string(argv[i + 1]) == "insert" || std::string(argv[i + 1]) == "read" ||
                std::string(argv[i + 1]) == "both")) {
      const std::string mix = argv[i + 1];
      mixes = {mix == "insert" ? Mix::kInsert : mix == "read" ? Mix::kRead : Mix::kBoth};
    } else if (option == "--store" &&
               (std::string(argv[i + 1]) == "server" || std::string(argv[i + 1]) == "lmdb")) {
      on_server = std::string(argv[i + 1]) == "server";
    } else {
      std::fprintf(stderr,
                   "usage: e2e_pg_throughput [--seconds S] [--rounds R] [--processes L] "
                   "[--store server|lmdb] [--mix insert|read|both]\n");
      return 2;
    }
  }
  std::unique_ptr<veltrano::testing::PgServer> server;
  std::optional<ServerStore> store;
  if (on_server) {
    server = std::make_unique<veltrano::testing::PgServer>();
    if (server->state() != veltrano::testing::PgServer::State::kRunning) {
      std::fprintf(stderr, "e2e_pg_throughput: no server: %s\n", server->reason().c_str());
      return server->state() == veltrano::testing::PgServer::State::kMissing ? 77 : 1;
    }
    store = ServerStore{server->socket_connection(), "throughput"};
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  veltrano::bench::TemporaryFolder home;
  {
    // The installation, its catalogue and the loaded records, made once.
    veltrano::bench::Platform platform(home.path(), false, store);
    unsigned char record[34];
    for (uint32_t n = 0; n < kLoaded; ++n) {
      key_of(n, record);
      if (platform.call("00002", record) != 0) {
        std::fprintf(stderr, "e2e_pg_throughput: the set-up insert failed\n");
        return 1;
      }
    }
  }
  std::printf("KOVIA03 calls per second of all processes together, %d rounds of %.1f s, on %s\n",
              rounds, seconds, on_server ? "the server" : "LMDB files");
  std::printf("%-20s %9s %10s %10s %10s %7s %8s\n", "mix", "processes", "median", "lowest",
              "highest", "x one", "failed");
  uint32_t round = 1;
  for (Mix mix : mixes) {
    double one = 0;
    for (int processes : counts) {
      std::vector<double> figures;
      uint64_t failures = 0;
      for (int r = 0; r < rounds; ++r) {
        Round result = run_round(self, home.path(), mix, processes, round++, seconds);
        figures.push_back(result.calls_per_second);
        failures += result.failures;
      }
      std::sort(figures.begin(), figures.end());
      const double median = figures[figures.size() / 2];
      if (processes == counts.front()) one = median;
      std::printf("%-20s %9d %10.0f %10.0f %10.0f %7.2f %8llu\n", mix_name(mix), processes, median,
                  figures.front(), figures.back(), one > 0 ? median / one : 0.0,
                  static_cast<unsigned long long>(failures));
      std::fflush(stdout);
    }
  }
  return 0;
}
