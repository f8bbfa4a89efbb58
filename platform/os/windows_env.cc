// The Env of Windows (32-bit and 64-bit alike), on the Win32 API.
//
// Paths come in as UTF-8 and go to the system as UTF-16 (the W calls): no
// code page is ever involved. Files are opened in binary through
// CreateFileW, with every sharing mode granted so that a file can be renamed
// or removed while open, as on POSIX. Positioned reads and writes give their
// offset in an OVERLAPPED on a handle opened for synchronous I/O.
//
// Locks: LockFileEx ranges are mandatory (a range locked through one handle
// refuses reads and writes through every other), are never merged or split,
// and a handle that asks for a range overlapping one it holds exclusively
// waits for itself. Each File therefore keeps a table of the ranges it
// holds: it answers an overlap with itself at once instead of hanging, it
// unlocks exactly what it locked, and it releases everything explicitly
// before the handle is closed.
//
// Names that Windows turns into devices in any folder (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$, also with an extension: "AUX.ACT") and
// paths into the device namespace ("\\.\") are refused where a file is
// meant, so that a data file's name never opens a serial port or the
// console.
#include "platform/os/windows_system.h"
// After windows.h:
#include <aclapi.h>
#include <bcrypt.h>
#include <psapi.h>
#include <sddl.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"
#include "platform/os/windows_paths.h"
#include "platform/os/windows_zone.h"

// Not in every SDK's headers.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace veltrano::os {
namespace {

// ---- Errors ---------------------------------------------------------------

Code code_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
    case ERROR_MOD_NOT_FOUND:
      return Code::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Code::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return Code::kAccessDenied;
    case ERROR_LOCK_VIOLATION:
      return Code::kBusy;
    case ERROR_POSSIBLE_DEADLOCK:
      return Code::kDeadlock;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
      return Code::kDiskFull;
    case ERROR_FILE_TOO_LARGE:
      return Code::kFileTooLarge;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NEGATIVE_SEEK:
      return Code::kInvalidArgument;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_FUNCTION:
      return Code::kNotSupported;
    default:
      return Code::kIoError;
  }
}

// The system's own text of an error, without the trailing line break.
std::string system_text(DWORD error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n != 0 && text != nullptr) {
    out = utf8_of(std::wstring_view(text, n));
    LocalFree(text);
  }
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "system error " + std::to_string(error);
  return out;
}

Status failure(DWORD error, const std::string& what) {
  return Status::error(code_of(error), what + ": " + system_text(error), static_cast<int>(error));
}

Status last_failure(const std::string& what) {
  return failure(GetLastError(), what);
}

// A path as the W calls take it, or why it cannot be one.
Status wide_path(const std::string& path, const std::string& what, std::wstring* out) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Status::error(Code::kInvalidArgument, what + ": not a path");
  }
  if (!utf16_of(path, out)) {
    return Status::error(Code::kInvalidArgument, what + ": the path is not UTF-8");
  }
  return Status();
}

// As wide_path, and refusing a device name or the device namespace.
Status wide_file_path(const std::string& path, const std::string& what, std::wstring* out) {
  if (names_device(path)) {
    return Status::error(Code::kNotRegularFile, what + ": the name is a Windows device");
  }
  return wide_path(path, what, out);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void reset(HANDLE h) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// ---- Security ---------------------------------------------------------------

// The process's user and the default owner of what it creates (the same,
// except in an elevated process, whose new files belong to Administrators).
struct ProcessSids {
  std::vector<unsigned char> user;
  std::vector<unsigned char> owner;
};

bool token_sid(HANDLE token, TOKEN_INFORMATION_CLASS what, std::vector<unsigned char>* out) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, what, buffer.data(), size, &size)) return false;
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  DWORD length = GetLengthSid(sid);
  out->resize(length);
  return CopySid(length, out->data(), sid) != 0;
}

Status process_sids(ProcessSids* out) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return last_failure("the process's user");
  }
  Handle token(raw);
  if (!token_sid(token.get(), TokenUser, &out->user) ||
      !token_sid(token.get(), TokenOwner, &out->owner)) {
    return last_failure("the process's user");
  }
  return Status();
}

