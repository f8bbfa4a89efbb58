#include "platform/recman/store/pg/server_file.h"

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
#include "platform/recman/store/pg/statement_texts.h"

namespace veltrano::recman::store_pg {

std::string ServerFile::statement(std::vector<Statement>& batch, const std::string& tag) {
  std::string name = "f" + std::to_string(id_) + "_" + tag;
  session_->prepare(batch, name, statement_text(id_, indexes_, tag));
  return name;
}

// A copy of the file as one snapshot sees it, made on the server: the
// target's row in veltrano_files, its table (with the same indexes), its
// records and named values, committed as one with its WAL flushed.
Status ServerFile::copy_to(const std::string& target) {
  const std::lock_guard lock(mutex_);
  if (session_->lost()) return Status::kConnectionLost;
  // Its own transaction would end the run unit's.
  if (session_->run_unit.active) return Status::kOperationNotAllowed;
  std::vector<Statement> claim;
  claim.push_back(text("BEGIN ISOLATION LEVEL REPEATABLE READ"));
  claim.push_back(
      text("INSERT INTO veltrano_files (path, path_key, spec, indexes)"
           " SELECT $1, $2, spec, indexes FROM veltrano_files WHERE id = $3"
           " ON CONFLICT (path_key) DO NOTHING RETURNING id",
           Params().bytes(target).bytes(path_key(target)).int8(id_)));
  Status st = session_->run(claim);
  if (st != Status::kSuccess) return session_->roll_back_later(st);
  const PGresult* r = claim.back().result.get();
  if (PQntuples(r) != 1) return session_->roll_back_later(Status::kFileExists);
  const int64_t copy = static_cast<int64_t>(from_network(PQgetvalue(r, 0, 0), 8));
  // Every identifier is made of generated ids and this file's words.
  const std::string to = "veltrano_file_" + std::to_string(copy);
  std::vector<Statement> fill;
  fill.push_back(text("CREATE TABLE " + to + " (LIKE " + table_ + " INCLUDING ALL)"));
  fill.push_back(text("INSERT INTO " + to + " SELECT * FROM " + table_));
  // The copy goes on with the numbers of the original.
  for (std::string& sequence : sequences_of(to)) fill.push_back(text(std::move(sequence)));
  for (const char* kind : {"_addr", "_stamp"}) {
    fill.push_back(text("SELECT setval('" + to + kind +
                        "'::regclass, last_value, is_called) FROM " + table_ + kind));
  }
  fill.push_back(
      text("INSERT INTO veltrano_values (file, name, value)"
           " SELECT $1, name, value FROM veltrano_values WHERE file = $2",
           Params().int8(copy).int8(id_)));
  fill.push_back(text("SET LOCAL synchronous_commit TO on"));
  fill.push_back(text("COMMIT"));
  st = session_->run(fill);
  return st == Status::kSuccess ? st : session_->roll_back_later(st);
}

}  // namespace veltrano::recman::store_pg
