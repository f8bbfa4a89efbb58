// The record manager's store on a real PostgreSQL server below the engine,
// and the server the tests start themselves (scripts/pg-server): the
// server's connections and their bounds, paths that are values and never
// SQL, and the locks of a file between sessions that play processes of two
// machines. What the engine makes of the store is tested through _BTRV on
// both stores (tests/recman).
#include "platform/recman/store/pg/server_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/recman/store/pg/connect.h"
#include "platform/recman/store/pg/report_views.h"
#include "tests/recman_store/spec_builder.h"
#include "tests/support/pg_server_environment.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::recman {
namespace {

using veltrano::testing::PgServer;
using veltrano::testing::PgServerEnvironment;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

PgServer& server() {
  return *PgServerEnvironment::server();
}

struct SessionEnd {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Session = std::unique_ptr<PGconn, SessionEnd>;
struct ResultEnd {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultEnd>;

// A session of the test's own, bounded as the store's are.
Session connect(const std::string& conninfo) {
  return Session(pg::connect_bounded(conninfo));
}

// The schema of the running test: every test has an installation of its own.
std::string schema_of_test() {
  std::string s =
      std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::isalnum(c) ? std::tolower(c) : '_');
  });
  return s.substr(0, 48);
}

TEST(PgServerTest, ServesTheSocketAndTheLoopbackPortAsAnUnprivilegedUser) {
  VELTRANO_NEED_PG_SERVER();
  for (const std::string& conninfo : {server().socket_connection(), server().tcp_connection()}) {
    SCOPED_TRACE(conninfo);
    const Session c = connect(conninfo);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    const Result r(PQexec(c.get(), "SELECT current_setting('synchronous_commit')"));
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(c.get());
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "on");
  }
  struct stat st {};
  ASSERT_EQ(stat((server().folder() / "data").c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u) << "the cluster belongs to root";
  if (geteuid() != 0) {
    EXPECT_EQ(st.st_uid, geteuid());
  }
  // The password is in libpq's password file only, readable by its owner.
  struct stat pw {};
  ASSERT_EQ(stat((server().folder() / "pgpass").c_str(), &pw), 0);
  EXPECT_EQ(pw.st_mode & 077, 0u);
  // Without the password file the port refuses.
  std::string refused = server().tcp_connection();
  refused = refused.substr(0, refused.find(" passfile=")) + " passfile=/nonexistent";
  EXPECT_EQ(PQstatus(connect(refused).get()), CONNECTION_BAD);
}

