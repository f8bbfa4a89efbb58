// The data files on a PostgreSQL server: schema, prepared statements, reads
// along keys by keyset queries, writes with version checks, advisory record
// locks and transactions.
#include "platform/recman/pg/pg_store.h"

#include <cstring>
#include <string_view>

#include "platform/recman/key_encoding.h"

namespace veltrano::recman::pg {
namespace {

// The transaction-level lock that makes creating the schema one at a time.
constexpr int64_t kSchemaLock = 0x76656c7472616e6f;  // "veltrano"

// The name is later put between double quotes in SQL text, so no character that could end the
// quotes may pass. A digit is accepted from the second character on: "site_2" passes, "2site" and
// "Site" do not.
bool valid_schema_name(const std::string& s) {
  if (s.empty() || s.size() > 48) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// File id 7 has the table "veltrano_file_7"; its sequences and indexes take the same name as their
// prefix.
std::string table_of(int64_t id) {
  return "veltrano_file_" + std::to_string(id);
}
// column('d', 2) gives "d2", the stamp column of key 2.
std::string column(char kind, std::size_t key) {
  return std::string(1, kind) + std::to_string(key);
}
// Prepared statements share one name space per session, so the file id goes into the name: file 7
// has "f7_eq1" for op "eq" on key 1, and "f7_insert" when no key is given.
std::string statement(const OpenFile& f, std::string_view op, int key = -1) {
  std::string s = "f" + std::to_string(f.id) + "_" + std::string(op);
  if (key >= 0) s += std::to_string(key);
  return s;
}

// Copies by the length libpq reports, so zero bytes inside a record survive and the copy outlives
// the result. An SQL NULL comes back as an empty vector.
std::vector<uint8_t> bytes_at(const PGresult* r, int row, int col) {
  const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r, row, col));
  return std::vector<uint8_t>(p, p + PQgetlength(r, row, col));
}

// The sign is tested before the conversion to size_t. A default KeyPosition, whose key is -1, is
// refused here.
bool valid_key(const OpenFile& f, int key) {
  return key >= 0 && static_cast<std::size_t>(key) < f.layout.keys.size();
}

}  // namespace

// Each step runs only while st is still kSuccess, so the first failure falls through to the end.
// *out is set on success alone; otherwise the local store is destroyed together with its
// connection.
Status Store::open(const std::string& conninfo, const std::string& schema,
                   std::unique_ptr<Store>* out, std::string* message) {
  // Checked before connecting, since the name becomes part of the SQL text below.
  if (!valid_schema_name(schema)) return Status::kInvalidFileName;
  std::unique_ptr<Connection> conn;
  if (Status st = Connection::open(conninfo, &conn, message); st != Status::kSuccess) return st;
  std::unique_ptr<Store> store(new Store(std::move(conn)));
  Connection& c = *store->conn_;
  // The schema's name is checked above to be a plain identifier.
  const std::string quoted = "\"" + schema + "\"";
  Status st = c.exec("BEGIN");
  // CREATE ... IF NOT EXISTS can still collide when two sessions run it at the same moment. The
  // lock lasts until COMMIT, so a second session waits and then finds the tables made.
  if (st == Status::kSuccess)
    st = c.exec("SELECT pg_advisory_xact_lock($1)", Params().int8(kSchemaLock));
  if (st == Status::kSuccess) st = c.exec("CREATE SCHEMA IF NOT EXISTS " + quoted);
  // The false makes the setting last for the session once the transaction commits. Later
  // statements name their tables without a schema and depend on it.
  if (st == Status::kSuccess)
    st = c.exec("SELECT set_config('search_path', $1, false)", Params().text(quoted));
  // The id is capped at 2^31-1 because it also serves as the first int4 key of a record's advisory
  // lock.
  if (st == Status::kSuccess)
    st = c.exec(
        "CREATE TABLE IF NOT EXISTS veltrano_files ("
        " id bigint GENERATED ALWAYS AS IDENTITY (MAXVALUE 2147483647) PRIMARY KEY,"
        " path bytea NOT NULL UNIQUE, spec bytea NOT NULL, owner_hash bytea NOT NULL)");
  if (st == Status::kSuccess) st = c.exec("COMMIT");
  // The statements of record locks, the same for every file.
  if (st == Status::kSuccess)
    st = c.prepare("lock_try", "SELECT pg_try_advisory_lock($1::int4, $2::int4)");
  // This waits for as long as lock_timeout allows; lock_record sets that through "set_wait" first.
  if (st == Status::kSuccess)
    st = c.prepare("lock_wait", "SELECT pg_advisory_lock($1::int4, $2::int4)");
  if (st == Status::kSuccess)
    st = c.prepare("unlock", "SELECT pg_advisory_unlock($1::int4, $2::int4)");
  if (st == Status::kSuccess)
    st = c.prepare("set_wait", "SELECT set_config('lock_timeout', $1, false)");
  // The message is copied out here because the connection that holds it goes away with store on
  // return.
  if (st != Status::kSuccess) {
    if (message) *message = c.message();
    return st;
  }
  *out = std::move(store);
  return Status::kSuccess;
}

