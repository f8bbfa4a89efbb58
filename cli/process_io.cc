#include "cli/process_io.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/os/windows_paths.h"
#include "platform/os/windows_system.h"
// After windows.h:
#include <shellapi.h>
#endif

namespace veltrano::cli {

CommandArguments::CommandArguments(int argc, char** argv) {
#ifdef _WIN32
  int wide_count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count)) {
    for (int i = 0; i < wide_count; ++i)
      arguments_.push_back(os::utf8_of(std::wstring_view(wide[i])));
    LocalFree(wide);
  }
  if (arguments_.empty())
#endif
    arguments_.assign(argv, argv + argc);
  // Pointers are taken only once the list is complete: a growing vector moves its strings, and the
  // characters of short ones move too.
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

namespace {

// The reason of the first failure of standard output, empty while none.
std::string& output_failure() {
  static std::string* reason = new std::string();  // never destroyed: used at exit
  return *reason;
}

void note_output_failure(int error) {
  if (!output_failure().empty()) return;
  output_failure() = error != 0 ? std::generic_category().message(error)
                                : "a write failed before (the system's reason was not kept)";
}

}  // namespace

void flush_standard_output() {
  // The C stream first: std::cout, synchronised with it, flushes it too,
  // and the reason would be gone by the second flush.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  std::cout.flush();
  if (!flushed || std::ferror(stdout) || std::cout.fail()) note_output_failure(error);
}

std::string close_standard_output() {
  flush_standard_output();
  errno = 0;
  if (std::fclose(stdout) != 0) note_output_failure(errno);
  return output_failure();
}

void use_binary_standard_streams() {
#ifdef _WIN32
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
#endif
}

}  // namespace veltrano::cli