// A session is bounded where the connection text says nothing (a server
// machine that vanishes ends a call with a status, not after the system's
// TCP timeout of minutes), and what the text says wins, in both its forms.
TEST(PgServerTest, ConnectionsAreBoundedUnlessTheirTextSaysOtherwise) {
  VELTRANO_NEED_PG_SERVER();
  const std::string tcp = server().tcp_connection();
  struct Case {
    std::string conninfo;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {tcp,
       {{"connect_timeout", "10"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"}}},
      {tcp + " connect_timeout=3 tcp_user_timeout=5000",
       {{"connect_timeout", "3"}, {"tcp_user_timeout", "5000"}, {"keepalives_idle", "10"}}},
      {server().socket_connection() + " keepalives=0", {{"keepalives", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    const Session conn = connect(c.conninfo);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::map<std::string, std::string> in_use;
    PQconninfoOption* options = PQconninfo(conn.get());
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
      if (o->val != nullptr) in_use[o->keyword] = o->val;
    PQconninfoFree(options);
    for (const auto& [keyword, value] : c.expected) EXPECT_EQ(in_use[keyword], value) << keyword;
  }
}

// A program that dies without stopping its server (a crash) leaves none
// running: the watcher that pg-server started for it stops it.
TEST(PgServerTest, TheServerOfAProgramThatDiesIsStopped) {
  VELTRANO_NEED_PG_SERVER();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto* own = new PgServer;  // never stopped, never removed
    const std::string line = own->state() == PgServer::State::kRunning
                                 ? own->folder().string()
                                 : std::string("failed: ") + own->reason();
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  std::string folder;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) folder.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(folder.rfind('/', 0), 0u) << folder;
  const std::filesystem::path pid_file = std::filesystem::path(folder) / "data" / "postmaster.pid";
  // Up to a minute for the watcher to notice and the server to go.
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    gone = !std::filesystem::exists(pid_file);
    if (!gone) usleep(100 * 1000);
  }
  EXPECT_TRUE(gone) << "the server in " << folder << " still runs";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Without the server's programs the script says so with its own status,
// which the tests turn into a skip (a failure on CI).
TEST(PgServerTest, MissingProgramsAreToldApart) {
  veltrano::testing::TemporaryFolder folder("veltrano-pg-missing");
  const std::string line = std::string("VELTRANO_PG_BIN_DIR=/nonexistent bash '") +
                           VELTRANO_PG_SERVER_SCRIPT + "' start '" + folder.path().string() +
                           "' 2>/dev/null";
  const int status = std::system(line.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data"));
}

// Two stores on one installation: two processes, on two machines (the one
// through the socket, the other through loopback TCP).
class ServerStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTRANO_NEED_PG_SERVER();
    a_ = make_server_store(*os::default_env(), server().socket_connection(), schema_of_test());
    b_ = make_server_store(*os::default_env(), server().tcp_connection(), schema_of_test());
  }

  // Creates a file of 20-byte records with one key at path, through a_.
  Status create(const std::string& path) { return a_->create(path, spec_, 1, {}, false); }
  std::unique_ptr<StoredFile> open(Store& store, const std::string& path) {
    std::unique_ptr<StoredFile> f;
    EXPECT_EQ(store.open(path, &f), Status::kSuccess);
    return f;
  }

  const std::vector<uint8_t> spec_ = testing::build_spec(20, {{{1, 4, 0}}});
  std::unique_ptr<Store> a_, b_;
};

// Paths of any bytes (quotes, a statement, a parameter's sign, a format,
// bytes that are no UTF-8, a zero byte) are values: each names a file of its
// own, found from the other machine, and none reaches the SQL text.
TEST_F(ServerStoreTest, PathsOfAnyBytesAreValuesAndNeverSpliced) {
  ASSERT_EQ(create("data/people.dat"), Status::kSuccess);
  const std::vector<std::string> paths = {"x'); DROP TABLE veltrano_files; --", "\"q\"\\ $1 %s",
                                          std::string("\xff\xfe\x00z", 4)};
  std::vector<uint64_t> ids;
  for (const std::string& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    ASSERT_EQ(create(path), Status::kSuccess);
    EXPECT_EQ(create(path), Status::kFileExists);
    os::FileIdentity on_a, on_b;
    ASSERT_EQ(a_->identify(path, &on_a), Status::kSuccess);
    ASSERT_EQ(b_->identify(path, &on_b), Status::kSuccess);
    EXPECT_EQ(on_a.index, on_b.index);
    ids.push_back(on_b.index);
    const std::unique_ptr<StoredFile> f = open(*b_, path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->path(), path);
    EXPECT_EQ(f->spec(), spec_);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "one file for two paths";
  os::FileIdentity none;
  EXPECT_EQ(b_->identify("x", &none), Status::kFileNotFound);
  EXPECT_EQ(b_->identify(std::string("\xff\xfe", 2), &none), Status::kFileNotFound);
  // The table of files is whole.
  EXPECT_NE(open(*b_, "data/people.dat"), nullptr);
}

// The file's locks and the record locks of two sessions meet as those of two
// processes do (the contract of FileLocks), up to the highest address; they
// go with their release, with their open, and with a session that the server
// ends (the death or the disconnection of its process).
TEST_F(ServerStoreTest, FileLocksOfTwoSessionsMeetAsThoseOfTwoProcesses) {
  ASSERT_EQ(create("data/people.dat"), Status::kSuccess);
  ASSERT_EQ(create("data/other.dat"), Status::kSuccess);
  std::unique_ptr<StoredFile> fa = open(*a_, "data/people.dat");
  const std::unique_ptr<StoredFile> fb = open(*b_, "data/people.dat");
  const std::unique_ptr<StoredFile> other = open(*b_, "data/other.dat");
  ASSERT_TRUE(fa && fb && other);
  FileLocks& two = fb->locks();
  FileLocks& other_file = other->locks();
  {
    FileLocks& one = fa->locks();
    // Shared with shared; an owner with nobody else.
    EXPECT_TRUE(one.share_file());
    EXPECT_TRUE(two.share_file());
    EXPECT_FALSE(one.own_file());
    two.release_file();
    EXPECT_TRUE(one.own_file());  // from shared to owned, alone
    EXPECT_FALSE(two.share_file());
    EXPECT_FALSE(two.own_file());
    EXPECT_TRUE(other_file.own_file());
    one.release_file();
    EXPECT_TRUE(two.own_file());
    EXPECT_FALSE(one.share_file());
    two.release_file();
    other_file.release_file();

    // Records: taken once, told apart from one's own, freed by unlock.
    EXPECT_TRUE(one.lock_record(7));
    EXPECT_TRUE(one.lock_record(7));
    EXPECT_FALSE(two.lock_record(7));
    EXPECT_TRUE(two.locked_elsewhere(7));
    EXPECT_FALSE(one.locked_elsewhere(7));
    EXPECT_FALSE(two.locked_elsewhere(8));
    EXPECT_TRUE(two.lock_record(0xffffffffu));  // the highest address too
    EXPECT_TRUE(one.locked_elsewhere(0xffffffffu));
    EXPECT_FALSE(one.lock_record(0xffffffffu));
    EXPECT_FALSE(other_file.locked_elsewhere(7));
    EXPECT_TRUE(other_file.lock_record(7));  // another file's record 7
    one.unlock_record(7);
    EXPECT_FALSE(two.locked_elsewhere(7));
    two.unlock_record(0xffffffffu);
    EXPECT_FALSE(one.locked_elsewhere(0xffffffffu));

    // An open whose object goes takes its locks along.
    EXPECT_TRUE(one.lock_record(11));
    EXPECT_TRUE(one.share_file());
  }
  fa.reset();
  EXPECT_FALSE(two.locked_elsewhere(11));
  EXPECT_TRUE(two.own_file());
  two.release_file();

  // The other process dies without a release: the server ends its session,
  // and its locks go with it.
  EXPECT_TRUE(two.lock_record(12));
  EXPECT_TRUE(two.share_file());
  const std::unique_ptr<Store> c =
      make_server_store(*os::default_env(), server().socket_connection(), schema_of_test());
  const std::unique_ptr<StoredFile> fc = open(*c, "data/people.dat");
  ASSERT_NE(fc, nullptr);
  EXPECT_FALSE(fc->locks().lock_record(12));
  EXPECT_FALSE(fc->locks().own_file());
  {
    const Session admin = connect(server().socket_connection());
    ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
    const Result r(PQexec(admin.get(),
                          "SELECT count(pg_terminate_backend(pid, 30000)) FROM pg_locks"
                          " WHERE locktype = 'advisory' AND objid = 12 AND objsubid = 2"
                          " AND granted"));
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(admin.get());
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "1");
  }
  EXPECT_TRUE(fc->locks().lock_record(12));
  EXPECT_TRUE(fc->locks().own_file());
}

// A session pooler that hands its one server session to the next client as
// the last one left it (no reset query, a pooler set up carelessly): the
// next store that gets it starts clean, so the record lock of a client that
// went is not held against the other machines, and its prepared statements
// do not stand in the way of the next one's.
TEST_F(ServerStoreTest, ASessionHandedOnByAPoolerStartsClean) {
  const std::string port = server().start_pooler("session", /*reset=*/false);
  if (port.empty() && server().pooler_missing() && !PgServerEnvironment::required())
    GTEST_SKIP() << "no PgBouncer (scripts/setup installs pgbouncer): " << server().reason();
  ASSERT_FALSE(port.empty()) << server().reason();
  ASSERT_EQ(create("data/people.dat"), Status::kSuccess);
  const std::string pooled = server().tcp_connection_on(port);
  // A client that takes a record lock and dies with it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Store> store = make_server_store(*os::default_env(), pooled, schema_of_test());
    std::unique_ptr<StoredFile> f;
    const bool locked =
        store->open("data/people.dat", &f) == Status::kSuccess && f->locks().lock_record(7);
    _exit(locked ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's lock";
  // The next client of the pooler gets its one server session.
  std::unique_ptr<Store> next = make_server_store(*os::default_env(), pooled, schema_of_test());
  const std::unique_ptr<StoredFile> f = open(*next, "data/people.dat");
  ASSERT_NE(f, nullptr) << "the statements the last client prepared";
  const std::unique_ptr<StoredFile> elsewhere = open(*b_, "data/people.dat");
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_FALSE(elsewhere->locks().locked_elsewhere(7)) << "the lock of a client that went";
  EXPECT_TRUE(f->locks().lock_record(7));
  EXPECT_TRUE(elsewhere->locks().locked_elsewhere(7));
  EXPECT_FALSE(elsewhere->locks().lock_record(7));
}

// A view's name comes from its file's base name, as a plain name the server
// takes as it is; identifiers from outside are quoted, each quote doubled,
// and a role's name is checked before it is.
TEST(ReportViewNamesTest, NamesArePlainAndIdentifiersQuoted) {
  struct Case {
    std::string path;
    std::string view;
  };
  const Case cases[] = {
      {"DATA\\KOVIA03.DAT", "kovia03_records"},
      {"/srv/bank/DATA/Kovia02.dat", "kovia02_records"},
      {"CATALOGUE.DAT", "catalogue_records"},
      {"DATA\\2024-ACCOUNTS.DAT", "file_2024_accounts_records"},
      {"x'); DROP TABLE veltrano_files; --", "x____drop_table_veltrano_files_____records"},
      {std::string("DATA\\\xf1"
                   "A\0B.DAT",
                   13),
       "_a_b_records"},
      {"DATA\\.HIDDEN", "_hidden_records"},
      {"", "file__records"},
      {std::string(80, 'a'), std::string(36, 'a') + "_records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    EXPECT_EQ(store_pg::view_name_of(c.path), c.view);
    EXPECT_LE(store_pg::view_name_with_id(c.path, 4294967295LL).size(), 63u);
  }
  EXPECT_EQ(store_pg::view_name_with_id("DATA\\KOVIA03.DAT", 7), "kovia03_7_records");
  EXPECT_EQ(store_pg::quoted_identifier("reporter"), "\"reporter\"");
  EXPECT_EQ(store_pg::quoted_identifier("a\"b\"; DROP ROLE x"), "\"a\"\"b\"\"; DROP ROLE x\"");
  for (const std::string& fits :
       {std::string("r"), std::string(63, 'r'), std::string("Ñoño \"x\"")})
    EXPECT_TRUE(store_pg::role_name_fits(fits)) << fits;
  for (const std::string& refused :
       {std::string(), std::string(64, 'r'), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_FALSE(store_pg::role_name_fits(refused)) << ::testing::PrintToString(refused);
}

}  // namespace
}  // namespace veltrano::recman
