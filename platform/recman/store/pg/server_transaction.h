#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_TRANSACTION_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_TRANSACTION_H_

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/recman/store.h"
#include "platform/recman/store/pg/server_support.h"
#include "platform/recman/store/pg/session.h"
#include "platform/recman/store/pg/statement.h"

namespace veltrano::recman::store_pg {

class ServerFile;

// A change to one row kept until it is sent: an entry and its record are
// one row, which the engine may put in either order.
struct PendingRow {
  enum Kind { kUnknown, kNew, kExisting, kDeleted } kind = kUnknown;
  bool record_set = false;
  std::string record;
  std::vector<uint8_t> key_state;  // 0 as it was, 1 set, 2 cleared
  std::vector<std::string> keys;
};

// A row a query brought, its bytes in the query's result.
struct Row {
  const PGresult* result = nullptr;
  int row = 0;
  Bytes record() const { return field(1); }
  Bytes key(std::size_t index) const { return field(2 + static_cast<int>(index)); }
  bool has_key(std::size_t index) const {
    return !PQgetisnull(result, row, 2 + static_cast<int>(index));
  }
  uint32_t address() const {
    return static_cast<uint32_t>(from_network(PQgetvalue(result, row, 0), 8));
  }
  Bytes field(int column) const {
    return Bytes(PQgetvalue(result, row, column),
                 static_cast<std::size_t>(PQgetlength(result, row, column)));
  }
};

class ServerTransaction : public Transaction {
 public:
  explicit ServerTransaction(ServerFile& file) : file_(file) {}

  void start(bool write, bool sync) {
    sqlstate_.clear();
    write_ = write;
    sync_ = sync;
    begun_ = false;
    failed_ = false;
    takes_writer_lock_ = false;
    rows_.clear();
    held_.clear();
    results_.clear();
    pending_.clear();
    unique_puts_.clear();
    changed_ = false;
  }
  // Ends a read: its COMMIT goes without waiting.
  void end_read();
  // Inside a run unit's transaction: an operation is a subtransaction of it.
  bool in_run_unit() const;
  // Ends a write: its changes and COMMIT in one round trip.
  Status commit();
  void roll_back();
  // After a body that failed: 5 when a put it made without overwrite met
  // an entry already there (as it would have answered at once), else st.
  Status first_failure(Status st);
  const std::string& last_sqlstate() const;

  Status get_record(uint32_t address, Bytes* value) override;
  Status seek_record(Seek how, uint32_t address, RecordEntry* out) override;
  Status put_record(uint32_t address, Bytes value, bool last) override;
  Status delete_record(uint32_t address) override;
  Status count_records(uint64_t* out) override;
  Status scan_records(FunctionRef<bool(const RecordEntry&)> visit) override;
  Status seek_entry(std::size_t index, Seek how, Bytes key, IndexEntry* out) override;
  Status find_entry(std::size_t index, Bytes key, IndexEntry* out) override;
  Status put_entry(std::size_t index, Bytes key, uint32_t address, bool overwrite) override;
  Status delete_entry(std::size_t index, Bytes key) override;
  Status count_entries(std::size_t index, uint64_t* out) override;
  Status scan_entries(std::size_t index, FunctionRef<bool(const IndexEntry&)> visit) override;
  Status get_value(std::string_view name, Bytes* value) override;
  Status put_value(std::string_view name, Bytes value) override;
  Status delete_value(std::string_view name) override;
  Status new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) override;

 private:
  // Runs one query of this transaction (BEGIN and the pending changes
  // before it when due); *out the result, kept until the transaction ends.
  Status query(const std::string& name, Params p, const PGresult** out);
  // Several queries (a tag and its parameters each) in one round trip:
  // out[i] the result of queries[i]; at most kMostAtOnce.
  using Query = std::pair<std::string, Params>;
  static constexpr std::size_t kMostAtOnce = 2;
  Status queries_at_once(Query* queries, std::size_t count, const PGresult** out);
  void add_begin(std::vector<Statement>& batch);
  void add_writer_lock(std::vector<Statement>& batch, bool exclusive);
  // Sends what ends the operation's subtransaction in a run unit's
  // transaction, without waiting: released, or undone after a failure.
  void end_operation_later(bool undo);
  void add_pending(std::vector<Statement>& batch);
  Status finish_batch(std::vector<Statement>& batch, Status st);
  // The row of the result's first line, kept for get_record.
  Row keep(const PGresult* r, int line);
  PendingRow& pending(uint32_t address);
  Status rows_query(const std::string& name, Params p, Row* out);

  ServerFile& file_;
  bool write_ = false;
  bool sync_ = false;
  bool begun_ = false;
  bool failed_ = false;             // a batch of this transaction failed
  bool takes_writer_lock_ = false;  // its first batch takes the file's writer lock
  std::map<uint32_t, Row> rows_;
  std::set<uint32_t> held_;  // records this write holds (read by address)
  std::vector<Result> results_;
  std::map<uint32_t, PendingRow> pending_;
  struct UniquePut {
    std::size_t index;
    std::string key;
    uint32_t address;
  };
  std::vector<UniquePut> unique_puts_;
  std::string sqlstate_;
  bool changed_ = false;  // the body changed something
};

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_TRANSACTION_H_
