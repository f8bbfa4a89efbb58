// The POSIX form of a child process: fork, and the role runs in the copy.
#include "tests/os/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace veltrano::os::testing {

void Channel::send(char signal) const {
  while (::write(out_, &signal, 1) < 0 && errno == EINTR) {
  }
}

bool Channel::receive(char* signal) const {
  ssize_t n;
  do {
    n = ::read(in_, signal, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

void Channel::send(const void* bytes, std::size_t n) const {
  const char* at = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t written = ::write(out_, at, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    at += written;
    n -= static_cast<std::size_t>(written);
  }
}

bool Channel::receive(void* bytes, std::size_t n) const {
  char* at = static_cast<char*>(bytes);
  while (n > 0) {
    const ssize_t got = ::read(in_, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void Channel::close() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  in_ = out_ = -1;
}

ChildProcess::ChildProcess(const ChildRole& role, std::vector<std::string> args) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
  // Buffered output is written out before the fork. Otherwise the child would start with a copy of
  // it, and a flush in the role would print it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  // The child drops the parent's ends first: while it held down's write end itself, its reads
  // could never see the parent go. _exit skips the exit handlers and static destructors copied
  // from the parent.
  if (pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    const Channel parent(down[0], up[1]);
    ::_exit(role.run(args, parent));
  }
  ::close(down[0]);
  ::close(up[1]);
  pid_ = pid;
  channel_ = Channel(up[0], down[1]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    wait();
  }
  channel_.close();
}

void ChildProcess::kill() {
  if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return code_;
  int st = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &st, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // An exit code passes through as it is. A death by signal becomes 128 plus its number, so
  // SIGKILL (9) gives 137, which is kKilled.
  code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return code_;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return code_;
  // No wait of POSIX's has a limit: a look every few milliseconds.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    pid_t ended;
    do {
      ended = ::waitpid(static_cast<pid_t>(pid_), &st, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == static_cast<pid_t>(pid_)) {
      // Once the child is reaped the system may give its pid to another process. With pid_ at -1,
      // kill() does nothing and later waits answer the kept code_.
      pid_ = -1;
      code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill();
  wait();
  // wait() has just stored the code of the killed child. Overwriting it makes later waits answer
  // kOverdue too.
  code_ = kOverdue;
  return code_;
}

}  // namespace veltrano::os::testing
