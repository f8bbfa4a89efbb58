// StoppedBackend: the server process that serves one session of a test's
// server, stopped (SIGSTOP) as a server that stops answering is, and woken
// (SIGCONT) when the object goes, whatever becomes of the test.
//
//   StoppedBackend stopped;
//   ASSERT_TRUE(stopped.stop(server().socket_connection(), "veltrano operation log", &why)) << why;
//
// The session is found by its application name in pg_stat_activity (the
// looking session's own left out): exactly one must answer to it.
#ifndef VELTRANO_TESTS_SUPPORT_STOPPED_BACKEND_H_
#define VELTRANO_TESTS_SUPPORT_STOPPED_BACKEND_H_

#include <libpq-fe.h>
#include <signal.h>

#include <cstdlib>
#include <string>

namespace veltrano::testing {

class StoppedBackend {
 public:
  StoppedBackend() = default;
  ~StoppedBackend() { wake(); }
  StoppedBackend(const StoppedBackend&) = delete;
  StoppedBackend& operator=(const StoppedBackend&) = delete;

  // Stops the process of the one session named application_name; false
  // with *why set when there is not exactly one or it cannot be stopped.
  bool stop(const std::string& connection, const std::string& application_name, std::string* why) {
    PGconn* conn = PQconnectdb(connection.c_str());
    std::string pids;
    if (PQstatus(conn) == CONNECTION_OK) {
      const char* values[] = {application_name.c_str()};
      PGresult* r = PQexecParams(conn,
                                 "SELECT string_agg(pid::text, ',') FROM pg_stat_activity"
                                 " WHERE application_name = $1 AND pid <> pg_backend_pid()",
                                 1, nullptr, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) pids = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(conn);
    if (pids.empty() || pids.find(',') != std::string::npos) {
      *why = "sessions named '" + application_name + "': " + (pids.empty() ? "none" : pids);
      return false;
    }
    const int pid = std::atoi(pids.c_str());
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) {
      *why = "cannot stop the server process " + pids;
      return false;
    }
    pid_ = pid;
    return true;
  }

  // Wakes the stopped process now (once).
  void wake() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  int pid_ = 0;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_STOPPED_BACKEND_H_
