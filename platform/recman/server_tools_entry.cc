// The server store's tools for the veltrano tool: veltrano_recman_check_reach
// and veltrano_recman_make_report_views (store/pg/server_tools.h). Not in a
// build without the server store, where both answer 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/recman/connection_text.h"
#include "platform/recman/status.h"
#include "veltrano/export.h"
#include "veltrano/recman.h"

#ifdef VELTRANO_RECMAN_SERVER_STORE
#include "platform/recman/store/pg/server_tools.h"
#endif

namespace {

using veltrano::recman::Status;

// Copies reason into the caller's buffer, cut to fit and ended by a zero byte: "no such schema
// name" in a size of 8 leaves "no such". A null buffer or a size of 0 is left alone, which also
// keeps size - 1 from wrapping around.
void tell(const std::string& reason, char* message, size_t size) {
  if (message == nullptr || size == 0) return;
  const std::size_t n = std::min(reason.size(), size - 1);
  std::memcpy(message, reason.data(), n);
  message[n] = '\0';
}

// A connection and schema the store would take, or why not.
Status refused(const char* connection, const char* schema, char* message, size_t size) {
  // A null connection passes. One with a password is refused before the store is asked, and the
  // message does not repeat the connection text.
  if (connection && veltrano::recman::carries_password(connection)) {
    tell("the connection carries a password (libpq takes it from its password file)", message,
         size);
    return Status::kInvalidFileName;
  }
  if (schema && !veltrano::recman::plain_schema_name(schema)) {
    tell("no such schema name", message, size);
    return Status::kInvalidFileName;
  }
  return Status::kSuccess;
}

}  // namespace

extern "C" VELTRANO_EXPORT int veltrano_recman_check_reach(const char* connection,
                                                           veltrano_recman_server_reach* out,
                                                           char* message, size_t message_size) {
  // Emptied first, so that a caller who gets a status without a reason reads an empty string and
  // not what the buffer held before.
  tell("", message, message_size);
  if (out == nullptr) return to_int(Status::kInvalidOperation);
  *out = veltrano_recman_server_reach{};
  try {
    // No schema takes part in this check, so only the connection is looked at.
    if (Status st = refused(connection, nullptr, message, message_size); st != Status::kSuccess)
      return to_int(st);
#ifdef VELTRANO_RECMAN_SERVER_STORE
    veltrano::recman::store_pg::ServerReach reach;
    std::string reason;
    const Status st =
        veltrano::recman::store_pg::check_reach(connection ? connection : "", &reach, &reason);
    // The message and *out are filled whatever the status, so a failed check still hands back what
    // reach holds.
    tell(reason, message, message_size);
    *out = veltrano_recman_server_reach{reach.tcp, reach.verify_full, reach.tls,
                                        reach.shared_sessions};
    return to_int(st);
#else
    return to_int(Status::kInvalidOperation);
#endif
  } catch (...) {
    return to_int(Status::kIoError);  // out of memory: nothing crosses the entry
  }
}

// Settles the schema, has refused check it with the connection, then leaves the work to
// store_pg::make_report_views. *views is written only when the call gets past refused without an
// exception; otherwise it keeps the caller's value.
extern "C" VELTRANO_EXPORT int veltrano_recman_make_report_views(const char* connection,
                                                                 const char* schema,
                                                                 const char* role, uint32_t* views,
                                                                 char* message,
                                                                 size_t message_size) {
  tell("", message, message_size);
  uint32_t made = 0;
  try {
    // Null and empty both mean kDefaultSchema, which then goes through the same check as a
    // caller's name.
    const std::string named =
        schema && *schema ? std::string(schema) : std::string(veltrano::recman::kDefaultSchema);
    if (Status st = refused(connection, named.c_str(), message, message_size);
        st != Status::kSuccess)
      return to_int(st);
#ifdef VELTRANO_RECMAN_SERVER_STORE
    std::string reason;
    const std::string role_name = role ? role : "";
    // A null role stays null and an empty one stays an empty string, so that make_report_views can
    // tell them apart.
    const Status st = veltrano::recman::store_pg::make_report_views(
        connection ? connection : "", named, role ? &role_name : nullptr, &made, &reason);
    tell(reason, message, message_size);
    if (views) *views = made;
    return to_int(st);
#else
    (void)role;
    // made is still 0 here.
    if (views) *views = made;
    return to_int(Status::kInvalidOperation);
#endif
  } catch (...) {
    return to_int(Status::kIoError);  // out of memory: nothing crosses the entry
  }
}