// Inserting the row in veltrano_files claims the path and yields the id that names the table,
// sequences and indexes. All of it happens in one transaction, so a failure part way leaves no
// half-made file once that transaction is rolled back.
Status Store::create_file(const std::string& path, const uint8_t* spec, std::size_t spec_length,
                          const std::vector<uint8_t>& owner_hash, const OpenFile** out) {
  FileLayout layout;
  if (Status st = parse_file_spec(spec, spec_length, &layout); st != Status::kSuccess) return st;
  // What is stored is the parsed layout encoded again, not the caller's bytes; load_file parses
  // this same form on every later open.
  const std::vector<uint8_t> kept = encode_file_spec(layout);
  Connection& c = *conn_;
  // Inside a caller's transaction the file becomes part of it: no BEGIN, COMMIT or ROLLBACK is
  // sent here, and after a failure the rollback is left to the caller.
  const bool own = !c.in_transaction();
  if (own) {
    if (Status st = c.exec("BEGIN"); st != Status::kSuccess) return st;
  }
  auto fail = [&](Status st) {
    if (own) c.exec("ROLLBACK");
    return st;
  };
  Result r;
  Status st = c.exec(
      "INSERT INTO veltrano_files (path, spec, owner_hash) VALUES ($1, $2, $3)"
      " ON CONFLICT (path) DO NOTHING RETURNING id",
      Params()
          .bytes(path)
          .bytes(kept.data(), kept.size())
          .bytes(owner_hash.data(), owner_hash.size()),
      &r);
  if (st != Status::kSuccess) return fail(st);
  // With DO NOTHING a taken path gives no row instead of an error, so a caller's transaction stays
  // usable after kFileExists.
  if (PQntuples(r.get()) != 1) return fail(Status::kFileExists);
  const int64_t id = int8_at(r.get(), 0, 0);

  // Every identifier below is made of the generated id and our own words.
  const std::string t = table_of(id);
  std::string ddl = "CREATE TABLE " + t +
                    " (addr bigint PRIMARY KEY CHECK (addr BETWEEN 1 AND 4294967295),"
                    " version bigint NOT NULL, record bytea NOT NULL";
  // With key 0 allowing duplicates and key 1 unique, the columns added are k0 bytea, d0 bigint, k1
  // bytea. They carry no NOT NULL, because a record with a null key stores NULL there.
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    ddl += ", " + column('k', i) + " bytea";
    if (layout.keys[i].duplicates()) ddl += ", " + column('d', i) + " bigint";
  }
  ddl += ")";
  // The table comes first because the indexes added below refer to it. NO CYCLE makes a used-up
  // sequence fail instead of handing out old addresses or stamps again.
  std::vector<std::string> statements = {
      ddl,
      "CREATE SEQUENCE " + t + "_addr AS bigint MINVALUE 1 MAXVALUE 4294967295 NO CYCLE",
      "CREATE SEQUENCE " + t + "_stamp AS bigint MINVALUE 1 NO CYCLE",
  };
  // A unique index treats NULLs as distinct, so any number of records may have a null key even
  // where duplicates are refused.
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    const bool dup = layout.keys[i].duplicates();
    statements.push_back(std::string(dup ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + t + "_" +
                         column('k', i) + " ON " + t + " (" + column('k', i) +
                         (dup ? ", " + column('d', i) : "") + ")");
  }
  for (const std::string& s : statements) {
    if (st = c.exec(s); st != Status::kSuccess) return fail(st);
  }
  if (own) {
    if (st = c.exec("COMMIT"); st != Status::kSuccess) return st;
  }
  // This has to follow the DDL: the server resolves table names when a statement is prepared.
  return load_file(path, id, kept, owner_hash, out);
}

