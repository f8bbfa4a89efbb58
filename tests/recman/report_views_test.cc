// The reporting views of the server store, on a server of the program's own
// (scripts/pg-server), the files made and written through _BTRV: each view
// decodes its file's keys by their types, hides a file that its owner name
// closes, is made again for files already there, and a reporting role reads
// the views and nothing else. A role that would read more, or none, is
// refused; a role's name is quoted, never spliced.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/recman/recman_client.h"
#include "tests/support/pg_server_environment.h"

namespace veltrano::recman::testing {
namespace {

using veltrano::testing::PgServerEnvironment;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

veltrano::testing::PgServer& server() {
  return *PgServerEnvironment::server();
}

// What a statement answered: its rows' values as text, or its SQLSTATE.
struct Answer {
  std::vector<std::vector<std::string>> rows;
  std::string sqlstate;  // "" when it succeeded
};

Answer sql(const std::string& connection, const std::string& text) {
  Answer a;
  PGconn* conn = PQconnectdb(connection.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    a.sqlstate = std::string("no connection: ") + PQerrorMessage(conn);
    PQfinish(conn);
    return a;
  }
  PGresult* r = PQexec(conn, text.c_str());
  const ExecStatusType t = PQresultStatus(r);
  if (t == PGRES_TUPLES_OK || t == PGRES_COMMAND_OK) {
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j)
        row.push_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
      a.rows.push_back(row);
    }
  } else {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    a.sqlstate = state ? state : "?";
  }
  PQclear(r);
  PQfinish(conn);
  return a;
}

constexpr const char* kSchema = "reports";

// A client whose file is closed at its end.
struct OpenFile : Client {
  ~OpenFile() { close(); }
};
constexpr const char* kInsufficientPrivilege = "42501";

class ReportViewsTest : public RecmanTest {
 protected:
  void SetUp() override {
    VELTRANO_NEED_PG_SERVER();
    RecmanTest::SetUp();
    ASSERT_EQ(veltrano_recman_use_store("postgresql", admin().c_str(), kSchema), 0);
    // The schema is made at the store's first connection.
    OpenFile first;
    const int16_t made = first.create(path("FIRST.DAT"), file_spec(20, 1024, 1, {{1, 4, 0}}));
    ASSERT_TRUE(made == 0 || made == 59) << made;
  }
  static std::string admin() { return server().socket_connection(); }
  // The connection of a role of the server (the socket trusts its users).
  static std::string as_role(const std::string& role) {
    return admin() + " user='" + role + "' options='-c search_path=" + kSchema + "'";
  }
  static Answer admin_sql(const std::string& text) {
    return sql(admin() + " options='-c search_path=" + std::string(kSchema) + "'", text);
  }
  // A path of the test's own below DATA.
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  int make_views(const char* role, uint32_t* views, std::string* message) {
    char text[512];
    const int st =
        veltrano_recman_make_report_views(admin().c_str(), kSchema, role, views, text, sizeof text);
    *message = text;
    return st;
  }
};

// Keys of each type as the view shows them: a string as text (Latin-1 made
// UTF-8, a NUL left out), signed and unsigned little-endian integers as
// numbers, a segmented key a column per segment; the record's text and its
// bytes beside them.
TEST_F(ReportViewsTest, KeysAreDecodedByTheirTypes) {
  namespace ft = veltrano::file_spec;
  const uint16_t ext = ft::key_flag::kExtendedType;
  const uint16_t seg = ft::key_flag::kSegmented;
  // 24 bytes: name (1, 6), signed amount (7, 4), unsigned count (11, 2),
  // then a key of the branch (13, 2) and a signed 8-byte number (15, 8).
  OpenFile c;
  ASSERT_EQ(c.create(path("TYPES.DAT"), file_spec(24, 1024, 4,
                                                  {{1, 6, 0},
                                                   {7, 4, ext, ft::extended_type::kInteger},
                                                   {11, 2, ext, ft::extended_type::kUnsignedBinary},
                                                   {13, 2, seg},
                                                   {15, 8, ext, ft::extended_type::kInteger}})),
            0);
  ASSERT_EQ(c.open(path("TYPES.DAT")), 0);
  struct Row {
    std::string bytes;
    std::vector<std::string> shown;  // key0, key1, key2, key3_1, key3_2
  };
  auto le = [](int64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff);
    return s;
  };
  const std::vector<Row> rows = {
      {std::string("Nu\xf1"
                   "ez ",
                   6) +
           le(-5, 4) + le(65535, 2) + "N1" + le(-1, 8) + "++",
       {"Nuñez ", "-5", "65535", "N1", "-1"}},
      {std::string("ab\0cd ", 6) + le(2147483647, 4) + le(7, 2) + "S2" +
           le(-9223372036854775807LL - 1, 8) + "--",
       {"abcd ", "2147483647", "7", "S2", "-9223372036854775808"}},
  };
  for (const Row& row : rows) ASSERT_EQ(c.insert(row.bytes), 0);
  const Answer a = admin_sql(
      "SELECT key0, key1, key2, key3_1, key3_2, pg_typeof(key1)::text, pg_typeof(key2)::text,"
      " record_text, encode(record_bytes, 'hex') FROM types_records ORDER BY address");
  ASSERT_EQ(a.sqlstate, "");
  ASSERT_EQ(a.rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& got = a.rows[i];
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), rows[i].shown);
    EXPECT_EQ(got[5], "bigint");
    EXPECT_EQ(got[6], "bigint");
    EXPECT_EQ(got[7].substr(0, rows[i].shown[0].size()), rows[i].shown[0]);
    std::string hex;
    for (unsigned char b : rows[i].bytes) {
      static const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    EXPECT_EQ(got[8], hex) << "the record's bytes as the caller handed them over";
  }
}

