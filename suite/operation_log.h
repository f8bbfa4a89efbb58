// The operation log: every OperationLogRecord handed to Smena04, kept in the
// order in which the writers took their places, across run units, processes
// and (on a server) machines.
//
// OperationLog is the log's interface; open_operation_log chooses its
// storage by the installation's store: the mapped file below (the default,
// MappedOperationLog) or, when the installation's data files are on a
// PostgreSQL server, a table on that server (server_operation_log.h), so
// that every machine of the installation writes and reads one log.
//
// The promise of every storage: a record that append acknowledged is not
// lost to the death of any process, the writer's included. No storage
// batches records in the writer's memory.
//
// Thread safety: each storage says its own.
#ifndef VELTRANO_SUITE_OPERATION_LOG_H_
#define VELTRANO_SUITE_OPERATION_LOG_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/env.h"
#include "platform/runtime/run_unit.h"
#include "suite/settings.h"
#include "veltrano/export.h"
#include "veltrano/recman_status.h"

namespace veltrano::suite {

class VELTRANO_EXPORT OperationLog {
 public:
  static constexpr std::size_t kLogRecordSize = 325;

  struct Entry {
    uint64_t sequence = 0;
    std::array<unsigned char, kLogRecordSize> record{};
  };

  // What a read passed over without showing it.
  struct Skipped {
    uint64_t holes = 0;    // slots whose writer died (or is still writing)
    uint64_t damaged = 0;  // frames whose CRC does not match
  };

  // What prune did.
  struct Pruned {
    uint64_t segments = 0;           // dropped now (the mapped file's)
    uint64_t records = 0;            // dropped now
    bool stopped_by_writer = false;  // an old segment is a writer's window still
  };

  virtual ~OperationLog() = default;

  // Creates the log when it does not exist yet (0 then, and when it exists).
  virtual RecmanStatus create() = 0;
  // Appends one record (kLogRecordSize bytes), creating the log on first
  // use. Answers the record manager's numbers: 0 once the record is kept,
  // else the failure's (18 for a full disk, 95 for a server that cannot be
  // reached, ...).
  virtual RecmanStatus append(const unsigned char* record) = 0;
  // Visits the records oldest first (or newest first) until visit answers
  // false. A missing log has no records. skipped, when given, counts what
  // the read passed over.
  virtual RecmanStatus for_each(bool newest_first, const std::function<bool(const Entry&)>& visit,
                                Skipped* skipped = nullptr) = 0;
  // Drops, oldest first, records that started before stamp (16 digits,
  // YYYYMMDDHHMMSShh) while writers go on: the log stays the tail of what
  // was appended, so dropping stops at the first record that started at or
  // after stamp (the mapped file drops whole segments only).
  virtual RecmanStatus prune_before(const std::string& stamp, Pruned* pruned) = 0;
  // Where the log is, for messages: a host path, or the server's table.
  virtual std::string where() const = 0;
  // Lets go of the file or the server's session; the next use opens again.
  virtual void close() = 0;
  // What is wrong with the log when the last call answered 2 because of the
  // log itself (a damaged header, frames not where the header puts them),
  // for messages; empty otherwise.
  virtual std::string damage() const { return {}; }
};

// The installation's log: on the server of the installation's store when
// that is PostgreSQL, else the mapped file named by
// settings.operation_log_file. REQUIRES: settings outlive the log.
// Its files and the server's sessions go through env. REQUIRES: env outlives
// the log.
VELTRANO_EXPORT std::unique_ptr<OperationLog> open_operation_log(runtime::RunUnit& unit,
                                                                 const Settings& settings,
                                                                 os::Env& env);

// Appends every record of from to to, oldest first, each with the next
// sequence of to (the import of a log from another installation or store).
// *copied counts the records appended; skipped, when given, what from's read
// passed over. Answers the first failure of either log.
VELTRANO_EXPORT RecmanStatus copy_log_records(OperationLog& from, OperationLog& to,
                                              uint64_t* copied,
                                              OperationLog::Skipped* skipped = nullptr);

// A stamp for prune_before and the filters of the tool from "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the space)
// or plain digits: 16 digits, the missing ones 0. Empty when text is none
// of these.
VELTRANO_EXPORT std::string log_stamp(std::string_view text);

// The start stamp of a record (its start date and time, 16 characters).
VELTRANO_EXPORT std::string start_stamp(const unsigned char* record);

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_OPERATION_LOG_H_
