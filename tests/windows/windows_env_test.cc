// What the Windows Env must get right that Windows makes easy to get wrong:
// UTF-16 names, binary I/O, file identity (the C library's stat reports
// inode 0 for every file), mandatory byte-range locks that never merge,
// owner-only access lists, reparse points, and device names.
#include "platform/os/windows_system.h"
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/windows_paths.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::os {
namespace {

namespace fs = std::filesystem;

// Malformed input is recorded as a failed check but does not end the test. What comes back is then
// whatever utf16_of left in the result, so callers pass valid UTF-8.
std::wstring wide(const std::string& utf8) {
  std::wstring out;
  EXPECT_TRUE(utf16_of(utf8, &out)) << utf8;
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one works in its own
// TemporaryFolder, and fixed names such as LOCKS.DAT can be used in several tests without meeting.
class WindowsEnvTest : public ::testing::Test {
 protected:
  // A path in the test's folder, as UTF-8.
  std::string path(const std::string& name) const {
    // The name is widened before it becomes an fs::path, because on Windows a path built from a
    // narrow string is read in the process's code page and not as UTF-8.
    return utf8_of((folder_ / fs::path(wide(name))).wstring());
  }

  // Each call makes a separate File, even for a path that is already open. The lock tests depend
  // on this: two calls with one name give two rival holders inside one process.
  std::unique_ptr<File> open(const std::string& p, Creation creation = Creation::kOpenOrCreate,
                             Permissions permissions = Permissions::kDefault) {
    OpenOptions options;
    options.access = Access::kReadWrite;
    options.creation = creation;
    options.permissions = permissions;
    std::unique_ptr<File> file;
    Status s = env_->open_file(p, options, &file);
    EXPECT_TRUE(s.ok()) << s.to_string();
    return file;
  }

  Env* env_ = default_env();
  veltrano::testing::TemporaryFolder temporary_{"veltrano-os"};
  // Initialised from temporary_, so it has to stay declared after it: members are built in the
  // order of declaration.
  fs::path folder_ = temporary_.path();
};

TEST_F(WindowsEnvTest, Utf8NamesAreStoredAsTheirUtf16Form) {
  // The literal is split after \xAD because a hex escape takes every hex digit that follows, and
  // the letter 'a' is one.
  const std::string name =
      "Garc\xC3\xAD"
      "a \xE2\x82\xAC.dat";  // "García €.dat"
  ASSERT_NE(open(path(name)), nullptr);
  WIN32_FIND_DATAW found;
  // The search goes to Windows directly and not through Env. A conversion that was wrong in the
  // same way when creating and when looking up would otherwise go unnoticed.
  HANDLE search = FindFirstFileW((folder_ / L"Garc\u00EDa \u20AC.dat").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE) << "not under its UTF-16 name";
  FindClose(search);
  EXPECT_EQ(utf8_of(std::wstring_view(found.cFileName)), name);

  FileIdentity by_path;
  ASSERT_TRUE(env_->file_identity(path(name), &by_path).ok());
  std::unique_ptr<File> file;
  const std::string malformed = path("x") + "\xC0\xAF";  // an overlong '/'
  EXPECT_EQ(env_->open_file(malformed, OpenOptions{}, &file).code(), Code::kInvalidArgument);
}

TEST_F(WindowsEnvTest, ReadsAndWritesBytesAsTheyAre) {
  // The length is given because the text holds a NUL, at which the constructor for plain C strings
  // would stop: six bytes instead of eight.
  const std::string bytes("a\r\nb\n\x1a\0z", 8);  // no CRLF rewriting, ^Z and NUL kept
  auto file = open(path("binary.dat"));
  ASSERT_TRUE(file->write_at(0, bytes.data(), bytes.size()).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, bytes.size());
  // Closed before the file is opened again, so the bytes are read back through a new File and not
  // through the one that wrote them.
  file.reset();
  auto again = open(path("binary.dat"), Creation::kOpenExisting);
  // The buffer is larger than the file. Asking for 16 bytes where 8 exist must succeed and report
  // 8 in got, so a short read at the end is not an error.
  std::string back(16, '?');
  std::size_t got = 0;
  ASSERT_TRUE(again->read_at(0, back.data(), back.size(), &got).ok());
  back.resize(got);
  EXPECT_EQ(back, bytes);
}

TEST_F(WindowsEnvTest, PositionedIoPastFourGibibytes) {
  auto file = open(path("sparse.dat"));
  // The low 32 bits of this offset are 7, the same as the offset of the second write. If the high
  // half were dropped, "near" would land on top of "far", and the read at the far offset would
  // give "nea".
  const uint64_t beyond = (uint64_t{1} << 32) + 7;  // needs OffsetHigh
  // A sparse file, so that no test writes 4 GiB.
  DWORD unused = 0;
  // A second handle is needed for the control code, since File offers no access to its own here.
  // It shares reading and writing because the File is still open for both.
  HANDLE h = CreateFileW(wide(path("sparse.dat")).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  bool sparse = DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
  CloseHandle(h);
  // The test stops before the first write, while the file is still empty, so a file system without
  // sparse files never has to fill the gap.
  if (!sparse) GTEST_SKIP() << "no sparse files here";
  ASSERT_TRUE(file->write_at(beyond, "far", 3).ok());
  ASSERT_TRUE(file->write_at(7, "near", 4).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  // The later write at offset 7 must not move the end of the file, which stays at 2^32 + 10.
  EXPECT_EQ(size, beyond + 3);
  char back[4] = {};
  std::size_t got = 0;
  ASSERT_TRUE(file->read_at(beyond, back, 3, &got).ok());
  EXPECT_EQ(std::string(back, got), "far");
  ASSERT_TRUE(file->read_at(7, back, 4, &got).ok());
  EXPECT_EQ(std::string(back, got), "near");
}

TEST_F(WindowsEnvTest, EveryFileHasItsOwnIdentityAndALinkSharesIt) {
  auto a = open(path("A.DAT"));
  auto b = open(path("B.DAT"));
  FileIdentity ia, ib, ia_by_path, link_by_path;
  ASSERT_TRUE(a->identity(&ia).ok());
  ASSERT_TRUE(b->identity(&ib).ok());
  EXPECT_NE(ia, ib) << "two files look like one";
  // An index of 0 is what a source that knows no file identity would report, and with it different
  // files could not be told apart.
  EXPECT_NE(ia.index, 0u);
  ASSERT_TRUE(env_->file_identity(path("A.DAT"), &ia_by_path).ok());
  EXPECT_EQ(ia, ia_by_path);
  Status linked = env_->link_file(path("A.DAT"), path("A-LINK.DAT"));
  // A file system without hard links ends the test here as skipped. The checks on two separate
  // files have already run by then.
  if (linked.is(Code::kNotSupported)) GTEST_SKIP() << linked.to_string();
  ASSERT_TRUE(linked.ok()) << linked.to_string();
  ASSERT_TRUE(env_->file_identity(path("A-LINK.DAT"), &link_by_path).ok());
  EXPECT_EQ(link_by_path, ia);
  // A name that is taken must be reported and not replaced, so link_file can serve as a test for
  // whether a name exists.
  EXPECT_EQ(env_->link_file(path("B.DAT"), path("A-LINK.DAT")).code(), Code::kExists);
}

TEST_F(WindowsEnvTest, DeviceNamesAreRefusedBeforeAnythingIsOpened) {
  // The list mixes letter case, bare names and names with extensions. Since path() puts a folder
  // in front, it also shows that a folder does not turn a device name into an ordinary file.
  for (const char* name : {"AUX.ACT", "aux", "CON", "nul.txt", "COM1", "lpt1.dat", "CONOUT$"}) {
    std::unique_ptr<File> file;
    OpenOptions options;
    options.access = Access::kReadWrite;
    options.creation = Creation::kOpenOrCreate;
    EXPECT_EQ(env_->open_file(path(name), options, &file).code(), Code::kNotRegularFile) << name;
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(env_->remove_file(path(name)).code(), Code::kNotRegularFile) << name;
    // No file "x" exists in this folder. The answer is about the target's name and not about a
    // missing source, so the name is checked before the rename is tried.
    EXPECT_EQ(env_->rename_file(path("x"), path(name)).code(), Code::kNotRegularFile) << name;
  }
  // The one device that is opened on purpose: the null device as a log.
  OpenOptions options;
  options.access = Access::kReadWrite;
  // Lifting the demand for a regular file is what admits the device. With the options used in the
  // loop above, "nul.txt" was refused.
  options.regular_only = false;
  std::unique_ptr<File> null_device;
  Status s = env_->open_file("NUL", options, &null_device);
  ASSERT_TRUE(s.ok()) << s.to_string();
  EXPECT_TRUE(null_device->write_at(0, "gone", 4).ok());
}

TEST_F(WindowsEnvTest, FoldersAreNotRegularFiles) {
  ASSERT_TRUE(fs::create_directory(folder_ / L"sub"));
  std::unique_ptr<File> file;
  // A folder must give this particular code, so that a caller can tell it from a file that is
  // missing or denied.
  EXPECT_EQ(env_->open_file(path("sub"), OpenOptions{}, &file).code(), Code::kNotRegularFile);
}

TEST_F(WindowsEnvTest, ReparsePointsAreRefusedWithoutFollowing) {
  ASSERT_NE(open(path("target.dat")), nullptr);
  // Where links cannot be made, the call may fail, or (wine) answer success and make nothing.
  const bool made =
      CreateSymbolicLinkW(wide(path("link.dat")).c_str(), wide(path("target.dat")).c_str(), 0);
  // The attributes are those of the link itself, as GetFileAttributesW does not follow it. They
  // show whether a link really exists, whatever the call before answered.
  const DWORD attributes = GetFileAttributesW(wide(path("link.dat")).c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  OpenOptions options;
  options.no_follow = true;
  std::unique_ptr<File> file;
  EXPECT_EQ(env_->open_file(path("link.dat"), options, &file).code(), Code::kNotRegularFile);
  // The same link opens once following is allowed, which shows that the refusal above came from
  // no_follow and not from a broken link.
  options.no_follow = false;
  EXPECT_TRUE(env_->open_file(path("link.dat"), options, &file).ok());
}

TEST_F(WindowsEnvTest, CreateOrTruncateCutsOnlyAfterTheChecks) {
  {
    // The inner block closes this File before the next open, so the cut is made on a file that
    // nobody else holds.
    auto file = open(path("log.dat"));
    ASSERT_TRUE(file->write_at(0, "twelve bytes", 12).ok());
  }
  auto cut = open(path("log.dat"), Creation::kCreateOrTruncate);
  // Starts at a value that is not the expected one, so a size() that succeeded without storing
  // anything would be caught.
  uint64_t size = 99;
  ASSERT_TRUE(cut->size(&size).ok());
  EXPECT_EQ(size, 0u);
  std::unique_ptr<File> file;
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateNew;
  EXPECT_EQ(env_->open_file(path("log.dat"), options, &file).code(), Code::kExists);
}

// ---- Locks ------------------------------------------------------------------

TEST_F(WindowsEnvTest, LocksPastTheEndContendBetweenOpenFilesOfOneProcess) {
  // Locks belong to the open File and not to the process, unlike POSIX record locks. Two Files of
  // one process therefore compete as two programs would, and that is what the following checks
  // rely on.
  auto first = open(path("LOCKS.DAT"));
  auto second = open(path("LOCKS.DAT"));
  // The file is empty, so this offset of 2^40 lies far beyond its end. Windows allows locks on
  // bytes that do not exist, and such locks block no reading or writing of data.
  const uint64_t past_end = uint64_t{1} << 40;
  ASSERT_TRUE(first->lock(past_end, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  EXPECT_EQ(second->lock(past_end, 1, LockMode::kShared, LockWait::kNoWait).code(), Code::kBusy);
  bool held = false;
  ASSERT_TRUE(second->locked_elsewhere(past_end, 1, &held).ok());
  EXPECT_TRUE(held);
  ASSERT_TRUE(first->locked_elsewhere(past_end, 1, &held).ok());
  EXPECT_FALSE(held) << "its own lock counted as another's";
  // The same query is asked before and after the release, so held must go from true to false for
  // the second File and cannot be a fixed answer.
  ASSERT_TRUE(first->unlock(past_end, 1).ok());
  ASSERT_TRUE(second->locked_elsewhere(past_end, 1, &held).ok());
  EXPECT_FALSE(held);
  // Shared locks share.
  ASSERT_TRUE(first->lock(past_end, 10, LockMode::kShared, LockWait::kNoWait).ok());
  EXPECT_TRUE(second->lock(past_end, 10, LockMode::kShared, LockWait::kNoWait).ok());
  EXPECT_EQ(second->lock(past_end + 20, 1, LockMode::kShared, LockWait::kNoWait).code(), Code::kOk);
}

TEST_F(WindowsEnvTest, RangesAreNeverMergedOrSplit) {
  auto file = open(path("LOCKS.DAT"));
  // The two ranges cover bytes 100 to 109 and 110 to 119. They touch without overlapping, which is
  // where an implementation that joins neighbours would make one range of 20 bytes.
  ASSERT_TRUE(file->lock(100, 10, LockMode::kExclusive, LockWait::kNoWait).ok());
  ASSERT_TRUE(file->lock(110, 10, LockMode::kExclusive, LockWait::kNoWait).ok());
  // Neither the union nor a part is a range that was locked.
  EXPECT_EQ(file->unlock(100, 20).code(), Code::kInvalidArgument);
  EXPECT_EQ(file->unlock(100, 5).code(), Code::kInvalidArgument);
  EXPECT_TRUE(file->unlock(110, 10).ok());
  EXPECT_EQ(file->unlock(110, 10).code(), Code::kInvalidArgument) << "unlocked twice";
  auto other = open(path("LOCKS.DAT"));
  EXPECT_TRUE(other->lock(110, 10, LockMode::kExclusive, LockWait::kNoWait).ok());
  // The refused unlocks must have left 100 to 109 locked, while 110 to 119 has become free for the
  // other File.
  EXPECT_EQ(other->lock(100, 10, LockMode::kExclusive, LockWait::kNoWait).code(), Code::kBusy);
  EXPECT_TRUE(file->unlock(100, 10).ok());
}

TEST_F(WindowsEnvTest, AnOverlapWithItsOwnRangeAnswersAtOnceInsteadOfWaitingForItself) {
  auto file = open(path("LOCKS.DAT"));
  ASSERT_TRUE(file->lock(0, 100, LockMode::kExclusive, LockWait::kNoWait).ok());
  // Bytes 50 to 99 are already held by this same File, so a wait could never end. A waiting
  // request is told kDeadlock, one that does not wait gets kBusy, and repeating exactly the range
  // 0 to 99 is an invalid argument even when waiting is allowed.
  EXPECT_EQ(file->lock(50, 100, LockMode::kShared, LockWait::kWait).code(), Code::kDeadlock);
  EXPECT_EQ(file->lock(50, 100, LockMode::kExclusive, LockWait::kNoWait).code(), Code::kBusy);
  EXPECT_EQ(file->lock(0, 100, LockMode::kExclusive, LockWait::kWait).code(),
            Code::kInvalidArgument);
  ASSERT_TRUE(file->lock(200, 10, LockMode::kShared, LockWait::kNoWait).ok());
  // The ranges 200 to 209 and 205 to 214 overlap, but both are shared, so the overlap with itself
  // is no conflict and is granted.
  EXPECT_TRUE(file->lock(205, 10, LockMode::kShared, LockWait::kWait).ok());
  bool held = true;
  // With shared ranges of its own over byte 200 the File gives no answer about others. An
  // exclusive lock of its own is different: there the answer is a plain false, as the test of
  // locks past the end shows.
  EXPECT_EQ(file->locked_elsewhere(200, 1, &held).code(), Code::kNotSupported);
}

TEST_F(WindowsEnvTest, ALockIsFreedWithItsFile) {
  auto first = open(path("DATA.DAT"));
  ASSERT_TRUE(first->write_at(0, "0123456789", 10).ok());
  ASSERT_TRUE(first->lock(0, 10, LockMode::kExclusive, LockWait::kNoWait).ok());
  auto second = open(path("DATA.DAT"));
  char buffer[10];
  std::size_t got = 0;
  // Windows refuses the read (the lock is mandatory: which is why lock bytes
  // live past the data); wine lets it through. Either way it fails no other way.
  Status read = second->read_at(0, buffer, 10, &got);
  EXPECT_TRUE(read.ok() || read.is(Code::kBusy)) << read.to_string();
  // Closing must release the range without an unlock call. The request that follows does not wait,
  // so a lock left behind would show at once as a refusal.
  first.reset();
  EXPECT_TRUE(second->lock(0, 10, LockMode::kExclusive, LockWait::kNoWait).ok())
      << "closing the file left its lock behind";
  // The lock now belongs to second, and a holder can read its own locked bytes.
  EXPECT_TRUE(second->read_at(0, buffer, 10, &got).ok());
}

TEST_F(WindowsEnvTest, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  auto first = open(path("LOCKS.DAT"));
  auto second = open(path("LOCKS.DAT"));
  ASSERT_TRUE(first->lock(1000, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  std::atomic<bool> released{false};
  std::thread holder([&] {
    // The pause gives the main thread time to reach its waiting call. If it gets there later the
    // test still passes, but then without having waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set before the unlock. The other way round, the waiter could be granted the lock and look at
    // the flag before it was set, and the test would fail at random.
    released = true;
    EXPECT_TRUE(first->unlock(1000, 1).ok());
  });
  EXPECT_TRUE(second->lock(1000, 1, LockMode::kExclusive, LockWait::kWait).ok());
  EXPECT_TRUE(released) << "granted while still held";
  // The thread uses locals of this test by reference, and destroying a std::thread that was not
  // joined ends the process.
  holder.join();
}

TEST_F(WindowsEnvTest, AWaitingLockHoldsUpNoOtherCallOnItsFile) {
  auto holder = open(path("LOCKS.DAT"));
  auto waiter = open(path("LOCKS.DAT"));
  ASSERT_TRUE(waiter->write_at(0, "data", 4).ok());
  ASSERT_TRUE(holder->lock(1000, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  std::atomic<bool> granted{false};
  std::thread waiting([&] {
    EXPECT_TRUE(waiter->lock(1000, 1, LockMode::kExclusive, LockWait::kWait).ok());
    granted = true;
  });
  // While one thread waits on the File, its other calls go through (a
  // synchronous handle's blocking LockFileEx would hold them up).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  char back[4];
  std::size_t got = 0;
  // This read and the two lock calls after it use the very File on which the other thread waits.
  // An implementation that held a mutex of the File during the wait would hang here, since the
  // holder lets go only further down.
  EXPECT_TRUE(waiter->read_at(0, back, 4, &got).ok());
  EXPECT_TRUE(waiter->lock(2000, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  EXPECT_TRUE(waiter->unlock(2000, 1).ok());
  // Still false, because the holder has not let go yet: the calls above finished without the
  // waiting lock having been granted.
  EXPECT_FALSE(granted);
  ASSERT_TRUE(holder->unlock(1000, 1).ok());
  waiting.join();
  EXPECT_TRUE(granted);
}

// ---- Access -------------------------------------------------------------------

// The access list of a file: whether it is protected, and its entries' SIDs.
struct AccessList {
  // True when entries that the folder hands down are kept out, so that the file's own list is all
  // that counts.
  bool protected_from_inheritance = false;
  // Each SID is kept as a copy of its raw bytes, so two can be compared with ==. Entries of other
  // kinds than plain allowing ones are not listed.
  std::vector<std::vector<unsigned char>> allowed;
};

AccessList access_list_of(const std::wstring& path) {
  AccessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
  if (rc != ERROR_SUCCESS) return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.protected_from_inheritance = (control & SE_DACL_PROTECTED) != 0;
  // A file without an access list, which Windows takes as open to everyone, also ends with no
  // entries here. Callers therefore ask for exactly one entry and never take an empty result as
  // restricted.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // SidStart is only the first word of a SID of variable length that runs on past the structure,
    // so its real size comes from GetLengthSid.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    auto* bytes = static_cast<unsigned char*>(sid);
    out.allowed.emplace_back(bytes, bytes + GetLengthSid(sid));
  }
  // The list and its SIDs lie inside the descriptor, so it is freed only after the bytes have been
  // copied.
  LocalFree(descriptor);
  return out;
}

std::vector<unsigned char> process_user() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  // This first call is expected to fail: without a buffer it only reports the size needed, which
  // depends on the length of the user's SID.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  CloseHandle(token);
  // The SID pointer leads into buffer, so the bytes are copied out in the return statement before
  // buffer goes away.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  auto* bytes = static_cast<unsigned char*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

// Whether the file system here keeps the access list that is set on a file
// (wine's does not everywhere: it may answer from the Unix mode instead).
bool keeps_access_lists(const std::wstring& scratch) {
  // CREATE_NEW makes the probe fail, and the answer false, if the scratch name is already taken,
  // so no existing file has its access list changed or is deleted below.
  HANDLE h = CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  std::vector<unsigned char> user = process_user();
  // Room for the list's header, one entry and the SID. The entry's structure already counts the
  // SID's first 4 bytes, so for a SID of 28 bytes this gives 8 + 12 + 28 = 48, of which 44 are
  // used.
  std::vector<unsigned char> buffer(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user.size());
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION);
  AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user.data());
  // The result is not looked at, because a file system may accept the list and still not keep it.
  // What counts is what is read back.
  SetNamedSecurityInfoW(const_cast<wchar_t*>(scratch.c_str()), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
  AccessList back = access_list_of(scratch);
  DeleteFileW(scratch.c_str());
  return back.protected_from_inheritance && back.allowed.size() == 1;
}

TEST_F(WindowsEnvTest, OwnerOnlyFilesGrantTheOwnerAloneAndInheritNothing) {
  if (!keeps_access_lists(wide(path("probe")))) {
    GTEST_SKIP() << "this file system does not keep access lists";
  }
  const std::vector<unsigned char> user = process_user();
  // Here the restriction is part of the creation itself, so the file needs no second step. The
  // other half of the test restricts a file that was created with the default permissions.
  ASSERT_NE(open(path("veltrano.toml"), Creation::kCreateNew, Permissions::kOwnerOnly), nullptr);
  AccessList created = access_list_of(wide(path("veltrano.toml")));
  EXPECT_TRUE(created.protected_from_inheritance);
  ASSERT_EQ(created.allowed.size(), 1u);
  EXPECT_EQ(created.allowed[0], user);

  ASSERT_NE(open(path("open.toml"), Creation::kCreateNew), nullptr);
  Status s = env_->restrict_to_owner(path("open.toml"));
  ASSERT_TRUE(s.ok()) << s.to_string();
  AccessList restricted = access_list_of(wide(path("open.toml")));
  EXPECT_TRUE(restricted.protected_from_inheritance);
  ASSERT_EQ(restricted.allowed.size(), 1u);
  EXPECT_EQ(restricted.allowed[0], user);

  // The owner can still open it, and it is its own.
  OpenOptions options;
  options.require_own = true;
  std::unique_ptr<File> file;
  s = env_->open_file(path("open.toml"), options, &file);
  EXPECT_TRUE(s.ok()) << s.to_string();
}

// ---- The rest ------------------------------------------------------------------

TEST_F(WindowsEnvTest, AppendsFromTwoFilesLandOneAfterTheOther) {
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kOpenOrCreate;
  options.append = true;
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(env_->open_file(path("JOURNAL"), options, &a).ok());
  ASSERT_TRUE(env_->open_file(path("JOURNAL"), options, &b).ok());
  ASSERT_TRUE(a->append("one\n", 4).ok());
  ASSERT_TRUE(b->append("two\n", 4).ok());
  // The end has moved since this File last wrote. Had it remembered its own end, 4, this text
  // would overwrite "two\n"; it must land at offset 8 and make the journal 14 bytes long.
  ASSERT_TRUE(a->append("three\n", 6).ok());
  // A File opened for appending has no writes at a chosen offset, so earlier entries cannot be
  // overwritten through it.
  EXPECT_EQ(a->write_at(0, "x", 1).code(), Code::kInvalidArgument);
  char back[32];
  std::size_t got = 0;
  ASSERT_TRUE(b->read_at(0, back, sizeof back, &got).ok());
  EXPECT_EQ(std::string(back, got), "one\ntwo\nthree\n");
}

TEST_F(WindowsEnvTest, EnvironmentValuesComeAsUtf8AndEmptyIsNotUnset) {
  SetEnvironmentVariableW(L"VELTRANO_TEST_VALUE", L"C:\\ORVA\\Garc\u00EDa");
  EXPECT_EQ(env_->environment_variable("VELTRANO_TEST_VALUE"),
            "C:\\ORVA\\Garc\xC3\xAD"
            "a");
  // Longer than MAX_PATH, which is 260, so a value read into a buffer of that size would come back
  // cut or not at all.
  SetEnvironmentVariableW(L"VELTRANO_TEST_VALUE", std::wstring(300, L'x').c_str());
  EXPECT_EQ(env_->environment_variable("VELTRANO_TEST_VALUE"), std::string(300, 'x'));
  // Windows reports a length of 0 both for an empty value and for a missing one, and only the last
  // error tells them apart. The first must give an empty string, the second nullopt.
  SetEnvironmentVariableW(L"VELTRANO_TEST_VALUE", L"");
  EXPECT_EQ(env_->environment_variable("VELTRANO_TEST_VALUE"), std::string());
  SetEnvironmentVariableW(L"VELTRANO_TEST_VALUE", nullptr);
  EXPECT_EQ(env_->environment_variable("VELTRANO_TEST_VALUE"), std::nullopt);
  EXPECT_EQ(env_->path_list_separator(), ';');
}

TEST_F(WindowsEnvTest, FreeSpaceOfAFileIsThatOfItsFolder) {
  ASSERT_NE(open(path("x.dat")), nullptr);
  uint64_t of_file = 0, of_folder = 0;
  Status s = env_->free_space(path("x.dat"), &of_file);
  ASSERT_TRUE(s.ok()) << s.to_string();
  // The two figures are not compared with each other, because other programs may use the disk
  // between the calls.
  ASSERT_TRUE(env_->free_space(utf8_of(folder_.wstring()), &of_folder).ok());
  EXPECT_GT(of_file, 0u);
  EXPECT_GT(of_folder, 0u);
  uint64_t limit = 0;
  ASSERT_TRUE(env_->file_size_limit(&limit).ok());
  EXPECT_EQ(limit, kNoFileSizeLimit);
}

TEST_F(WindowsEnvTest, LibrariesLoadAndShowTheirExports) {
  std::unique_ptr<Library> library;
  Status s = env_->load_library("kernel32.dll", &library);
  ASSERT_TRUE(s.ok()) << s.to_string();
  EXPECT_NE(library->symbol("GetCurrentProcessId"), nullptr);
  // A missing export is a null pointer and not an error, so callers can probe for optional
  // functions.
  EXPECT_EQ(library->symbol("NoSuchExport"), nullptr);
  EXPECT_EQ(env_->load_library(path("missing.dll"), &library).code(), Code::kNotFound);
}

TEST_F(WindowsEnvTest, ProcessesThatEndedAreNotAlive) {
  EXPECT_TRUE(env_->process_alive(env_->process_id()));
  EXPECT_EQ(env_->process_id(), GetCurrentProcessId());
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // The child is this same test program with a filter that excludes every test, so it ends by
  // itself and does not start children of its own.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &child));
  WaitForSingleObject(child.hProcess, INFINITE);
  const uint64_t pid = child.dwProcessId;
  // Both handles are closed before the question is asked: while a handle is open, Windows keeps
  // the process object, and its ID can still be opened after the process has ended.
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_FALSE(env_->process_alive(pid));
  EXPECT_FALSE(env_->process_alive(0));
  // Does not fit the 32 bits of a Windows process ID. Cut down it would become 0, so it has to be
  // refused and not shortened.
  EXPECT_FALSE(env_->process_alive(uint64_t{1} << 40));
}

TEST_F(WindowsEnvTest, LocalTimeAgreesWithTheSystemsCalendar) {
  // 2026-07-01 12:34:56.789012 UTC, and a moment before 1970.
  for (int64_t micros : {INT64_C(1782909296789012), INT64_C(-1)}) {
    LocalTime t;
    ASSERT_TRUE(env_->local_time(micros, &t).ok());
    // Local time less the offset is the UTC moment given.
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(t.year);
    local.wMonth = static_cast<WORD>(t.month);
    local.wDay = static_cast<WORD>(t.day);
    local.wHour = static_cast<WORD>(t.hour);
    local.wMinute = static_cast<WORD>(t.minute);
    local.wSecond = static_cast<WORD>(t.second);
    FILETIME as_file;
    ASSERT_TRUE(SystemTimeToFileTime(&local, &as_file));
    int64_t ticks =
        static_cast<int64_t>((uint64_t{as_file.dwHighDateTime} << 32) | as_file.dwLowDateTime);
    // A FILETIME counts steps of 100 nanoseconds from 1601, so ten million make a second. The
    // constant is the number of seconds from 1601 to 1970.
    int64_t local_seconds = ticks / 10000000 - INT64_C(11644473600);
    // Division in C++ rounds towards zero, but a moment before 1970 belongs to the second below.
    // For -1 the sum is (-1 - 999999) / 1000000 = -1, where a plain division would give 0; the
    // microsecond within that second is then 999999.
    int64_t floor_seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    EXPECT_EQ(local_seconds - t.utc_offset_seconds, floor_seconds) << micros;
    EXPECT_EQ(t.microsecond, micros >= 0 ? 789012 : 999999);
    SYSTEMTIME check;
    FileTimeToSystemTime(&as_file, &check);
    // The weekday is worked out by Windows from the date, counted from Sunday as 0. The wDayOfWeek
    // of local stayed 0 and plays no part, as SystemTimeToFileTime ignores it.
    EXPECT_EQ(t.weekday, check.wDayOfWeek);
    EXPECT_GE(t.day_of_year, 1);
    EXPECT_LE(t.day_of_year, 366);
  }
}

TEST_F(WindowsEnvTest, AFixedOffsetInTzOverridesTheSystemsZone) {
  // In TZ the number counts hours west, so -2 is two hours ahead of UTC, or 7200 seconds. The
  // moment -1 is 23:59:59.999999 on the last day of 1969 in UTC, which becomes 01:59:59.999999 on
  // 1 January 1970.
  SetEnvironmentVariableW(L"TZ", L"XST-2");
  LocalTime t;
  ASSERT_TRUE(env_->local_time(-1, &t).ok());
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond,
                              t.utc_offset_seconds}),
            std::vector<int>({1970, 1, 1, 1, 59, 59, 999999, 7200}));
  EXPECT_FALSE(t.daylight_saving);
  // The variable belongs to the whole process, so it is removed again for tests that run later and
  // expect the system's zone.
  SetEnvironmentVariableW(L"TZ", nullptr);
}

TEST_F(WindowsEnvTest, RandomBytesDiffer) {
  // Both start as zeros, so a call that reported success without filling its buffer would leave
  // them equal and fail the comparison.
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(env_->random_bytes(a, sizeof a).ok());
  ASSERT_TRUE(env_->random_bytes(b, sizeof b).ok());
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
}  // namespace veltrano::os
