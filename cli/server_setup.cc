/*
 * Two calls into the record manager's C interface, with their answers turned into the tool's
 * output. Both take a status and a text into a local buffer, add the text to the message when it
 * is not empty, and return false when the status is not zero. The first judges how a connection
 * reaches the server, the second makes the reporting views.
 */
#include "cli/server_setup.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "veltrano/recman.h"

namespace veltrano::cli {

bool server_reach_usable(const std::string& connection, GlobalOptions& global) {
  veltrano_recman_server_reach reach{};
  char message[512];
  const int status =
      veltrano_recman_check_reach(connection.c_str(), &reach, message, sizeof message);
  // A build without the server store has nothing to check; the settings
  // refuse the store there.
  if (status == VELTRANO_RECMAN_INVALID_OPERATION) return true;
  if (status != 0) {
    global.fail(fmt::format("the server cannot be used, nothing was changed: status {} {}{}{}",
                            status, status_text(status), *message ? ": " : "", message));
    return false;
  }
  // Shared sessions are refused before the certificate is looked at, so a connection that cannot
  // be used gets the one message that matters.
  if (reach.shared_sessions) {
    global.fail(
        "the connection reaches the server through a pooler that hands one server session to "
        "several clients (PgBouncer's pool_mode transaction or statement): the record "
        "manager's record locks, exclusive opens, prepared statements and schema belong to "
        "its session, so it works only through session pooling (pool_mode = session) or "
        "straight to the server; nothing was changed");
    return false;
  }
  // This only warns: the connection still counts as usable. One that does not go over TCP gets no
  // warning.
  if (reach.tcp && !reach.verify_full)
    fmt::print(stderr,
               "veltrano: warning: the connection reaches the server over TCP without "
               "sslmode=verify-full, so the server's certificate and name are not checked{}: "
               "add sslmode=verify-full and sslrootcert= the bank's certificate authority "
               "(libpq's default, prefer, falls back to plain text without a word)\n",
               reach.tls ? "" : ", and it is not encrypted");
  return true;
}

bool make_report_views(const suite::Settings& settings, const std::string* role,
                       GlobalOptions& global) {
  uint32_t views = 0;
  char message[512];
  // A null role asks for the views alone; the name is passed on just when the caller gave one.
  const int status = veltrano_recman_make_report_views(
      settings.connection.c_str(), settings.schema.c_str(), role ? role->c_str() : nullptr, &views,
      message, sizeof message);
  if (status != 0) {
    const std::string why = fmt::format("reporting views: status {} {}{}{}", status,
                                        status_text(status), *message ? ": " : "", message);
    // The same failure is an error when a role was asked for and a warning when the views are a
    // side step of other work; the caller gets false in both cases.
    if (role) {
      global.fail(why);
    } else {
      fmt::print(stderr, "veltrano: warning: {}\n", why);
    }
    return false;
  }
  fmt::print("reporting  {} view{} in schema {} (<file>_records){}\n", views, views == 1 ? "" : "s",
             settings.schema, role ? fmt::format(", readable by role {}", *role) : std::string());
  return true;
}

}  // namespace veltrano::cli