// A file whose owner name closes it to readers without the name shows no
// rows; one that lets them read (read-only access) shows its records.
TEST_F(ReportViewsTest, AFileClosedByItsOwnerNameShowsNoRows) {
  for (int16_t access : {0, 1}) {
    SCOPED_TRACE(access);
    const std::string name = "OWNED" + std::to_string(access);
    OpenFile c;
    ASSERT_EQ(c.create(path(name + ".DAT"), file_spec(20, 1024, 1, {{1, 4, 0}})), 0);
    ASSERT_EQ(c.open(path(name + ".DAT")), 0);
    ASSERT_EQ(c.insert(record_of("0001", 20)), 0);
    char owner[9] = "SECRET";
    char again[9] = "SECRET";
    ASSERT_EQ(c.call(29, owner, 9, again, access), 0);
    const Answer a = admin_sql("SELECT count(*) FROM owned" + std::to_string(access) + "_records");
    ASSERT_EQ(a.sqlstate, "");
    EXPECT_EQ(a.rows[0][0], access == 0 ? "0" : "1");
  }
}

// The views of files that are there already are made again (an earlier
// build's files, a view dropped); a name that another relation holds gives
// the view the file's id.
TEST_F(ReportViewsTest, ViewsOfFilesThereAreMadeAgainAndATakenNameGetsTheId) {
  ASSERT_EQ(admin_sql("CREATE TABLE taken_records (x int)").sqlstate, "");
  OpenFile c;
  ASSERT_EQ(c.create(path("TAKEN.DAT"), file_spec(20, 1024, 1, {{1, 4, 0}})), 0);
  ASSERT_EQ(c.create(path("AGAIN.DAT"), file_spec(20, 1024, 1, {{1, 4, 0}})), 0);
  ASSERT_EQ(c.open(path("AGAIN.DAT")), 0);
  ASSERT_EQ(c.insert(record_of("0007", 20)), 0);
  const Answer taken = admin_sql(
      "SELECT relname::text FROM pg_class WHERE relnamespace = 'reports'::regnamespace"
      " AND relname::text LIKE 'taken%records' AND relkind = 'v'");
  ASSERT_EQ(taken.rows.size(), 1u);
  EXPECT_NE(taken.rows[0][0], "taken_records");
  EXPECT_EQ(taken.rows[0][0].rfind("taken_", 0), 0u) << taken.rows[0][0];

  ASSERT_EQ(admin_sql("DROP VIEW again_records").sqlstate, "");
  uint32_t views = 0;
  std::string message;
  ASSERT_EQ(make_views(nullptr, &views, &message), 0) << message;
  EXPECT_GE(views, 2u);
  const Answer a = admin_sql("SELECT key0 FROM again_records");
  ASSERT_EQ(a.sqlstate, "");
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(a.rows[0][0], "0007");
  // Made again, the one with the id keeps its name.
  EXPECT_EQ(admin_sql("SELECT count(*) FROM " + taken.rows[0][0]).sqlstate, "");
}