// A path already opened through this Store returns the same OpenFile without asking the server.
// That also keeps its statements from being prepared a second time under names already in use.
Status Store::open_file(const std::string& path, const OpenFile** out) {
  if (auto it = files_.find(path); it != files_.end()) {
    *out = it->second.get();
    return Status::kSuccess;
  }
  Result r;
  Status st = conn_->exec("SELECT id, spec, owner_hash FROM veltrano_files WHERE path = $1",
                          Params().bytes(path), &r);
  if (st != Status::kSuccess) return st;
  if (PQntuples(r.get()) != 1) return Status::kFileNotFound;
  return load_file(path, int8_at(r.get(), 0, 0), bytes_at(r.get(), 0, 1), bytes_at(r.get(), 0, 2),
                   out);
}

// The file enters files_ only after its spec parses and its statements are prepared, so a failed
// open leaves no entry behind. The map holds unique_ptrs, so the pointer given out stays valid
// while other files are added.
Status Store::load_file(const std::string& path, int64_t id, std::vector<uint8_t> spec,
                        std::vector<uint8_t> owner, const OpenFile** out) {
  auto f = std::make_unique<OpenFile>();
  f->id = id;
  f->path = path;
  if (parse_file_spec(spec.data(), spec.size(), &f->layout) != Status::kSuccess)
    return Status::kNotOurFile;
  f->spec = std::move(spec);
  f->owner_hash = std::move(owner);
  if (Status st = prepare_file(*f); st != Status::kSuccess) return st;
  *out = f.get();
  files_[path] = std::move(f);
  return Status::kSuccess;
}

