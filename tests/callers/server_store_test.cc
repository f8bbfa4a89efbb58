// The module end to end on an installation whose data files are on a
// PostgreSQL server (veltrano init --store postgresql), the server one of
// the test program's own (scripts/pg-server): the tool's
// scripts of every program, the quickstart among them, answer what they
// answer on the embedded store, in a first run unit and in a second one that
// finds the data there; data files move between the stores by dump and
// load; the C caller's run units and the COBOL caller, twice on one data
// set, work there;
// and a server restart in the middle of a stream of calls is answered with
// statuses, after which the calls work again and nothing acknowledged is
// lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/callers/caller_runs.h"
#include "tests/support/pg_server_environment.h"
#include "veltrano/recman.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);
  return true;
}();

PgServer& server() {
  return *PgServerEnvironment::server();
}

// The installations' connection: the server's socket, or with
// VELTRANO_TEST_PG_POOLER=session PgBouncer in session pooling before it
// (started once, on the first need).
std::string installation_connection() {
  const char* pooler = std::getenv("VELTRANO_TEST_PG_POOLER");
  if (pooler == nullptr || !*pooler) return server().socket_connection();
  static const std::string port = server().start_pooler(pooler);
  EXPECT_FALSE(port.empty()) << server().reason();
  return server().tcp_connection_on(port);
}

// An installation made by veltrano init on the test's server under schema:
// its catalogue and operation log there, nothing of the record manager's on
// this machine.
void make_server_installation(const fs::path& home, const std::string& schema) {
  ProcessResult init = run_tool(home, {"init", "--store", "postgresql", "--connection",
                                       installation_connection(), "--schema", schema});
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  EXPECT_NE(init.out.find("(6 programs added, 0 kept)"), std::string::npos) << init.out;
}

// The files below home that the embedded store would have made.
std::vector<std::string> data_files_on_disk(const fs::path& home) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".DAT") != std::string::npos && name != "OPLOG.DAT") files.push_back(name);
  }
  return files;
}

// Calls of the four programs the quickstart leaves out, each of its records
// and keys: inserts (one a duplicate), reads along the key both ways, an
// update, a delete and a read of what is gone.
const char kEveryProgram[] = R"(KOVIA01 insert record="00000000000001Cuenta primera"
KOVIA01 insert record="00000000000002Cuenta segunda"
KOVIA01 insert record="00000000000001Otra"
KOVIA01 get-equal record=00000000000001
KOVIA01 get-next
KOVIA01 update record="00000000000002Cuenta segunda, cambiada"
KOVIA01 get-equal key="0000Cuenta primera" key-number=1
KOVIA01 get-previous key-number=1 expect=9
KOVIA01 close
KOVIA04 insert record="00000000000010Sucursal diez"
KOVIA04 insert record="00000000000020Sucursal veinte"
KOVIA04 get-greater-or-equal record=00000000000015
KOVIA04 delete record=00000000000020
KOVIA04 get-equal record=00000000000020 expect=4
KOVIA04 get-last record=00000000000000
KOVIA05 insert record="0000000000000000000000000000000000000000001Titular uno"
KOVIA05 insert record="0000000000000000000000000000000000000000002Titular dos"
KOVIA05 get-first record=0000000000000000000000000000000000000000000
KOVIA05 get-next
KOVIA05 get-next expect=9
KOVIA06 insert record="00000000000000000000000000000000000000001Movimiento"
KOVIA06 get-equal record=00000000000000000000000000000000000000001
KOVIA06 update record="00000000000000000000000000000000000000001Movimiento corregido"
KOVIA06 get-equal record=00000000000000000000000000000000000000001
)";

// What one script prints on each store, run unit after run unit.
struct ScriptCase {
  const char* name;
  std::string script;  // a file's path, or the script itself
  bool is_file;
};

const ScriptCase kScripts[] = {
    {"quickstart", VELTRANO_SOURCE_DIR "/examples/quickstart.run", true},
    {"every_program", kEveryProgram, false},
};

