// Run units on the server store that ride out an outage of the server: four
// KOVIA03 run units (`veltrano run -`, each a process of its own whose first
// call starts the installation) insert in a loop while the server restarts
// (stopped, two seconds away, started again) or fails over (the primary
// killed as in a crash, its synchronous standby promoted by the test, the
// installation's connection naming both with target_session_attrs). None
// ends: the calls that meet the outage answer 95 (the call that finds its
// session gone) or 3006 (its file's later calls, until the caller closes
// it), and the open after the close waits for the server within its bound.
// A fifth run unit whose first call (its catalogue lookup, its file's open)
// comes in the outage waits for the server and answers 0. Every insert
// acknowledged before the outage is on the server that answers after it,
// and each run unit's log records are there once each, none missing. The
// figures of each run (writers, acknowledged, found, lost, the time from
// the outage to the first call that succeeded) go to the test's output.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pg_server.h"
#include "tests/support/pg_server_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"
#include "veltrano/recman.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRunUnits = 4;
// The bounds the installation is given: a connect tries again for 20 s, an
// answer is waited for 10 s. A call answers within both and the connect's
// own bound (10 s a host), with room for a loaded machine.
constexpr int kReconnectMs = 20000;
constexpr int kAnswerMs = 10000;
constexpr auto kCallBound = std::chrono::milliseconds(kReconnectMs + kAnswerMs + 20000);

// Sets one setting of the settings file that init wrote with every default.
void set_setting(const fs::path& settings, const std::string& name, const std::string& value) {
  std::stringstream text;
  text << std::ifstream(settings, std::ios::binary).rdbuf();
  const std::string changed = std::regex_replace(text.str(), std::regex("\n" + name + " = [^\n]*"),
                                                 "\n" + name + " = " + value);
  ASSERT_NE(changed.find("\n" + name + " = " + value + "\n"), std::string::npos) << name;
  std::ofstream(settings, std::ios::binary | std::ios::trunc) << changed;
}

// An installation on the server(s) of connection, under schema, whose
// commits (the data files' and the log's) wait for the server's flush, and
// so for a synchronous standby's; KOVIA03's file made and its log there.
void make_installation(const fs::path& home, const std::string& connection,
                       const std::string& schema) {
  ProcessResult init = run_tool(
      home, {"init", "--store", "postgresql", "--connection", connection, "--schema", schema});
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  const fs::path settings = home / "veltrano.toml";
  set_setting(settings, "durability", "\"sync\"");
  set_setting(settings, "server_reconnect_ms", std::to_string(kReconnectMs));
  set_setting(settings, "server_answer_ms", std::to_string(kAnswerMs));
  ProcessResult first = run_tool(home, {"run", "-"}, "KOVIA03 insert record=\"9999First\"\n");
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
}

// The status of a call's answer line.
std::optional<int> status_of(const std::string& answer) {
  const std::string marker = "\"status_number\":";
  const std::size_t at = answer.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(answer.substr(at + marker.size()));
}

// One call of a running `veltrano run -`: its status, none when the process
// ended without answering.
std::optional<int> call(Child& run, const std::string& line) {
  run.write_line(line);
  std::optional<std::string> out = run.read_line();
  return out ? status_of(*out) : std::nullopt;
}

std::string key_of(int writer, int n) {
  std::string key = std::to_string(writer * 2000 + n);
  return std::string(4 - key.size(), '0') + key;
}

// What one run unit did.
struct Tally {
  std::set<std::string> acknowledged;         // keys whose insert answered 0
  std::set<std::string> acknowledged_before;  // of them, before the outage
  int calls = 0;                              // calls that answered
  std::vector<int> outage_answers;            // the inserts' 95s and 3006s, in order
  std::vector<std::string> faults;            // anything a caller must not see
  std::optional<Clock::time_point> first_success_after;
  Clock::duration longest{};
};