// Builds text only and needs no connection. For file 7 with duplicates on key 0, "f7_next0" ends
// in WHERE (k0, d0) > ($1, $2) ORDER BY k0, d0 LIMIT 1. The parameter order here must match what
// seek, step, insert, update and erase bind.
std::vector<std::pair<std::string, std::string>> Store::file_statements(const OpenFile& f) {
  const std::string t = table_of(f.id);
  const FileLayout& layout = f.layout;
  std::vector<std::pair<std::string, std::string>> sql;

  // Reads along each key: addr, version, record, and the stamp on the key.
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    const int key = static_cast<int>(i);
    const bool dup = layout.keys[i].duplicates();
    const std::string k = column('k', i), d = column('d', i);
    // The fourth column is present for every key, with a constant 0 where there is no stamp, so
    // read_one can read one fixed set of columns.
    const std::string select =
        "SELECT addr, version, record, " + (dup ? d : std::string("0::bigint")) + " FROM " + t;
    const std::string up = dup ? k + ", " + d : k;
    // Both columns are reversed, so going backwards also visits a group of duplicates from its
    // newest stamp to its oldest.
    const std::string down = dup ? k + " DESC, " + d + " DESC" : k + " DESC";
    // Among duplicates the lowest stamp wins, so an equal read lands on the first record of the
    // group and "next" can go through the rest.
    sql.emplace_back(statement(f, "eq", key),
                     select + " WHERE " + k + " = $1" + (dup ? " ORDER BY " + d : "") + " LIMIT 1");
    sql.emplace_back(statement(f, "ge", key),
                     select + " WHERE " + k + " >= $1 ORDER BY " + up + " LIMIT 1");
    // PostgreSQL sorts NULLs as the largest values. Without IS NOT NULL, the descending "last"
    // query would return records that have no value on this key.
    sql.emplace_back(statement(f, "first", key),
                     select + " WHERE " + k + " IS NOT NULL ORDER BY " + up + " LIMIT 1");
    sql.emplace_back(statement(f, "last", key),
                     select + " WHERE " + k + " IS NOT NULL ORDER BY " + down + " LIMIT 1");
    // The pair is compared as a whole: from (A, 5), with (A, 9) and (B, 2) present, next gives (A,
    // 9) and then (B, 2). Comparing k alone would skip the remaining duplicates.
    sql.emplace_back(statement(f, "next", key),
                     select + " WHERE " + (dup ? "(" + up + ") > ($1, $2)" : k + " > $1") +
                         " ORDER BY " + up + " LIMIT 1");
    sql.emplace_back(statement(f, "prev", key),
                     select + " WHERE " + (dup ? "(" + up + ") < ($1, $2)" : k + " < $1") +
                         " ORDER BY " + down + " LIMIT 1");
    // The key plays no part in finding the row here; it decides which stamp column is returned.
    sql.emplace_back(statement(f, "direct", key), select + " WHERE addr = $1");
  }

  // Insert: $1 the record, then one form per key.
  std::string columns = "addr, version, record", values = "nextval('" + t + "_addr'), 1, $1",
              stamps;
  // Update: $1 address, $2 version seen, $3 record, then the forms.
  std::string set = "version = version + 1, record = $3", unchanged;
  // Key forms follow the fixed parameters: one of them in the insert, three in the update. Key 1
  // is therefore $3 in the insert and $5 in the update, matching the order in which key_params
  // appends.
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    const std::string k = column('k', i), d = column('d', i);
    const std::string in = "$" + std::to_string(i + 2), up = "$" + std::to_string(i + 4);
    columns += ", " + k;
    values += ", " + in;
    set += ", " + k + " = " + up;
    // Expressions in SET see the row as it was before the update, so the CASE compares the old key
    // with the new one although k is assigned in the same statement. An unchanged key keeps its
    // stamp and its place.
    if (layout.keys[i].duplicates()) {
      columns += ", " + d;
      values += ", nextval('" + t + "_stamp')";
      stamps += ", " + d;
      // A record whose value changes goes to the end of its new group.
      set += ", " + d + " = CASE WHEN " + k + " IS NOT DISTINCT FROM " + up + " THEN " + d +
             " ELSE nextval('" + t + "_stamp') END";
    }
    // A key that may not change becomes a condition of the WHERE, so an attempt to change it
    // updates no row. IS NOT DISTINCT FROM counts two NULLs as equal, where a plain = would refuse
    // a key that stays null.
    if (!layout.keys[i].modifiable()) unchanged += " AND " + k + " IS NOT DISTINCT FROM " + up;
  }
  // RETURNING gives the address and then the stamps in key order, the layout that returned_stamp
  // counts on.
  sql.emplace_back(statement(f, "insert"), "INSERT INTO " + t + " (" + columns + ") VALUES (" +
                                               values + ") ON CONFLICT DO NOTHING RETURNING addr" +
                                               stamps);
  // The version condition makes this a compare-and-set: if another session updated the row since
  // it was read, no row matches.
  sql.emplace_back(statement(f, "update"), "UPDATE " + t + " SET " + set +
                                               " WHERE addr = $1 AND version = $2" + unchanged +
                                               " RETURNING version" + stamps);
  sql.emplace_back(statement(f, "delete"),
                   "DELETE FROM " + t + " WHERE addr = $1 AND version = $2");
  sql.emplace_back(statement(f, "version"), "SELECT version FROM " + t + " WHERE addr = $1");
  return sql;
}

Status Store::prepare_file(const OpenFile& f) {
  for (const auto& [name, text] : file_statements(f)) {
    if (Status st = conn_->prepare(name, text); st != Status::kSuccess) return st;
  }
  return Status::kSuccess;
}

// Shared by all the reads. No row is reported as kKeyNotFound, which the callers turn into their
// own status where needed; *out is assigned only on success.
Status Store::read_one(const OpenFile& f, const std::string& name, const Params& p, int key,
                       StoredRow* out) {
  Result r;
  if (Status st = conn_->exec_prepared(name, p, &r); st != Status::kSuccess) return st;
  if (PQntuples(r.get()) == 0) return Status::kKeyNotFound;
  StoredRow row;
  row.address = static_cast<uint32_t>(int8_at(r.get(), 0, 0));
  row.version = static_cast<uint32_t>(int8_at(r.get(), 0, 1));
  row.record = bytes_at(r.get(), 0, 2);
  // Checked before the key is taken from the record, since the key's bytes are read at offsets
  // within the fixed record length.
  if (row.record.size() < f.layout.record_length) return Status::kIoError;
  const KeyLayout& k = f.layout.keys[key];
  // A direct read can reach a record whose key is null. Its position then keeps key -1, and a
  // later get_next or get_previous from it answers kInvalidPositioning.
  if (!k.is_null(row.record.data())) {
    row.position.key = key;
    encode_record_key(k, row.record.data(), &row.position.form);
    row.position.stamp = PQgetisnull(r.get(), 0, 3) ? 0 : int8_at(r.get(), 0, 3);
  }
  *out = std::move(row);
  return Status::kSuccess;
}