TEST(ServerStoreTest, ScriptsAnswerOnTheServerStoreWhatTheyAnswerOnTheEmbeddedOne) {
  VELTRANO_NEED_PG_SERVER();
  for (const ScriptCase& c : kScripts) {
    SCOPED_TRACE(c.name);
    TemporaryFolder embedded, on_server;
    ProcessResult init = run_tool(embedded.path(), {"init"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    make_server_installation(on_server.path(), std::string("script_") + c.name);
    if (HasFatalFailure()) return;
    // The first run unit makes the data files; the second finds its records there.
    for (int unit = 1; unit <= 2; ++unit) {
      SCOPED_TRACE("run unit " + std::to_string(unit));
      const std::vector<std::string> run = c.is_file ? std::vector<std::string>{"run", c.script}
                                                     : std::vector<std::string>{"run", "-"};
      const std::string input = c.is_file ? "" : c.script;
      ProcessResult lmdb = run_tool(embedded.path(), run, input);
      ProcessResult pg = run_tool(on_server.path(), run, input);
      EXPECT_EQ(pg.out, lmdb.out);
      EXPECT_EQ(pg.exit_code, lmdb.exit_code) << pg.err;
      EXPECT_EQ(pg.err, lmdb.err);
      if (unit == 1) {
        EXPECT_EQ(lmdb.exit_code, 0) << lmdb.out << lmdb.err;
      }
      // The operation log (the server's table on the one) holds the same records.
      EXPECT_EQ(run_tool(on_server.path(), {"log"}).out, run_tool(embedded.path(), {"log"}).out);
    }
    // The records themselves, dumped from either store.
    for (const char* program : {"KOVIA01", "KOVIA02", "KOVIA03", "KOVIA04"}) {
      ProcessResult lmdb = run_tool(embedded.path(), {"file", "dump", program});
      ProcessResult pg = run_tool(on_server.path(), {"file", "dump", program});
      EXPECT_EQ(pg.exit_code, lmdb.exit_code) << program << "\n" << pg.err;
      if (lmdb.exit_code == 0) {
        EXPECT_EQ(pg.out, lmdb.out) << program;
      }
    }
    EXPECT_EQ(data_files_on_disk(on_server.path()), std::vector<std::string>{});
  }
}

// A data file carried between the stores with file dump and file load: the
// quickstart's files, loaded from the one store's dumps into a fresh
// installation of the other, dump again byte for byte and serve the module.
TEST(ServerStoreTest, DataFilesMoveBetweenTheStoresByDumpAndLoad) {
  VELTRANO_NEED_PG_SERVER();
  const struct {
    const char* name;
    bool from_server;
  } directions[] = {{"to_server", false}, {"from_server", true}};
  for (const auto& d : directions) {
    SCOPED_TRACE(d.name);
    TemporaryFolder from, to;
    auto make = [&](const fs::path& home, bool on_server) {
      if (on_server) return make_server_installation(home, std::string("moved_") + d.name);
      ProcessResult init = run_tool(home, {"init"});
      ASSERT_EQ(init.exit_code, 0) << init.err;
    };
    make(from.path(), d.from_server);
    make(to.path(), !d.from_server);
    if (HasFatalFailure()) return;
    ProcessResult quickstart =
        run_tool(from.path(), {"run", VELTRANO_SOURCE_DIR "/examples/quickstart.run"});
    ASSERT_EQ(quickstart.exit_code, 0) << quickstart.err;
    for (const char* program : {"KOVIA02", "KOVIA03"}) {
      SCOPED_TRACE(program);
      ProcessResult dump = run_tool(from.path(), {"file", "dump", program});
      ASSERT_EQ(dump.exit_code, 0) << dump.err;
      ProcessResult load = run_tool(to.path(), {"file", "load", program, "-"}, dump.out);
      ASSERT_EQ(load.exit_code, 0) << load.out << load.err;
      ProcessResult again = run_tool(to.path(), {"file", "dump", program});
      EXPECT_EQ(again.out, dump.out);
    }
    ProcessResult read = run_tool(to.path(), {"run", "-"},
                                  "KOVIA02 get-equal key=\"0001Garcia Lopez, Maria\" key-number=1\n"
                                  "KOVIA02 get-next key-number=1\n"
                                  "KOVIA03 get-equal record=0003\n");
    EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("0003Cooperativa de credito"), std::string::npos) << read.out;
  }
}

TEST(ServerStoreTest, TheCobolCallerRunsTwiceOnOneDataSetOnTheServer) {
  VELTRANO_NEED_PG_SERVER();
  if (find_program("cobc").empty()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed";
  TemporaryFolder home;
  make_server_installation(home.path(), "cobol_caller");
  if (HasFatalFailure()) return;
  const VeltranoFiles files{tool_path(), library_directory(), GENERATED_INCLUDE_DIR, COPYBOOK_DIR};
  const std::string program = (home.path() / "cobol_caller").string();
  ProcessResult compiled = build_cobol_caller(files, program);
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    ProcessResult run = run_cobol_caller(files, program, home.path(), false);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, cobol_caller_output(n == 1));
  }
  // What the two run units wrote is on the server: KOVIA03's one record,
  // KOVIA02's two (its key 0 takes duplicates).
  ProcessResult kovia03 = run_tool(home.path(), {"file", "dump", "KOVIA03"});
  ProcessResult kovia02 = run_tool(home.path(), {"file", "dump", "KOVIA02"});
  EXPECT_EQ(kovia03.exit_code, 0) << kovia03.err;
  EXPECT_EQ(kovia02.exit_code, 0) << kovia02.err;
  EXPECT_NE(kovia03.out.find("0077Written by COBOL"), std::string::npos) << kovia03.out;
  EXPECT_EQ(data_files_on_disk(home.path()), std::vector<std::string>{});
}

