// The record manager's store on a PostgreSQL server (store.h): the engine
// keeps the meaning of a data file, this store keeps its bytes in tables of
// the installation's schema, so that a data file copies between this store
// and the LMDB store byte for byte (the same stored records, the same index
// entries) and both stores answer every operation alike.
//
// Tables, in the installation's schema:
//   veltrano_files    id (generated), path (the host path as the installation
//                     resolves it, unique), spec (the file spec), indexes
//                     (the number of key indexes)
//   veltrano_values   (file, name) -> value: the named values of each file
//                     ("counters", "owner")
//   veltrano_file_<id>, one per data file, with two sequences of its own
//   (veltrano_file_<id>_addr, _stamp) that give its new addresses and
//   duplicate stamps:
//     addr    the record's address (1 to 2^32-1)
//     record  the stored record (stored_record.h), as the engine wrote it
//     k<n>    one per key index: the key of the record's entry in index n,
//             in the engine's order-preserving form, NULL when the record
//             has no entry there; a unique index on each (partial: not
//             null). bytea compares as memcmp with the shorter first, which
//             is the order of the engine's entries.
// Identifiers are made of the generated id and this file's own words; every
// path, key and record goes as a parameter, nothing is spliced into SQL.
// A seek is one keyset query through a prepared statement
// (WHERE k0 > $1 ORDER BY k0 LIMIT 1) that brings the whole row, so that the
// record of the entry found is served from it without a second query. Why
// this layout, the round trips of a read and a write, and files of older
// builds: docs/architecture.md, "Decisions of the record manager".
//
// Writers of one file run at once, from any number of machines, and meet
// only where they touch the same rows (READ COMMITTED):
//   - a new record's address and its duplicate stamps come from the file's
//     sequences, which no transaction holds (StoredFile::gives_numbers):
//     writers never wait for each other's numbers, so their commits share
//     the server's flushes. A number is never given twice; one taken by a
//     write that failed (a 5) is left unused.
//   - a write reads the record it changes with FOR UPDATE: another writer
//     of that record waits for its end and then reads it anew, so an update
//     or delete whose read saw an older version answers 80 (82 when the
//     record is gone), and no change is lost;
//   - a key that two writers put at once: the server's unique index makes
//     the second wait for the first's end, then answers 5 (or lets it in
//     after a rollback);
//   - each write takes the file's writer lock shared, which only a run
//     unit's exclusive transaction takes exclusive.
// A write that meets a serialization failure or a deadlock is run again.
// Duplicates of one value come in the order of their stamps, which is the
// order their inserts took them: two inserts at once on two machines come
// in the order they began, which may differ from the order they commit.
//
// A wait for a lock on the server (a file's writer lock, a record another
// write changes, a key another write puts) is bounded by the engine's lock
// wait (the session's lock_timeout, set when it changes): past it the
// operation answers 84.
//
// Run units' transactions (begin, end and abort transaction). The run
// unit's transaction is the session's: BEGIN (READ COMMITTED) at begin,
// COMMIT at end, ROLLBACK at abort, and every file of the store is on that
// session, so the changes to all of them are applied together, and other
// sessions (other machines) see none of them before the end. Each
// operation inside is a savepoint of it (SAVEPOINT, RELEASE, or ROLLBACK TO
// after a failure), so an operation that fails (5, 84, 80) leaves the
// transaction and the operations before it as they were. A write's body
// runs once there: a deadlock between transactions answers 78, a
// serialization failure 36, and the caller aborts. A file's writer lock,
// taken in the transaction, is held to its end:
//   exclusive (19)     exclusive, from the transaction's first use of the
//                      file, a read included: others' writers wait (up to
//                      the bound) while the transaction runs, so what it
//                      read stays
//   concurrent (1019)  shared, from its first change of the file, as every
//                      writer's: others' writers wait only for the records
//                      it changed (held to its end) and may change records
//                      it only read (an update or delete of one here then
//                      answers 80), and insert beside it
// Others' reads never wait: they see the file as last committed. Record
// locks are the session's as outside a transaction and outlive its end or
// abort. A create inside one answers 41 (its own transaction would end
// it). A lost session: the operation answers 95, nothing of the
// transaction is applied, and no new session is made until its end (95)
// or abort (0). One run unit's transaction at a time: the other engines on
// the store answer 41 meanwhile (their changes would be part of it).
//
// Sessions. A store has one connection, shared by all its files. Locks
// between processes (FileLocks) are session-level advisory locks on it,
// beside an in-process table of which open holds what (the server never
// lets one session's advisory locks conflict with each other, so two opens
// in one process meet in the table as two processes meet on the server):
//   the file's lock    the one-key lock (the file table's oid): shared for
//                      an open, exclusive for an exclusive open
//   the writer lock    the one-key lock 2^32 + oid, transaction-level,
//                      shared by writers, exclusive for an exclusive
//                      transaction
//   a record's lock    the two-key lock (oid, address)
// The oid is unique in the database, so installations under other schemas
// on one server never meet. They go with unlock, close, or the session
// (the death of its process, or a lost connection).
//
// A lost connection: the operation that meets it answers 95; the files
// opened on it are lost (lost(), their position blocks answer 3006) and the
// next identify, open or create connects again.
//
// Bounds (why each is what it is: docs/architecture.md). A server that stops answering must not
// hold a call, and with it the engine's lock and the whole process, without
// limit: the connection never blocks, and every round trip waits for its
// answer on the socket (os::Env::wait_socket) at most the answer bound past
// the session's lock wait; the server ends a statement after as long
// (statement_timeout, 57014). Past either the call answers 95 and the
// session is lost, as a broken connection is. A machine cut off must not
// leave its locks on the server for hours: each session sets the server's
// keepalives (tcp_keepalives_*, tcp_user_timeout) and
// idle_in_transaction_session_timeout for itself, and names itself
// ("veltrano record manager <schema>", application_name). A session holds
// at most the bound's number of record locks (FileLocks::
// may_lock_another_record: 81 past it), so that it never fills the lock
// table that the server's sessions share. A deadlock (40P01) answers 78
// wherever it is met, a read of an exclusive transaction included (its
// first read of a file takes the file's writer lock).
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_STORE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/env.h"
#include "platform/recman/store.h"

namespace veltrano::recman {

// A store on the server that connection names (libpq's connection text),
// in schema (a plain lower-case name). Connects at the first need.
std::unique_ptr<Store> make_server_store(os::Env& env, const std::string& connection,
                                         const std::string& schema);

// The text of one of the store's statements on a data file of file_id with
// indexes key indexes, by its tag (statement_texts.h lists them): the floor of
// a benchmark runs the very statements the store runs.
std::string server_statement(int64_t file_id, std::size_t indexes, const std::string& tag);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_STORE_H_
