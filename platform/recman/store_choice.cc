// The choice of the process's store: veltrano_recman_use_store. The stores
// are made once per choice and never destroyed (position blocks may be used
// until the process ends), so that choosing one again finds it as it was.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/recman/connection_text.h"
#include "platform/recman/engine.h"
#include "platform/recman/lmdb_store.h"
#include "veltrano/export.h"
#include "veltrano/recman.h"

#ifdef VELTRANO_RECMAN_SERVER_STORE
#include "platform/recman/pg/server_store.h"
#endif

namespace veltrano::recman {
namespace {

// The server stores made so far, by connection and schema.
class ServerStores {
 public:
  Store* find_or_make(const std::string& connection, const std::string& schema) {
    const std::lock_guard lock(mutex_);
    auto& slot = stores_[{connection, schema}];
#ifdef VELTRANO_RECMAN_SERVER_STORE
    if (!slot) slot = make_server_store(connection, schema);
#endif
    return slot.get();
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<Store>> stores_;
};

ServerStores& server_stores() {
  static ServerStores* s = new ServerStores();  // never destroyed
  return *s;
}

Status use_store(const std::string& kind, const std::string& connection, std::string schema) {
  if (schema.empty()) schema = kDefaultSchema;
  Store* store = nullptr;
  if (kind == "lmdb") {
    store = &lmdb_store();
  } else if (kind == "postgresql") {
    if (carries_password(connection) || !plain_schema_name(schema)) return Status::kInvalidFileName;
    store = server_stores().find_or_make(connection, schema);
    if (store == nullptr) return Status::kInvalidOperation;  // not in this build
  } else {
    return Status::kInvalidOperation;
  }
  return engine().use_store(*store);
}

}  // namespace
}  // namespace veltrano::recman

extern "C" VELTRANO_EXPORT int veltrano_recman_use_store(const char* store, const char* connection,
                                                         const char* schema) {
  using veltrano::recman::Status;
  if (store == nullptr) return to_int(Status::kInvalidOperation);
  try {
    return to_int(
        veltrano::recman::use_store(store, connection ? connection : "", schema ? schema : ""));
  } catch (...) {
    return to_int(Status::kIoError);  // out of memory: nothing crosses the entry
  }
}
