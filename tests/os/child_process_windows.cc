// The Windows form of a child process. There is no fork: the test program
// is started again, with the role and its arguments on the command line,
// and in the new process a static initializer runs the role before main
// and ends the process with the role's result. The role's function is found
// by its offset in the program's image, which is the same in both processes
// (only the image's base may move). The channel is a pair of anonymous
// pipes whose child ends the child inherits.
#include "platform/os/windows_system.h"
// After windows.h:
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/windows_paths.h"
#include "tests/os/child_process.h"

namespace veltrano::os::testing {
namespace {

constexpr wchar_t kRoleOption[] = L"--veltrano-child-role";

HANDLE handle_of(int value) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}
int value_of(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

uintptr_t image_base() {
  return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
}

// The processes started and not yet waited for, by id: the handle keeps the
// exit code (and the id from being reused) until wait().
std::mutex processes_mutex;
std::map<long, HANDLE>& processes() {
  static std::map<long, HANDLE> table;
  return table;
}

// One argument as CommandLineToArgvW will read it back.
void append_quoted(const std::wstring& arg, std::wstring* line) {
  line->push_back(L' ');
  line->push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, L'\\');
  line->push_back(L'"');
}

std::wstring wide(const std::string& text) {
  std::wstring out;
  if (!utf16_of(text, &out)) std::abort();
  return out;
}

// In a child: runs the role named on the command line and ends the process.
// Returns false in the parent.
bool run_role_if_child() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return false;
  if (argc < 5 || std::wstring(argv[1]) != kRoleOption) {
    LocalFree(argv);
    return false;
  }
  // argv: program, option, role offset, channel in, channel out, arguments...
  const uintptr_t offset = std::wcstoul(argv[2], nullptr, 16);
  const int in = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  const int out = static_cast<int>(std::wcstol(argv[4], nullptr, 10));
  std::vector<std::string> args;
  for (int i = 5; i < argc; ++i) args.push_back(utf8_of(std::wstring_view(argv[i])));
  LocalFree(argv);
  using Run = int (*)(const std::vector<std::string>&, const Channel&);
  const Run run = reinterpret_cast<Run>(image_base() + offset);
  Channel parent(in, out);
  const int code = run(args, parent);
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

[[maybe_unused]] const bool kRanAsChild = run_role_if_child();

}  // namespace

void Channel::send(char signal) const {
  DWORD n = 0;
  WriteFile(handle_of(out_), &signal, 1, &n, nullptr);
}

bool Channel::receive(char* signal) const {
  DWORD n = 0;
  return ReadFile(handle_of(in_), signal, 1, &n, nullptr) && n == 1;
}

void Channel::send(const void* bytes, std::size_t n) const {
  const char* at = static_cast<const char*>(bytes);
  while (n > 0) {
    DWORD written = 0;
    if (!WriteFile(handle_of(out_), at, static_cast<DWORD>(n), &written, nullptr) || written == 0)
      return;
    at += written;
    n -= written;
  }
}

bool Channel::receive(void* bytes, std::size_t n) const {
  char* at = static_cast<char*>(bytes);
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(handle_of(in_), at, static_cast<DWORD>(n), &got, nullptr) || got == 0)
      return false;
    at += got;
    n -= got;
  }
  return true;
}

void Channel::close() {
  if (in_ >= 0) CloseHandle(handle_of(in_));
  if (out_ >= 0) CloseHandle(handle_of(out_));
  in_ = out_ = -1;
}

ChildProcess::ChildProcess(const ChildRole& role, std::vector<std::string> args) {
  // down: parent to child; up: child to parent. The child's ends are
  // inherited, the parent's not (else the child would never see the
  // parent go).
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE down_read, down_write, up_read, up_write;
  if (!CreatePipe(&down_read, &down_write, &inherit, 0) ||
      !CreatePipe(&up_read, &up_write, &inherit, 0)) {
    std::abort();
  }
  SetHandleInformation(down_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(up_read, HANDLE_FLAG_INHERIT, 0);

  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) std::abort();
  const uintptr_t offset = reinterpret_cast<uintptr_t>(role.run) - image_base();
  wchar_t number[32];
  std::wstring line;
  append_quoted(program, &line);
  line.erase(0, 1);
  append_quoted(kRoleOption, &line);
  swprintf(number, 32, L"%lx", static_cast<unsigned long>(offset));
  append_quoted(number, &line);
  append_quoted(std::to_wstring(value_of(down_read)), &line);
  append_quoted(std::to_wstring(value_of(up_write)), &line);
  for (const std::string& arg : args) append_quoted(wide(arg), &line);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::fflush(nullptr);
  if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::fprintf(stderr, "child process %s cannot be started (error %lu)\n", role.name,
                 GetLastError());
    std::abort();
  }
  CloseHandle(child.hThread);
  CloseHandle(down_read);
  CloseHandle(up_write);
  pid_ = static_cast<long>(child.dwProcessId);
  {
    std::lock_guard<std::mutex> guard(processes_mutex);
    processes()[pid_] = child.hProcess;
  }
  channel_ = Channel(value_of(up_read), value_of(down_write));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill();
    wait();
  }
  channel_.close();
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  std::lock_guard<std::mutex> guard(processes_mutex);
  auto it = processes().find(pid_);
  if (it != processes().end()) TerminateProcess(it->second, ChildProcess::kKilled);
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return code_;
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> guard(processes_mutex);
    auto it = processes().find(pid_);
    if (it == processes().end()) std::abort();
    process = it->second;
  }
  if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
    return wait();
  kill();
  wait();
  code_ = kOverdue;
  return code_;
}

int ChildProcess::wait() {
  if (pid_ <= 0) return code_;
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> guard(processes_mutex);
    auto it = processes().find(pid_);
    if (it == processes().end()) std::abort();
    process = it->second;
    processes().erase(it);
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  pid_ = -1;
  code_ = static_cast<int>(code);
  return code_;
}

}  // namespace veltrano::os::testing
