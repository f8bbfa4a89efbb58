// ChildProcess: runs a role in a process of its own, for tests of what two
// processes see of one file (locks, limits). A role has a name and takes
// text arguments, so that where there is no fork the test program can be
// started again with the role's name and arguments instead
// (CreateProcess); only child_process.cc changes then.
//
// Parent and child talk over a channel of single bytes, each an agreed
// signal ("holding the lock", "let go now"), or of fixed-size reports.
#ifndef VELTRANO_TESTS_OS_CHILD_PROCESS_H_
#define VELTRANO_TESTS_OS_CHILD_PROCESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrano::os::testing {

class Channel {
 public:
  Channel() = default;
  Channel(int in, int out) : in_(in), out_(out) {}
  void send(char signal) const;
  // The next signal; false when the other side has gone.
  bool receive(char* signal) const;
  // A report of n bytes, whole.
  void send(const void* bytes, std::size_t n) const;
  // The next report of n bytes; false when the other side went before it
  // was whole.
  bool receive(void* bytes, std::size_t n) const;
  void close();

 private:
  int in_ = -1;
  int out_ = -1;
};

struct ChildRole {
  const char* name;
  // The child's exit code is the result: 0 when all its own checks held.
  int (*run)(const std::vector<std::string>& args, const Channel& parent);
};

class ChildProcess {
 public:
  // What wait() answers for a child ended by kill() (on POSIX, 128 +
  // SIGKILL; Windows' TerminateProcess is given the same code).
  static constexpr int kKilled = 128 + 9;
  // What wait(limit) answers for a child that had not ended within the
  // limit (and was killed then): no exit code is negative.
  static constexpr int kOverdue = -2;

  // Starts role with args; aborts the test program when no process can be
  // started.
  ChildProcess(const ChildRole& role, std::vector<std::string> args);
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const Channel& channel() const { return channel_; }
  uint64_t pid() const { return static_cast<uint64_t>(pid_); }
  // Ends the child at once, as a crash would.
  void kill();
  // Waits for the child to end: its exit code, or 128 + the signal that
  // ended it.
  int wait();
  // As wait(), for at most limit: a child still running then is killed
  // and kOverdue answered (a hang, told from a crash).
  int wait(std::chrono::milliseconds limit);

 private:
  long pid_ = -1;
  int code_ = -1;
  Channel channel_;
};

}  // namespace veltrano::os::testing

#endif  // VELTRANO_TESTS_OS_CHILD_PROCESS_H_
