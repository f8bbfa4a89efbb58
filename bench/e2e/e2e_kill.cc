// The kill test of the end-to-end benchmark: nothing acknowledged may be
// lost when a process dies with SIGKILL at any moment.
//
//   e2e_kill [ROUNDS]   (default 5)
//
// In each round a child process makes calls as fast as it can and, after
// every call that answered success, adds 1 to a counter in memory it shares
// with the parent. The parent kills it with SIGKILL at a random moment
// (0.3 to 1.5 s after its first acknowledged call), then reads back what
// the files kept:
//
//   ours get equal  KOVIA03 get equal; kept: its operation log records
//   ours insert     KOVIA03 insert; kept: the data file's records and the
//                   log's insert records (each must cover the acknowledged)
//   peer            the GnuCOBOL program's READ and WRITE; kept: the records
//                   its indexed log file reads back
//
// Ours run under both durability settings. A call under way when the kill
// came may be kept without being acknowledged: kept may exceed it by one.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "bench/e2e/e2e_platform.h"
#include "module/layouts/operation_log_record.h"
#include "suite/btrv_handle.h"
#include "suite/operation_log.h"
#include "tests/tool_support/find_program.h"

namespace {

using veltrano::bench::key_of;
using veltrano::bench::Platform;
using veltrano::bench::TemporaryFolder;
namespace fs = std::filesystem;

// The counter the child adds to, in memory shared with the parent.
std::atomic<uint64_t>* shared_counter() {
  void* page = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  return new (page) std::atomic<uint64_t>(0);
}

struct Round {
  uint64_t acknowledged = 0;
  uint64_t kept = 0;       // the log's records of the calls
  uint64_t kept_data = 0;  // inserts: the data file's records
  bool has_data = false;
};

// Waits for the child's first acknowledged call, lets it run for a random
// while, kills it and reaps it.
uint64_t kill_at_random(pid_t child, const std::atomic<uint64_t>& counter, std::mt19937& random) {
  while (counter.load() == 0) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return 0;  // it died on its own
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::uniform_int_distribution<int> milliseconds(300, 1500);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
  return counter.load();
}

// The records of KOVIA03's data file, from the record manager's stat.
uint64_t data_records(Platform& platform) {
  veltrano::suite::BtrvHandle file(platform.unit());
  if (file.open("DATA\\KOVIA03.DAT", 0, platform.settings().call.file_owner_name) != 0) return 0;
  unsigned char stat[512] = {};
  unsigned char key[64] = {};
  uint16_t length = sizeof stat;
  if (file.call(15, stat, &length, key, 0) != 0) return 0;
  uint32_t records;
  std::memcpy(&records, stat + 6, 4);
  return records;
}

Round ours(bool insert, bool sync, std::mt19937& random) {
  TemporaryFolder home;
  std::atomic<uint64_t>* counter = shared_counter();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    Platform platform(home.path(), sync);
    unsigned char record[34];
    if (!insert) {
      for (uint32_t n = 0; n < 1000; ++n) {
        key_of(n, record);
        if (platform.call("00002", record) != 0) _exit(1);
      }
    }
    for (uint32_t n = 0;; ++n) {
      key_of(insert ? n : n % 1000, record);
      if (platform.call(insert ? "00002" : "00005", record) == 0) counter->fetch_add(1);
    }
  }
  Round round;
  round.acknowledged = kill_at_random(child, *counter, random);
  munmap(counter, sizeof *counter);
  Platform platform(home.path(), sync);
  auto log = veltrano::suite::open_operation_log(platform.unit(), platform.settings(),
                                                 *veltrano::os::default_env());
  log->for_each(false, [&](const veltrano::suite::OperationLog::Entry& entry) {
    auto bytes = entry.record;
    veltrano::layouts::OperationLogRecord record(bytes.data());
    if (record.program_name().trimmed() == "Kovia03" &&
        record.insert_count().get() == (insert ? 1u : 0u))
      ++round.kept;
    return true;
  });
  if (insert) {
    round.kept_data = data_records(platform);
    round.has_data = true;
  }
  return round;
}

