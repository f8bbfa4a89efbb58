#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_ENVIRONMENT_TABLE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_ENVIRONMENT_TABLE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/recman/store/lmdb/environment.h"

namespace veltrano::recman::store_lmdb {

// The process's environments by file. An environment of the parent of a
// fork is never used in the child (nor closed): entries from before the
// last fork are passed over.
struct EnvironmentTable {
  std::mutex mutex;  // held through every open
  struct Entry {
    std::weak_ptr<Environment> environment;
    uint64_t forks = 0;
  };
  std::map<std::pair<uint64_t, uint64_t>, Entry> entries;
};

// The process's table. Never destroyed.
EnvironmentTable& environments();

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_ENVIRONMENT_TABLE_H_
