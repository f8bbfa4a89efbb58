/*
 * Turns the engine's reads and changes of one file into batches of SQL statements on the file's
 * session. Changes to rows gather in pending_ by address and go out ahead of the next query, or
 * with the end of the write, so a query sees what the same write changed before it. The
 * transaction begins with its first batch, and not at all when nothing needs the server. Results
 * stay in results_ because the bytes handed out point into them; end_read, commit and roll_back
 * release them. Inside a run unit the same calls open and close a subtransaction of the unit's
 * transaction instead.
 */
#include "platform/recman/store/pg/server_transaction.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/data_file.h"
#include "platform/recman/forks.h"
#include "platform/recman/server_bounds.h"
#include "platform/recman/store.h"
#include "platform/recman/store/pg/connect.h"
#include "platform/recman/store/pg/server_file.h"
#include "platform/recman/store/pg/statement_texts.h"

namespace veltrano::recman::store_pg {

namespace {

// The text becomes part of a statement's tag: seek_record puts "r" before it, seek_entry puts "e"
// before it and the index after it. kAtOrAfter gives "r>=" for records and "e>=.2" for index 2.
const char* seek_how(Seek how) {
  switch (how) {
    case Seek::kFirst:
      return "f";
    case Seek::kLast:
      return "l";
    case Seek::kAtOrAfter:
      return ">=";
    case Seek::kAfter:
      return ">";
    case Seek::kBefore:
      return "<";
    case Seek::kAtOrBefore:
      return "<=";
  }
  // Reached only by a value outside the cases above; it then seeks the first row.
  return "f";
}

// The first and last seeks have no value to compare with, so their callers bind no parameter. The
// two functions must agree: a tag "f" or "l" goes with empty Params.
bool seek_uses_value(Seek how) {
  return how != Seek::kFirst && how != Seek::kLast;
}

}  // namespace

const std::string& ServerTransaction::last_sqlstate() const {
  return sqlstate_;
}

bool ServerTransaction::in_run_unit() const {
  return file_.session().run_unit.active;
}

// Puts the opening statements into the first batch only. begun_ is set here, before the batch
// runs, so later batches of the same transaction go without them until end_read, commit or
// roll_back resets it.
void ServerTransaction::add_begin(std::vector<Statement>& batch) {
  if (begun_) return;
  begun_ = true;
  if (in_run_unit()) {
    // The run unit's transaction holds a file's writer lock to its end:
    // an exclusive one, exclusive from its first use of the file; a
    // concurrent one, shared from its first change (as every writer's).
    const Session::RunUnit& unit = file_.session().run_unit;
    batch.push_back(text(kOperationBegin));
    // Once the file is in held, a later operation of the same unit asks for no lock, and its
    // takes_writer_lock_ stays false. A read takes the lock here only when the unit is exclusive.
    if ((write_ || unit.exclusive) && !unit.held.count(file_.id()))
      add_writer_lock(batch, unit.exclusive);
    return;
  }
  // Repeatable read gives the queries of one read a single snapshot, so a seek and the get that
  // follows it agree even when a writer commits between them.
  if (!write_) {
    batch.push_back(text("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    return;
  }
  // Under read committed each statement sees what was committed before it started, so a write that
  // waited for a lock goes on with the rows its predecessor left. A snapshot kept from before the
  // wait would miss them. SET LOCAL below ends with this transaction and leaves the session's own
  // setting alone.
  batch.push_back(text("BEGIN ISOLATION LEVEL READ COMMITTED"));
  if (sync_) batch.push_back(text("SET LOCAL synchronous_commit TO on"));
  add_writer_lock(batch, false);
}

// The two modes have statement names of their own because a session can have both prepared.
// takes_writer_lock_ tells the end of the operation whether to enter the file in the unit's held
// set.
void ServerTransaction::add_writer_lock(std::vector<Statement>& batch, bool exclusive) {
  const char* name = exclusive ? "wlockx" : "wlock";
  file_.session().prepare(batch, name, exclusive ? kWriterLockExclusive : kWriterLock);
  batch.push_back(prepared(name, Params().int8(file_.writer_lock())));
  takes_writer_lock_ = true;
}

// An undo is followed by the end as well, so the subtransaction is closed in both cases. The
// caller resets begun_.
void ServerTransaction::end_operation_later(bool undo) {
  std::vector<Statement> batch;
  if (undo) batch.push_back(text(kOperationUndo));
  batch.push_back(text(kOperationEnd));
  file_.session().send_later(batch);
  // Held to the end of the run unit's transaction, unless undone with the
  // subtransaction that took it.
  if (!undo && takes_writer_lock_) file_.session().run_unit.held.insert(file_.id());
}

// Adds the statements but leaves pending_ filled: the caller clears it once the batch has
// succeeded, or the same changes would be sent twice.
void ServerTransaction::add_pending(std::vector<Statement>& batch) {
  if (pending_.empty()) return;
  // Deletes first, then changes, then new rows: a key that moves between
  // rows is free before it is taken.
  for (int pass = 0; pass < 3; ++pass) {
    for (auto& [address, p] : pending_) {
      const bool deleted = p.kind == PendingRow::kDeleted;
      const bool fresh = p.kind == PendingRow::kNew;
      // Pass 0 takes the deleted rows, pass 2 the new ones, and pass 1 the rest, which includes
      // rows still kUnknown because only their entries changed. Within a pass the map gives
      // ascending addresses.
      if ((pass == 0) != deleted || (pass == 2) != fresh) continue;
      if (deleted) {
        const std::string name = file_.statement(batch, "del");
        batch.push_back(prepared(name, Params().int8(address)));
        continue;
      }
      if (fresh) {
        Params params;
        params.int8(address).bytes(p.record);
        // An insert binds one parameter for each index after the address and the record, so a file
        // with two indexes has four. A key that was not set, or was cleared again before it was
        // sent, goes as null.
        for (std::size_t i = 0; i < file_.indexes(); ++i) {
          if (p.key_state[i] == 1)
            params.bytes(p.keys[i]);
          else
            params.null();
        }
        const std::string name = file_.statement(batch, "ins");
        batch.push_back(prepared(name, std::move(params)));
        continue;
      }
      // The mask names the columns to update: bit 0 the record, bit i + 1 index i. A changed
      // record and a changed key of index 1 give 1 + 4 = 5, thus "upd.5" with address, record and
      // that key. The parameters must follow the order of the bits, since unchanged columns have
      // none.
      std::size_t mask = p.record_set ? 1 : 0;
      Params params;
      params.int8(address);
      if (p.record_set) params.bytes(p.record);
      for (std::size_t i = 0; i < file_.indexes(); ++i) {
        if (p.key_state[i] == 0) continue;
        mask |= std::size_t{1} << (i + 1);
        if (p.key_state[i] == 1)
          params.bytes(p.keys[i]);
        else
          params.null();
      }
      if (mask == 0) continue;
      const std::string name = file_.statement(batch, "upd." + std::to_string(mask));
      batch.push_back(prepared(name, std::move(params)));
    }
  }
  // The strings stay in pending_ until the batch has run.
}

// Takes the status that run gave, so the batch has run by now and its results are filled. failed_
// is remembered for end_read, which must undo a failed subtransaction rather than release it.
Status ServerTransaction::finish_batch(std::vector<Statement>& batch, Status st) {
  file_.session().note_prepared(batch);
  sqlstate_ = file_.session().last_sqlstate();
  if (st != Status::kSuccess) {
    failed_ = true;
    return st;
  }
  // A change that found no row: the file is not what the engine knows.
  for (const Statement& s : batch) {
    if (s.kind != Statement::kPrepared || !s.result) continue;
    const char* verb = PQcmdStatus(s.result.get());
    // The names come from the tags in add_pending, so a new tag for a row change must fit these
    // patterns to be checked. "value_delete" ends otherwise and is left out: deleting a value that
    // is not there is an ordinary kKeyNotFound.
    const bool change = s.name.find("_upd.") != std::string::npos ||
                        (s.name.size() > 4 && s.name.compare(s.name.size() - 4, 4, "_del") == 0);
    if (change && (std::strncmp(verb, "UPDATE", 6) == 0 || std::strncmp(verb, "DELETE", 6) == 0) &&
        std::strcmp(PQcmdTuples(s.result.get()), "1") != 0)
      return Status::kIoError;
  }
  return Status::kSuccess;
}

Status ServerTransaction::query(const std::string& tag, Params p, const PGresult** out) {
  Query one{tag, std::move(p)};
  return queries_at_once(&one, 1, out);
}

Status ServerTransaction::queries_at_once(Query* queries, std::size_t count, const PGresult** out) {
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  if (count > kMostAtOnce) return Status::kIoError;
  std::size_t at[kMostAtOnce];  // where each query is in the batch
  for (std::size_t i = 0; i < count; ++i) {
    auto& [tag, params] = queries[i];
    std::string name;
    // The statements for named values belong to the session and not to one file, so they are
    // prepared under fixed names and get the file's id as a parameter.
    if (tag == "vget" || tag == "vlock") {
      name = tag == "vget" ? "value_get" : "value_lock";
      file_.session().prepare(batch, name, tag == "vget" ? kValueGet : kValueLock);
    } else {
      name = file_.statement(batch, tag);
    }
    // Taken only after the name is settled, because preparing a statement may itself add to the
    // batch, as the opening and the pending changes did before.
    at[i] = batch.size();
    batch.push_back(prepared(name, std::move(params)));
  }
  Status st = finish_batch(batch, file_.session().run(batch));
  if (st != Status::kSuccess) return st;
  // The changes are in the transaction now. After a failure they stay, and commit, roll_back or
  // first_failure drops them.
  pending_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    // Only the owner moves; the PGresult stays where it is, so the pointers in out and in rows_
    // hold when results_ grows.
    results_.push_back(std::move(batch[at[i]].result));
    out[i] = results_.back().get();
  }
  return Status::kSuccess;
}

Row ServerTransaction::keep(const PGresult* r, int line) {
  Row row{r, line};
  const uint32_t address = row.address();
  auto it = rows_.find(address);
  // The bytes handed out before stay valid: a row already kept stays.
  if (it != rows_.end()) return it->second;
  rows_.emplace(address, row);
  return row;
}

// Takes the first line of the result only, and an empty result is kKeyNotFound.
Status ServerTransaction::rows_query(const std::string& tag, Params p, Row* out) {
  const PGresult* r = nullptr;
  if (Status st = query(tag, std::move(p), &r); st != Status::kSuccess) return st;
  if (PQntuples(r) == 0) return Status::kKeyNotFound;
  *out = keep(r, 0);
  return Status::kSuccess;
}

// Finds or makes the pending change of a row. A new one starts as kUnknown with no key touched,
// and its vectors get one place for each index, which add_pending relies on. Bytes handed out from
// the row erased below stay valid, since their result is still in results_.
PendingRow& ServerTransaction::pending(uint32_t address) {
  changed_ = true;
  PendingRow& p = pending_[address];
  if (p.key_state.size() != file_.indexes()) {
    p.key_state.assign(file_.indexes(), 0);
    p.keys.assign(file_.indexes(), std::string());
  }
  rows_.erase(address);  // what was brought of it is no longer the row
  return p;
}

Status ServerTransaction::get_record(uint32_t address, Bytes* value) {
  // A write holds the records it reads by address (the record it changes):
  // another writer of the same record waits for its end, then reads it anew.
  if (auto it = rows_.find(address);
      it != rows_.end() && !pending_.count(address) && (!write_ || held_.count(address))) {
    *value = it->second.record();
    return Status::kSuccess;
  }
  Row row;
  // query sends the pending changes ahead of this statement, so a record changed earlier in the
  // same write comes back as changed.
  const Status st = rows_query(write_ ? "rlock" : "r=", Params().int8(address), &row);
  if (st != Status::kSuccess) return st;
  if (write_) {
    held_.insert(address);
    rows_.erase(address);
    row = keep(row.result, row.row);
  }
  *value = row.record();
  return st;
}

// The address is the bound and need not exist: kAfter with 7 asks "r>" for the next record beyond
// 7. The row found is kept, and a read that then gets the record by address needs no further round
// trip.
Status ServerTransaction::seek_record(Seek how, uint32_t address, RecordEntry* out) {
  Params p;
  if (seek_uses_value(how)) p.int8(address);
  Row row;
  const Status st = rows_query(std::string("r") + seek_how(how), std::move(p), &row);
  if (st != Status::kSuccess) return st;
  out->address = row.address();
  out->value = row.record();
  out->well_formed = true;
  return Status::kSuccess;
}

Status ServerTransaction::put_record(uint32_t address, Bytes value, bool last) {
  if (auto it = pending_.find(address);
      it != pending_.end() && it->second.kind == PendingRow::kDeleted)
    return Status::kIoError;  // a record deleted and written again in one write: never done
  PendingRow& p = pending(address);
  // The first put decides between insert and update: put as last and then written again, a record
  // is still one insert, with the newer bytes. An entry put before the record of a new row leaves
  // the kind open, so no query may come between the two; it would send the entry as an update,
  // which finds no row and answers kIoError.
  if (p.kind == PendingRow::kUnknown) p.kind = last ? PendingRow::kNew : PendingRow::kExisting;
  p.record_set = true;
  p.record.assign(reinterpret_cast<const char*>(value.data), value.size);
  return Status::kSuccess;
}

Status ServerTransaction::delete_record(uint32_t address) {
  auto it = pending_.find(address);
  if (it != pending_.end() && it->second.kind == PendingRow::kDeleted) return Status::kKeyNotFound;
  // A kNew row still in pending_ has not reached the server, so forgetting it is the whole
  // deletion.
  if (it != pending_.end() && it->second.kind == PendingRow::kNew) {
    pending_.erase(it);
    return Status::kSuccess;
  }
  // For a row neither pending nor kept, the read finds out whether it exists, so that a missing
  // record answers kKeyNotFound now and not as a failed delete in a later batch.
  if (it == pending_.end() && !rows_.count(address)) {
    Bytes v;
    if (Status st = get_record(address, &v); st != Status::kSuccess) return st;
  }
  PendingRow& p = pending(address);
  p.kind = PendingRow::kDeleted;
  return Status::kSuccess;
}

Status ServerTransaction::count_records(uint64_t* out) {
  const PGresult* r = nullptr;
  // The pending changes go first, so the count includes the rows this write has added and leaves
  // out those it has deleted.
  if (Status st = query("nr", Params(), &r); st != Status::kSuccess) return st;
  *out = from_network(PQgetvalue(r, 0, 0), 8);
  return Status::kSuccess;
}

// The whole table arrives in one result before the first visit. A visit that returns false ends
// the scan, which is still a success.
Status ServerTransaction::scan_records(FunctionRef<bool(const RecordEntry&)> visit) {
  const PGresult* r = nullptr;
  if (Status st = query("sr", Params(), &r); st != Status::kSuccess) return st;
  for (int i = 0; i < PQntuples(r); ++i) {
    const Row row{r, i};
    RecordEntry e;
    e.address = row.address();
    e.value = row.record();
    if (!visit(e)) break;
  }
  return Status::kSuccess;
}

Status ServerTransaction::seek_entry(std::size_t index, Seek how, Bytes key, IndexEntry* out) {
  if (index >= file_.indexes()) return Status::kIoError;
  Params p;
  if (seek_uses_value(how)) p.bytes(key.data, key.size);
  Row row;
  // The row comes with its record and all its keys, not just the entry. In a read, get_record for
  // the address returned here is answered from rows_.
  const Status st = rows_query("e" + std::string(seek_how(how)) + "." + std::to_string(index),
                               std::move(p), &row);
  if (st != Status::kSuccess) return st;
  out->key = row.key(index);
  out->address = row.address();
  out->well_formed = true;
  out->stored_size = 4;
  return Status::kSuccess;
}

Status ServerTransaction::find_entry(std::size_t index, Bytes key, IndexEntry* out) {
  if (index >= file_.indexes()) return Status::kIoError;
  Row row;
  const Status st =
      rows_query("e=." + std::to_string(index), Params().bytes(key.data, key.size), &row);
  if (st != Status::kSuccess) return st;
  out->key = row.key(index);
  out->address = row.address();
  out->well_formed = true;
  out->stored_size = 4;
  return Status::kSuccess;
}

// Nothing is sent here, so a key that another row already has shows only when a later batch fails.
// The puts without overwrite are noted for first_failure to look into then.
Status ServerTransaction::put_entry(std::size_t index, Bytes key, uint32_t address,
                                    bool overwrite) {
  if (index >= file_.indexes()) return Status::kIoError;
  PendingRow& p = pending(address);
  p.key_state[index] = 1;
  p.keys[index].assign(reinterpret_cast<const char*>(key.data), key.size);
  // Overwrite puts are of stamped entries, which never meet one already
  // there; one that did would answer 5 from the unique index, as damage.
  if (!overwrite) unique_puts_.push_back({index, p.keys[index], address});
  return Status::kSuccess;
}

// The engine names only the key, but the change belongs to a row, so its address is looked for in
// the pending changes, then in the rows kept, and last on the server. Address 0 means not found
// yet, so no record may have it.
Status ServerTransaction::delete_entry(std::size_t index, Bytes key) {
  if (index >= file_.indexes()) return Status::kIoError;
  uint32_t address = 0;
  for (auto& [a, p] : pending_) {
    if (p.kind != PendingRow::kDeleted && p.key_state.size() > index && p.key_state[index] == 1 &&
        Bytes(p.keys[index]) == key) {
      address = a;
      break;
    }
  }
  if (address == 0) {
    for (const auto& [a, row] : rows_) {
      if (row.has_key(index) && row.key(index) == key) {
        auto it = pending_.find(a);
        // A kept row counts only while no pending change has touched this key; otherwise its bytes
        // are older than the change.
        if (it == pending_.end() || it->second.key_state[index] == 0) address = a;
        break;
      }
    }
  }
  if (address == 0) {
    const PGresult* r = nullptr;
    // This query sends and clears the pending changes first, so pending() below starts a fresh
    // change for the row.
    if (Status st = query("addr." + std::to_string(index), Params().bytes(key.data, key.size), &r);
        st != Status::kSuccess)
      return st;
    if (PQntuples(r) == 0) return Status::kKeyNotFound;
    address = static_cast<uint32_t>(from_network(PQgetvalue(r, 0, 0), 8));
  }
  PendingRow& p = pending(address);
  if (p.kind == PendingRow::kDeleted) return Status::kKeyNotFound;
  // Cleared, not left out: the update sets the key to null, and the row and its other keys stay.
  p.key_state[index] = 2;
  return Status::kSuccess;
}

Status ServerTransaction::count_entries(std::size_t index, uint64_t* out) {
  if (index >= file_.indexes()) return Status::kIoError;
  const PGresult* r = nullptr;
  if (Status st = query("ne." + std::to_string(index), Params(), &r); st != Status::kSuccess)
    return st;
  *out = from_network(PQgetvalue(r, 0, 0), 8);
  return Status::kSuccess;
}

Status ServerTransaction::scan_entries(std::size_t index,
                                       FunctionRef<bool(const IndexEntry&)> visit) {
  if (index >= file_.indexes()) return Status::kIoError;
  const PGresult* r = nullptr;
  if (Status st = query("se." + std::to_string(index), Params(), &r); st != Status::kSuccess)
    return st;
  // These rows are not put into rows_, so a get_record after the scan asks the server unless the
  // row was kept before.
  for (int i = 0; i < PQntuples(r); ++i) {
    const Row row{r, i};
    IndexEntry e;
    e.key = row.key(index);
    e.address = row.address();
    if (!visit(e)) break;
  }
  return Status::kSuccess;
}

Status ServerTransaction::get_value(std::string_view name, Bytes* value) {
  const PGresult* r = nullptr;
  if (Status st =
          query(write_ ? "vlock" : "vget", Params().int8(file_.id()).text(std::string(name)), &r);
      st != Status::kSuccess)
    return st;
  if (PQntuples(r) == 0) return Status::kKeyNotFound;
  *value = Bytes(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
  return Status::kSuccess;
}

// Asks for an address and for stamps in one round trip, each only when wanted; with neither, no
// transaction begins.
Status ServerTransaction::new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) {
  Query queries[kMostAtOnce];
  std::size_t asked = 0;
  if (address != nullptr) queries[asked++] = {"na", Params()};
  if (count > 0) queries[asked++] = {"ns", Params().int4(static_cast<int32_t>(count))};
  if (asked == 0) return Status::kSuccess;
  const PGresult* r[kMostAtOnce] = {};
  if (Status st = queries_at_once(queries, asked, r); st != Status::kSuccess) return st;
  if (address != nullptr) {
    if (PQntuples(r[0]) != 1) return Status::kServerError;
    *address = static_cast<uint32_t>(from_network(PQgetvalue(r[0], 0, 0), 8));
  }
  if (count > 0) {
    // The stamps are the second result only when an address was asked for too. With an address and
    // 3 stamps, r[0] has one row and r[1] three; with stamps alone, they are in r[0].
    const PGresult* taken = r[address != nullptr ? 1 : 0];
    if (PQntuples(taken) != static_cast<int>(count)) return Status::kServerError;
    for (std::size_t i = 0; i < count; ++i)
      stamps[i] = from_network(PQgetvalue(taken, static_cast<int>(i), 0), 8);
    // Gives the caller ascending stamps whatever order the rows came in.
    std::sort(stamps, stamps + count);
  }
  return Status::kSuccess;
}

// Unlike a row, a value is sent at once, with the pending changes before it in the same batch.
Status ServerTransaction::put_value(std::string_view name, Bytes value) {
  changed_ = true;
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  file_.session().prepare(batch, "value_put", kValuePut);
  batch.push_back(
      prepared("value_put",
               Params().int8(file_.id()).text(std::string(name)).bytes(value.data, value.size)));
  const Status st = finish_batch(batch, file_.session().run(batch));
  if (st == Status::kSuccess) pending_.clear();
  return st;
}

Status ServerTransaction::delete_value(std::string_view name) {
  changed_ = true;
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  file_.session().prepare(batch, "value_delete", kValueDelete);
  batch.push_back(prepared("value_delete", Params().int8(file_.id()).text(std::string(name))));
  const Status st = finish_batch(batch, file_.session().run(batch));
  if (st != Status::kSuccess) return st;
  pending_.clear();
  // The delete must stay the last statement of the batch, and its text must return a row for the
  // value deleted: that row is how a missing name is told apart.
  return PQntuples(batch.back().result.get()) == 1 ? Status::kSuccess : Status::kKeyNotFound;
}

// Bytes handed out during the read are invalid from here on. A read that never reached the server
// has nothing to end.
void ServerTransaction::end_read() {
  rows_.clear();
  results_.clear();
  if (!begun_) return;
  if (in_run_unit()) {
    begun_ = false;
    end_operation_later(failed_);
    return;
  }
  std::vector<Statement> batch;
  batch.push_back(text("COMMIT"));
  file_.session().send_later(batch);
  begun_ = false;
}

Status ServerTransaction::commit() {
  if (!begun_ && pending_.empty()) {
    results_.clear();
    rows_.clear();
    return Status::kSuccess;  // the body changed nothing and read nothing
  }
  // A write with only row changes so far has sent nothing, and this one batch then carries the
  // opening, the lock, the changes and the end.
  const bool in_unit = in_run_unit();
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  batch.push_back(text(in_unit ? kOperationEnd : "COMMIT"));
  Status st = finish_batch(batch, file_.session().run(batch));
  results_.clear();
  rows_.clear();
  pending_.clear();
  if (in_unit) {
    begun_ = false;
    if (st != Status::kSuccess) {
      end_operation_later(true);
    } else if (takes_writer_lock_) {
      // Entered only after the subtransaction ended well; an undone one gives its lock back, and
      // the next operation must take it again.
      file_.session().run_unit.held.insert(file_.id());
    }
    return st;
  }
  // The server answers COMMIT in a failed transaction with the tag ROLLBACK and no error, so the
  // status alone would pass for success.
  if (st == Status::kSuccess && std::strcmp(PQcmdStatus(batch.back().result.get()), "COMMIT") != 0)
    st = Status::kServerError;  // a transaction that failed ends in a rollback
  begun_ = false;
  if (st != Status::kSuccess) file_.session().roll_back_later();
  return st;
}

// Changes still pending were never sent, so dropping them is enough when no transaction has begun.
// unique_puts_ is left for first_failure.
void ServerTransaction::roll_back() {
  results_.clear();
  rows_.clear();
  pending_.clear();
  if (!begun_) return;
  begun_ = false;
  if (in_run_unit()) {
    end_operation_later(true);
    return;
  }
  file_.session().roll_back_later();
}

Status ServerTransaction::first_failure(Status st) {
  if (unique_puts_.empty() || file_.session().lost()) return st;
  const std::vector<UniquePut> puts = std::move(unique_puts_);
  // Without this the queries below would send the failed changes again ahead of themselves.
  pending_.clear();
  for (const UniquePut& put : puts) {
    const PGresult* r = nullptr;
    // Like any query this begins a transaction when none is open, and the caller still has to end
    // it.
    const Status q = query("addr." + std::to_string(put.index), Params().bytes(put.key), &r);
    if (q != Status::kSuccess) return st;
    // With a put of a key for address 12, the key found at 7 is a duplicate; found at 12, or not
    // at all, it is not the cause and the next put is looked at.
    if (PQntuples(r) > 0 && from_network(PQgetvalue(r, 0, 0), 8) != put.address)
      return Status::kDuplicateKey;
  }
  return st;
}

}  // namespace veltrano::recman::store_pg
