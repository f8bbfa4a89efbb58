// The choice of the process's store: veltrano_recman_use_store. The stores
// are made once per choice and never destroyed (position blocks may be used
// until the process ends), so that choosing one again finds it as it was.
//
// A program's own choice is kept against the installation's start-up, which
// may run after it (at the process's first use of the run-time):
// veltrano_recman_offer_store, the start-up's, switches only while no
// program has chosen, and answers 41 when it leaves a different choice in
// place, so that the start-up can say so.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/recman/connection_text.h"
#include "platform/recman/process_engine.h"
#include "platform/recman/server_bounds.h"
#include "veltrano/export.h"
#include "veltrano/recman.h"

#ifdef VELTRANO_RECMAN_SERVER_STORE
#include "platform/recman/store/pg/server_store.h"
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
    if (!slot) slot = make_server_store(process_env(), connection, schema);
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

Store* make_embedded_store(const std::string&, const std::string&) {
  return &process_lmdb_store();
}
Store* make_server_store_of(const std::string& connection, const std::string& schema) {
  return server_stores().find_or_make(connection, schema);
}

#ifdef VELTRANO_RECMAN_SERVER_STORE
constexpr bool kServerStoreBuilt = true;
#else
constexpr bool kServerStoreBuilt = false;
#endif

// The kinds of store a program may choose, by the name it gives them.
struct StoreKind {
  std::string_view name;
  // The store is the process's own: it has no connection and no schema.
  bool embedded;
  // The store is in this build (choosing one that is not answers 1).
  bool built;
  // The store of the connection and schema (unused by an embedded one).
  Store* (*make)(const std::string& connection, const std::string& schema);
};
constexpr StoreKind kStoreKinds[] = {
    {"lmdb", true, true, &make_embedded_store},
    {"postgresql", false, kServerStoreBuilt, &make_server_store_of},
};

// The kind named name; none when no kind has that name.
const StoreKind* store_kind(std::string_view name) {
  for (const StoreKind& kind : kStoreKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// A choice made through veltrano_recman_use_store.
struct Choice {
  std::string kind, connection, schema;
  bool operator==(const Choice&) const = default;
};

class ProgramChoice {
 public:
  void remember(Choice choice) {
    const std::lock_guard lock(mutex_);
    choice_ = std::move(choice);
  }
  std::optional<Choice> get() {
    const std::lock_guard lock(mutex_);
    return choice_;
  }

 private:
  std::mutex mutex_;
  std::optional<Choice> choice_;
};

ProgramChoice& program_choice() {
  static ProgramChoice* c = new ProgramChoice();  // never destroyed
  return *c;
}

Choice choice_of(const char* store, const char* connection, const char* schema) {
  Choice c{store, connection ? connection : "", schema ? schema : ""};
  if (c.schema.empty()) c.schema = kDefaultSchema;
  // The embedded store has no connection and no schema.
  if (const StoreKind* kind = store_kind(c.kind); kind != nullptr && kind->embedded) {
    c.connection.clear();
    c.schema.clear();
  }
  return c;
}

Status use_store(const std::string& kind, const std::string& connection, std::string schema) {
  if (schema.empty()) schema = kDefaultSchema;
  const StoreKind* chosen = store_kind(kind);
  if (chosen == nullptr) return Status::kInvalidOperation;
  if (!chosen->embedded && (carries_password(connection) || !plain_schema_name(schema)))
    return Status::kInvalidFileName;
  Store* store = chosen->built ? chosen->make(connection, schema) : nullptr;
  if (store == nullptr) return Status::kInvalidOperation;  // not in this build
  bool built = false;
  Engine& engine = process_engine_on(*store, &built);
  return built ? Status::kSuccess : engine.use_store(*store);
}

}  // namespace
}  // namespace veltrano::recman

extern "C" VELTRANO_EXPORT void veltrano_recman_set_server_bounds(
    const veltrano_recman_server_bounds* bounds) {
  if (bounds == nullptr) return;
  veltrano::recman::set_server_bounds(
      veltrano::recman::ServerBounds{bounds->answer_ms, bounds->idle_in_transaction_ms,
                                     bounds->keepalive_s, bounds->record_locks});
}

extern "C" VELTRANO_EXPORT void veltrano_recman_get_server_bounds(
    veltrano_recman_server_bounds* out) {
  if (out == nullptr) return;
  const veltrano::recman::ServerBounds b = veltrano::recman::server_bounds();
  *out = veltrano_recman_server_bounds{b.answer_ms, b.idle_in_transaction_ms, b.keepalive_s,
                                       b.record_locks};
}

extern "C" VELTRANO_EXPORT void veltrano_recman_set_server_reconnect_ms(uint32_t ms) {
  veltrano::recman::set_server_reconnect_ms(ms);
}

extern "C" VELTRANO_EXPORT uint32_t veltrano_recman_get_server_reconnect_ms(void) {
  return veltrano::recman::server_reconnect_ms();
}

extern "C" VELTRANO_EXPORT int veltrano_recman_use_store(const char* store, const char* connection,
                                                         const char* schema) {
  using veltrano::recman::Status;
  if (store == nullptr) return to_int(Status::kInvalidOperation);
  try {
    const Status status =
        veltrano::recman::use_store(store, connection ? connection : "", schema ? schema : "");
    if (status == Status::kSuccess)
      veltrano::recman::program_choice().remember(
          veltrano::recman::choice_of(store, connection, schema));
    return to_int(status);
  } catch (...) {
    return to_int(Status::kIoError);  // out of memory: nothing crosses the entry
  }
}

extern "C" VELTRANO_EXPORT int veltrano_recman_offer_store(const char* store,
                                                           const char* connection,
                                                           const char* schema) {
  using veltrano::recman::Status;
  if (store == nullptr) return to_int(Status::kInvalidOperation);
  try {
    if (auto chosen = veltrano::recman::program_choice().get()) {
      return to_int(*chosen == veltrano::recman::choice_of(store, connection, schema)
                        ? Status::kSuccess
                        : Status::kOperationNotAllowed);
    }
    return to_int(
        veltrano::recman::use_store(store, connection ? connection : "", schema ? schema : ""));
  } catch (...) {
    return to_int(Status::kIoError);  // out of memory: nothing crosses the entry
  }
}
