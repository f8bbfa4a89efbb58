// The operation log on a PostgreSQL server: one table in the installation's
// schema, so that every machine of an installation writes and reads one log.
//
//   "<schema>".veltrano_operation_log
//     log      text     the log's name as the settings give it ("OPLOG.DAT")
//     seq      bigint   generated, in the order the writers took it
//     started  text     the record's start stamp (YYYYMMDDHHMMSShh), for prune
//     record   bytea    the 325-byte record
//     writer   text     the writer that appended it (random, one per log
//                       object and process), and
//     wseq     bigint   its number among that writer's records: the
//                       record's own identity, UNIQUE (log, writer, wseq)
//     PRIMARY KEY (log, seq)
// A table made before writer and wseq existed gets them (and the index) at
// its first open, under the schema's lock; its older rows have none.
//
// The schema's name is checked to be a plain one (connection_text.h) and is
// the only name in the SQL text that is not this layer's own; every value (the log's name, stamps,
// records) is a parameter.
//
// The log has a session of its own, apart from the record manager's: a log
// record is kept whether or not the caller's transaction on the data files
// ends or aborts, and the log's session settings do not touch the data
// files'.
//
// Durability. An append is one INSERT in a transaction of its own, answered
// once the server has committed it: the record is then in the server's
// memory and write-ahead log, whatever becomes of the writer's process, and
// every other session sees it. With the settings' durability "process" (the
// default) the session commits with synchronous_commit = off: the commit
// does not wait for the write-ahead log to reach the disk (the server writes
// it within a few hundred milliseconds), so a crash of the server's machine
// may lose the newest records, as a crash of the writer's machine may lose
// the newest records of the mapped file; the death of the writer's process
// loses none. With durability "sync" the commit waits for the disk
// (synchronous_commit as the server has it, on by default). Records are
// never gathered in the writer's memory to be sent later: a writer killed
// after an acknowledged record would lose them.
//
// A session that breaks (the server restarted, the network dropped) while
// a record is under way may or may not have kept it. Its append goes again
// once a session is back (connecting again for a few seconds), with the
// same identity: a record already kept is not inserted twice (ON CONFLICT
// DO NOTHING on its identity), so every acknowledged record is in the log
// once, and a restart of the server loses none. Only a server that stays
// away answers 95, which the writer reports as lost.
//
// Thread safety: none; one user at a time, as a program of the run unit.
// Not to be used across fork: a child connects on its own.
#ifndef VELTRANO_SUITE_SERVER_OPERATION_LOG_H_
#define VELTRANO_SUITE_SERVER_OPERATION_LOG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "suite/operation_log.h"

namespace veltrano::suite {

namespace pg {
class Connection;
}

class VELTRANO_EXPORT ServerOperationLog final : public OperationLog {
 public:
  // The log named log_name in schema on the server that connection (a libpq
  // connection string or "service=NAME") reaches. The writer's identity is
  // drawn through env. REQUIRES: env outlives the log.
  ServerOperationLog(std::string connection, std::string schema, std::string log_name,
                     Durability durability, os::Env& env);
  ~ServerOperationLog() override;
  ServerOperationLog(const ServerOperationLog&) = delete;
  ServerOperationLog& operator=(const ServerOperationLog&) = delete;

  RecmanStatus create() override;
  RecmanStatus append(const unsigned char* record) override;
  RecmanStatus for_each(bool newest_first, const std::function<bool(const Entry&)>& visit,
                        Skipped* skipped = nullptr) override;
  RecmanStatus prune_before(const std::string& stamp, Pruned* pruned) override;
  std::string where() const override;
  void close() override;

  // The server's message of the last failure ("" when none), for the tool.
  const std::string& message() const { return message_; }

 private:
  int ensure_open(bool create_when_missing);
  int fail(int status);
  // Gives a table made before the records' identity its columns and index.
  int add_identity();

  std::string connection_string_;
  std::string schema_;
  std::string table_;  // "<schema>".veltrano_operation_log
  std::string log_name_;
  Durability durability_;
  os::Env* env_;
  std::unique_ptr<pg::Connection> conn_;
  int owner_pid_ = 0;  // the process that connected
  bool table_ready_ = false;
  std::string writer_;   // this writer's identity, made by its process
  int writer_pid_ = 0;   // the process that made it
  int64_t written_ = 0;  // the number of the writer's last record
  std::string message_;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_SERVER_OPERATION_LOG_H_
