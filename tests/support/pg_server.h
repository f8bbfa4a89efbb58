// PgServer: a PostgreSQL server of a test program's own, in a temporary
// folder, started and stopped by scripts/pg-server (the same script that a
// shell or CI uses). It runs as an unprivileged user and listens on a Unix
// socket in its folder and on a loopback TCP port. A watcher stops it when
// the test program ends without stopping it (a crash).
// Tests reach it through pg_server_environment.h; benchmarks use it as it is.
#ifndef VELTRANO_TESTS_SUPPORT_PG_SERVER_H_
#define VELTRANO_TESTS_SUPPORT_PG_SERVER_H_

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temporary_folder.h"

#ifndef VELTRANO_PG_SERVER_SCRIPT
#error "VELTRANO_PG_SERVER_SCRIPT names scripts/pg-server (set by the build)"
#endif

namespace veltrano::testing {

class PgServer {
 public:
  enum class State { kRunning, kStopped, kMissing, kFailed };

  // Makes the cluster and starts it.
  PgServer() : folder_("veltrano-pg") { start(); }
  // A synchronous streaming standby of primary (a running server), from a
  // base backup over a replication slot: primary's commits answer once it
  // has them on its disk.
  struct StandbyOf {
    const PgServer& primary;
  };
  explicit PgServer(StandbyOf of) : folder_("veltrano-pg-standby") {
    std::string out;
    taken(run("standby",
              " --primary '" + of.primary.folder().string() + "' --owner-pid " +
                  std::to_string(getpid()),
              &out),
          out);
  }
  ~PgServer() { stop(); }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Starts the server again on the same data (a new TCP port, the same socket folder).
  bool start() {
    std::string out;
    return taken(run("start", " --owner-pid " + std::to_string(getpid()), &out), out);
  }

  // Makes a standby the primary (pg_ctl promote, waited for).
  bool promote() {
    std::string out;
    if (run("promote", "", &out) == 0) return true;
    reason_ = out;
    return false;
  }

  // Stops the server: fast, or at once as after a crash (its sessions are
  // cut without a word to their clients).
  void stop(bool immediate = false) {
    if (state_ != State::kRunning) return;
    std::string out;
    run("stop", immediate ? " --immediate" : "", &out);
    state_ = State::kStopped;
  }

  State state() const { return state_; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // libpq connection strings: through the socket (trusted), or through the
  // TCP port with the password from the cluster's password file.
  std::string socket_connection(const std::string& database = "postgres") const {
    return "host=" + folder_.path().string() + " port=" + port_ +
           " user=veltrano dbname=" + database;
  }
  std::string tcp_connection(const std::string& database = "postgres") const {
    return tcp_connection_on(port_, database);
  }
  // The same through another port of loopback (a forwarder's to the server).
  std::string tcp_connection_on(const std::string& port,
                                const std::string& database = "postgres") const {
    return "host=127.0.0.1 port=" + port + " user=veltrano dbname=" + database +
           " passfile=" + (folder_.path() / "pgpass").string();
  }
  // The server's TCP port on loopback.
  int port() const { return std::atoi(port_.c_str()); }

 private:
  // The port a start printed, or why there is none.
  bool taken(int rc, const std::string& out) {
    if (rc == 0) {
      const std::size_t at = out.find("PGPORT=");
      port_ = at == std::string::npos ? "" : out.substr(at + 7, out.find('\n', at) - at - 7);
      state_ = port_.empty() ? State::kFailed : State::kRunning;
      reason_ = port_.empty() ? "pg-server printed no port: " + out : "";
    } else {
      state_ = rc == 77 ? State::kMissing : State::kFailed;
      reason_ = out.empty() ? "pg-server start failed" : out;
    }
    return state_ == State::kRunning;
  }

  int run(const char* command, const std::string& options, std::string* out) {
    const std::string line = std::string("bash '") + VELTRANO_PG_SERVER_SCRIPT + "' " + command +
                             " '" + folder_.path().string() + "'" + options + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TemporaryFolder folder_;
  State state_ = State::kStopped;
  std::string port_;
  std::string reason_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_PG_SERVER_H_
