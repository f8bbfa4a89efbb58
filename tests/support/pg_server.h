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
#include <vector>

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
  ~PgServer() {
    for (const std::string& options : poolers_) {
      std::string out;
      run("pooler-stop", options, &out);
    }
    stop();
  }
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

  // Starts PgBouncer before the running server, in pool_mode mode
  // ("session" or "transaction"); with reset false one server session that
  // goes from client to client as the last left it; with round_robin the
  // server sessions handed out the one left longest ago first, two of them
  // kept open. Its loopback port, or "" (reason() says why; pooler_missing()
  // when PgBouncer is not installed).
  std::string start_pooler(const std::string& mode = "session", bool reset = true,
                           bool round_robin = false) {
    const std::string options =
        " --mode " + mode + (reset ? "" : " --no-reset") + (round_robin ? " --round-robin" : "");
    std::string out;
    const int rc = run("pooler-start", options + " --owner-pid " + std::to_string(getpid()), &out);
    pooler_missing_ = rc == 77;
    const std::string port = rc == 0 ? value_of(out, "POOLER_PORT") : "";
    if (port.empty()) reason_ = out.empty() ? "pg-server pooler-start failed" : out;
    if (!port.empty()) poolers_.push_back(options);
    return port;
  }
  bool pooler_missing() const { return pooler_missing_; }

  // Turns TLS on, with a certificate for localhost that an authority of the
  // server's folder signed: the authority's certificate, or "" (reason()).
  std::string start_tls() {
    std::string out;
    const std::string root = run("tls", "", &out) == 0 ? value_of(out, "PGSSLROOTCERT") : "";
    if (root.empty()) reason_ = out.empty() ? "pg-server tls failed" : out;
    return root;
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
  // The value of a KEY=value line of the script's output.
  static std::string value_of(const std::string& out, const std::string& key) {
    const std::string lines = "\n" + out;
    const std::size_t at = lines.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 2;
    return lines.substr(from, lines.find('\n', from) - from);
  }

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
  std::vector<std::string> poolers_;  // the options of the poolers started
  bool pooler_missing_ = false;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_PG_SERVER_H_