// Four run units inserting into KOVIA03's file, one thread each, until told
// to stop.
class RunUnits {
 public:
  explicit RunUnits(const fs::path& home) {
    // Started one after the other here; each thread only talks to its own.
    for (int w = 0; w < kRunUnits; ++w)
      runs_.push_back(std::make_unique<Child>(
          std::vector<std::string>{tool_path(), "run", "-", "--format", "json"},
          tool_environment(home)));
    // One more, started now too (no process is started while the threads
    // run), whose first call comes in the outage.
    late_ = std::make_unique<Child>(
        std::vector<std::string>{tool_path(), "run", "-", "--format", "json"},
        tool_environment(home));
    tallies_.resize(kRunUnits);
    for (int w = 0; w < kRunUnits; ++w) threads_.emplace_back([this, w] { loop(w); });
  }
  ~RunUnits() { stop(); }

  // The outage begins now (calls answered after this count as after it),
  // and the late run unit makes its first call.
  void outage_begins() {
    {
      const std::lock_guard lock(mutex_);
      outage_ = Clock::now();
    }
    late_->write_line("KOVIA03 insert record=\"" + late_key() + "First call in the outage\"");
  }
  // The key of the late run unit's insert, and its answer.
  static std::string late_key() { return key_of(kRunUnits, 0); }
  std::optional<int> late_answer() {
    const std::optional<std::string> out = late_->read_line();
    return out ? status_of(*out) : std::nullopt;
  }
  ProcessResult finish_late() { return late_->finish(); }
  Clock::time_point outage() const { return *outage_; }

