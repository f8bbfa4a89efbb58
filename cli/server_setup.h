// What the tool checks and sets up on an installation's database server:
// how its connection reaches the server, and the reporting views with the
// roles that may read them.
#ifndef VELTRANO_CLI_SERVER_SETUP_H_
#define VELTRANO_CLI_SERVER_SETUP_H_

#include <string>

#include "cli/command_support.h"
#include "suite/settings.h"

namespace veltrano::cli {

// Whether the store may work through connection: false, after saying why
// (global.fail), when the server cannot be reached or a pooler shares its
// sessions between clients (transaction or statement pooling). Warns when a
// TCP connection does not ask for sslmode=verify-full.
bool server_reach_usable(const std::string& connection, GlobalOptions& global);

// Makes the reporting views of every data file of the installation's
// schema, and with role lets that role read them: says what it made, or
// with the server's reason fails (global.fail) when a role was asked for, and
// warns otherwise (the views of another role's files, say, are not ours to
// make again).
bool make_report_views(const suite::Settings& settings, const std::string* role,
                       GlobalOptions& global);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_SERVER_SETUP_H_
