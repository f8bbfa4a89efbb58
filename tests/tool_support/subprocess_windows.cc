// The Windows form of subprocess.h: CreateProcessW with three pipes, the
// environment block built from the process's own with the changes made.
#include "platform/os/windows_system.h"
//
#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>
#include <thread>

#include "platform/os/windows_paths.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/subprocess_system.h"

namespace veltrano::testing {

namespace {

std::wstring wide(const std::string& text) {
  std::wstring out;
  if (!os::utf16_of(text, &out)) throw std::runtime_error("not UTF-8: " + text);
  return out;
}

// One argument as the C library's command-line splitting gives it back:
// quoted when it holds a space, a tab or a quote or is empty; backslashes
// doubled only before a quote (and before the closing one).
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The process's environment with the changes made, as CreateProcessW takes
// it: NAME=VALUE strings, each ended by a NUL, the block by another.
std::wstring environment_block(const Environment& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* p = current; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(current);
  }
  auto name_of = [](const std::wstring& entry) {
    // A name may start with '=' ("=C:=C:\\x", the current folders).
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  for (const auto& [name, value] : changes) {
    std::wstring upper = wide(name);
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    std::erase_if(entries, [&](const std::wstring& e) { return name_of(e) == upper; });
    if (value) entries.push_back(wide(name) + L"=" + wide(*value));
  }
  std::wstring block;
  for (const std::wstring& e : entries) block += e + L'\0';
  return block + L'\0';
}

struct Pipe {
  HANDLE read = nullptr, write = nullptr;
};

// A pipe whose end for the child is inherited and whose other end is not.
Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) throw std::runtime_error("pipe failed");
  SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void close_handle(HANDLE* handle) {
  if (*handle != nullptr) CloseHandle(*handle);
  *handle = nullptr;
}

void read_all(HANDLE from, std::string* text) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
}

void write_all(HANDLE to, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!WriteFile(to, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                   nullptr) ||
        wrote == 0)
      break;
    done += wrote;
  }
}

}  // namespace

struct Child::Process {
  HANDLE process = nullptr;
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  // Standard error is collected whole while the process runs, so that its
  // pipe never fills.
  std::string err_text;
  std::thread err_reader;

  Process(const std::vector<std::string>& argv, const Environment& environment) {
    Pipe in_pipe = make_pipe(true), out_pipe = make_pipe(false), err_pipe = make_pipe(false);
    std::wstring command;
    for (const std::string& a : argv) command += (command.empty() ? L"" : L" ") + quoted(wide(a));
    std::wstring block = environment_block(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_pipe.read;
    startup.hStdOutput = out_pipe.write;
    startup.hStdError = err_pipe.write;
    PROCESS_INFORMATION info{};
    const std::wstring program = wide(argv.at(0));
    const bool started =
        CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    close_handle(&in_pipe.read);
    close_handle(&out_pipe.write);
    close_handle(&err_pipe.write);
    in = in_pipe.write;
    out = out_pipe.read;
    err = err_pipe.read;
    if (!started) {
      close_handle(&in);
      close_handle(&out);
      close_handle(&err);
      throw std::runtime_error("CreateProcess " + argv[0] + " failed");
    }
    CloseHandle(info.hThread);
    process = info.hProcess;
    err_reader = std::thread([this] { read_all(err, &err_text); });
  }

  // Closes its input, reads the rest of its output, waits for its end.
  int finish(std::string* out_text, std::string* err_out) {
    close_handle(&in);
    read_all(out, out_text);
    err_reader.join();
    *err_out = err_text;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
  }

  ~Process() {
    if (err_reader.joinable()) {
      close_handle(&in);
      TerminateProcess(process, 1);
      err_reader.join();
    }
    close_handle(&in);
    close_handle(&out);
    close_handle(&err);
    close_handle(&process);
  }
};

ProcessResult run_process(const std::vector<std::string>& argv, const Environment& environment,
                          const std::string& input) {
  Child::Process process(argv, environment);
  // The input goes in from a thread of its own: the child may write more
  // than a pipe holds before it reads all of it.
  std::thread writer([&] {
    write_all(process.in, input);
    close_handle(&process.in);
  });
  ProcessResult result;
  read_all(process.out, &result.out);
  writer.join();
  result.exit_code = process.finish(&result.out, &result.err);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const Environment& environment)
    : process_(std::make_unique<Process>(argv, environment)) {}

Child::~Child() {
  finish();
}

namespace system {

void write_input(Child::Process& process, const std::string& text) {
  write_all(process.in, text);
}

bool read_output(Child::Process& process, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  if (!ReadFile(process.out, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
  into->append(buffer, got);
  return true;
}

int finish(Child::Process& process, std::string* out, std::string* err) {
  return process.finish(out, err);
}

void stop(Child::Process& process) {
  TerminateProcess(process.process, 1);
}

}  // namespace system

}  // namespace veltrano::testing