// The C caller on the server store, in run units that let go of the library
// in each way, one of them ending the process inside its insert: every
// insert acknowledged before is on the server afterwards.
TEST(ServerStoreTest, TheCProgramsRunUnitsOnTheServerKeepWhatTheyInserted) {
  VELTRANO_NEED_PG_SERVER();
  TemporaryFolder home;
  make_server_installation(home.path(), "c_caller");
  if (HasFatalFailure()) return;
  const struct {
    const char* how;
    const char* key;
    bool prints;  // false: it ends inside its first call
  } runs[] = {{"stay", "0001", true},
              {"dlclose", "0002", true},
              {"exit-in-call", "0003", false},
              {"stay", "0004", true}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.how) + " " + r.key);
    ProcessResult run = run_c_caller(C_CALLER, library_directory() + "/libveltrano.so", r.key,
                                     home.path(), false, r.how);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, r.prints ? c_caller_output(r.key) : "");
  }
  for (const auto& r : runs) {
    ProcessResult get = run_tool(home.path(), {"call", "KOVIA03", "get-equal", "--record", r.key});
    EXPECT_NE(get.out.find("status      0000000"), std::string::npos) << r.key << "\n" << get.out;
  }
  EXPECT_EQ(data_files_on_disk(home.path()), std::vector<std::string>{});
}

// One call of a running `veltrano run -` and its answer.
struct Answer {
  std::optional<int> status;  // none: the process ended without answering
  std::string line;
};

Answer call(Child& run, const std::string& line) {
  run.write_line(line);
  std::optional<std::string> out = run.read_line();
  if (!out) return {};
  const std::string marker = "\"status_number\":";
  const std::size_t at = out->find(marker);
  if (at == std::string::npos) return {std::nullopt, *out};
  return {std::stoi(out->substr(at + marker.size())), *out};
}

// A program's record of number n: a key of its key length, then a text.
std::string record_of(int key_length, int n) {
  std::string key = std::to_string(n);
  return std::string(static_cast<std::size_t>(key_length) - key.size(), '0') + key + "Record " +
         key;
}

// Sets [record_manager] server_reconnect_ms = 0 in a settings file that
// init wrote: an open that finds no server answers 95 at once.
bool without_reconnect_wait(const fs::path& settings) {
  std::stringstream text;
  text << std::ifstream(settings, std::ios::binary).rdbuf();
  const std::string before = text.str();
  const std::string changed = std::regex_replace(
      before, std::regex("\nserver_reconnect_ms = [0-9]+\n"), "\nserver_reconnect_ms = 0\n");
  if (changed == before) return false;
  std::ofstream(settings, std::ios::binary | std::ios::trunc) << changed;
  return true;
}

// How a program meets a restart of the server (with connects that do not
// wait for it). KOVIA03 reports the lost
// file (3006) on every call until its caller closes it; KOVIA01 opens it
// again itself on 3006 and repeats the call. A program that must open its
// file while the server is down finds no catalogue: it ends the run unit
// (the module's rule for a failed catalogue lookup), a controlled end with
// its reason, not a crash.
struct RestartCase {
  const char* name;
  const char* program;
  int key_length;
  int calls_while_down;
  bool ends_while_down;
  // After the restart, before the stream works again: "insert" (the next
  // record) or "close", and the status each answers.
  std::vector<std::pair<const char*, int>> after;
};

