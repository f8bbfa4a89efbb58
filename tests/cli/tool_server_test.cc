// The tool on an installation whose store is a PostgreSQL server (started by
// this program through scripts/pg-server): init makes it there, the
// quickstart runs on it as on the files, two installations share the server
// under their own schemas, and what init must refuse it refuses before
// writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/recman/pg/pg_connection.h"
#include "tests/support/pg_server_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

PgServer& server() {
  return *PgServerEnvironment::server();
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The schema of the running test, with a suffix for a second installation.
std::string schema_of_test(const std::string& suffix = "") {
  std::string s =
      std::string("tool_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::isalnum(c) ? std::tolower(c) : '_');
  });
  return s.substr(0, 50) + suffix;
}

// The tables of a schema on the server.
std::vector<std::string> tables_of(const std::string& schema) {
  std::unique_ptr<recman::pg::Connection> c;
  EXPECT_EQ(recman::pg::Connection::open(server().socket_connection(), &c),
            recman::Status::kSuccess);
  std::vector<std::string> out;
  if (!c) return out;
  recman::pg::Result r;
  EXPECT_EQ(c->exec("SELECT table_name::text FROM information_schema.tables"
                    " WHERE table_schema = $1 ORDER BY 1",
                    recman::pg::Params().text(schema), &r),
            recman::Status::kSuccess);
  // Text columns come back in binary form: the bytes of the name.
  for (int row = 0; r && row < PQntuples(r.get()); ++row)
    out.emplace_back(PQgetvalue(r.get(), row, 0), PQgetlength(r.get(), row, 0));
  return out;
}

class ToolOnServerTest : public ::testing::Test {
 protected:
  void SetUp() override { VELTRANO_NEED_PG_SERVER(); }

  // Runs the tool; a data directory reads as HOME in its output.
  ProcessResult tool(const fs::path& home, std::vector<std::string> arguments) {
    ProcessResult result = run_tool(home, std::move(arguments));
    for (std::string* text : {&result.out, &result.err}) {
      const std::string path = home.string();
      for (std::size_t at; (at = text->find(path)) != std::string::npos;)
        text->replace(at, path.size(), "HOME");
    }
    return result;
  }
  ProcessResult init(const fs::path& home, const std::string& schema) {
    return tool(home, {"init", "--store", "postgresql", "--connection",
                       server().socket_connection(), "--schema", schema});
  }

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
                schema + "\".veltrano_operation_log on the server, log OPLOG.DAT\n");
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
}

TEST_F(ToolOnServerTest, TheQuickstartRunsOnTheServerAsTheReadmeShows) {
  const fs::path home = first_.path();
  ASSERT_EQ(init(home, schema_of_test()).exit_code, 0);
  const std::string readme = read_file(fs::path(VELTRANO_SOURCE_DIR) / "README.md");
  const std::string start = "$ veltrano run examples/quickstart.run\n";
  std::size_t from = readme.find(start);
  ASSERT_NE(from, std::string::npos) << "the README shows no quickstart run";
  from += start.size();
  const std::string shown = readme.substr(from, readme.find("\n\n", from) + 1 - from);
  const std::string script =
      (fs::path(VELTRANO_SOURCE_DIR) / "examples" / "quickstart.run").string();
  ProcessResult run = tool(home, {"run", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, shown);
  // Every call left its log record on the server, as the README's log shows.
  ProcessResult log = tool(home, {"log", "--format", "csv"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  EXPECT_EQ(lines(log.out), 1u + 19u) << log.out;
  // The second run unit finds the records of the first.
  ProcessResult again = tool(home, {"call", "KOVIA03", "get-equal", "--record", "0002"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("0002Banco central"), std::string::npos) << again.out;
}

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
  const Case cases[] = {{a, 0, 1}, {b, 4, 0}};
  for (const Case& c : cases) {
    ProcessResult got =
        tool(c.home, {"call", "KOVIA03", "get-equal", "--record", "0001", "--expect", "0,4"});
    EXPECT_EQ(got.exit_code, 0) << got.err << got.out;
    EXPECT_NE(got.out.find(c.status == 0 ? "0001Only in a" : "key value not found"),
              std::string::npos)
        << got.out;
    const std::string log = tool(c.home, {"log", "--format", "csv"}).out;
    std::size_t inserts = 0;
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

TEST_F(ToolOnServerTest, TheLogOfAnInstallationOnFilesIsImportedIntoTheServersLog) {
  const fs::path files = second_.path(), home = first_.path();
  ASSERT_EQ(tool(files, {"init"}).exit_code, 0);
  ASSERT_EQ(tool(files, {"call", "KOVIA03", "insert", "--record", "0001"}).exit_code, 0);
  const std::size_t theirs = lines(tool(files, {"log", "--format", "csv"}).out) - 1;
  ASSERT_EQ(init(home, schema_of_test()).exit_code, 0);
  ProcessResult imported = tool(home, {"log", "import", (files / "OPLOG.DAT").string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.out.find(std::to_string(theirs) + " record(s) imported"), std::string::npos)
      << imported.out;
  ProcessResult log = tool(home, {"log", "--format", "csv"});
  EXPECT_EQ(lines(log.out), 1 + theirs) << log.out;
  ProcessResult pruned = tool(home, {"log", "prune", "--before", "2999-01-01"});
  ASSERT_EQ(pruned.exit_code, 0) << pruned.err;
  EXPECT_EQ(pruned.out, std::to_string(theirs) + " record(s) dropped\n");
  EXPECT_EQ(tool(home, {"log"}).out.find("(no records)") != std::string::npos, true);
}

}  // namespace
}  // namespace veltrano::testing