  // Waits until every run unit has had at least n inserts acknowledged
  // after the outage (or before it, when none began), or the deadline;
  // false past it.
  bool wait_for(int n, std::chrono::seconds within) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      {
        const std::lock_guard lock(mutex_);
        bool all = true;
        for (const Tally& t : tallies_) {
          const std::size_t before = outage_ ? t.acknowledged_before.size() : 0;
          all = all && t.acknowledged.size() >= before + static_cast<std::size_t>(n);
        }
        if (all) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Stops the loops and ends the processes; their exit codes.
  std::vector<ProcessResult> stop() {
    std::vector<ProcessResult> ends;
    stopping_ = true;
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (auto& run : runs_) ends.push_back(run->finish());
    return ends;
  }

  std::vector<Tally> tallies() {
    const std::lock_guard lock(mutex_);
    return tallies_;
  }

 private:
  void loop(int w) {
    Child& run = *runs_[w];
    for (int n = 0; !stopping_ && n < 1999; ++n) {
      const std::string key = key_of(w, n);
      const auto started = Clock::now();
      const std::optional<int> status =
          call(run, "KOVIA03 insert record=\"" + key + "Run unit " + std::to_string(w) + "\"");
      const auto took = Clock::now() - started;
      // The file is lost to this run unit (3006) until it closes it.
      std::optional<int> closed;
      if (status == VELTRANO_RECMAN_CONNECTION_LOST) closed = call(run, "KOVIA03 close");
      const std::lock_guard lock(mutex_);
      Tally& t = tallies_[w];
      t.longest = std::max(t.longest, took);
      if (took > kCallBound) t.faults.push_back("insert " + key + " took too long");
      if (!status) {
        t.faults.push_back("the run unit ended at insert " + key);
        return;
      }
      ++t.calls;
      if (*status == 0) {
        t.acknowledged.insert(key);
        if (!outage_) t.acknowledged_before.insert(key);
        if (outage_ && !t.first_success_after) t.first_success_after = Clock::now();
      } else if (*status == VELTRANO_RECMAN_SESSION_NOT_VALID ||
                 *status == VELTRANO_RECMAN_CONNECTION_LOST) {
        t.outage_answers.push_back(*status);
      } else {
        t.faults.push_back("insert " + key + " answered " + std::to_string(*status));
      }
      if (status != VELTRANO_RECMAN_CONNECTION_LOST) continue;
      if (!closed) {
        t.faults.push_back("the run unit ended at a close");
        return;
      }
      ++t.calls;
      if (*closed != 0) t.faults.push_back("a close answered " + std::to_string(*closed));
    }
  }

  std::vector<std::unique_ptr<Child>> runs_;
  std::unique_ptr<Child> late_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<Tally> tallies_;
  std::optional<Clock::time_point> outage_;
  std::atomic<bool> stopping_{false};
};

// Rows of the operation log per writer on the server of connection:
// (count, lowest number, highest number).
struct WriterRows {
  long count, lowest, highest;
};
std::vector<WriterRows> log_writers(const std::string& connection, const std::string& schema,
                                    const std::set<std::string>& leave_out,
                                    std::set<std::string>* writers) {
  std::vector<WriterRows> rows;
  PGconn* conn = PQconnectdb(connection.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << PQerrorMessage(conn);
    PQfinish(conn);
    return rows;
  }
  PGresult* r = PQexec(conn, ("SELECT writer, count(*), min(wseq), max(wseq) FROM \"" + schema +
                              "\".veltrano_operation_log GROUP BY writer")
                                 .c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) ADD_FAILURE() << PQerrorMessage(conn);
  for (int i = 0; i < PQntuples(r); ++i) {
    const std::string writer = PQgetvalue(r, i, 0);
    if (writers) writers->insert(writer);
    if (leave_out.count(writer)) continue;
    rows.push_back({std::atol(PQgetvalue(r, i, 1)), std::atol(PQgetvalue(r, i, 2)),
                    std::atol(PQgetvalue(r, i, 3))});
  }
  PQclear(r);
  PQfinish(conn);
  return rows;
}

// The keys of acknowledged that a new run unit does not find.
std::set<std::string> missing(const fs::path& home, const std::set<std::string>& acknowledged) {
  Child run({tool_path(), "run", "-", "--format", "json"}, tool_environment(home));
  std::set<std::string> gone;
  for (const std::string& key : acknowledged) {
    const std::optional<int> status = call(run, "KOVIA03 get-equal record=" + key);
    if (status != 0) gone.insert(key);
  }
  run.finish();
  return gone;
}

// What an outage does to the run units, then the checks and the figures.
// outage: begins it, and brings a server back; before and after: where the
// data is before and after it.
template <typename Outage>
void ride_out(const char* name, const fs::path& home, const std::string& before_outage,
              const std::string& after_outage, const std::string& schema, Outage outage) {
  std::set<std::string> earlier_writers;
  log_writers(before_outage, schema, {}, &earlier_writers);
  RunUnits units(home);
  ASSERT_TRUE(units.wait_for(20, std::chrono::seconds(60))) << "the run units did not start";
  outage(units);
  // The first call of a fresh process, its catalogue lookup and open met
  // by the outage: they waited for the server.
  const std::optional<int> late = units.late_answer();
  const ProcessResult late_end = units.finish_late();
  EXPECT_EQ(late, 0) << late_end.err;
  const bool recovered = units.wait_for(10, std::chrono::seconds(120));
  std::vector<ProcessResult> ends = units.stop();
  const std::vector<Tally> tallies = units.tallies();
  ASSERT_TRUE(recovered) << "the run units did not insert again after the outage";

  std::set<std::string> acknowledged, before;
  int calls = late ? 1 : 0, met = 0;
  if (late == 0) acknowledged.insert(RunUnits::late_key());
  std::optional<Clock::time_point> first;
  Clock::duration longest{};
  for (int w = 0; w < kRunUnits; ++w) {
    const Tally& t = tallies[w];
    for (const std::string& fault : t.faults) ADD_FAILURE() << "run unit " << w << ": " << fault;
    // A run that answered a status other than 0 ends with 2; nothing ended it.
    EXPECT_TRUE(ends[w].exit_code == 0 || ends[w].exit_code == 2)
        << "run unit " << w << ": " << ends[w].exit_code << "\n"
        << ends[w].err;
    EXPECT_EQ(ends[w].err.find("run unit ended"), std::string::npos) << ends[w].err;
    acknowledged.insert(t.acknowledged.begin(), t.acknowledged.end());
    before.insert(t.acknowledged_before.begin(), t.acknowledged_before.end());
    calls += t.calls;
    met += static_cast<int>(t.outage_answers.size());
    // The call that found its session gone, then its file's next call.
    EXPECT_EQ(t.outage_answers, (std::vector<int>{VELTRANO_RECMAN_SESSION_NOT_VALID,
                                                  VELTRANO_RECMAN_CONNECTION_LOST}))
        << "run unit " << w;
    if (t.first_success_after && (!first || *t.first_success_after < *first))
      first = t.first_success_after;
    longest = std::max(longest, t.longest);
  }

  // Each run unit's log records: numbered from 1 with none missing and none
  // twice (a record sent again after a broken session is kept once), one a
  // call that answered.
  std::set<std::string> writers;
  const std::vector<WriterRows> rows = log_writers(after_outage, schema, earlier_writers, &writers);
  long records = 0;
  for (const WriterRows& r : rows) {
    EXPECT_EQ(r.lowest, 1);
    EXPECT_EQ(r.count, r.highest - r.lowest + 1) << "a writer's log records are not each once";
    records += r.count;
  }
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRunUnits + 1)) << "a writer a run unit";
  EXPECT_EQ(records, calls) << "log records of the run units against the calls they answered";
  for (const ProcessResult& end : ends)
    EXPECT_EQ(end.err.find("the record is lost"), std::string::npos) << end.err;

  const std::set<std::string> lost = missing(home, acknowledged);
  std::set<std::string> lost_before;
  for (const std::string& key : lost)
    if (before.count(key)) lost_before.insert(key);
  EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged inserts are not on the server, "
                            << lost_before.size() << " of them from before the outage";

  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "[ figures  ] " << name << ": writers " << kRunUnits + 1 << ", calls " << calls
            << ", met the outage " << met << ", acknowledged " << acknowledged.size()
            << " (before the outage " << before.size() << "), found "
            << acknowledged.size() - lost.size() << ", lost " << lost.size() << ", log records "
            << records << ", outage to the first success "
            << (first ? ms(*first - units.outage()) : -1) << " ms, longest call " << ms(longest)
            << " ms\n";
}

