/*
 * Builds one shared table at the first call.
 */
#include "platform/recman/store/lmdb/environment_table.h"

namespace veltrano::recman::store_lmdb {

EnvironmentTable& environments() {
  // On the heap, so destructors run at exit can still use it.
  static EnvironmentTable* table = new EnvironmentTable();  // never destroyed
  return *table;
}

}  // namespace veltrano::recman::store_lmdb