// A DACL that grants the process's user everything and nobody else anything.
class OwnerOnlyAcl {
 public:
  Status build(const std::string& what) {
    ProcessSids sids;
    if (Status s = process_sids(&sids); !s.ok()) return s;
    user_ = std::move(sids.user);
    DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user_.data());
    acl_.assign(size, 0);
    if (!InitializeAcl(acl(), size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl(), ACL_REVISION, GENERIC_ALL, user_.data())) {
      return last_failure(what + ": building an owner-only access list");
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return last_failure(what + ": building an owner-only access list");
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return Status();
  }
  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The owner of the file behind handle (opened with READ_CONTROL at least).
Status owner_of(HANDLE handle, const std::string& what, FileOwner* out) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                             nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) return failure(rc, what + ": reading the owner");
  ProcessSids sids;
  Status s = process_sids(&sids);
  char* text = nullptr;
  if (s.ok() && (owner == nullptr || !ConvertSidToStringSidA(owner, &text))) {
    s = last_failure(what + ": reading the owner");
  }
  if (s.ok()) {
    FileOwner result;
    result.id = text;
    result.process_user = EqualSid(owner, sids.user.data()) || EqualSid(owner, sids.owner.data());
    result.system = IsWellKnownSid(owner, WinLocalSystemSid) ||
                    IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    *out = std::move(result);
  }
  if (text != nullptr) LocalFree(text);
  LocalFree(descriptor);
  return s;
}

// Whether the file behind handle belongs to the process's user (or to the
// default owner of the process's new files).
Status owned_by_process(HANDLE handle, const std::string& what, bool* own) {
  FileOwner owner;
  if (Status s = owner_of(handle, what, &owner); !s.ok()) return s;
  *own = owner.process_user;
  return Status();
}

// Whether an access list grants nobody but the process's user (or the
// default owner of the process's new files).
Status list_grants_only_process(PACL dacl, bool* only) {
  ProcessSids sids;
  Status s = process_sids(&sids);
  bool result = dacl != nullptr;  // no list at all lets everybody in
  for (DWORD i = 0; s.ok() && result && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (!EqualSid(sid, sids.user.data()) && !EqualSid(sid, sids.owner.data())) result = false;
  }
  if (s.ok()) *only = result;
  return s;
}

// ---- Files ------------------------------------------------------------------

struct HeldRange {
  uint64_t offset;
  uint64_t length;
  LockMode mode;
  bool overlaps(uint64_t o, uint64_t n) const { return o < offset + length && offset < o + n; }
};

