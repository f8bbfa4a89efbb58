// What the tool takes from and gives to its process, the same on every
// system: its arguments in UTF-8, and standard streams of bytes.
#ifndef VELTRANO_CLI_PROCESS_IO_H_
#define VELTRANO_CLI_PROCESS_IO_H_

#include <string>
#include <vector>

namespace veltrano::cli {

// The command-line arguments in UTF-8, like every path the tool handles. On
// POSIX they are the process's own bytes. On Windows main's argv spells them
// in the ANSI code page, which cannot hold every name: they are taken from
// the system's UTF-16 command line instead, split as the C library splits it.
class CommandArguments {
 public:
  CommandArguments(int argc, char** argv);
  CommandArguments(const CommandArguments&) = delete;
  CommandArguments& operator=(const CommandArguments&) = delete;

  int count() const { return static_cast<int>(arguments_.size()); }
  // argv's form: count() texts and a null pointer; valid while this lives.
  char** values() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

// Standard input, output and error carry bytes as they are: on Windows,
// where the C library's text mode would write a line feed as CR LF and end
// input at a ^Z, they are switched to binary, so that the tool writes what it
// writes on Linux (a report, JSON, CSV, a file dump) and reads scripts and
// dumps whole (a CR before a line feed is taken as space there).
void use_binary_standard_streams();

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROCESS_IO_H_