// The peer, built once with its acknowledgement (peer_ack.c).
class Peer {
 public:
  Peer() {
    const std::string cobc = veltrano::testing::find_program("cobc");
    if (cobc.empty()) return;
    program_ = (directory_.path() / "cobol_peer").string();
    const std::string compile = cobc + " -x -O -fstatic-call -o '" + program_ + "' '" +
                                COBOL_PEER_SOURCE + "' '" + PEER_ACK_SOURCE + "' 2>&1";
    if (std::system(compile.c_str()) != 0) program_.clear();
  }
  bool ready() const { return !program_.empty(); }

  Round round(std::mt19937& random) {
    TemporaryFolder files;
    const fs::path ack = files.path() / "ACK";
    {
      const int fd = open(ack.c_str(), O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ftruncate(fd, sizeof(uint64_t)) != 0) std::abort();
      close(fd);
    }
    const int fd = open(ack.c_str(), O_RDWR);
    void* page = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED) std::abort();
    auto* counter = static_cast<std::atomic<uint64_t>*>(page);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      setenv("VELTRANO_PEER_ACK", ack.c_str(), 1);
      execl(program_.c_str(), program_.c_str(), files.path().c_str(), "0", "kill",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    Round round;
    round.acknowledged = kill_at_random(child, *counter, random);
    munmap(page, sizeof(uint64_t));
    const std::string command = "'" + program_ + "' '" + files.path().string() + "' 0 count";
    if (std::FILE* out = popen(command.c_str(), "r")) {
      unsigned long long kept = 0;
      if (std::fscanf(out, "records %llu", &kept) == 1) round.kept = kept;
      pclose(out);
    }
    return round;
  }

 private:
  TemporaryFolder directory_;
  std::string program_;
};

void report(const char* subject, const std::vector<Round>& rounds) {
  uint64_t acknowledged = 0, kept = 0, kept_data = 0, lost = 0, rounds_with_loss = 0;
  bool has_data = false;
  for (const Round& r : rounds) {
    acknowledged += r.acknowledged;
    kept += r.kept;
    kept_data += r.kept_data;
    has_data = has_data || r.has_data;
    uint64_t covered = r.has_data ? std::min(r.kept, r.kept_data) : r.kept;
    uint64_t missing = r.acknowledged > covered ? r.acknowledged - covered : 0;
    lost += missing;
    if (missing > 0) ++rounds_with_loss;
  }
  std::printf("%-26s %6zu %14llu %12llu %12s %10llu %8llu\n", subject, rounds.size(),
              static_cast<unsigned long long>(acknowledged), static_cast<unsigned long long>(kept),
              has_data ? std::to_string(kept_data).c_str() : "-",
              static_cast<unsigned long long>(lost),
              static_cast<unsigned long long>(rounds_with_loss));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::mt19937 random(std::random_device{}());
  std::printf("%-26s %6s %14s %12s %12s %10s %8s\n", "subject", "rounds", "acknowledged",
              "kept (log)", "kept (data)", "lost", "rounds");
  struct Subject {
    const char* name;
    bool insert, sync;
  };
  const Subject subjects[] = {{"ours get equal, process", false, false},
                              {"ours get equal, sync", false, true},
                              {"ours insert, process", true, false},
                              {"ours insert, sync", true, true}};
  for (const Subject& s : subjects) {
    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i) results.push_back(ours(s.insert, s.sync, random));
    report(s.name, results);
  }
  Peer peer;
  if (!peer.ready()) {
    std::printf("%-26s (cobc, GnuCOBOL, is not installed or failed)\n", "peer read and write");
    return 0;
  }
  std::vector<Round> results;
  for (int i = 0; i < rounds; ++i) results.push_back(peer.round(random));
  report("peer read and write", results);
  return 0;
}
