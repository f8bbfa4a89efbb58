// Running the tool and the callers as separate processes in tests: with
// changes to the environment, standard input given as text, and standard
// output and error captured. POSIX: fork and exec (subprocess.cc); Windows:
// CreateProcess, the arguments quoted as the C library splits them
// (subprocess_windows.cc).
//
// Thread safety: none; one test at a time.
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_SUBPROCESS_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_SUBPROCESS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::testing {

// Environment changes: a value sets the variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out, err;
};

// Runs argv[0] (a path) to its end.
ProcessResult run_process(const std::vector<std::string>& argv, const Environment& environment,
                          const std::string& input = "");

// A process that runs alongside the test: lines go to its standard input,
// lines come back from its standard output.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Environment& environment);
  ~Child();  // closes its input and waits for it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write_line(const std::string& line);
  // The next line of its output without the newline; nullopt at its end.
  std::optional<std::string> read_line();
  // Closes its input and waits for it; its exit status and what is left of
  // its output (standard error is collected whole).
  ProcessResult finish();
  // Asks it to stop (SIGTERM where there are signals); finish() then waits.
  void stop();

  // The running process and its pipes, as the system has them.
  struct Process;

 private:
  std::unique_ptr<Process> process_;
  std::string pending_;
  bool finished_ = false;
  ProcessResult result_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_SUBPROCESS_H_