// The granularity at which a view of a file mapping must start.
uint64_t allocation_granularity() {
  static const uint64_t granularity = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<uint64_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

class WindowsRegion final : public MappedRegion {
 public:
  // base and mapped: the view, from a granularity boundary; the region's
  // bytes start skip bytes into it. file: the mapped file's handle, for
  // sync (the File outlives the region).
  WindowsRegion(std::string path, HANDLE file, void* base, std::size_t mapped, std::size_t skip)
      : path_(std::move(path)), file_(file), base_(base), mapped_(mapped), skip_(skip) {}
  ~WindowsRegion() override { UnmapViewOfFile(base_); }

  unsigned char* data() const override { return static_cast<unsigned char*>(base_) + skip_; }
  std::size_t size() const override { return mapped_ - skip_; }

  Status sync(std::size_t offset, std::size_t length) override {
    if (length == 0) return Status();
    if (!FlushViewOfFile(data() + offset, length)) return last_failure("sync a view of " + path_);
    if (!FlushFileBuffers(file_)) return last_failure("sync " + path_);
    return Status();
  }

 private:
  const std::string path_;
  HANDLE file_;
  void* base_;
  std::size_t mapped_;
  std::size_t skip_;
};

class WindowsFile final : public File {
 public:
  WindowsFile(std::string path, HANDLE handle, bool append)
      : path_(std::move(path)), handle_(handle), append_(append) {}
  ~WindowsFile() override {
    // Closing would release them too, but only "eventually": a process that
    // reopens the file at once could still find them held.
    for (const HeldRange& r : held_) {
      OVERLAPPED ov = at_offset(r.offset);
      UnlockFileEx(handle_.get(), 0, static_cast<DWORD>(r.length),
                   static_cast<DWORD>(r.length >> 32), &ov);
    }
  }

  const std::string& path() const override { return path_; }

  Status read_at(uint64_t offset, void* buffer, std::size_t size, std::size_t* got) override {
    std::size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < size) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, kChunk));
      DWORD n = 0;
      OVERLAPPED ov = at_offset(offset + done);
      if (!ReadFile(handle_.get(), bytes + done, want, &n, &ov)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return failure(error, "read " + path_);
      }
      if (n == 0) break;
      done += n;
    }
    *got = done;
    return Status();
  }

  Status write_at(uint64_t offset, const void* data, std::size_t size) override {
    if (append_)
      return Status::error(Code::kInvalidArgument, "write " + path_ + ": opened to append");
    return write_all(offset, data, size, "write " + path_);
  }

  Status append(const void* data, std::size_t size) override {
    if (!append_) {
      return Status::error(Code::kInvalidArgument, "append " + path_ + ": not opened to append");
    }
    return write_all(kEndOfFile, data, size, "append " + path_);
  }

  Status sync() override {
    if (!FlushFileBuffers(handle_.get())) return last_failure("sync " + path_);
    return Status();
  }

  Status size(uint64_t* out) override {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(handle_.get(), &n)) return last_failure("size of " + path_);
    *out = static_cast<uint64_t>(n.QuadPart);
    return Status();
  }

  Status truncate(uint64_t size) override {
    if (size > static_cast<uint64_t>(INT64_MAX)) {
      return Status::error(Code::kFileTooLarge, "truncate " + path_ + ": size out of range");
    }
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &info, sizeof info)) {
      return last_failure("truncate " + path_);
    }
    return Status();
  }

  Status identity(FileIdentity* out) override {
    return identity_of(handle_.get(), "identity of " + path_, out);
  }

  Status owner(FileOwner* out) override { return owner_of(handle_.get(), "look at " + path_, out); }

  Status info(FileInfo* out) override {
    const std::string what = "look at " + path_;
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(handle_.get(), &basic)) return last_failure(what);
    FileInfo info;
    const bool folder = (basic.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.kind = folder                                         ? FileKind::kFolder
                : GetFileType(handle_.get()) == FILE_TYPE_DISK ? FileKind::kRegular
                                                               : FileKind::kOther;
    info.identity.device = basic.dwVolumeSerialNumber;
    info.identity.index = (static_cast<uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
    info.links = basic.nNumberOfLinks;
    info.changed = file_changed_of(basic);
    FILE_STANDARD_INFO standard{};
    if (!folder &&
        GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &standard, sizeof standard)) {
      info.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
      info.allocated = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
    }
    if (Status s = owner_of(handle_.get(), what, &info.owner); !s.ok()) return s;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = GetSecurityInfo(handle_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return failure(rc, what + ": reading the access list");
    bool owner_only = false;
    const Status s = list_grants_only_process(dacl, &owner_only);
    LocalFree(descriptor);
    if (!s.ok()) return s;
    info.mode = owner_only ? 0600 : 0644;
    if (folder) info.mode |= owner_only ? 0100 : 0111;
    if (basic.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~uint32_t{0222};
    *out = info;
    return Status();
  }

  static Status identity_of(HANDLE handle, const std::string& what, FileIdentity* out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return last_failure(what);
    out->device = info.dwVolumeSerialNumber;
    out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return Status();
  }

  Status lock(uint64_t offset, uint64_t length, LockMode mode, LockWait wait) override {
    const std::string what = "lock " + path_;
    if (Status s = check_range(offset, length, what); !s.ok()) return s;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const HeldRange& r : held_) {
        if (!r.overlaps(offset, length)) continue;
        if (r.offset == offset && r.length == length) {
          return Status::error(Code::kInvalidArgument, what + ": the range is held already");
        }
        if (r.mode == LockMode::kExclusive || mode == LockMode::kExclusive) {
          // The handle would wait for itself for ever.
          return wait == LockWait::kWait
                     ? Status::error(Code::kDeadlock, what + ": overlaps a range this file holds")
                     : Status::error(Code::kBusy, what + ": overlaps a range this file holds");
        }
      }
    }
    // A handle opened for synchronous I/O does one call at a time: a
    // LockFileEx that waited there would hold up every other call on this
    // File, its reads and the unlock by which another of its threads may be
    // about to free the range. So a wait is a series of tries, with pauses
    // that grow to a few milliseconds.
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    for (DWORD pause_ms = 1;; pause_ms = std::min<DWORD>(2 * pause_ms, kLongestLockPauseMs)) {
      OVERLAPPED ov = at_offset(offset);
      if (LockFileEx(handle_.get(), flags, 0, static_cast<DWORD>(length),
                     static_cast<DWORD>(length >> 32), &ov)) {
        break;
      }
      DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return failure(error, what);
      if (wait == LockWait::kNoWait) {
        return Status::error(Code::kBusy, what + ": held by another open file",
                             static_cast<int>(error));
      }
      Sleep(pause_ms);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    held_.push_back(HeldRange{offset, length, mode});
    return Status();
  }

  Status unlock(uint64_t offset, uint64_t length) override {
    const std::string what = "unlock " + path_;
    if (Status s = check_range(offset, length, what); !s.ok()) return s;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldRange& r) {
      return r.offset == offset && r.length == length;
    });
    if (it == held_.end()) {
      return Status::error(Code::kInvalidArgument, what + ": the range is not held by this file");
    }
    OVERLAPPED ov = at_offset(offset);
    if (!UnlockFileEx(handle_.get(), 0, static_cast<DWORD>(length),
                      static_cast<DWORD>(length >> 32), &ov)) {
      return last_failure(what);
    }
    held_.erase(it);
    return Status();
  }

  Status locked_elsewhere(uint64_t offset, uint64_t length, bool* held) override {
    const std::string what = "lock test on " + path_;
    if (Status s = check_range(offset, length, what); !s.ok()) return s;
    // The pieces of the range that this file does not hold itself: a piece it
    // holds exclusively is held by nobody else; one it holds shared cannot be
    // probed through this handle.
    std::vector<std::pair<uint64_t, uint64_t>> pieces{{offset, offset + length}};
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const HeldRange& r : held_) {
        if (!r.overlaps(offset, length)) continue;
        if (r.mode == LockMode::kShared) {
          return Status::error(Code::kNotSupported,
                               what + ": the range overlaps one this file holds shared");
        }
        std::vector<std::pair<uint64_t, uint64_t>> rest;
        for (auto [begin, end] : pieces) {
          if (r.offset > begin) rest.emplace_back(begin, std::min(end, r.offset));
          if (r.offset + r.length < end)
            rest.emplace_back(std::max(begin, r.offset + r.length), end);
        }
        pieces = std::move(rest);
      }
    }
    for (auto [begin, end] : pieces) {
      if (end <= begin) continue;
      OVERLAPPED ov = at_offset(begin);
      DWORD n = static_cast<DWORD>(end - begin), n_high = static_cast<DWORD>((end - begin) >> 32);
      if (!LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, n,
                      n_high, &ov)) {
        DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
          *held = true;
          return Status();
        }
        return failure(error, what);
      }
      ov = at_offset(begin);
      UnlockFileEx(handle_.get(), 0, n, n_high, &ov);
    }
    *held = false;
    return Status();
  }

  // A lock on the last byte a file can have, which no data ever lies in.
  Status lock_file(LockMode mode, LockWait wait) override {
    return lock(kWholeFileByte, 1, mode, wait);
  }
  Status unlock_file() override { return unlock(kWholeFileByte, 1); }

  // NTFS gives a file's clusters when its end moves; the bytes read as zeros.
  Status allocate(uint64_t offset, uint64_t length) override {
    const std::string what = "allocate " + path_;
    if (Status s = check_range(offset, length == 0 ? 1 : length, what); !s.ok()) return s;
    uint64_t now = 0;
    if (Status s = size(&now); !s.ok()) return s;
    if (offset + length <= now) return Status();
    return truncate(offset + length);
  }

  Status discard(uint64_t, uint64_t) override {
    return Status::error(Code::kNotSupported,
                         "discard a part of " + path_ + ": only a sparse file gives blocks back");
  }

  Status map(uint64_t offset, std::size_t length, std::unique_ptr<MappedRegion>* out) override {
    const std::string what = "map " + path_;
    if (append_) return Status::error(Code::kInvalidArgument, what + ": opened to append");
    const uint64_t granularity = allocation_granularity();
    const std::size_t skip = static_cast<std::size_t>(offset % granularity);
    if (length == 0 || length > SIZE_MAX - skip || offset > UINT64_MAX - length) {
      return Status::error(Code::kInvalidArgument, what + ": empty or overflowing range");
    }
    const uint64_t end = offset + length;
    Handle mapping(CreateFileMappingW(handle_.get(), nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(end >> 32), static_cast<DWORD>(end),
                                      nullptr));
    if (!mapping.valid()) return last_failure(what);
    const uint64_t start = offset - skip;
    // The view keeps the mapping object alive after its handle is closed.
    void* base = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start), length + skip);
    if (base == nullptr) return last_failure(what);
    *out = std::make_unique<WindowsRegion>(path_, handle_.get(), base, length + skip, skip);
    return Status();
  }

 private:
  static constexpr DWORD kLongestLockPauseMs = 16;
  static constexpr uint64_t kWholeFileByte = UINT64_MAX - 1;

  // The most one ReadFile or WriteFile is asked for.
  static constexpr std::size_t kChunk = std::size_t{1} << 30;

  // The offset 0xFFFFFFFF:0xFFFFFFFF writes at the end of the file as it is,
  // in one step with respect to other appenders (as FILE_APPEND_DATA does).
  static constexpr uint64_t kEndOfFile = UINT64_MAX;

  Status write_all(uint64_t offset, const void* data, std::size_t size, const std::string& what) {
    std::size_t done = 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (done < size) {
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, kChunk));
      DWORD n = 0;
      OVERLAPPED ov = at_offset(offset == kEndOfFile ? kEndOfFile : offset + done);
      if (!WriteFile(handle_.get(), bytes + done, want, &n, &ov)) return last_failure(what);
      if (n == 0) return failure(ERROR_DISK_FULL, what);
      done += n;
    }
    return Status();
  }

  static Status check_range(uint64_t offset, uint64_t length, const std::string& what) {
    if (length == 0 || offset > UINT64_MAX - length) {
      return Status::error(Code::kInvalidArgument, what + ": empty or overflowing range");
    }
    return Status();
  }

  const std::string path_;
  Handle handle_;
  const bool append_;
  std::mutex mutex_;
  std::vector<HeldRange> held_;  // guarded by mutex_
};