// The caller's value is encoded in the same way as the stored k columns, so the server's bytewise
// comparison follows the key's own order.
Status Store::seek(const OpenFile& f, const char* op, int key, const uint8_t* value,
                   StoredRow* out) {
  if (!valid_key(f, key)) return Status::kInvalidKeyNumber;
  std::string form;
  encode_key(f.layout.keys[key], value, &form);
  return read_one(f, statement(f, op, key), Params().bytes(form), key, out);
}

Status Store::get_equal(const OpenFile& f, int key, const uint8_t* value, StoredRow* out) {
  return seek(f, "eq", key, value, out);
}

Status Store::get_greater_or_equal(const OpenFile& f, int key, const uint8_t* value,
                                   StoredRow* out) {
  return seek(f, "ge", key, value, out);
}

// An empty key is the end of the file rather than a missing value, so kKeyNotFound is translated.
Status Store::end_of_key(const OpenFile& f, const char* op, int key, StoredRow* out) {
  if (!valid_key(f, key)) return Status::kInvalidKeyNumber;
  const Status st = read_one(f, statement(f, op, key), Params(), key, out);
  return st == Status::kKeyNotFound ? Status::kEndOfFile : st;
}

Status Store::get_first(const OpenFile& f, int key, StoredRow* out) {
  return end_of_key(f, "first", key, out);
}

Status Store::get_last(const OpenFile& f, int key, StoredRow* out) {
  return end_of_key(f, "last", key, out);
}

// The position is compared by value, so stepping still works after the record it came from was
// deleted or moved. The stamp is bound only for a key with duplicates, because the other form of
// the statement has no $2.
Status Store::step(const OpenFile& f, const char* op, const KeyPosition& from, StoredRow* out) {
  if (!valid_key(f, from.key)) return Status::kInvalidPositioning;
  Params p;
  p.bytes(from.form);
  if (f.layout.keys[from.key].duplicates()) p.int8(from.stamp);
  const Status st = read_one(f, statement(f, op, from.key), p, from.key, out);
  return st == Status::kKeyNotFound ? Status::kEndOfFile : st;
}

Status Store::get_next(const OpenFile& f, const KeyPosition& from, StoredRow* out) {
  return step(f, "next", from, out);
}

Status Store::get_previous(const OpenFile& f, const KeyPosition& from, StoredRow* out) {
  return step(f, "prev", from, out);
}

// Address 0 is refused without a query, as the table's CHECK starts at 1. The position returned is
// on key, so the caller can go on along that key from here.
Status Store::get_direct(const OpenFile& f, uint32_t address, int key, StoredRow* out) {
  if (!valid_key(f, key)) return Status::kInvalidKeyNumber;
  if (address == 0) return Status::kInvalidRecordAddress;
  const Status st = read_one(f, statement(f, "direct", key), Params().int8(address), key, out);
  return st == Status::kKeyNotFound ? Status::kInvalidRecordAddress : st;
}

// Appends exactly one parameter per key, NULL included, so the numbering fixed in file_statements
// holds. forms is indexed by key number and keeps an empty string for a null key.
void Store::key_params(const OpenFile& f, const uint8_t* record, std::vector<std::string>* forms,
                       Params* p) const {
  forms->resize(f.layout.keys.size());
  for (std::size_t i = 0; i < f.layout.keys.size(); ++i) {
    const KeyLayout& k = f.layout.keys[i];
    if (k.is_null(record)) {
      p->null();
      continue;
    }
    encode_record_key(k, record, &(*forms)[i]);
    p->bytes((*forms)[i]);
  }
}

// The stamp of key `key` among the RETURNING columns after the first.
namespace {
// Only keys with duplicates return a stamp. If keys 0 and 2 have them and key 1 does not, key 2's
// stamp is in column 1 + 1 + 0 = 2.
int64_t returned_stamp(const FileLayout& layout, const PGresult* r, int key) {
  if (!layout.keys[key].duplicates()) return 0;
  int col = 1;
  for (int i = 0; i < key; ++i) col += layout.keys[i].duplicates();
  return int8_at(r, 0, col);
}

// The row that an insert or update wrote, with its place on key.
void written(const OpenFile& f, int key, uint32_t address, uint32_t version, const uint8_t* record,
             std::size_t length, const std::vector<std::string>& forms, const PGresult* r,
             StoredRow* out) {
  out->address = address;
  out->version = version;
  out->record.assign(record, record + length);
  // When the record's key is null this empty position stays, with key -1.
  out->position = KeyPosition{};
  if (!f.layout.keys[key].is_null(record)) {
    out->position = KeyPosition{key, forms[key], returned_stamp(f.layout, r, key)};
  }
}
}  // namespace

