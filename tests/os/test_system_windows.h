// The Windows forms of what tests/os/test_system.h offers. Windows has no
// FIFOs in the file system and no giving a file away without privileges;
// symbolic links need a privilege (or developer mode), and wine answers
// success without making one: each of these answers false then, and the
// test skips that case.
#ifndef VELTRANO_TESTS_OS_TEST_SYSTEM_WINDOWS_H_
#define VELTRANO_TESTS_OS_TEST_SYSTEM_WINDOWS_H_

#include "platform/os/windows_system.h"
// After windows.h:
#include <aclapi.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/windows_paths.h"

namespace veltrano::os::testing {

inline constexpr char kExpectedPathListSeparator = ';';

// LockFileEx has no way to look past a handle's own shared lock.
inline constexpr bool kSeesPastOwnSharedLocks = false;

// Whether the system has fork(), after which Env::at_fork_child's callbacks
// run in the child.
inline constexpr bool kHasFork = false;

inline std::wstring wide(const std::string& text) {
  std::wstring out;
  if (!utf16_of(text, &out)) std::abort();
  return out;
}

inline bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool make_symlink(const std::string& target, const std::string& link) {
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), kAllowUnprivileged)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide(link).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

inline bool make_fifo(const std::string&) {
  return false;
}

inline bool make_folder(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

// The SIDs that the file's access list allows anything; nullopt when it
// cannot be read. A null list (everyone may do anything) counts as the
// world's SID.
inline std::optional<std::vector<std::vector<unsigned char>>> allowed_sids(
    const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring w = wide(path);
  if (GetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::vector<unsigned char>> sids;
  if (dacl == nullptr) sids.push_back({});
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    auto* sid = reinterpret_cast<unsigned char*>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    sids.emplace_back(sid, sid + GetLengthSid(sid));
  }
  LocalFree(descriptor);
  return sids;
}

inline std::vector<unsigned char> process_user() {
  HANDLE token = nullptr;
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) std::abort();
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &size)) {
    std::abort();
  }
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  auto* bytes = static_cast<unsigned char*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

// Whether anyone but the process's user is allowed anything.
inline std::optional<bool> others_may_access(const std::string& path) {
  auto sids = allowed_sids(path);
  if (!sids) return std::nullopt;
  const std::vector<unsigned char> user = process_user();
  for (const auto& sid : *sids) {
    if (sid != user) return true;
  }
  return false;
}

// Gives everyone full access, replacing the file's list.
inline bool open_to_all(const std::string& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    return false;
  }
  std::vector<unsigned char> buffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                    GetLengthSid(everyone));
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  bool ok = InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, everyone);
  std::wstring w = wide(path);
  ok = ok && SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  FreeSid(everyone);
  return ok && others_may_access(path) == true;
}

// Whether the file system under folder keeps the access list set on a file
// (wine's answers from the Unix mode instead and keeps none): an owner-only
// list is set on a probe and read back.
inline bool keeps_file_permissions(const std::string& folder) {
  const std::string probe = folder + "\\access-list-probe";
  HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  std::vector<unsigned char> user = process_user();
  std::vector<unsigned char> buffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user.size());
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  std::wstring w = wide(probe);
  const bool set =
      InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION) &&
      AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user.data()) &&
      SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  const bool kept = set && others_may_access(probe) == false;
  DeleteFileW(w.c_str());
  return kept;
}

// Windows has no set-ID bits.
inline std::optional<bool> runs_as_its_owner(const std::string&) {
  return false;
}

inline bool give_to_another_user(const std::string&) {
  return false;
}

inline void set_variable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}
inline void unset_variable(const std::string& name) {
  SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

// The Windows Env honours a TZ that names a fixed offset ("UTC0", "XST-2").
inline void set_time_zone(const std::string& tz) {
  set_variable("TZ", tz);
}

inline uint64_t own_process_id() {
  return GetCurrentProcessId();
}

inline void* load_library_directly(const std::string& path) {
  return reinterpret_cast<void*>(LoadLibraryW(wide(path).c_str()));
}
inline void* symbol_directly(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
inline void unload_library_directly(void* handle) {
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
}
inline bool library_loaded(const std::string& path) {
  return GetModuleHandleW(wide(path).c_str()) != nullptr;
}

}  // namespace veltrano::os::testing

#endif  // VELTRANO_TESTS_OS_TEST_SYSTEM_WINDOWS_H_
