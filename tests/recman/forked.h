// A child process for tests of several processes on one file: it runs a
// body and exits with the body's result; two pipes let parent and child wait
// for each other at agreed points.
#ifndef VELTRANO_TESTS_RECMAN_FORKED_H_
#define VELTRANO_TESTS_RECMAN_FORKED_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace veltrano::recman::testing {

class Forked;

// The child's side of the pipes.
struct Channel {
  int in = -1;
  int out = -1;
  void signal(char c = 1) const { (void)!::write(out, &c, 1); }
  // Waits for the other side; false when it went away.
  bool wait() const {
    char c;
    return ::read(in, &c, 1) == 1;
  }
  // Sends bytes to the other side (the child's acknowledgements).
  void send(const void* p, std::size_t n) const { (void)!::write(out, p, n); }
};

class Forked {
 public:
  // body runs in the child; its result is the child's exit code (0: all its
  // own checks held).
  explicit Forked(std::function<int(const Channel&)> body) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      Channel ch{down[0], up[1]};
      const int code = body(ch);
      ::_exit(code);
    }
    ::close(down[0]);
    ::close(up[1]);
    parent_ = Channel{up[0], down[1]};
  }
  ~Forked() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      join();
    }
    ::close(parent_.in);
    ::close(parent_.out);
  }

  const Channel& channel() const { return parent_; }
  void kill() const { ::kill(pid_, SIGKILL); }
  // The child's exit code, or 128 + signal.
  int join() {
    if (pid_ <= 0) return code_;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
    }
    pid_ = -1;
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
  Channel parent_;
};

}  // namespace veltrano::recman::testing

#endif  // VELTRANO_TESTS_RECMAN_FORKED_H_