Status Store::insert(const OpenFile& f, int key, const uint8_t* record, std::size_t length,
                     StoredRow* out) {
  if (!valid_key(f, key)) return Status::kInvalidKeyNumber;
  // key_params reads key bytes from the record, so a shorter one must be turned away first. A
  // longer record is accepted and stored whole.
  if (length < f.layout.record_length) return Status::kDataBufferTooShort;
  Params p;
  p.bytes(record, length);
  std::vector<std::string> forms;
  key_params(f, record, &forms, &p);
  Result r;
  if (Status st = conn_->exec_prepared(statement(f, "insert"), p, &r); st != Status::kSuccess)
    return st;
  // ON CONFLICT DO NOTHING: a duplicate value leaves a transaction intact.
  if (PQntuples(r.get()) != 1) return Status::kDuplicateKey;
  // The 1 repeats the version that the insert statement writes; the two must change together.
  written(f, key, static_cast<uint32_t>(int8_at(r.get(), 0, 0)), 1, record, length, forms, r.get(),
          out);
  return Status::kSuccess;
}

// Called after a write that matched no row, to tell its possible reasons apart by a second query.
// With seen_version 3, no row means kLostPosition, version 4 means kConflict, and version 3 leaves
// only a fixed key as the cause.
Status Store::why_not_written(const OpenFile& f, uint32_t address, uint32_t seen_version) {
  Result r;
  if (Status st = conn_->exec_prepared(statement(f, "version"), Params().int8(address), &r);
      st != Status::kSuccess)
    return st;
  if (PQntuples(r.get()) == 0) return Status::kLostPosition;
  if (static_cast<uint32_t>(int8_at(r.get(), 0, 0)) != seen_version) return Status::kConflict;
  return Status::kKeyNotModifiable;  // the record is as seen: a fixed key would change
}

// An error inside a PostgreSQL transaction makes the server refuse everything up to the rollback.
// The savepoint limits the damage to this one statement; outside a transaction there is nothing to
// protect.
Status Store::guarded(const std::string& name, const Params& p, Result* out) {
  if (!conn_->in_transaction()) return conn_->exec_prepared(name, p, out);
  if (Status st = conn_->exec("SAVEPOINT veltrano_operation"); st != Status::kSuccess) return st;
  const Status st = conn_->exec_prepared(name, p, out);
  if (st != Status::kSuccess) {
    // Rolling back to a savepoint leaves it defined, so it is released as well; otherwise
    // savepoints would pile up. The caller gets the statement's own failure, not the result of
    // this cleanup.
    conn_->exec("ROLLBACK TO SAVEPOINT veltrano_operation");
    conn_->exec("RELEASE SAVEPOINT veltrano_operation");
    return st;
  }
  return conn_->exec("RELEASE SAVEPOINT veltrano_operation");
}

Status Store::update(const OpenFile& f, uint32_t address, uint32_t seen_version, int key,
                     const uint8_t* record, std::size_t length, StoredRow* out) {
  if (!valid_key(f, key)) return Status::kInvalidKeyNumber;
  if (length < f.layout.record_length) return Status::kDataBufferTooShort;
  Params p;
  p.int8(address).int8(seen_version).bytes(record, length);
  std::vector<std::string> forms;
  key_params(f, record, &forms, &p);
  Result r;
  // Unlike the insert, an UPDATE that meets a duplicate value raises an error, hence the savepoint
  // through guarded.
  if (Status st = guarded(statement(f, "update"), p, &r); st != Status::kSuccess) return st;
  if (PQntuples(r.get()) != 1) return why_not_written(f, address, seen_version);
  // The version is taken from RETURNING, so the caller can pass it as seen_version in its next
  // update.
  written(f, key, address, static_cast<uint32_t>(int8_at(r.get(), 0, 0)), record, length, forms,
          r.get(), out);
  return Status::kSuccess;
}