// ---- Libraries ----------------------------------------------------------------

class WindowsLibrary final : public Library {
 public:
  WindowsLibrary(std::string path, HMODULE module) : path_(std::move(path)), module_(module) {}
  // The module stays loaded: code in it may still run through pointers handed out.
  const std::string& path() const override { return path_; }
  void* symbol(const std::string& name) const override {
    if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
  }

 private:
  const std::string path_;
  HMODULE module_;
};

// A module's file path, UTF-8.
Status module_path(HMODULE module, std::string* out) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return last_failure("the path of a loaded module");
    if (n < path.size()) {
      path.resize(n);
      *out = utf8_of(path);
      return Status();
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

// The module whose image holds address, with its reference count raised
// (hold) or left as it is.
Status module_of(const void* address, bool hold, HMODULE* out) {
  DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (!hold) flags |= GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (address == nullptr || !GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(address), out)) {
    return Status::error(Code::kNotFound, "no loaded image holds the address");
  }
  return Status();
}

class WindowsLibraryHold final : public LibraryHold {
 public:
  WindowsLibraryHold(std::string path, HMODULE module) : path_(std::move(path)), module_(module) {}
  ~WindowsLibraryHold() override { FreeLibrary(module_); }
  const std::string& path() const override { return path_; }

 private:
  const std::string path_;
  HMODULE module_;
};