TEST(OutageTest, RunUnitsRideOutATwoSecondRestartOfTheServer) {
  PgServer server;
  if (server.state() == PgServer::State::kMissing && !PgServerEnvironment::required())
    GTEST_SKIP() << "no PostgreSQL server programs: " << server.reason();
  ASSERT_EQ(server.state(), PgServer::State::kRunning) << server.reason();
  TemporaryFolder home;
  const std::string connection = server.socket_connection();
  make_installation(home.path(), connection, "restart");
  if (HasFatalFailure()) return;
  ride_out("restart", home.path(), connection, connection, "restart", [&](RunUnits& units) {
    server.stop();
    units.outage_begins();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(server.start()) << server.reason();
  });
}

TEST(OutageTest, RunUnitsRideOutAFailoverToTheSynchronousStandbyAndLoseNothingAcknowledged) {
  PgServer primary;
  if (primary.state() == PgServer::State::kMissing && !PgServerEnvironment::required())
    GTEST_SKIP() << "no PostgreSQL server programs: " << primary.reason();
  ASSERT_EQ(primary.state(), PgServer::State::kRunning) << primary.reason();
  PgServer standby(PgServer::StandbyOf{primary});
  ASSERT_EQ(standby.state(), PgServer::State::kRunning) << standby.reason();
  // libpq's multi-host form: the first of the two that takes writes.
  const std::string both = "host=" + primary.folder().string() + "," + standby.folder().string() +
                           " port=" + std::to_string(primary.port()) + "," +
                           std::to_string(standby.port()) +
                           " user=veltrano dbname=postgres target_session_attrs=read-write";
  TemporaryFolder home;
  make_installation(home.path(), both, "failover");
  if (HasFatalFailure()) return;
  ride_out("failover", home.path(), both, standby.socket_connection(), "failover",
           [&](RunUnits& units) {
             primary.stop(/*immediate=*/true);
             units.outage_begins();
             // An operator, or a cluster manager, sees the primary gone and promotes.
             std::this_thread::sleep_for(std::chrono::seconds(1));
             ASSERT_TRUE(standby.promote()) << standby.reason();
           });
}

}  // namespace
}  // namespace veltrano::testing
