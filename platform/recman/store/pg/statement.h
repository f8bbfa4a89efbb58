#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_STATEMENT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_STATEMENT_H_

#include <string>
#include <utility>

#include "platform/recman/store/pg/params.h"
#include "platform/recman/store/pg/server_support.h"

namespace veltrano::recman::store_pg {

// One statement of a batch: a prepared one by name, a text, or the
// preparation of a name.
struct Statement {
  enum Kind { kPrepared, kText, kPrepare } kind = kText;
  std::string name;
  std::string sql;
  Params params;
  Result result;
};

inline Statement text(std::string sql, Params p = Params()) {
  Statement s;
  s.kind = Statement::kText;
  s.sql = std::move(sql);
  s.params = std::move(p);
  return s;
}

inline Statement prepared(std::string name, Params p = Params()) {
  Statement s;
  s.kind = Statement::kPrepared;
  s.name = std::move(name);
  s.params = std::move(p);
  return s;
}

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_STATEMENT_H_
