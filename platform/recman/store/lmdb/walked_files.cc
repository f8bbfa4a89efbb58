/*
 * Builds one shared table at the first call, even when threads race.
 */
#include "platform/recman/store/lmdb/walked_files.h"

namespace veltrano::recman::store_lmdb {

WalkedFiles& walked_files() {
  static WalkedFiles* files = new WalkedFiles();  // never destroyed
  return *files;
}

}  // namespace veltrano::recman::store_lmdb
