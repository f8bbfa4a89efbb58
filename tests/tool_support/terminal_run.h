// Running the tool with its standard error on a pseudo-terminal of the
// test's own, as an operator's terminal, while standard output goes to a
// pipe: what the tool shows only on a terminal (a progress bar) and what it
// writes to a file stay apart. POSIX only.
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_TERMINAL_RUN_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_TERMINAL_RUN_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tool_support/subprocess.h"

namespace veltrano::testing {

// Runs argv (argv[0] a path) to its end; out is what it wrote to standard
// output, err what reached the terminal of its standard error.
inline ProcessResult run_with_terminal_stderr(const std::vector<std::string>& argv,
                                              const Environment& environment) {
  ProcessResult result;
  int master = -1, slave = -1;
  int out_pipe[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out_pipe) != 0)
    return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 2);
    dup2(out_pipe[1], 1);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    close(master);
    close(out_pipe[0]);
    for (const auto& [name, value] : environment) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(slave);
  close(out_pipe[1]);
  // Both at once, as the tool writes them; the terminal answers EIO once
  // the child has closed its side.
  char buffer[4096];
  bool out_open = true, terminal_open = true;
  while (out_open || terminal_open) {
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {terminal_open ? master : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
      if (got > 0) result.out.append(buffer, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) out_open = false;
    }
    if (fds[1].revents != 0) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) result.err.append(buffer, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) terminal_open = false;
    }
  }
  close(out_pipe[0]);
  int status = 0;
  close(master);
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_TERMINAL_RUN_H_