Status Store::erase(const OpenFile& f, uint32_t address, uint32_t seen_version) {
  Result r;
  if (Status st = conn_->exec_prepared(statement(f, "delete"),
                                       Params().int8(address).int8(seen_version), &r);
      st != Status::kSuccess)
    return st;
  // libpq gives the number of affected rows as text: "1" when the record was deleted, "0" when
  // address and version matched nothing.
  if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) {
    const Status why = why_not_written(f, address, seen_version);
    // The delete has no condition on keys, so a fixed key cannot be the reason; the row did not
    // match a moment ago, which is reported as a conflict.
    return why == Status::kKeyNotModifiable ? Status::kConflict : why;
  }
  return Status::kSuccess;
}

// Returns at once if this Store already holds the lock; otherwise it tries once or waits with a
// limit, and notes the lock in locks_ only after the server granted it.
Status Store::lock_record(const OpenFile& f, uint32_t address, int wait_ms) {
  const std::pair<int64_t, uint32_t> lock{f.id, address};
  if (locks_.count(lock)) return Status::kSuccess;  // advisory locks count: take it once
  Params p;
  // Addresses above 2^31-1 become negative int4 values, 4294967295 becoming -1. Distinct addresses
  // stay distinct, but unlocking must use the same conversion.
  p.int4(static_cast<int32_t>(f.id)).int4(static_cast<int32_t>(address));
  Result r;
  if (wait_ms <= 0) {
    if (Status st = conn_->exec_prepared("lock_try", p, &r); st != Status::kSuccess) return st;
    if (!bool_at(r.get(), 0, 0)) return Status::kRecordLocked;
  } else {
    // The timeout is sent again only when it differs from the last one, which saves a round trip
    // on repeated waits.
    if (wait_ms != lock_wait_ms_ || conn_->in_transaction()) {
      Status st = conn_->exec_prepared("set_wait", Params().text(std::to_string(wait_ms) + "ms"));
      if (st != Status::kSuccess) return st;
      // A setting made inside a transaction is undone if that transaction rolls back, so it is
      // recorded as unknown (-1) and the next wait sends it afresh.
      lock_wait_ms_ = conn_->in_transaction() ? -1 : wait_ms;
    }
    // Running into lock_timeout is an error to the server, so a wait inside a transaction needs
    // the savepoint too.
    if (Status st = guarded("lock_wait", p, &r); st != Status::kSuccess) return st;
  }
  locks_.insert(lock);
  return Status::kSuccess;
}

Status Store::unlock_record(const OpenFile& f, uint32_t address) {
  // A lock that is not in locks_ counts as already released and costs no call to the server.
  if (!locks_.erase({f.id, address})) return Status::kSuccess;
  return conn_->exec_prepared(
      "unlock", Params().int4(static_cast<int32_t>(f.id)).int4(static_cast<int32_t>(address)));
}

// Goes on after a failure so that the remaining locks are still released, and returns the first
// failure met.
Status Store::unlock_all() {
  Status result = Status::kSuccess;
  for (const auto& [file, address] : locks_) {
    const Status st = conn_->exec_prepared(
        "unlock", Params().int4(static_cast<int32_t>(file)).int4(static_cast<int32_t>(address)));
    if (st != Status::kSuccess && result == Status::kSuccess) result = st;
  }
  locks_.clear();
  return result;
}

Status Store::begin_transaction() {
  if (conn_->in_transaction()) return server_status::kTransactionActive;
  return conn_->exec("BEGIN");
}

// A successful status from COMMIT is not enough, since the server also answers it without an error
// when it rolls back; the command tag tells the two apart.
Status Store::end_transaction() {
  if (!conn_->in_transaction()) return server_status::kNoTransaction;
  Result r;
  if (Status st = conn_->exec("COMMIT", &r); st != Status::kSuccess) return st;
  // A transaction that failed ends in a rollback, not a commit.
  if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) return server_status::kTransactionError;
  return Status::kSuccess;
}

// Session-level advisory locks survive a rollback, so locks_ is left as it is and record locks
// still need their own unlock.
Status Store::abort_transaction() {
  if (!conn_->in_transaction()) return server_status::kNoTransaction;
  lock_wait_ms_ = -1;  // a setting made inside is rolled back too
  return conn_->exec("ROLLBACK");
}

}  // namespace veltrano::recman::pg
