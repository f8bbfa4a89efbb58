/*
 * Collects the arguments as strings the object owns, and sets the standard streams to bytes where
 * the platform has a text mode.
 */
#include "cli/process_io.h"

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

void use_binary_standard_streams() {
#ifdef _WIN32
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
#endif
}

}  // namespace veltrano::cli