// The reporting role reads each view, of files made before its grant and
// after it, and nothing else: no data table, no named value (the owner
// hashes), no insert, update or delete, through the view or not. A role
// whose name needs quotes is quoted.
TEST_F(ReportViewsTest, AReportingRoleReadsTheViewsAndNothingElse) {
  for (const std::string role : {"reporter", "odd \"name\"; DROP TABLE x --"}) {
    SCOPED_TRACE(role);
    std::string quoted = "\"";
    for (char ch : role) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    quoted += "\"";
    ASSERT_EQ(admin_sql("DROP ROLE IF EXISTS " + quoted).sqlstate, "");
    ASSERT_EQ(admin_sql("CREATE ROLE " + quoted + " LOGIN").sqlstate, "");
    const std::string file = role == "reporter" ? "BEFORE" : "BEFORE2";
    OpenFile c;
    ASSERT_EQ(c.create(path(file + ".DAT"), file_spec(20, 1024, 1, {{1, 4, 0}})), 0);
    ASSERT_EQ(c.open(path(file + ".DAT")), 0);
    ASSERT_EQ(c.insert(record_of("0001", 20)), 0);
    uint32_t views = 0;
    std::string message;
    ASSERT_EQ(make_views(role.c_str(), &views, &message), 0) << message;
    OpenFile later;
    const std::string after = file + "X";
    ASSERT_EQ(later.create(path(after + ".DAT"), file_spec(20, 1024, 1, {{1, 4, 0}})), 0);
    ASSERT_EQ(later.open(path(after + ".DAT")), 0);
    ASSERT_EQ(later.insert(record_of("0002", 20)), 0);

    std::string before_view = file, after_view = after;
    for (std::string* v : {&before_view, &after_view}) {
      for (char& ch : *v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      *v += "_records";
    }
    const std::string me = as_role(role);
    const Answer read = sql(me, "SELECT key0 FROM " + before_view);
    ASSERT_EQ(read.sqlstate, "");
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(read.rows[0][0], "0001");
    const Answer read_later = sql(me, "SELECT key0 FROM " + after_view);
    ASSERT_EQ(read_later.sqlstate, "") << "a file made after the grant";
    ASSERT_EQ(read_later.rows.size(), 1u);

    const std::string table =
        admin_sql("SELECT obj_description('" + before_view + "'::regclass, 'pg_class')")
            .rows.at(0)
            .at(0);
    for (const std::string& refused : std::vector<std::string>{
             "INSERT INTO " + before_view + " (address) VALUES (99)",
             "UPDATE " + before_view + " SET address = 5", "DELETE FROM " + before_view,
             "SELECT * FROM " + table, "SELECT * FROM veltrano_values",
             "SELECT * FROM veltrano_files", "INSERT INTO veltrano_files DEFAULT VALUES",
             "DELETE FROM " + table, "CREATE TABLE mine (x int)"}) {
      SCOPED_TRACE(refused);
      EXPECT_EQ(sql(me, refused).sqlstate, kInsufficientPrivilege);
    }
    EXPECT_EQ(admin_sql("SELECT count(*) FROM " + table).rows.at(0).at(0), "1")
        << "nothing changed";
  }
}

// A role that is none, or that reads more than the views already, is no
// reporting role: refused, with nothing granted.
TEST_F(ReportViewsTest, ARoleThatIsNoneOrReadsMoreIsRefused) {
  ASSERT_EQ(admin_sql("DROP ROLE IF EXISTS everything_reader").sqlstate, "");
  ASSERT_EQ(admin_sql("CREATE ROLE everything_reader LOGIN IN ROLE pg_read_all_data").sqlstate, "");
  ASSERT_EQ(admin_sql("DROP ROLE IF EXISTS installer_member").sqlstate, "");
  ASSERT_EQ(admin_sql("CREATE ROLE installer_member LOGIN IN ROLE veltrano").sqlstate, "");
  struct Case {
    const char* role;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"nobody_here", 94, "no role"},
      {"veltrano", 94, "may read more than the views"},  // the installation's own, a superuser
      {"installer_member", 94, "may read more than the views"},
      {"everything_reader", 94, "may read more than the views"},
      {"", 11, "1 to 63"},
      {"tab\there", 11, "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    uint32_t views = 0;
    std::string message;
    EXPECT_EQ(make_views(c.role, &views, &message), c.status);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  const Answer granted = admin_sql("SELECT role FROM veltrano_reporting_roles");
  ASSERT_EQ(granted.sqlstate, "");
  for (const auto& row : granted.rows) {
    EXPECT_NE(row[0], "everything_reader");
    EXPECT_NE(row[0], "installer_member");
  }
}

}  // namespace
}  // namespace veltrano::recman::testing
