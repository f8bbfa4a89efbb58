// The tool on an installation whose store is a PostgreSQL server (started by
// this program through scripts/pg-server): init makes it there, the
// quickstart runs on it as on the files, two installations share the server
// under their own schemas, and what init must refuse it refuses before
// writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "suite/server_connection.h"
#include "tests/support/pg_server_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tool against a live PostgreSQL server and checks its exit codes, its printed text, the
// files left in the data directory and, over a connection of the test's own, the tables in the
// schema. The server belongs to a global test environment that is registered during static
// initialisation, so it is set up before the first test starts. Tests keep apart on that shared
// server through a schema name made from the test's name, and on this machine through two
// temporary folders per test. What one tool call leaves in its folder and schema is what the next
// call finds, so the order of calls within a test matters.
const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

// The pointer is dereferenced without a check, so call this while a test runs, after the global
// environment has been set up.
PgServer& server() {
  return *PgServerEnvironment::server();
}

// Counts newline characters, so a last line without one is not counted. A listing in csv gives its
// heading plus one for each record.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The schema of the running test, with a suffix for a second installation.
std::string schema_of_test(const std::string& suffix = "") {
  // current_test_info() is null outside a running test, so this function works in a test's body or
  // SetUp but not in a static initialiser.
  std::string s =
      std::string("tool_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Folds the test's name to lower case, with an underscore for anything but a letter or digit.
  // The unsigned char parameter matters: isalnum and tolower are undefined for negative values,
  // which a plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::isalnum(c) ? std::tolower(c) : '_');
  });
  // The cut comes before the suffix is added, so that "_a" and "_b" survive a long name: the 55
  // characters for TwoInstallationsShareTheServerUnderTheirOwnSchemas become 50, then 52 with
  // "_a". PostgreSQL cuts identifiers at 63 bytes, which leaves 13 for a suffix. Two tests whose
  // names agree in their first 45 characters would share a schema.
  return s.substr(0, 50) + suffix;
}

// The tables of a schema on the server.
std::vector<std::string> tables_of(const std::string& schema) {
  std::unique_ptr<suite::pg::Connection> c;
  EXPECT_EQ(
      suite::pg::Connection::open(*veltrano::os::default_env(), server().socket_connection(), &c),
      recman::Status::kSuccess);
  std::vector<std::string> out;
  if (!c) return out;
  suite::pg::Result r;
  EXPECT_EQ(c->exec("SELECT table_name::text FROM information_schema.tables"
                    " WHERE table_schema = $1 ORDER BY 1",
                    suite::pg::Params().text(schema), &r),
            recman::Status::kSuccess);
  // Text columns come back in binary form: the bytes of the name.
  for (int row = 0; r && row < PQntuples(r.get()); ++row)
    out.emplace_back(PQgetvalue(r.get(), row, 0), PQgetlength(r.get(), row, 0));
  return out;
}

// One statement as the server's owner, through the socket; its result in *out.
recman::Status admin_exec(const std::string& sql, const suite::pg::Params& params = {},
                          suite::pg::Result* out = nullptr) {
  std::unique_ptr<suite::pg::Connection> c;
  const recman::Status opened =
      suite::pg::Connection::open(*veltrano::os::default_env(), server().socket_connection(), &c);
  return opened == recman::Status::kSuccess ? c->exec(sql, params, out) : opened;
}

// Gives each test the tool, an init with the server's options, and two folders. SetUp runs before
// the body, so what the tests need of the server is settled before they call server().
class ToolOnServerTest : public ::testing::Test {
 protected:
  void SetUp() override { VELTRANO_NEED_PG_SERVER(); }

  // Runs the tool; a data directory reads as HOME in its output.
  ProcessResult tool(const fs::path& home, std::vector<std::string> arguments) {
    ProcessResult result = run_tool(home, std::move(arguments));
    // Both streams are rewritten, since error messages name paths too. The path of the test's
    // other folder stays as it is.
    for (std::string* text : {&result.out, &result.err}) {
      const std::string path = home.string();
      // The search starts over after each replacement and ends because "HOME" does not contain the
      // folder's path. An empty path would match at 0 without end, so home must name a folder.
      for (std::size_t at; (at = text->find(path)) != std::string::npos;)
        text->replace(at, path.size(), "HOME");
    }
    return result;
  }
  // Leaves the exit code to the caller, because one test expects this very call to fail when it
  // names a second schema.
  ProcessResult init(const fs::path& home, const std::string& schema) {
    return tool(home, {"init", "--store", "postgresql", "--connection",
                       server().socket_connection(), "--schema", schema});
  }

