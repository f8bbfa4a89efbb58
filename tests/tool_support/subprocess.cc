/*
 * Runs programs on POSIX with fork, execv and a pipe for each standard stream. Both ways of
 * running start in spawn: run_process writes all its input, drains the output and waits in one
 * call, while a Child keeps its pid and pipe ends in Process for the functions of namespace system
 * to use step by step. The system finish comes last and once, since it closes the pipes and reaps
 * the pid; Child::finish sees to that with its finished_ flag.
 */
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/subprocess_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace veltrano::testing {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const Environment& environment, int* in, int* out,
            int* err) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends themselves out of the new program, while the copies dup2
  // makes at 0, 1 and 2 stay open. A child that inherited the write end of its own input would
  // never see that input end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Changed after the fork, so the test's own environment stays as it was.
    for (const auto& [name, value] : environment) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // With the child's write ends still open here, reading its output would never come to an end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  *in = in_pipe[1];
  *out = out_pipe[0];
  *err = err_pipe[0];
  return pid;
}

// An exit status of 3 gives 3; an end by SIGTERM, signal 15, gives 143.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads out and err to their ends together, so that neither pipe fills
// (one that is -1 is closed already).
void drain(int out, int err, std::string* out_text, std::string* err_text) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {out_text, err_text};
  int open = (out >= 0 ? 1 : 0) + (err >= 0 ? 1 : 0);
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll passes over a negative descriptor, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct Child::Process {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  // What standard error said while its output was read line by line: taken
  // as it comes, so that its pipe never fills and stops the process.
  std::string err_text;
};

ProcessResult run_process(const std::vector<std::string>& argv, const Environment& environment,
                          const std::string& input) {
  int in, out, err;
  pid_t pid = spawn(argv, environment, &in, &out, &err);
  write_all(in, input);
  // A child that reads to the end of its input would otherwise never finish, nor would drain.
  close(in);
  ProcessResult result;
  drain(out, err, &result.out, &result.err);
  result.exit_code = wait_for(pid);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const Environment& environment)
    : process_(std::make_unique<Process>()) {
  process_->pid = spawn(argv, environment, &process_->in, &process_->out, &process_->err);
}

Child::~Child() {
  finish();
}

namespace system {

void write_input(Child::Process& process, const std::string& text) {
  write_all(process.in, text);
}

// Returns after one read of standard output, at most 4096 bytes, which may hold part of a line or
// several. Standard error that arrives meanwhile goes to err_text.
bool read_output(Child::Process& process, std::string* into) {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{process.out, POLLIN, 0}, {process.err, POLLIN, 0}};
    if (poll(fds, process.err < 0 ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (process.err >= 0 && fds[1].revents != 0) {
      const ssize_t n = read(process.err, buffer, sizeof buffer);
      if (n > 0) {
        process.err_text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(process.err);
        process.err = -1;
      }
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(process.out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into->append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

int finish(Child::Process& process, std::string* out, std::string* err) {
  close(process.in);
  *err = process.err_text;
  // Draining comes before the wait, because a child blocked on a full pipe could not exit. What is
  // left of standard error follows the part read_output gathered.
  drain(process.out, process.err, out, err);
  return wait_for(process.pid);
}

void stop(Child::Process& process) {
  kill(process.pid, SIGTERM);
}

}  // namespace system

}  // namespace veltrano::testing
