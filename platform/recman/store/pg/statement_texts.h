// The texts of the statements on a file's table and the schema's tables.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_STATEMENT_TEXTS_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_STATEMENT_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::recman::store_pg {

// What tells files apart: the path in ASCII lower case, as the suite's
// paths are told apart (on a disk the resolver finds a file in any case).
inline std::string path_key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

inline std::string key_column(std::size_t i) {
  return "k" + std::to_string(i);
}

// The sequences of the file of table t, which give its new addresses (1 to
// 2^32-1, each once) and duplicate stamps outside any transaction, so that
// its writers never wait for each other's numbers; they go with its table.
inline std::vector<std::string> sequences_of(const std::string& t) {
  return {"CREATE SEQUENCE " + t + "_addr AS bigint MINVALUE 1 MAXVALUE 4294967295 OWNED BY " + t +
              ".addr",
          "CREATE SEQUENCE " + t + "_stamp AS bigint MINVALUE 1 OWNED BY " + t + ".addr"};
}

// Value statements, the same for every file.
constexpr const char* kValueGet = "SELECT value FROM veltrano_values WHERE file = $1 AND name = $2";
constexpr const char* kValuePut =
    "INSERT INTO veltrano_values (file, name, value) VALUES ($1, $2, $3)"
    " ON CONFLICT (file, name) DO UPDATE SET value = EXCLUDED.value";
// A write's read of a value holds it until the write ends.
constexpr const char* kValueLock =
    "SELECT value FROM veltrano_values WHERE file = $1 AND name = $2 FOR UPDATE";
constexpr const char* kValueDelete =
    "DELETE FROM veltrano_values WHERE file = $1 AND name = $2 RETURNING 1";

// The file's writer lock: shared by the writers of the file, exclusive for
// a run unit's exclusive transaction.
constexpr const char* kWriterLock = "SELECT pg_advisory_xact_lock_shared($1::int8)";
constexpr const char* kWriterLockExclusive = "SELECT pg_advisory_xact_lock($1::int8)";
// Another session's granted lock on a record: the server keeps a two-key
// lock's keys as its int4s' bits, read as oids.
constexpr const char* kHeldElsewhere =
    "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory'"
    " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"
    " AND classid = $1::int8::oid AND objid = $2::int8::oid AND objsubid = 2"
    " AND granted AND pid <> pg_backend_pid())";

// The text of a statement by its tag:
//   r<how>          a record by address (how: = > >= < <= f(irst) l(ast))
//   rlock           a record by address, held until the write ends
//   e<how>.<n>      an entry of index n
//   nr, ne.<n>      counts;  sr, se.<n>  scans
//   ins             a new row;  del  a row deleted
//   upd.<mask>      a row's record (bit 0) and keys (bit 1 + n) changed
//   addr.<n>        the address of an entry
//   na, ns          a new address, new stamps (from the file's sequences)
//   vget, vlock     a named value, held until the write ends (vlock)
//   wlock, wlockx   the writer lock, shared or exclusive
//   held            whether another session holds a record's lock
inline std::string statement_text(int64_t id, std::size_t indexes_, const std::string& tag) {
  if (tag == "vget") return kValueGet;
  if (tag == "vlock") return kValueLock;
  if (tag == "wlock") return kWriterLock;
  if (tag == "wlockx") return kWriterLockExclusive;
  if (tag == "held") return kHeldElsewhere;
  const std::string t = "veltrano_file_" + std::to_string(id);
  std::string columns = "addr, record";
  for (std::size_t i = 0; i < indexes_; ++i) columns += ", " + key_column(i);
  const std::string select = "SELECT " + columns + " FROM " + t;
  if (tag == "rlock") return select + " WHERE addr = $1 FOR UPDATE";
  if (tag == "na") return "SELECT nextval('" + t + "_addr'::regclass)";
  if (tag == "ns")
    return "SELECT nextval('" + t + "_stamp'::regclass) FROM generate_series(1, $1::int4)";
  auto ordered = [&](const std::string& column, const std::string& how) {
    if (how == "f")
      return select + " WHERE " + column + " IS NOT NULL ORDER BY " + column + " LIMIT 1";
    if (how == "l")
      return select + " WHERE " + column + " IS NOT NULL ORDER BY " + column + " DESC LIMIT 1";
    const bool down = how[0] == '<';
    return select + " WHERE " + column + " " + how + " $1 ORDER BY " + column +
           (down ? " DESC" : "") + " LIMIT 1";
  };
  const std::size_t dot = tag.find('.');
  const std::string head = tag.substr(0, dot);
  const std::size_t n = dot == std::string::npos ? 0 : std::stoul(tag.substr(dot + 1));
  if (head[0] == 'r' && head.size() > 1 && head != "rr") {
    const std::string how = head.substr(1);
    if (how == "=") return select + " WHERE addr = $1";
    return ordered("addr", how);
  }
  if (head[0] == 'e' && head.size() > 1) {
    const std::string how = head.substr(1);
    if (how == "=") return select + " WHERE " + key_column(n) + " = $1";
    return ordered(key_column(n), how);
  }
  if (head == "nr") return "SELECT count(*) FROM " + t;
  if (head == "ne") return "SELECT count(" + key_column(n) + ") FROM " + t;
  if (head == "sr") return select + " ORDER BY addr";
  if (head == "se")
    return select + " WHERE " + key_column(n) + " IS NOT NULL ORDER BY " + key_column(n);
  if (head == "addr") return "SELECT addr FROM " + t + " WHERE " + key_column(n) + " = $1";
  if (head == "del") return "DELETE FROM " + t + " WHERE addr = $1";
  if (head == "ins") {
    std::string values = "$1, $2";
    for (std::size_t i = 0; i < indexes_; ++i) values += ", $" + std::to_string(i + 3);
    return "INSERT INTO " + t + " (" + columns + ") VALUES (" + values + ")";
  }
  // upd.<mask>
  std::string set;
  int param = 2;
  if (n & 1) set = "record = $" + std::to_string(param++);
  for (std::size_t i = 0; i < indexes_; ++i) {
    if (!(n & (std::size_t{1} << (i + 1)))) continue;
    if (!set.empty()) set += ", ";
    set += key_column(i) + " = $" + std::to_string(param++);
  }
  return "UPDATE " + t + " SET " + set + " WHERE addr = $1";
}

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_STATEMENT_TEXTS_H_
