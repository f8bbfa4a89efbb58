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

// Standard output is checked where it is flushed and at its close: a short
// output (a one-record dump, a three-row CSV) sits in the stream's buffer
// until the end, where a full file system or a closed pipe once went
// unseen and the tool exited 0 having written nothing. The first failure is
// kept with the system's reason, so that a later flush that finds nothing
// left to write does not hide it.
//
// Flushes standard output (std::cout's buffer, then the C stream's).
void flush_standard_output();
// Flushes and closes standard output: empty when everything written to it
// reached the system, else the system's reason for the first failure.
// Nothing may be written to standard output after it.
std::string close_standard_output();

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROCESS_IO_H_
