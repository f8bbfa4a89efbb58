// What a connection text for the database server may hold, and the names
// of an installation's schema. A connection is
// libpq's: keyword = value pairs ("host=db1 dbname=bank sslmode=verify-full",
// "service=bank") or a URI ("postgresql://clerk@db1/bank?sslmode=require").
//
// A password never belongs in an installation's settings, which are read by
// everyone who runs the suite: it comes from libpq's password file or service
// file instead. carries_password() tells whether a text holds one anywhere
// libpq would take it from: a "password" keyword (in any letter case, so that
// a misspelt case is refused rather than passed to the server's error text),
// an "sslpassword" (the secret of the client's key, as much a password),
// a "password" parameter of a URI (also percent-encoded), a password in a
// URI's user part ("user:secret@host"), or any of these inside a dbname that
// is itself a connection text. Nothing here quotes the text.
#ifndef VELTRANO_PLATFORM_RECMAN_CONNECTION_TEXT_H_
#define VELTRANO_PLATFORM_RECMAN_CONNECTION_TEXT_H_

#include <string_view>

namespace veltrano::recman {

bool carries_password(std::string_view connection);

// Whether name may name an installation's schema on the server: 1 to 63
// lower-case letters, digits and '_', not starting with a digit, and none of
// the server's own schemas ("pg_...", "information_schema"). Such a name is
// the same quoted or not.
bool plain_schema_name(std::string_view name);

// The schema of an installation that names none.
inline constexpr std::string_view kDefaultSchema = "veltrano";

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_CONNECTION_TEXT_H_