// ---- Time ---------------------------------------------------------------------

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The calendar time of a count of seconds since 1970 (UTC, or already moved
// into a zone).
bool calendar_of(int64_t unix_seconds, SYSTEMTIME* out) {
  const uint64_t ticks = static_cast<uint64_t>(unix_seconds * 10000000 + kUnixEpochInFileTime);
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return FileTimeToSystemTime(&file, out) != 0;
}

// Seconds between two calendar times (b - a), to the second.
int64_t seconds_between(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  FILETIME fa, fb;
  SystemTimeToFileTime(&a, &fa);
  SystemTimeToFileTime(&b, &fb);
  auto value = [](const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  return (value(fb) - value(fa)) / 10000000;
}

int day_of_year(const SYSTEMTIME& t) {
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int year = t.wYear;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kBefore[t.wMonth - 1] + t.wDay + (leap && t.wMonth > 2 ? 1 : 0);
}

// ---- The Env --------------------------------------------------------------------

class WindowsEnv final : public Env {
 public:
  Status open_file(const std::string& path, const OpenOptions& options,
                   std::unique_ptr<File>* out) override {
    const std::string what = "open " + path;
    std::wstring wide;
    if (Status s =
            options.regular_only ? wide_file_path(path, what, &wide) : wide_path(path, what, &wide);
        !s.ok()) {
      return s;
    }
    const bool writable = options.access == Access::kReadWrite;
    if (options.append && !writable) {
      return Status::error(Code::kInvalidArgument, what + ": appending needs read-write access");
    }
    if (!writable && options.creation != Creation::kOpenExisting) {
      return Status::error(Code::kInvalidArgument, what + ": creating needs read-write access");
    }
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);

    // An existing file is truncated only after it has passed the checks below,
    // so a link or a device is never cut.
    DWORD disposition = OPEN_EXISTING;
    switch (options.creation) {
      case Creation::kOpenExisting:
        disposition = OPEN_EXISTING;
        break;
      case Creation::kCreateNew:
        disposition = CREATE_NEW;
        break;
      case Creation::kOpenOrCreate:
      case Creation::kCreateOrTruncate:
        disposition = OPEN_ALWAYS;
        break;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (options.no_follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    OwnerOnlyAcl owner_only;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (options.permissions == Permissions::kOwnerOnly && disposition != OPEN_EXISTING) {
      if (Status s = owner_only.build(what); !s.ok()) return s;
      security = owner_only.attributes();
    }
    Handle handle(CreateFileW(wide.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security,
                              disposition, flags, nullptr));
    if (!handle.valid()) {
      DWORD error = GetLastError();
      // Opening a folder as a file answers "access denied".
      if (error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          return Status::error(Code::kNotRegularFile, what + ": a folder", static_cast<int>(error));
        }
      }
      return failure(error, what);
    }
    const bool existed = options.creation != Creation::kCreateNew &&
                         (disposition == OPEN_EXISTING || GetLastError() == ERROR_ALREADY_EXISTS);
    if (options.regular_only || options.no_follow) {
      DWORD type = GetFileType(handle.get());
      BY_HANDLE_FILE_INFORMATION info{};
      bool disk = type == FILE_TYPE_DISK && GetFileInformationByHandle(handle.get(), &info);
      if (options.no_follow && disk && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return Status::error(Code::kNotRegularFile, what + ": a link (reparse point)");
      }
      if (options.regular_only && (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        return Status::error(Code::kNotRegularFile, what + ": not a regular file");
      }
    }
    if (options.require_own && existed) {
      bool own = false;
      if (Status s = owned_by_process(handle.get(), what, &own); !s.ok()) return s;
      if (!own) return Status::error(Code::kWrongOwner, what + ": owned by another user");
    }
    // Where the access list given to CreateFileW is not kept (wine), set it again.
    if (security != nullptr && !existed) {
      if (Status s = set_owner_only(wide, owner_only, what); !s.ok()) return s;
    }
    auto file = std::make_unique<WindowsFile>(path, handle.release(), options.append);
    if (options.creation == Creation::kCreateOrTruncate && existed) {
      if (Status s = file->truncate(0); !s.ok()) return s;
    }
    *out = std::move(file);
    return Status();
  }

  Status file_identity(const std::string& path, FileIdentity* out) override {
    const std::string what = "identity of " + path;
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    // No access asked: works on a file that another process has locked, and
    // on a folder (backup semantics).
    Handle handle(CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return last_failure(what);
    return WindowsFile::identity_of(handle.get(), what, out);
  }

  Status link_file(const std::string& from, const std::string& to) override {
    const std::string what = "link " + from + " to " + to;
    std::wstring wide_from, wide_to;
    if (Status s = wide_file_path(from, what, &wide_from); !s.ok()) return s;
    if (Status s = wide_file_path(to, what, &wide_to); !s.ok()) return s;
    if (!CreateHardLinkW(wide_to.c_str(), wide_from.c_str(), nullptr)) return last_failure(what);
    return Status();
  }

  Status rename_file(const std::string& from, const std::string& to) override {
    const std::string what = "rename " + from + " to " + to;
    std::wstring wide_from, wide_to;
    if (Status s = wide_file_path(from, what, &wide_from); !s.ok()) return s;
    if (Status s = wide_file_path(to, what, &wide_to); !s.ok()) return s;
    if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_failure(what);
    }
    return Status();
  }

  Status remove_file(const std::string& path) override {
    const std::string what = "remove " + path;
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    if (!DeleteFileW(wide.c_str())) return last_failure(what);
    return Status();
  }

  // NTFS records a folder's entries with the file's own metadata.
  Status sync_directory(const std::string&) override { return Status(); }

  Status file_info(const std::string& path, FileInfo* out) override {
    return info_of(path, true, out);
  }

  Status link_info(const std::string& path, FileInfo* out) override {
    return info_of(path, false, out);
  }

  Status real_path(const std::string& path, std::string* out) override {
    const std::string what = "resolve " + path;
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    Handle handle(CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return last_failure(what);
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                          static_cast<DWORD>(final_path.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return last_failure(what);
      if (n < final_path.size()) {
        final_path.resize(n);
        break;
      }
      final_path.resize(n + 1);
    }
    // The system answers in its long form: \\?\C:\... or \\?\UNC\server\share\...
    std::wstring_view view(final_path);
    if (view.starts_with(L"\\\\?\\UNC\\")) {
      *out = "\\\\" + utf8_of(view.substr(8));
    } else {
      if (view.starts_with(L"\\\\?\\")) view.remove_prefix(4);
      *out = utf8_of(view);
    }
    return Status();
  }

  Status set_file_mode(const std::string& path, uint32_t mode) override {
    if ((mode & 077) == 0) return restrict_to_owner(path);
    const std::string what = "change the permissions of " + path;
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return last_failure(what);
    return Status();
  }

  Status restrict_to_owner(const std::string& path) override {
    const std::string what = "restrict " + path + " to its owner";
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    OwnerOnlyAcl owner_only;
    if (Status s = owner_only.build(what); !s.ok()) return s;
    return set_owner_only(wide, owner_only, what);
  }

 private:
  // Whether every access the file's list allows goes to the process's user
  // (or to the default owner of its new files).
  // What path names; through a link where follow is set, else the link.
  static Status info_of(const std::string& path, bool follow, FileInfo* out) {
    const std::string what = "look at " + path;
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // READ_CONTROL for the owner; without it (an access list that refuses
    // it), the rest is told all the same.
    bool owner_readable = true;
    Handle handle(CreateFileW(wide.c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
    if (!handle.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
      owner_readable = false;
      handle.reset(CreateFileW(wide.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, flags, nullptr));
    }
    if (!handle.valid()) return last_failure(what);
    FileInfo info;
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(handle.get(), &basic)) return last_failure(what);
    const bool folder = (basic.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = !follow && (basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    info.kind = link                                          ? FileKind::kLink
                : folder                                      ? FileKind::kFolder
                : GetFileType(handle.get()) == FILE_TYPE_DISK ? FileKind::kRegular
                                                              : FileKind::kOther;
    info.identity.device = basic.dwVolumeSerialNumber;
    info.identity.index = (static_cast<uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
    info.links = basic.nNumberOfLinks;
    info.changed = file_changed_of(basic);
    if (owner_readable) {
      if (Status s = owner_of(handle.get(), what, &info.owner); !s.ok()) return s;
    }
    if (link) {
      *out = info;
      return Status();
    }
    FILE_STANDARD_INFO standard{};
    if (!folder &&
        GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard)) {
      info.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
      info.allocated = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
    }
    bool owner_only = false;
    if (Status s = grants_only_process(path, wide, &owner_only); !s.ok()) return s;
    info.mode = owner_only ? 0600 : 0644;
    if (folder) info.mode |= owner_only ? 0100 : 0111;
    if (basic.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.mode &= ~uint32_t{0222};
    *out = info;
    return Status();
  }

  static Status grants_only_process(const std::string& path, std::wstring& wide, bool* only) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return failure(rc, "read the access list of " + path);
    const Status s = list_grants_only_process(dacl, only);
    LocalFree(descriptor);
    return s;
  }

  static Status set_owner_only(std::wstring& wide, OwnerOnlyAcl& owner_only,
                               const std::string& what) {
    DWORD rc =
        SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, owner_only.acl(), nullptr);
    if (rc != ERROR_SUCCESS) return failure(rc, what + ": restricting it to its owner");
    return Status();
  }

 public:
  Status free_space(const std::string& path, uint64_t* bytes) override {
    const std::string what = "free space at " + path;
    std::wstring wide;
    if (Status s = wide_path(path, what, &wide); !s.ok()) return s;
    // The call wants a folder: for a file, ask about the one it is in.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      wide = parent_folder(wide);
    }
    if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
    ULARGE_INTEGER available, total, free_total;
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free_total)) {
      return last_failure(what);
    }
    *bytes = available.QuadPart;
    return Status();
  }

  // Windows has no limit of a process's file size.
  Status file_size_limit(uint64_t* bytes) override {
    *bytes = kNoFileSizeLimit;
    return Status();
  }

  // A library named by its full path has its own folder searched first for
  // the libraries it needs; a bare name is searched for as Windows does.
  // Windows has no process-wide symbol search: what a later library needs
  // from this one it must import by name.
  Status load_library(const std::string& path, std::unique_ptr<Library>* out) override {
    const std::string what = "load " + path;
    std::wstring wide;
    if (Status s = wide_file_path(path, what, &wide); !s.ok()) return s;
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr,
                                    is_full_path(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (module == nullptr) return last_failure(what);
    *out = std::make_unique<WindowsLibrary>(path, module);
    return Status();
  }

  void* process_symbol(const std::string& name) override {
    if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
    HMODULE executable = GetModuleHandleW(nullptr);
    if (FARPROC found = GetProcAddress(executable, name.c_str())) {
      return reinterpret_cast<void*>(found);
    }
    std::vector<HMODULE> modules(64);
    for (;;) {
      DWORD needed = 0;
      const DWORD room = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
      if (!EnumProcessModules(GetCurrentProcess(), modules.data(), room, &needed)) return nullptr;
      if (needed <= room) {
        modules.resize(needed / sizeof(HMODULE));
        break;
      }
      modules.resize(needed / sizeof(HMODULE) + 16);  // more came meanwhile
    }
    for (HMODULE module : modules) {
      if (module == executable) continue;
      if (FARPROC found = GetProcAddress(module, name.c_str())) {
        return reinterpret_cast<void*>(found);
      }
    }
    return nullptr;
  }

  Status image_path_of(const void* address, std::string* path) override {
    HMODULE module;
    if (Status s = module_of(address, false, &module); !s.ok()) return s;
    return module_path(module, path);
  }

  Status hold_library_of(const void* address, std::unique_ptr<LibraryHold>* out) override {
    HMODULE module;
    if (Status s = module_of(address, false, &module); !s.ok()) return s;
    if (module == GetModuleHandleW(nullptr)) {
      out->reset();
      return Status();
    }
    std::string path;
    if (Status s = module_path(module, &path); !s.ok()) return s;
    if (Status s = module_of(address, true, &module); !s.ok()) return s;
    *out = std::make_unique<WindowsLibraryHold>(std::move(path), module);
    return Status();
  }

  Status random_bytes(void* buffer, std::size_t size) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      ULONG n = static_cast<ULONG>(std::min<std::size_t>(size, ULONG_MAX));
      NTSTATUS rc = BCryptGenRandom(nullptr, bytes, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (rc < 0) {
        return Status::error(Code::kIoError, "random bytes: BCryptGenRandom failed",
                             static_cast<int>(rc));
      }
      bytes += n;
      size -= n;
    }
    return Status();
  }

  int64_t now_micros() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return (ticks - kUnixEpochInFileTime) / 10;
  }

  Status local_time(int64_t unix_micros, LocalTime* out) override {
    const int64_t seconds = floor_div(unix_micros, 1000000);
    const int micros = static_cast<int>(unix_micros - seconds * 1000000);
    // What FILETIME can hold, with a day to spare for the zone.
    if (seconds < -11644473600LL + 86400 || seconds > 910692730085LL - 86400) {
      return Status::error(Code::kInvalidArgument, "local time: out of range");
    }
    SYSTEMTIME utc, local;
    if (!calendar_of(seconds, &utc)) return last_failure("local time");
    std::optional<int> fixed;
    if (std::optional<std::string> tz = environment_variable("TZ")) fixed = fixed_zone_offset(*tz);
    TIME_ZONE_INFORMATION zone{};
    if (fixed) {
      if (!calendar_of(seconds + *fixed, &local)) return last_failure("local time");
    } else {
      // The zone's rules as they are now, applied to the moment's own date.
      if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return last_failure("local time zone");
      }
      if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return last_failure("local time");
    }
    LocalTime t;
    t.year = local.wYear;
    t.month = local.wMonth;
    t.day = local.wDay;
    t.hour = local.wHour;
    t.minute = local.wMinute;
    t.second = local.wSecond;
    t.microsecond = micros;
    t.weekday = local.wDayOfWeek;
    t.day_of_year = day_of_year(local);
    t.utc_offset_seconds = static_cast<int>(seconds_between(utc, local));
    // Standard time is UTC - Bias; daylight time adds -DaylightBias to that.
    t.daylight_saving = !fixed && zone.DaylightBias != 0 &&
                        t.utc_offset_seconds == -(zone.Bias + zone.DaylightBias) * 60 &&
                        t.utc_offset_seconds != -(zone.Bias + zone.StandardBias) * 60;
    *out = t;
    return Status();
  }

  std::optional<std::string> environment_variable(const std::string& name) override {
    std::wstring wide_name;
    if (name.empty() || name.find('\0') != std::string::npos || !utf16_of(name, &wide_name)) {
      return std::nullopt;
    }
    std::wstring value(64, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                        static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return utf8_of(value);
      }
      value.assign(n, L'\0');  // n counts the terminating null when it did not fit
    }
  }

  char path_list_separator() const override { return ';'; }

  uint64_t process_id() override { return GetCurrentProcessId(); }

  // Windows has no fork.
  void at_fork_child(void (*)()) override {}

  bool is_terminal(std::FILE* stream) override {
    const int fd = _fileno(stream);
    return fd >= 0 && _isatty(fd) != 0;
  }

  Status wait_socket(int64_t, bool, int, bool* ready) override {
    *ready = false;
    return Status::error(Code::kNotSupported, "wait_socket: no server store on Windows");
  }

  bool process_alive(uint64_t pid) override {
    if (pid == 0 || pid > UINT32_MAX) return false;
    HANDLE raw = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                             static_cast<DWORD>(pid));
    if (raw == nullptr) {
      // There, but not ours to look at.
      return GetLastError() == ERROR_ACCESS_DENIED;
    }
    Handle process(raw);
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  }
};

}  // namespace

// A growth past what a file may have fails with an error of the write or
// extension call (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE): nothing to hold.
FileSizeSignalHeld::FileSizeSignalHeld() = default;
FileSizeSignalHeld::~FileSizeSignalHeld() = default;

// The system refuses to cut a file short while a view of it is mapped
// (ERROR_USER_MAPPED_FILE): no page of a view leaves its file.
Status run_mapped_stores(void (*stores)(void* context), void* context) {
  stores(context);
  return Status();
}

std::string system_error_text(int system_error) {
  return system_text(static_cast<DWORD>(system_error));
}

Code code_of_system_error(int system_error) {
  return code_of(static_cast<DWORD>(system_error));
}

Env* default_env() {
  static Env* const env = new WindowsEnv();
  return env;
}

}  // namespace veltrano::os