const RestartCase kRestartCases[] = {
    {"kovia03_calls_while_down",
     "KOVIA03",
     4,
     3,
     false,
     {{"insert", VELTRANO_RECMAN_CONNECTION_LOST}, {"close", 0}}},
    {"kovia01_restart_between_calls",
     "KOVIA01",
     14,
     0,
     false,
     {{"insert", VELTRANO_RECMAN_SESSION_NOT_VALID}}},
    {"kovia01_calls_while_down", "KOVIA01", 14, 2, true, {}},
};

TEST(ServerStoreTest, AServerRestartInAStreamOfCallsIsAnsweredAndLosesNothingAcknowledged) {
  VELTRANO_NEED_PG_SERVER();
  for (const RestartCase& c : kRestartCases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder home;
    make_server_installation(home.path(), c.name);
    if (HasFatalFailure()) return;
    // Connects that do not wait for the server (tests/callers/outage_test.cc
    // has run units that do).
    ASSERT_TRUE(without_reconnect_wait(home.path() / "veltrano.toml"));
    const std::string program = c.program;
    const auto key_length = static_cast<std::size_t>(c.key_length);
    auto insert = [&](int n) {
      return program + " insert record=\"" + record_of(c.key_length, n) + "\"";
    };
    std::set<int> acknowledged;
    std::string transcript;
    // A run unit that ends inside a call keeps its programs' libraries
    // loaded while the process ends (the run-time never gives those
    // references back), which a leak check at exit would count.
    Environment environment = tool_environment(home.path());
    if (c.ends_while_down) environment["ASAN_OPTIONS"] = std::string("detect_leaks=0");
    std::optional<Child> run;
    run.emplace(std::vector<std::string>{tool_path(), "run", "-", "--format", "json"}, environment);
    // Each call of the stream answers a status, or the process has ended.
    auto answered = [&](const std::string& line) {
      Answer a = call(*run, line);
      transcript += line + "\n  " + a.line.substr(0, 150) + "\n";
      return a.status;
    };
    int n = 0;
    for (; n < 20; ++n) {
      ASSERT_EQ(answered(insert(n)), 0) << transcript;
      acknowledged.insert(n);
    }
    server().stop();
    for (int i = 0; i < c.calls_while_down; ++i, ++n) {
      std::optional<int> status = answered(insert(n));
      if (c.ends_while_down && !status) break;
      ASSERT_TRUE(status.has_value()) << transcript << run->finish().err;
      EXPECT_NE(*status, 0) << transcript;
    }
    if (c.ends_while_down) {
      ProcessResult end = run->finish();
      EXPECT_EQ(end.exit_code, 1) << transcript << end.err;
      EXPECT_NE(end.err.find("run unit ended: " + program + ": file catalogue lookup failed"),
                std::string::npos)
          << end.err;
      run.reset();
    }
    ASSERT_TRUE(server().start()) << server().reason();
    if (!run)
      run.emplace(std::vector<std::string>{tool_path(), "run", "-", "--format", "json"},
                  tool_environment(home.path()));
    for (const auto& [what, status] : c.after) {
      const std::string line = std::string(what) == "close" ? program + " close" : insert(n++);
      ASSERT_EQ(answered(line), status) << transcript << run->finish().err;
    }
    // Then the stream works again, its writes and its reads.
    for (int i = 0; i < 10; ++i, ++n) {
      ASSERT_EQ(answered(insert(n)), 0) << transcript << run->finish().err;
      acknowledged.insert(n);
    }
    ASSERT_EQ(
        answered(program + " get-equal record=" + record_of(c.key_length, 3).substr(0, key_length)),
        0)
        << transcript;
    ProcessResult end = run->finish();
    EXPECT_EQ(end.exit_code, c.after.empty() ? 0 : 2) << transcript << end.err;

    // Another run unit finds every acknowledged record.
    std::string reads;
    for (int k : acknowledged)
      reads +=
          program + " get-equal record=" + record_of(c.key_length, k).substr(0, key_length) + "\n";
    ProcessResult check = run_tool(home.path(), {"run", "-"}, reads);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
}

}  // namespace
}  // namespace veltrano::testing
