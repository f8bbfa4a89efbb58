/*
 * Opens a session of its own and, in one transaction, makes the schema and settings table if
 * absent, offers the caller's data root as the first value and reads back the one that stands.
 * Each step runs only if the one before it succeeded, and the outcome stays kNotChecked until a
 * committed value has been read.
 */
#include "suite/server_data_root.h"

#include <memory>

#include "suite/server_connection.h"

namespace veltrano::suite {

DataRootOnServer check_data_root_on_server(os::Env& env, const std::string& connection,
                                           const std::string& schema,
                                           const std::string& data_root) {
  DataRootOnServer out;
  std::unique_ptr<pg::Connection> c;
  if (pg::Connection::open(env, connection, &c, &out.reason) != pg::Status::kSuccess) return out;
  const std::string quoted = "\"" + schema + "\"";
  const std::string table = quoted + ".veltrano_installation";
  // Made under the schema's lock, as the other tables are; the first
  // installation's data root stays.
  pg::Status st = c->exec("BEGIN");
  if (st == pg::Status::kSuccess)
    st = c->exec("SELECT pg_advisory_xact_lock($1)", pg::Params().int8(pg::kSchemaLock));
  if (st == pg::Status::kSuccess) st = c->exec("CREATE SCHEMA IF NOT EXISTS " + quoted);
  if (st == pg::Status::kSuccess)
    st = c->exec("CREATE TABLE IF NOT EXISTS " + table +
                 " (setting text PRIMARY KEY, value text NOT NULL)");
  // With /a already recorded, a caller bringing /b inserts nothing, and the SELECT below returns
  // /a.
  if (st == pg::Status::kSuccess)
    st = c->exec(
        "INSERT INTO " + table + " VALUES ('data_root', $1) ON CONFLICT (setting) DO NOTHING",
        pg::Params().text(data_root));
  pg::Result r;
  if (st == pg::Status::kSuccess)
    st = c->exec("SELECT value FROM " + table + " WHERE setting = 'data_root'", pg::Params(), &r);
  if (st == pg::Status::kSuccess) st = c->exec("COMMIT");
  if (st != pg::Status::kSuccess || !r || PQntuples(r.get()) != 1) {
    out.reason = c->message();
    return out;
  }
  out.recorded.assign(PQgetvalue(r.get(), 0, 0),
                      static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
  // Compared byte for byte: /data and /data/ count as different roots and give kOther.
  out.outcome = out.recorded == data_root ? DataRootOnServer::kSame : DataRootOnServer::kOther;
  return out;
}

}  // namespace veltrano::suite