  // gtest makes a new fixture object for each test, so both folders are new as well. The second
  // one serves as another installation, as the source of a log or as the place for a backup.
  TemporaryFolder first_;
  TemporaryFolder second_;
};

TEST_F(ToolOnServerTest, InitMakesTheInstallationOnTheServerAndKeepsItTheSecondTime) {
  const fs::path home = first_.path();
  const std::string schema = schema_of_test();
  ProcessResult made = init(home, schema);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out,
            "settings   HOME/veltrano.toml (written with every default)\n"
            "store      postgresql, schema " +
                schema +
                "\n"
                "data files HOME/DATA\n"
                "catalogue  CATALOGUE.DAT (6 programs added, 0 kept)\n"
                "log        table \"" +
                schema +
                "\".veltrano_operation_log on the server, log OPLOG.DAT\n"
                "reporting  1 view in schema " +
                schema + " (<file>_records)\n");
  // The settings name the store, readable by their owner only.
  struct stat st {};
  ASSERT_EQ(::stat((home / "veltrano.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string settings = read_file(home / "veltrano.toml");
  EXPECT_NE(settings.find("store = \"postgresql\"\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("schema = \"" + schema + "\"\n"), std::string::npos) << settings;
  // The schema holds the catalogue and the log; this machine holds neither.
  const std::vector<std::string> tables = tables_of(schema);
  EXPECT_NE(std::find(tables.begin(), tables.end(), "veltrano_operation_log"), tables.end());
  EXPECT_GE(tables.size(), 2u) << "the catalogue's tables beside the log's";
  EXPECT_FALSE(fs::exists(home / "CATALOGUE.DAT"));
  EXPECT_FALSE(fs::exists(home / "OPLOG.DAT"));
  ProcessResult listed = tool(home, {"catalogue", "list", "--format", "csv"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(lines(listed.out), 7u) << listed.out;

  // The second time everything is there, and a choice of another store is
  // refused instead of being ignored.
  ProcessResult again = init(home, schema);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("catalogue  CATALOGUE.DAT (0 programs added, 6 kept)"),
            std::string::npos)
      << again.out;
  ProcessResult other = init(home, schema + "_other");
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("names another store; nothing was changed"), std::string::npos)
      << other.err;
  EXPECT_TRUE(tables_of(schema + "_other").empty());

  // The same store and schema through another connection: the connection is
  // corrected in place, once the server answers through it; one that does
  // not answer changes nothing.
  const std::string unusable = server().socket_connection("no_such_bank");
  ProcessResult refused =
      tool(home, {"init", "--store", "postgresql", "--connection", unusable, "--schema", schema});
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_EQ(read_file(home / "veltrano.toml"), settings);
  const std::string tcp = server().tcp_connection();
  ProcessResult moved =
      tool(home, {"init", "--store", "postgresql", "--connection", tcp, "--schema", schema});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_NE(moved.out.find("(its connection corrected)"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("(0 programs added, 6 kept)"), std::string::npos) << moved.out;
  const std::string corrected = read_file(home / "veltrano.toml");
  EXPECT_NE(corrected.find("connection = \"" + tcp + "\"\n"), std::string::npos) << corrected;
  EXPECT_NE(corrected.find("schema = \"" + schema + "\"\n"), std::string::npos) << corrected;
  ProcessResult listed_again = tool(home, {"catalogue", "list", "--format", "csv"});
  EXPECT_EQ(lines(listed_again.out), 7u) << listed_again.err;
}

// Two data folders at two paths under one schema: the second is refused
// with both data roots named, before anything of its own is made on the
// server; told otherwise in its settings, it is made.
TEST_F(ToolOnServerTest, ASecondDataRootOnOneSchemaIsRefusedUnlessToldOtherwise) {
  const std::string schema = schema_of_test();
  ASSERT_EQ(init(first_.path(), schema).exit_code, 0);
  const std::vector<std::string> tables = tables_of(schema);
  ProcessResult second = init(second_.path(), schema);
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_NE(second.err.find("made with the data root " + first_.path().string() + ";"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("this installation's data root is HOME:"), std::string::npos)
      << second.err;
  EXPECT_EQ(tables_of(schema), tables);
  EXPECT_FALSE(fs::exists(second_.path() / "veltrano.toml"));

  std::string settings = read_file(first_.path() / "veltrano.toml");
  const std::string check = "check_data_root = true\n";
  ASSERT_NE(settings.find(check), std::string::npos) << settings;
  settings.replace(settings.find(check), check.size(), "check_data_root = false\n");
  std::ofstream(second_.path() / "veltrano.toml", std::ios::binary) << settings;
  ProcessResult told = init(second_.path(), schema);
  EXPECT_EQ(told.exit_code, 0) << told.err;
}

TEST_F(ToolOnServerTest, TheQuickstartRunsOnTheServerAsTheReadmeShows) {
  const fs::path home = first_.path();
  ASSERT_EQ(init(home, schema_of_test()).exit_code, 0);
  // The assertion on the next line has to stop the test when there is no text, because *shown is
  // undefined on an empty optional.
  const std::optional<std::string> shown = quickstart_shown(VELTRANO_SOURCE_DIR);
  ASSERT_TRUE(shown) << "the README shows no quickstart run";
  const std::string script =
      (fs::path(VELTRANO_SOURCE_DIR) / "examples" / "quickstart.run").string();
  ProcessResult run = tool(home, {"run", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, *shown);
  // Every call left its log record on the server, as the README's log shows.
  ProcessResult log = tool(home, {"log", "--format", "csv"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  // One heading line and 19 log records.
  EXPECT_EQ(lines(log.out), 1u + 19u) << log.out;
  // The second run unit finds the records of the first.
  ProcessResult again = tool(home, {"call", "KOVIA03", "get-equal", "--record", "0002"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // A record begins with its key, so the key 0002 and the name stand together in the output.
  EXPECT_NE(again.out.find("0002Banco central"), std::string::npos) << again.out;
}

// Both installations use the same program, key and server; the schema is all that separates them.
// The record goes into the first, and each is then asked for it.
TEST_F(ToolOnServerTest, TwoInstallationsShareTheServerUnderTheirOwnSchemas) {
  const fs::path a = first_.path(), b = second_.path();
  ASSERT_EQ(init(a, schema_of_test("_a")).exit_code, 0);
  ASSERT_EQ(init(b, schema_of_test("_b")).exit_code, 0);
  ASSERT_EQ(tool(a, {"call", "KOVIA03", "insert", "--record", "0001Only in a"}).exit_code, 0);
  struct Case {
    fs::path home;
    int status;                  // of the get equal
    std::size_t inserts_logged;  // log records of an insert
  };
  // The first installation finds the record (status 0) and has one insert in its log; the second
  // answers status 4 and has logged no insert.
  const Case cases[] = {{a, 0, 1}, {b, 4, 0}};
  for (const Case& c : cases) {
    // With both statuses expected the exit code is 0 either way, so the text checked below is what
    // tells the two cases apart.
    ProcessResult got =
        tool(c.home, {"call", "KOVIA03", "get-equal", "--record", "0001", "--expect", "0,4"});
    EXPECT_EQ(got.exit_code, 0) << got.err << got.out;
    EXPECT_NE(got.out.find(c.status == 0 ? "0001Only in a" : "key value not found"),
              std::string::npos)
        << got.out;
    const std::string log = tool(c.home, {"log", "--format", "csv"}).out;
    std::size_t inserts = 0;
    // The pattern is the insert, update and delete counts of a csv row: one insert and nothing
    // else. A get equal logs 0,0,0 and does not match.
    for (std::size_t at = 0; (at = log.find(",1,0,0,", at)) != std::string::npos; ++at) ++inserts;
    EXPECT_EQ(inserts, c.inserts_logged) << log;
  }
}

TEST_F(ToolOnServerTest, WhatTheInstallationWouldRefuseIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::string connection = server().socket_connection();
  const Case cases[] = {
      {{"--store", "postgresql", "--connection", connection, "--schema", "Bad-Name"},
       "setting 'record_manager.schema'"},
      {{"--store", "postgresql", "--connection", connection, "--schema", "x\"; DROP SCHEMA public"},
       "setting 'record_manager.schema'"},
      {{"--store", "postgresql", "--connection", connection, "--schema", "pg_mine"},
       "setting 'record_manager.schema'"},
      {{"--store", "postgresql", "--connection", connection + " password=hunter2"},
       "holds a password"},
      {{"--schema", "fine"}, "--connection and --schema go with --store postgresql"},
      {{"--store", "lmdb", "--connection", connection},
       "--connection and --schema go with --store postgresql"},
      {{"--store", "oracle"}, "oracle"},
      {{"--reporting-role", "reader"}, "--reporting-role goes with --store postgresql"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"init"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProcessResult result = tool(first_.path(), arguments);
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << "a password is never shown";
    EXPECT_FALSE(fs::exists(first_.path() / "veltrano.toml")) << c.message;
  }
}

// A server that cannot be used (a database or a host that is not there):
// init says the server's own reason, leaves nothing behind, and a run with
// the connection corrected makes the installation.
TEST_F(ToolOnServerTest, InitAgainstAServerThatCannotBeUsedSaysWhyAndLeavesNothing) {
  const struct {
    std::string connection;
    std::string reason;  // in the server's or libpq's words
  } cases[] = {
      {server().socket_connection("no_such_bank"), "\"no_such_bank\" does not exist"},
      {"host=" + (first_.path() / "no-such-host").string() + " port=1 connect_timeout=2",
       "no-such-host"},
  };
  const std::string schema = schema_of_test();
  for (const auto& c : cases) {
    ProcessResult refused = tool(first_.path(), {"init", "--store", "postgresql", "--connection",
                                                 c.connection, "--schema", schema});
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("status 95"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err << refused.out;
    EXPECT_FALSE(fs::exists(first_.path() / "veltrano.toml"));
    EXPECT_FALSE(fs::exists(first_.path() / "DATA"));
  }
  ProcessResult made = init(first_.path(), schema);
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_TRUE(fs::exists(first_.path() / "veltrano.toml"));
}

TEST_F(ToolOnServerTest, TheLogOfAnInstallationOnFilesIsImportedIntoTheServersLog) {
  const fs::path files = second_.path(), home = first_.path();
  ASSERT_EQ(tool(files, {"init"}).exit_code, 0);
  ASSERT_EQ(tool(files, {"call", "KOVIA03", "insert", "--record", "0001"}).exit_code, 0);
  // The heading is taken off, leaving the number of records that the import has to report.
  const std::size_t theirs = lines(tool(files, {"log", "--format", "csv"}).out) - 1;
  ASSERT_EQ(init(home, schema_of_test()).exit_code, 0);
  ProcessResult imported = tool(home, {"log", "import", (files / "OPLOG.DAT").string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.out.find(std::to_string(theirs) + " record(s) imported"), std::string::npos)
      << imported.out;
  ProcessResult log = tool(home, {"log", "--format", "csv"});
  // The installation on the server has made no calls of its own, so the total also shows that init
  // and the import add no log records themselves.
  EXPECT_EQ(lines(log.out), 1 + theirs) << log.out;
  // The date lies beyond each record's time, so the prune has to empty the log. On the server it
  // drops single records, where the log on files drops whole segments and keeps the one being
  // written.
  ProcessResult pruned = tool(home, {"log", "prune", "--before", "2999-01-01"});
  ASSERT_EQ(pruned.exit_code, 0) << pruned.err;
  EXPECT_EQ(pruned.out, std::to_string(theirs) + " record(s) dropped\n");
  EXPECT_EQ(tool(home, {"log"}).out.find("(no records)") != std::string::npos, true);
}

// The records of a dump, without its header comment (which names the file).
std::string records_of(const std::string& dump) {
  // When there is no newline, find gives npos and adding 1 wraps to 0, so the whole text comes
  // back instead of an exception.
  return dump.substr(dump.find('\n') + 1);
}

// Copies a file from this machine to the server and back, comparing each stage with one dump taken
// before the first copy.
TEST_F(ToolOnServerTest, FileCopyMovesADataFileToTheServerAndBackByteForByte) {
  const fs::path home = first_.path();
  // An installation on files whose settings also name the server.
  ASSERT_EQ(tool(home, {"init"}).exit_code, 0);
  {
    const std::string settings = read_file(home / "veltrano.toml");
    std::string changed = settings;
    // Looks for the exact text that init writes, so a changed default or spacing is reported here.
    // ASSERT_NE leaves the lambda alone: the failure is recorded and the test goes on.
    auto set = [&](const std::string& from, const std::string& to) {
      const std::size_t at = changed.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      changed.replace(at, from.size(), to);
    };
    set("connection = \"\"", "connection = \"" + server().socket_connection() + "\"");
    set("schema = \"veltrano\"", "schema = \"" + schema_of_test() + "\"");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next tool process reads it.
    std::ofstream(home / "veltrano.toml", std::ios::binary | std::ios::trunc) << changed;
  }
  // KOVIA02's file with records of both keys, more than a batch of the copy.
  auto digits = [](int n) {
    // Pads to four digits, so 7 gives "0007". n must lie between 0 and 9999: with five digits the
    // unsigned subtraction wraps and the string constructor throws.
    std::string text = std::to_string(n);
    return std::string(4 - text.size(), '0') + text;
  };
  std::string script;
  // Record 1234 becomes "0004", "0123" and "Name_1234". Ten values of the first four bytes are
  // shared by 150 records each, while the first eight bytes stay unique, and the insert order
  // differs from the key order.
  for (int i = 0; i < 1500; ++i)
    script += "KOVIA02 insert record=" + digits(i % 10) + digits(i / 10) + "Name_" +
              std::to_string(i) + "\n";
  std::ofstream(home / "fill.run") << script;
  ProcessResult filled = tool(home, {"run", (home / "fill.run").string()});
  ASSERT_EQ(filled.exit_code, 0) << filled.err;
  ProcessResult before = tool(home, {"file", "dump", "KOVIA02"});
  ASSERT_EQ(before.exit_code, 0) << before.err;

  // The prefix before the colon picks the store. Without one the name means the store of the
  // settings, which is still the files of this machine.
  ProcessResult there = tool(home, {"file", "copy", "KOVIA02", "postgresql:KOVIA02"});
  ASSERT_EQ(there.exit_code, 0) << there.err;
  EXPECT_NE(there.out.find("1500 records copied to postgresql:DATA\\KOVIA02.DAT"),
            std::string::npos)
      << there.out;
  ProcessResult on_server = tool(home, {"file", "dump", "postgresql:KOVIA02"});
  ASSERT_EQ(on_server.exit_code, 0) << on_server.err;
  EXPECT_EQ(records_of(on_server.out), records_of(before.out));
  ProcessResult stat = tool(home, {"file", "stat", "postgresql:KOVIA02", "--format", "csv"});
  // The csv is compared whole between the stores, so the server's copy must report the same layout
  // and counts as the original.
  EXPECT_EQ(stat.out, tool(home, {"file", "stat", "KOVIA02", "--format", "csv"}).out)
      << "the same keys, segments and values";

  // A target that is there is refused, on either store.
  struct Case {
    std::string from, to;
  };
  // The target exists on the server, then on this machine, and in the last case it is the source
  // itself.
  const Case refused[] = {{"KOVIA02", "postgresql:KOVIA02"},
                          {"postgresql:KOVIA02", "lmdb:KOVIA02"},
                          {"KOVIA02", "KOVIA02"}};
  for (const Case& c : refused) {
    ProcessResult result = tool(home, {"file", "copy", c.from, c.to});
    EXPECT_EQ(result.exit_code, 1) << c.from << " " << c.to;
    EXPECT_NE(result.err.find("nothing copied"), std::string::npos) << result.err;
  }
  // A refusal must also leave its target alone, so the server's file is compared once more after
  // the failed copies.
  EXPECT_EQ(records_of(tool(home, {"file", "dump", "postgresql:KOVIA02"}).out),
            records_of(before.out));

  // And back, into a new file of this machine.
  ProcessResult back = tool(home, {"file", "copy", "postgresql:KOVIA02", "lmdb:DATA\\BACK02.DAT"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_TRUE(fs::exists(home / "DATA" / "BACK02.DAT"));
  EXPECT_EQ(records_of(tool(home, {"file", "dump", "DATA\\BACK02.DAT"}).out),
            records_of(before.out));
}

// The originals lie on the server and the copies in files of this machine, so the protection has
// to cross from one store to the other.
TEST_F(ToolOnServerTest, FileCopyKeepsTheOwnerAndWhoMayReadWithoutTheName) {
  const fs::path home = first_.path();
  ASSERT_EQ(init(home, schema_of_test()).exit_code, 0);
  struct Case {
    std::string program, copy, record;
    const char* access;   // the owner's mode: "1" read-only without the name, "0" nothing
    const char* refused;  // the status of a dump without the name, or "" when it reads
  };
  const Case cases[] = {
      {"KOVIA03", "lmdb:DATA\\OWNED03.DAT", "0001Owned", "1", ""},
      {"KOVIA04", "lmdb:DATA\\OWNED04.DAT", "00000000000001Owned", "0", "status 51"},
  };
  // Replaces the line from its key up to the newline, so it works whatever value stands there, for
  // setting the name and for clearing it. The key must be present: with npos, replace throws
  // std::out_of_range.
  auto set_owner_name = [&](const std::string& name) {
    std::string settings = read_file(home / "veltrano.toml");
    const std::size_t at = settings.find("file_owner_name = ");
    settings.replace(at, settings.find('\n', at) - at, "file_owner_name = \"" + name + "\"");
    std::ofstream(home / "veltrano.toml", std::ios::binary | std::ios::trunc) << settings;
  };
  for (const Case& c : cases) {
    // The insert comes first because it creates the file, and it runs while the file has no owner
    // and the settings give no name.
    ASSERT_EQ(tool(home, {"call", c.program, "insert", "--record", c.record}).exit_code, 0);
    // The owner name "Secret9" (operation 29, set owner).
    ProcessResult owned =
        tool(home, {"call", c.program, "29", "--record", "Secret9", "--key-number", c.access});
    ASSERT_EQ(owned.exit_code, 0) << owned.err << owned.out;
  }
  // The copy needs the name: without it KOVIA04 cannot even be read.
  set_owner_name("Secret9");
  for (const Case& c : cases) {
    ProcessResult copied = tool(home, {"file", "copy", c.program, c.copy});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
  }
  // Without the name each copy answers as its original.
  set_owner_name("");
  for (const Case& c : cases) {
    for (const std::string& file : {c.program, c.copy}) {
      SCOPED_TRACE(file);
      ProcessResult read = tool(home, {"file", "dump", file});
      // Tests the first character: an empty string means that the file can be read without the
      // name.
      if (*c.refused) {
        EXPECT_EQ(read.exit_code, 1);
        EXPECT_NE(read.err.find(c.refused), std::string::npos) << read.err;
        continue;
      }
      EXPECT_EQ(read.exit_code, 0) << read.err;
      EXPECT_NE(read.out.find(c.record), std::string::npos) << read.out;
      std::ofstream(home / "owned.dump", std::ios::binary | std::ios::trunc) << read.out;
      // Loads the file's own dump with --replace, so the refusal cannot come from the records
      // already there and must come from the owner's mode.
      ProcessResult write =
          tool(home, {"file", "load", file, "--replace", (home / "owned.dump").string()});
      EXPECT_EQ(write.exit_code, 1);
      EXPECT_NE(write.err.find("status 46"), std::string::npos) << "read-only: " << write.err;
    }
  }
}

TEST_F(ToolOnServerTest, FileStatDumpAndLoadWorkOnTheServersFiles) {
  const fs::path home = first_.path();
  const std::string schema = schema_of_test();
  ASSERT_EQ(init(home, schema).exit_code, 0);
  for (const char* record : {"0001First", "0002Second", "0003Third"})
    ASSERT_EQ(tool(home, {"call", "KOVIA03", "insert", "--record", record}).exit_code, 0);
  ProcessResult stat = tool(home, {"file", "stat", "KOVIA03"});
  ASSERT_EQ(stat.exit_code, 0) << stat.err;
  EXPECT_NE(stat.out.find("(on the server, schema " + schema + ": DATA\\KOVIA03.DAT)"),
            std::string::npos)
      << stat.out;
  EXPECT_NE(stat.out.find("records        3\n"), std::string::npos) << stat.out;
  EXPECT_NE(stat.out.find("  key 0 segment 1: position 1, length 4"), std::string::npos)
      << stat.out;
  EXPECT_FALSE(fs::exists(home / "DATA" / "KOVIA03.DAT")) << "nothing on this machine";

  ProcessResult dump = tool(home, {"file", "dump", "KOVIA03"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  // The dump is kept as printed, since the loads below take both the file spec and the records
  // from it.
  std::ofstream(home / "kovia03.dump", std::ios::binary) << dump.out;
  // Loaded into a new file of the server, made from the dump's file spec;
  // into the file itself only with --replace.
  ProcessResult loaded =
      tool(home, {"file", "load", "DATA\\COPY03.DAT", (home / "kovia03.dump").string()});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_NE(loaded.out.find("3 records loaded"), std::string::npos) << loaded.out;
  EXPECT_EQ(records_of(tool(home, {"file", "dump", "DATA\\COPY03.DAT"}).out), records_of(dump.out));
  ProcessResult again = tool(home, {"file", "load", "KOVIA03", (home / "kovia03.dump").string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("holds 3 records already"), std::string::npos) << again.err;
  ProcessResult replaced =
      tool(home, {"file", "load", "KOVIA03", "--replace", (home / "kovia03.dump").string()});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.err;
  // Replacing leaves the same three records, not six.
  EXPECT_EQ(records_of(tool(home, {"file", "dump", "KOVIA03"}).out), records_of(dump.out));

  // A backup of this machine's files would hold none of the server's data.
  ProcessResult backup = tool(home, {"backup", (second_.path() / "monday").string()});
  EXPECT_EQ(backup.exit_code, 1);
  EXPECT_NE(backup.err.find("are on the database server (schema " + schema + ")"),
            std::string::npos)
      << backup.err;
  // The refusal has to come before the backup folder is made, or an empty folder could pass for a
  // backup.
  EXPECT_FALSE(fs::exists(second_.path() / "monday"));

  // The check of a file's pages is for files of this machine.
  ProcessResult check = tool(home, {"file", "check", "KOVIA03"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.err.find("is on the database server"), std::string::npos) << check.err;
}

// How init's connection reaches the server: straight, through PgBouncer in
// session pooling (fine), or in transaction pooling (refused: the store's
// locks and prepared statements are a session's); over TLS with
// verify-full against the test's own authority (fine, and no warning), a
// host name the certificate does not name (refused, with libpq's reason),
// or TCP that does not ask for verify-full (a warning that names prefer's
// fall-back to plain text). What is refused leaves nothing written.
TEST_F(ToolOnServerTest, InitChecksHowItsConnectionReachesTheServer) {
  const std::string session_port = server().start_pooler("session");
  if (session_port.empty() && server().pooler_missing() && !PgServerEnvironment::required())
    GTEST_SKIP() << "no PgBouncer (scripts/setup installs pgbouncer): " << server().reason();
  ASSERT_FALSE(session_port.empty()) << server().reason();
  const std::string transaction_port = server().start_pooler("transaction");
  ASSERT_FALSE(transaction_port.empty()) << server().reason();
  const std::string round_robin_port =
      server().start_pooler("transaction", /*reset=*/true, /*round_robin=*/true);
  ASSERT_FALSE(round_robin_port.empty()) << server().reason();
  const std::string root = server().start_tls();
  ASSERT_FALSE(root.empty()) << server().reason();
  const std::string verified =
      "host=localhost hostaddr=127.0.0.1 port=" + std::to_string(server().port()) +
      " user=veltrano dbname=postgres passfile=" + (server().folder() / "pgpass").string() +
      " sslmode=verify-full sslrootcert=" + root;
  const std::string warned = "without sslmode=verify-full";
  struct Case {
    const char* name;
    std::string connection;
    int exit_code;
    std::string err;  // what standard error holds ("": nothing)
  };
  const Case cases[] = {
      {"socket", server().socket_connection(), 0, ""},
      {"verify_full", verified, 0, ""},
      {"tcp_prefer", server().tcp_connection(), 0, warned},
      {"tcp_plain", server().tcp_connection() + " sslmode=disable", 0, "not encrypted"},
      {"session_pooler", server().tcp_connection_on(session_port), 0, warned},
      {"wrong_host", verified + " host=elsewhere.invalid", 1, "does not match host name"},
      {"transaction_pooler", server().tcp_connection_on(transaction_port), 1,
       "pool_mode = session"},
      {"transaction_pooler_round_robin", server().tcp_connection_on(round_robin_port), 1,
       "pool_mode = session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder home("reach");
    const std::string schema = schema_of_test("_" + std::to_string(&c - cases));
    ProcessResult result = tool(home.path(), {"init", "--store", "postgresql", "--connection",
                                              c.connection, "--schema", schema});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    if (c.err == warned) {
      EXPECT_NE(result.err.find("prefer"), std::string::npos) << result.err;
    }
    EXPECT_EQ(fs::exists(home.path() / "veltrano.toml"), c.exit_code == 0);
    if (c.exit_code != 0) {
      EXPECT_TRUE(tables_of(schema).empty());
    }
  }
  // The store's own sessions go over TLS with verify-full: a call's file is
  // made, written and read through it.
  TemporaryFolder home("tls");
  ASSERT_EQ(tool(home.path(), {"init", "--store", "postgresql", "--connection", verified,
                               "--schema", schema_of_test("_tls")})
                .exit_code,
            0);
  ASSERT_EQ(tool(home.path(), {"call", "KOVIA03", "insert", "--record", "0001Over TLS"}).exit_code,
            0);
  ProcessResult read = tool(home.path(), {"call", "KOVIA03", "get-equal", "--record", "0001"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("0001Over TLS"), std::string::npos) << read.out;
}

// A reporting role named at init reads, as its own login, what KOVIA03
// inserted through the installation's view, and nothing else; init again
// makes the views of files that are there.
TEST_F(ToolOnServerTest, AReportingRoleReadsWhatKovia03InsertedAndNothingElse) {
  const std::string schema = schema_of_test();
  const std::string admin = server().socket_connection();
  ASSERT_EQ(admin_exec("CREATE ROLE bank_reports LOGIN"), recman::Status::kSuccess);
  const fs::path home = first_.path();
  ASSERT_EQ(init(home, schema).exit_code, 0);
  for (const char* record : {"0001Caja de ahorros del norte", "0002Banco central"})
    ASSERT_EQ(tool(home, {"call", "KOVIA03", "insert", "--record", record}).exit_code, 0);
  ProcessResult granted = tool(home, {"init", "--reporting-role", "bank_reports"});
  ASSERT_EQ(granted.exit_code, 1) << "the role goes with --store postgresql";
  granted = tool(home, {"init", "--store", "postgresql", "--connection", admin, "--schema", schema,
                        "--reporting-role", "bank_reports"});
  ASSERT_EQ(granted.exit_code, 0) << granted.err;
  EXPECT_NE(granted.out.find("reporting  2 views in schema " + schema +
                             " (<file>_records), readable by role bank_reports"),
            std::string::npos)
      << granted.out;
  EXPECT_EQ(tool(home, {"server", "grant-reporting", "nobody_of_ours"}).exit_code, 1);

  // As the role, with psql as a reporting tool would.
  auto psql_on = [&](const PgServer& on, const std::string& statement) {
    const std::string line = "psql -X -q -A -t -v ON_ERROR_STOP=1 -h '" + on.folder().string() +
                             "' -p " + std::to_string(on.port()) +
                             " -U bank_reports -d postgres -c '" + statement + "' 2>&1";
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return std::make_pair(-1, out);
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  };
  auto psql = [&](const std::string& statement) { return psql_on(server(), statement); };
  const auto [read, rows] =
      psql("SELECT key0, rtrim(record_text) FROM " + schema + ".kovia03_records ORDER BY key0");
  ASSERT_EQ(read, 0) << rows;
  EXPECT_EQ(rows, "0001|0001Caja de ahorros del norte\n0002|0002Banco central\n");
  // The data table behind the view, as the view's comment names it.
  std::string table;
  {
    suite::pg::Result r;
    ASSERT_EQ(admin_exec("SELECT obj_description(($1 || '.kovia03_records')::regclass, 'pg_class')",
                         suite::pg::Params().text(schema), &r),
              recman::Status::kSuccess);
    ASSERT_EQ(PQntuples(r.get()), 1);
    table = schema + "." + std::string(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0));
  }
  for (const std::string& refused : std::vector<std::string>{
           "INSERT INTO " + schema + ".kovia03_records (address) VALUES (9)",
           "UPDATE " + schema + ".kovia03_records SET address = 9", "SELECT * FROM " + table,
           "DELETE FROM " + table, "SELECT * FROM " + schema + ".veltrano_values",
           "SELECT * FROM " + schema + ".veltrano_operation_log",
           "SELECT * FROM " + schema + ".veltrano_files"}) {
    SCOPED_TRACE(refused);
    const auto [status, out] = psql(refused);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
  }
  // A view dropped (or a file of an earlier build) is made again by init.
  ASSERT_EQ(admin_exec("DROP VIEW " + schema + ".kovia03_records"), recman::Status::kSuccess);
  ASSERT_EQ(init(home, schema).exit_code, 0);
  EXPECT_EQ(psql("SELECT count(*) FROM " + schema + ".kovia03_records"),
            std::make_pair(0, std::string("2\n")));

  // On a synchronous standby of the server the role reads the same, and
  // no more.
  {
    PgServer standby(PgServer::StandbyOf{server()});
    ASSERT_EQ(standby.state(), PgServer::State::kRunning) << standby.reason();
    ASSERT_EQ(tool(home, {"call", "KOVIA03", "insert", "--record", "0003Cooperativa"}).exit_code,
              0);
    // A commit waits for the standby's flush, not its replay: a moment more.
    std::pair<int, std::string> on_standby;
    for (int i = 0; i < 100; ++i) {
      on_standby = psql_on(standby, "SELECT key0 FROM " + schema + ".kovia03_records ORDER BY 1");
      if (on_standby == std::make_pair(0, std::string("0001\n0002\n0003\n"))) break;
      usleep(50 * 1000);
    }
    EXPECT_EQ(on_standby, std::make_pair(0, std::string("0001\n0002\n0003\n")));
    const auto [status, out] = psql_on(standby, "SELECT * FROM " + table);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
  }
  // The primary takes commits alone again, the standby gone.
  ASSERT_EQ(admin_exec("ALTER SYSTEM RESET synchronous_standby_names"), recman::Status::kSuccess);
  ASSERT_EQ(admin_exec("SELECT pg_reload_conf()"), recman::Status::kSuccess);
}

}  // namespace
}  // namespace veltrano::testing
