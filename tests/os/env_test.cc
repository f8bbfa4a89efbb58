// The behaviours every Env promises, run against the system's Env and
// against wrappers over it (which must change nothing while they inject no
// fault). The bodies use only the Env, test_system.h and child_process.h,
// so that another system's Env runs the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "tests/os/child_process.h"
#include "tests/os/test_system.h"
#include "tests/support/fault_env.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::os {
namespace {

using testing::ChildProcess;
using testing::ChildRole;
using testing::library_loaded;
using testing::load_library_directly;
using testing::symbol_directly;
using ::testing::TestWithParam;
using testing::unload_library_directly;

// ---- The Envs under test ----------------------------------------------------

struct EnvCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::function<std::unique_ptr<Env>()> make;  // nullptr: the system's own
};

// Each TEST_P below runs once for each row. The wrappers are made anew for each test, so what one
// of them keeps in itself does not pass to the next test.
const EnvCase kEnvCases[] = {
    {"System", nullptr},
    {"ForwardingWrapper", [] { return std::make_unique<EnvWrapper>(default_env()); }},
    {"FaultEnvWithoutFaults", [] { return std::make_unique<veltrano::testing::FaultEnv>(); }},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the bytes of the struct instead of the name.
void PrintTo(const EnvCase& c, std::ostream* out) {
  *out << c.name;
}

// Gives each test a folder and an Env of its own. Members are destroyed in reverse order, so a
// wrapper in owned_ goes before folder_ does.
class EnvTest : public TestWithParam<EnvCase> {
 protected:
  // env_ is what the tests use. It points either into owned_ or at the system's Env, which the
  // fixture does not own and must not delete.
  void SetUp() override {
    if (GetParam().make) owned_ = GetParam().make();
    env_ = owned_ ? owned_.get() : default_env();
  }

  std::string path(const std::string& name) const { return (folder_.path() / name).string(); }

  // Returns a value, so it cannot use ASSERT, which returns nothing. A failed open is recorded and
  // the caller goes on, which is why callers check the pointer before they use it.
  std::unique_ptr<File> open(const std::string& name, Creation creation,
                             Access access = Access::kReadWrite) {
    OpenOptions options;
    options.access = access;
    options.creation = creation;
    std::unique_ptr<File> file;
    Status s = env_->open_file(path(name), options, &file);
    EXPECT_TRUE(s.ok()) << s.to_string();
    return file;
  }

  // An ASSERT that fails here leaves only this helper, not the test that called it. The file is
  // closed on return, so a test can open, link or rename it at once.
  void write_file(const std::string& name, const std::string& bytes) {
    auto file = open(name, Creation::kCreateOrTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_at(0, bytes.data(), bytes.size()).ok());
  }

  // Reads at most the first 4096 bytes, so it suits the short contents of these tests and not a
  // large file. The string is cut to what was read: a file holding "kept" gives got = 4. When the
  // open fails, the text returned matches no expected content, so the comparison in the test fails
  // too.
  std::string read_file(const std::string& name) {
    auto file = open(name, Creation::kOpenExisting, Access::kRead);
    if (!file) return "<cannot open>";
    std::string bytes(4096, '\0');
    std::size_t got = 0;
    Status s = file->read_at(0, bytes.data(), bytes.size(), &got);
    EXPECT_TRUE(s.ok()) << s.to_string();
    bytes.resize(got);
    return bytes;
  }

  veltrano::testing::TemporaryFolder folder_{"veltrano-os"};
  std::unique_ptr<Env> owned_;
  Env* env_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Envs, EnvTest, ::testing::ValuesIn(kEnvCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files ------------------------------------------------------------------

TEST_P(EnvTest, PositionedReadsAndWritesMeetAtTheirOffsets) {
  auto file = open("data", Creation::kCreateNew);
  ASSERT_TRUE(file);
  // Written out of order, with a hole before the first write.
  ASSERT_TRUE(file->write_at(8, "world", 5).ok());
  // Covers bytes 2 to 7 and so ends just where "world" starts. Bytes 0 and 1 are never written and
  // must read as zeros; the size is 8 + 5 = 13.
  ASSERT_TRUE(file->write_at(2, "hello ", 6).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, 13u);

  char buffer[32];
  // A value none of these reads can give, so the check below shows that read_at set it.
  std::size_t got = 99;
  ASSERT_TRUE(file->read_at(0, buffer, sizeof buffer, &got).ok());
  ASSERT_EQ(got, 13u);  // short only at the end
  // The length is given because the text starts with zero bytes: built from the pointer alone, the
  // string would end at the first one and be empty.
  EXPECT_EQ(std::string(buffer, got), std::string("\0\0hello world", 13));
  ASSERT_TRUE(file->read_at(8, buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "wor");
  // Reading at the end, or far past it, succeeds with no bytes. Callers tell the end of the file
  // by the count and not by an error.
  ASSERT_TRUE(file->read_at(13, buffer, 4, &got).ok());
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(file->read_at(1000, buffer, 4, &got).ok());
  EXPECT_EQ(got, 0u);

  // A second open sees the bytes without a sync; no cursor is shared.
  auto reader = open("data", Creation::kOpenExisting, Access::kRead);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->read_at(2, buffer, 5, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "hello");

  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->truncate(7).ok());
  ASSERT_TRUE(reader->size(&size).ok());
  EXPECT_EQ(size, 7u);
  // Cutting to 7 left two zeros and "hello". Growing to 10 must add three zeros and not bring back
  // the old " wo", so a read from 5 gives "lo" and three zeros.
  ASSERT_TRUE(file->truncate(10).ok());
  ASSERT_TRUE(reader->read_at(5, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(std::string(buffer, got), std::string("lo\0\0\0", 5));

  // A file opened for reading refuses writes.
  EXPECT_FALSE(reader->write_at(0, "x", 1).ok());
}

TEST_P(EnvTest, OneFileHasOneIdentityWhateverItsName) {
  write_file("a", "a");
  write_file("b", "b");
  // All three files stay open through the comparisons. A file that had gone could have its
  // identity given to a new one, and two files would then look the same.
  auto first = open("a", Creation::kOpenExisting);
  auto second = open("a", Creation::kOpenExisting, Access::kRead);
  auto other = open("b", Creation::kOpenExisting);
  ASSERT_TRUE(first && second && other);
  FileIdentity id1, id2, id3, by_path, by_link;
  ASSERT_TRUE(first->identity(&id1).ok());
  ASSERT_TRUE(second->identity(&id2).ok());
  ASSERT_TRUE(other->identity(&id3).ok());
  ASSERT_TRUE(env_->file_identity(path("a"), &by_path).ok());
  // The link is made after the opens. It adds a second name to the same file, so a lookup by that
  // name must give the identity the open handles gave.
  ASSERT_TRUE(env_->link_file(path("a"), path("a-too")).ok());
  ASSERT_TRUE(env_->file_identity(path("a-too"), &by_link).ok());
  EXPECT_EQ(id1, id2);
  EXPECT_EQ(id1, by_path);
  EXPECT_EQ(id1, by_link);
  EXPECT_FALSE(id1 == id3);
  EXPECT_TRUE(env_->file_identity(path("missing"), &by_path).is(Code::kNotFound));
}

TEST_P(EnvTest, EachWayOfCreatingAnswersAsItPromises) {
  enum class Before { kNothing, kFile, kDanglingLink };
  // One row: what stands at the name beforehand, how the file is asked for, the code expected, and
  // what the file holds afterwards.
  struct Case {
    const char* name;
    Before before;
    Creation creation;
    Code expected;
    const char* content_after;  // nullptr: no file there
  };
  // Only kCreateOrTruncate may lose the content "kept". For kCreateNew a dangling link counts as
  // something already there: the link itself takes the name, though there is no file behind it.
  const Case cases[] = {
      {"open a missing file", Before::kNothing, Creation::kOpenExisting, Code::kNotFound, nullptr},
      {"open an existing file", Before::kFile, Creation::kOpenExisting, Code::kOk, "kept"},
      {"create a new file", Before::kNothing, Creation::kCreateNew, Code::kOk, ""},
      {"create over a file", Before::kFile, Creation::kCreateNew, Code::kExists, "kept"},
      {"create over a dangling link", Before::kDanglingLink, Creation::kCreateNew, Code::kExists,
       nullptr},
      {"open or create, missing", Before::kNothing, Creation::kOpenOrCreate, Code::kOk, ""},
      {"open or create, there", Before::kFile, Creation::kOpenOrCreate, Code::kOk, "kept"},
      {"truncate, missing", Before::kNothing, Creation::kCreateOrTruncate, Code::kOk, ""},
      {"truncate, there", Before::kFile, Creation::kCreateOrTruncate, Code::kOk, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new number for each row, so that no row meets a file left by an earlier one. The number
    // also moves on for a row that is skipped.
    const std::string name = "file" + std::to_string(n++);
    const std::string target = name + "-target";
    if (c.before == Before::kFile) write_file(name, "kept");
    if (c.before == Before::kDanglingLink) {
      // Where no symbolic link can be made, only this row is left out.
      if (!testing::make_symlink(path(target), path(name))) continue;
    }
    OpenOptions options;
    options.access = Access::kReadWrite;
    options.creation = c.creation;
    std::unique_ptr<File> file;
    Status s = env_->open_file(path(name), options, &file);
    EXPECT_EQ(s.code(), c.expected) << s.to_string();
    // The pointer must be set exactly when the open succeeded: a failure that left a file behind,
    // or a success without one, fails here.
    EXPECT_EQ(s.ok(), file != nullptr);
    // Closed before the checks below look at the name and open the file again.
    file.reset();
    if (c.before == Before::kDanglingLink) {
      // Nothing was created through the link.
      EXPECT_FALSE(testing::exists(path(target)));
    } else if (c.content_after == nullptr) {
      // A refused open must not leave an empty file behind.
      EXPECT_FALSE(testing::exists(path(name)));
    } else {
      EXPECT_EQ(read_file(name), c.content_after);
    }
  }
}

TEST_P(EnvTest, LinkNeverReplacesWhileRenameDoes) {
  write_file("new", "new");
  write_file("taken", "old");
  // The name is taken, so the link must fail and leave the old content. A caller can therefore
  // publish a finished file under a name without the risk of replacing one that came first.
  Status s = env_->link_file(path("new"), path("taken"));
  EXPECT_TRUE(s.is(Code::kExists)) << s.to_string();
  EXPECT_EQ(read_file("taken"), "old");
  EXPECT_TRUE(env_->link_file(path("missing"), path("free")).is(Code::kNotFound));
  EXPECT_FALSE(testing::exists(path("free")));

  // The file now has two names. Removing "new" takes away one of them, and the content stays
  // reachable through "published".
  ASSERT_TRUE(env_->link_file(path("new"), path("published")).ok());
  EXPECT_EQ(read_file("published"), "new");
  ASSERT_TRUE(env_->remove_file(path("new")).ok());
  EXPECT_EQ(read_file("published"), "new");  // the other name still holds it
  EXPECT_TRUE(env_->remove_file(path("new")).is(Code::kNotFound));

  // Unlike the link above, a rename onto a taken name replaces what was there, and the source name
  // is gone afterwards.
  ASSERT_TRUE(env_->rename_file(path("published"), path("taken")).ok());
  EXPECT_EQ(read_file("taken"), "new");
  EXPECT_FALSE(testing::exists(path("published")));
  // Only the answer can be checked: whether the names would outlast a loss of power does not show
  // in a running system.
  EXPECT_TRUE(env_->sync_directory(folder_.path().string()).ok());
}

TEST_P(EnvTest, AppendsOfTwoOpensFollowEachOther) {
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kOpenOrCreate;
  options.append = true;
  std::unique_ptr<File> one, two;
  ASSERT_TRUE(env_->open_file(path("log"), options, &one).ok());
  ASSERT_TRUE(env_->open_file(path("log"), options, &two).ok());
  ASSERT_TRUE(one->append("first\n", 6).ok());
  ASSERT_TRUE(two->append("second\n", 7).ok());
  // Must land at byte 13, after the 7 bytes of the other open. Had this open kept its own end, it
  // would write at byte 6 and destroy "second".
  ASSERT_TRUE(one->append("third\n", 6).ok());
  EXPECT_EQ(read_file("log"), "first\nsecond\nthird\n");
}

TEST_P(EnvTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  write_file("plain", "plain");
  // Links and FIFOs cannot be made everywhere. The two flags go into the table, and rows whose
  // file is not there are skipped.
  const bool have_link = testing::make_symlink(path("plain"), path("link"));
  const bool have_fifo = testing::make_fifo(path("fifo"));
  ASSERT_TRUE(testing::make_folder(path("folder")));
  struct Case {
    const char* name;
    bool present;
    bool no_follow;
    Access access;
    Code expected;
  };
  // The link row without no_follow is the only link that opens, because what counts then is the
  // plain file behind it. With no_follow the link itself is judged, and it is not a regular file,
  // whatever access is asked for.
  const Case cases[] = {
      {"plain", true, true, Access::kReadWrite, Code::kOk},
      {"link", have_link, false, Access::kReadWrite, Code::kOk},  // followed when allowed
      {"link", have_link, true, Access::kReadWrite, Code::kNotRegularFile},
      {"link", have_link, true, Access::kRead, Code::kNotRegularFile},
      // A FIFO without a writer would hold a blocking open for ever.
      {"fifo", have_fifo, false, Access::kRead, Code::kNotRegularFile},
      {"fifo", have_fifo, true, Access::kReadWrite, Code::kNotRegularFile},
      {"folder", true, false, Access::kRead, Code::kNotRegularFile},
  };
  for (const Case& c : cases) {
    if (!c.present) continue;
    SCOPED_TRACE(std::string(c.name) + (c.no_follow ? ", no-follow" : ""));
    OpenOptions options;
    options.access = c.access;
    options.no_follow = c.no_follow;
    // Set for all rows. This process made the files itself, so the demand must not change an
    // answer.
    options.require_own = true;
    std::unique_ptr<File> file;
    Status s = env_->open_file(path(c.name), options, &file);
    EXPECT_EQ(s.code(), c.expected) << s.to_string();
  }
}

TEST_P(EnvTest, RefusesAnotherUsersFileWhenAskedTo) {
  write_file("theirs", "theirs");
  // Giving a file away usually needs special rights, so an ordinary run of the tests skips here.
  if (!testing::give_to_another_user(path("theirs")))
    GTEST_SKIP() << "this process cannot give a file to another user";
  OpenOptions options;
  std::unique_ptr<File> file;
  // Opened first without the demand. This shows that the process may read the file, so the refusal
  // below comes from the check of the owner and not from the file's permissions.
  EXPECT_TRUE(env_->open_file(path("theirs"), options, &file).ok());
  file.reset();
  options.require_own = true;
  Status s = env_->open_file(path("theirs"), options, &file);
  EXPECT_TRUE(s.is(Code::kWrongOwner)) << s.to_string();
  // The pointer was reset above, so a file here could only come from the refused open.
  EXPECT_FALSE(file);
}

TEST_P(EnvTest, OwnerOnlyFilesShutOutEveryoneElse) {
  if (!testing::keeps_file_permissions(folder_.path().string())) {
    GTEST_SKIP() << "this file system does not keep who may access a file";
  }
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateNew;
  // Here the permissions are asked for when the file is made. The second half of the test takes a
  // file that already exists and closes it to others afterwards.
  options.permissions = Permissions::kOwnerOnly;
  std::unique_ptr<File> file;
  ASSERT_TRUE(env_->open_file(path("secret"), options, &file).ok());
  EXPECT_EQ(testing::others_may_access(path("secret")), false);

  write_file("open", "open");
  ASSERT_TRUE(testing::open_to_all(path("open")));
  // Makes sure the file really was open to others. Without this, the check after restrict_to_owner
  // could pass on a file that was closed all along.
  ASSERT_EQ(testing::others_may_access(path("open")), true);
  ASSERT_TRUE(env_->restrict_to_owner(path("open")).ok());
  EXPECT_EQ(testing::others_may_access(path("open")), false);
  EXPECT_EQ(testing::runs_as_its_owner(path("open")), false);
  EXPECT_EQ(read_file("open"), "open");  // the owner still may
  EXPECT_TRUE(env_->restrict_to_owner(path("missing")).is(Code::kNotFound));
}

// ---- Locks ------------------------------------------------------------------

// The child's answers on the channel.
constexpr char kGranted = 'L';
// Sent only when the lock is held by another. Any other failure is sent as kFailed, so that a
// broken lock call is not taken for contention.
constexpr char kRefused = 'B';
constexpr char kFailed = 'E';
// The only one of the four that goes the other way, from the parent to the child.
constexpr char kLetGo = 'G';

// Reads back the word lock_args writes. Any text other than "shared" means exclusive, so a
// misspelt mode gives no error.
LockMode mode_named(const std::string& text) {
  return text == "shared" ? LockMode::kShared : LockMode::kExclusive;
}

// args: path, mode, offset, length. Tries the lock without waiting and
// tells the parent; when it was refused and wait is set, waits for it and
// tells again. Holds what it got until the parent says to let go.
int lock_in_child(const std::vector<std::string>& args, const testing::Channel& parent, bool wait) {
  // The child opens the file through the system's Env, whichever Env the parent is testing. A lock
  // taken through a wrapper must therefore contend with one taken directly.
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kOpenOrCreate;
  std::unique_ptr<File> file;
  if (!default_env()->open_file(args.at(0), options, &file).ok()) {
    parent.send(kFailed);
    return 1;
  }
  // Decimal text, as std::to_string wrote it in lock_args.
  const uint64_t offset = std::stoull(args.at(2)), length = std::stoull(args.at(3));
  const LockMode mode = mode_named(args.at(1));
  Status s = file->lock(offset, length, mode, LockWait::kNoWait);
  parent.send(s.ok() ? kGranted : s.is(Code::kBusy) ? kRefused : kFailed);
  // The first answer tells the parent that the lock was found taken. Only then does the child
  // block, and the second answer comes when the wait is over.
  if (!s.ok() && wait) {
    s = file->lock(offset, length, mode, LockWait::kWait);
    parent.send(s.ok() ? kGranted : kFailed);
  }
  char signal;
  // The result is not looked at: the signal and the parent's end both finish the hold. The lock
  // goes when file is closed on return. A refusal also ends with 0, because the answer itself went
  // over the channel.
  parent.receive(&signal);
  return 0;
}
// ChildRole::run is a plain function pointer, so the lambda can capture nothing. The wait flag is
// therefore fixed in each role's body, and one function needs two roles.
const ChildRole kTryLock{"try-lock",
                         [](const std::vector<std::string>& args, const testing::Channel& parent) {
                           return lock_in_child(args, parent, false);
                         }};
const ChildRole kWaitLock{"wait-lock",
                          [](const std::vector<std::string>& args, const testing::Channel& parent) {
                            return lock_in_child(args, parent, true);
                          }};

// The bytes from offset up to, but not including, offset + length: offset 10 with length 10 is
// bytes 10 to 19.
struct Range {
  LockMode mode;
  uint64_t offset;
  uint64_t length;
};

// The order must stay that of args.at(0) to args.at(3) in lock_in_child. An exclusive range at 10
// of length 5 becomes the path, "exclusive", "10", "5".
std::vector<std::string> lock_args(const std::string& file, const Range& r) {
  return {file, r.mode == LockMode::kShared ? "shared" : "exclusive", std::to_string(r.offset),
          std::to_string(r.length)};
}

// second_granted holds for both directions of the test: whichever process has the first range, the
// other gets the second one or is refused it.
struct LockCase {
  const char* name;
  Range first;
  Range second;
  bool second_granted;
};

// The overlapping rows share a single byte: 10 to 19 meets 19 to 23 at byte 19. Moved up by one,
// the second range starts at 20 and both are granted. 1u << 31 is 2147483648, one more than a
// signed 32-bit offset can hold, and far past the end of the empty file.
const LockCase kLockCases[] = {
    {"shared beside shared", {LockMode::kShared, 0, 1}, {LockMode::kShared, 0, 1}, true},
    {"exclusive after shared", {LockMode::kShared, 0, 1}, {LockMode::kExclusive, 0, 1}, false},
    {"shared after exclusive", {LockMode::kExclusive, 0, 1}, {LockMode::kShared, 0, 1}, false},
    {"exclusive after exclusive",
     {LockMode::kExclusive, 5, 1},
     {LockMode::kExclusive, 5, 1},
     false},
    {"overlapping ranges", {LockMode::kExclusive, 10, 10}, {LockMode::kExclusive, 19, 5}, false},
    {"neighbouring ranges", {LockMode::kExclusive, 10, 10}, {LockMode::kExclusive, 20, 5}, true},
    {"far past the end",
     {LockMode::kExclusive, 1u << 31, 1},
     {LockMode::kShared, 1u << 31, 1},
     false},
};

TEST_P(EnvTest, LocksContendAcrossProcesses) {
  const std::string lock_path = path("locks");
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(c.name);
    // This process holds the first range; a child asks for the second ...
    {
      auto file = open("locks", Creation::kOpenOrCreate);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->lock(c.first.offset, c.first.length, c.first.mode, LockWait::kNoWait).ok());
      // Starts as true, so that the false expected below must have been written by the call.
      bool held = true;
      Status s = file->locked_elsewhere(c.second.offset, c.second.length, &held);
      // Some systems cannot look past a shared lock of the asker's own. There the call must say
      // that it cannot tell, and not guess an answer.
      if (c.first.mode == LockMode::kShared && !testing::kSeesPastOwnSharedLocks) {
        EXPECT_TRUE(s.is(Code::kNotSupported)) << s.to_string();
      } else {
        ASSERT_TRUE(s.ok()) << s.to_string();
        EXPECT_FALSE(held);  // its own lock is not elsewhere
      }
      ChildProcess child(kTryLock, lock_args(lock_path, c.second));
      char answer = 0;
      // Blocks until the child has tried the lock. A false here means that the child went without
      // answering.
      ASSERT_TRUE(child.channel().receive(&answer));
      EXPECT_EQ(answer, c.second_granted ? kGranted : kRefused);
      child.channel().send(kLetGo);
      // The child has ended and file closes with the block, so the second half starts with no lock
      // left over.
      EXPECT_EQ(child.wait(), 0);
    }
    // ... and the other way round, where the parent also asks whether the
    // child's lock keeps it out.
    {
      ChildProcess child(kTryLock, lock_args(lock_path, c.first));
      char answer = 0;
      ASSERT_TRUE(child.channel().receive(&answer));
      // Once this answer is in, the child holds the first range and keeps it until kLetGo. The
      // checks that follow do not depend on timing.
      ASSERT_EQ(answer, kGranted);
      auto file = open("locks", Creation::kOpenOrCreate);
      ASSERT_TRUE(file);
      bool held = false;
      ASSERT_TRUE(file->locked_elsewhere(c.first.offset, c.first.length, &held).ok());
      // Any lock of the child's counts, a shared one too, as in the first two rows.
      EXPECT_TRUE(held);
      Status s = file->lock(c.second.offset, c.second.length, c.second.mode, LockWait::kNoWait);
      EXPECT_EQ(s.code(), c.second_granted ? Code::kOk : Code::kBusy) << s.to_string();
      child.channel().send(kLetGo);
      EXPECT_EQ(child.wait(), 0);
    }
  }
}

TEST_P(EnvTest, LocksBelongToTheOpenFileNotToTheProcess) {
  auto first = open("locks", Creation::kOpenOrCreate);
  auto second = open("locks", Creation::kOpenOrCreate);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->lock(0, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  // Both opens are in one process. The classic fcntl locks belong to the process and would grant
  // this; here the second open must be refused like a stranger.
  EXPECT_TRUE(second->lock(0, 1, LockMode::kShared, LockWait::kNoWait).is(Code::kBusy));
  bool held = false;
  ASSERT_TRUE(second->locked_elsewhere(0, 1, &held).ok());
  EXPECT_TRUE(held);
  // Byte 1 is free although byte 0 is locked. This lock is kept for the check of closing further
  // down.
  EXPECT_TRUE(second->lock(1, 1, LockMode::kExclusive, LockWait::kNoWait).ok());

  ASSERT_TRUE(first->unlock(0, 1).ok());
  EXPECT_TRUE(second->lock(0, 1, LockMode::kShared, LockWait::kNoWait).ok());
  // Closing the other file lets go of its locks.
  EXPECT_TRUE(first->lock(1, 1, LockMode::kShared, LockWait::kNoWait).is(Code::kBusy));
  // At this point second holds byte 0 shared and byte 1 exclusively. No unlock is called for
  // either, so closing must free them.
  second.reset();
  EXPECT_TRUE(first->lock(1, 1, LockMode::kShared, LockWait::kNoWait).ok());
  // An empty range is refused. fcntl would take a length of 0 to mean everything from the offset
  // on, which is a far larger lock than was asked for.
  EXPECT_TRUE(first->lock(0, 0, LockMode::kShared, LockWait::kNoWait).is(Code::kInvalidArgument));
}

TEST_P(EnvTest, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  auto file = open("locks", Creation::kOpenOrCreate);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->lock(3, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  ChildProcess child(kWaitLock, lock_args(path("locks"), {LockMode::kShared, 3, 1}));
  char answer = 0;
  // Waiting for the refusal before unlocking makes sure that the child met the lock. It does not
  // matter whether the child is already blocked when the unlock comes: in both orders it must be
  // granted.
  ASSERT_TRUE(child.channel().receive(&answer));
  EXPECT_EQ(answer, kRefused);
  ASSERT_TRUE(file->unlock(3, 1).ok());
  ASSERT_TRUE(child.channel().receive(&answer));
  EXPECT_EQ(answer, kGranted);
  // The child now has its shared lock, and that is enough to keep an exclusive one out.
  EXPECT_TRUE(file->lock(3, 1, LockMode::kExclusive, LockWait::kNoWait).is(Code::kBusy));
  child.channel().send(kLetGo);
  EXPECT_EQ(child.wait(), 0);
  // The child has ended, so its lock is gone and the byte can be had exclusively again.
  EXPECT_TRUE(file->lock(3, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
}

TEST_P(EnvTest, TheLocksOfAProcessThatDiesAreFreed) {
  ChildProcess child(kTryLock, lock_args(path("locks"), {LockMode::kExclusive, 0, 1}));
  char answer = 0;
  ASSERT_TRUE(child.channel().receive(&answer));
  ASSERT_EQ(answer, kGranted);
  auto file = open("locks", Creation::kOpenOrCreate);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->lock(0, 1, LockMode::kExclusive, LockWait::kNoWait).is(Code::kBusy));
  // Read while the child is still known: wait() sets the pid back to -1, and the check at the end
  // needs the real one.
  const uint64_t pid = child.pid();
  EXPECT_TRUE(env_->process_alive(pid));
  // The child gets no chance to unlock or close anything, so only the system can free its lock.
  child.kill();
  // Needed before the checks. The kill may not have taken effect yet, and on POSIX a dead child
  // keeps its pid until it is waited for, so process_alive could still find it.
  child.wait();
  EXPECT_TRUE(file->lock(0, 1, LockMode::kExclusive, LockWait::kNoWait).ok());
  EXPECT_FALSE(env_->process_alive(pid));
}

TEST_P(EnvTest, AWholeFileLockContendsOnlyWithItsOwnKind) {
  auto first = open("whole", Creation::kOpenOrCreate);
  auto second = open("whole", Creation::kOpenOrCreate);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->write_at(0, "data", 4).ok());
  ASSERT_TRUE(first->lock_file(LockMode::kShared, LockWait::kNoWait).ok());
  // Two shared holders stand side by side. Both let go before the exclusive round, since either
  // one would keep the exclusive lock out.
  EXPECT_TRUE(second->lock_file(LockMode::kShared, LockWait::kNoWait).ok());
  ASSERT_TRUE(second->unlock_file().ok());
  ASSERT_TRUE(first->unlock_file().ok());

  ASSERT_TRUE(first->lock_file(LockMode::kExclusive, LockWait::kNoWait).ok());
  EXPECT_TRUE(second->lock_file(LockMode::kShared, LockWait::kNoWait).is(Code::kBusy));
  EXPECT_TRUE(second->lock_file(LockMode::kExclusive, LockWait::kNoWait).is(Code::kBusy));
  // Apart from the byte-range locks, and no hindrance to the data.
  EXPECT_TRUE(second->lock(0, 4, LockMode::kExclusive, LockWait::kNoWait).ok());
  ASSERT_TRUE(second->unlock(0, 4).ok());
  std::string bytes(4, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(second->read_at(0, bytes.data(), bytes.size(), &got).ok());
  EXPECT_EQ(bytes.substr(0, got), "data");
  // The lock on the whole file is still held by first, yet second reads and writes freely. It
  // binds only those who ask for the same lock.
  EXPECT_TRUE(second->write_at(4, "more", 4).ok());

  ASSERT_TRUE(first->unlock_file().ok());
  // Nobody holds the lock any more, so the wait ends at once. Were it still held, this single
  // thread would wait for itself for ever.
  EXPECT_TRUE(second->lock_file(LockMode::kExclusive, LockWait::kWait).ok());
  // Closing the file lets go of it.
  second.reset();
  EXPECT_TRUE(first->lock_file(LockMode::kExclusive, LockWait::kNoWait).ok());
}

// ---- Mappings and blocks ------------------------------------------------------

TEST_P(EnvTest, AMappingSharesItsBytesWithTheFileAndOtherMappings) {
  auto file = open("mapped", Creation::kCreateNew);
  ASSERT_TRUE(file);
  // Offsets on and off every boundary a system maps at.
  for (uint64_t offset : {uint64_t{0}, uint64_t{4096}, uint64_t{70000}}) {
    SCOPED_TRACE(offset);
    // Longer than a page of 4096 bytes and no multiple of it, so the mappings also end off a
    // boundary. With such pages offset 70000 is 17 * 4096 + 368: the system has to map from 69632,
    // and data() must point 368 bytes further in.
    const std::size_t length = 5000;
    ASSERT_TRUE(file->allocate(offset, length).ok());
    uint64_t size = 0;
    ASSERT_TRUE(file->size(&size).ok());
    // At least, and not exactly: the check leaves room for a file that is larger than the range
    // asked for.
    EXPECT_GE(size, offset + length);
    std::unique_ptr<MappedRegion> one, two;
    ASSERT_TRUE(file->map(offset, length, &one).ok());
    ASSERT_TRUE(file->map(offset, length, &two).ok());
    ASSERT_EQ(one->size(), length);
    // The first two rounds overlap, 0 to 4999 and 4096 to 9095. Byte 4096 is still zero in the
    // second, because the first wrote only at 10 to 15 and at 4996 to 4999.
    EXPECT_EQ(one->data()[0], 0);  // allocated bytes are zeros
    std::memcpy(one->data() + 10, "mapped", 6);
    // Seen in the other mapping at once, before any sync: both show the same bytes and neither has
    // a private copy.
    EXPECT_EQ(std::memcmp(two->data() + 10, "mapped", 6), 0);
    // The range counts from the start of the region and not of the file. These are the six bytes
    // stored just above, in each round.
    ASSERT_TRUE(one->sync(10, 6).ok());
    // Another open of the file reads what the store left.
    auto reader = open("mapped", Creation::kOpenExisting, Access::kRead);
    ASSERT_TRUE(reader);
    std::string bytes(6, '\0');
    std::size_t got = 0;
    ASSERT_TRUE(reader->read_at(offset + 10, bytes.data(), bytes.size(), &got).ok());
    EXPECT_EQ(bytes.substr(0, got), "mapped");
    // And a write through the file shows in the mapping.
    ASSERT_TRUE(file->write_at(offset + length - 4, "tail", 4).ok());
    EXPECT_EQ(std::memcmp(one->data() + length - 4, "tail", 4), 0);
  }
  // Allocating what exists changes nothing.
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(file->size(&before).ok());
  // The file is at least 75000 bytes long by now, so these ten bytes exist already. The call must
  // neither grow the file nor cut it to 10.
  ASSERT_TRUE(file->allocate(0, 10).ok());
  ASSERT_TRUE(file->size(&after).ok());
  EXPECT_EQ(after, before);
  std::unique_ptr<MappedRegion> none;
  // A mapping of no bytes is refused as a wrong argument, even on a file that has bytes.
  EXPECT_TRUE(file->map(0, 0, &none).is(Code::kInvalidArgument));
}

TEST_P(EnvTest, DiscardedBytesReadAsZerosAndKeepTheSize) {
  // Filled with a byte other than zero, so that what was discarded can be told from what was kept.
  const std::string data(64 * 1024, 'x');
  write_file("holes", data);
  auto file = open("holes", Creation::kOpenExisting);
  ASSERT_TRUE(file);
  // The range starts at 0 and is a whole number of 4096-byte blocks. File systems free space in
  // blocks.
  Status s = file->discard(0, 32 * 1024);
  // Not every file system can give back part of a file. Only this one code skips the test; any
  // other failure counts.
  if (s.is(Code::kNotSupported)) GTEST_SKIP() << s.to_string();
  ASSERT_TRUE(s.ok()) << s.to_string();
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, data.size());
  // Read here with a buffer of the full size, since read_file stops at 4096 bytes and would never
  // reach the kept half.
  std::string bytes(data.size(), '\0');
  std::size_t got = 0;
  ASSERT_TRUE(file->read_at(0, bytes.data(), bytes.size(), &got).ok());
  ASSERT_EQ(got, data.size());
  EXPECT_EQ(bytes.substr(0, 32 * 1024), std::string(32 * 1024, '\0'));
  EXPECT_EQ(bytes.substr(32 * 1024), std::string(32 * 1024, 'x'));
}

TEST_P(EnvTest, FileInfoTellsKindSizeAndWhoMayRead) {
  write_file("plain", "twelve bytes");
  FileInfo info;
  ASSERT_TRUE(env_->file_info(path("plain"), &info).ok());
  EXPECT_EQ(info.kind, FileKind::kRegular);
  EXPECT_EQ(info.size, 12u);
  // The same info is filled again, so the folder's kind must replace the one left by the plain
  // file.
  ASSERT_TRUE(env_->file_info(folder_.path().string(), &info).ok());
  EXPECT_EQ(info.kind, FileKind::kFolder);
  EXPECT_TRUE(env_->file_info(path("missing"), &info).is(Code::kNotFound));
  // The answers for a missing file come before the skip below, so they are checked on every file
  // system.
  EXPECT_TRUE(env_->set_file_mode(path("missing"), 0600).is(Code::kNotFound));

  if (!testing::keeps_file_permissions(path("plain"))) {
    GTEST_SKIP() << "this file system does not keep who may access a file";
  }
  ASSERT_TRUE(testing::open_to_all(path("plain")));
  ASSERT_TRUE(env_->file_info(path("plain"), &info).ok());
  // 044 is the read bit of the group and that of all others. One of them is enough to show that
  // the file was open before the mode is set.
  EXPECT_NE(info.mode & 044, 0u) << std::oct << info.mode;
  ASSERT_TRUE(env_->set_file_mode(path("plain"), 0600).ok());
  ASSERT_TRUE(env_->file_info(path("plain"), &info).ok());
  // 077 takes in every right of the group and of others, and none may be left. The line below
  // checks that the owner kept reading and writing.
  EXPECT_EQ(info.mode & 077, 0u) << std::oct << info.mode;
  EXPECT_EQ(info.mode & 0600, 0600u) << std::oct << info.mode;
  EXPECT_EQ(testing::others_may_access(path("plain")), false);
  EXPECT_EQ(read_file("plain"), "twelve bytes");
}

TEST_P(EnvTest, LinkInfoTellsTheLinkAndFileInfoWhatItNames) {
  write_file("plain", "twelve bytes");
  FileIdentity plain;
  ASSERT_TRUE(env_->file_identity(path("plain"), &plain).ok());
  FileInfo info;
  // For a name that is no link there is nothing to follow, so the answer must describe the file
  // itself, with its own identity.
  ASSERT_TRUE(env_->link_info(path("plain"), &info).ok());
  EXPECT_EQ(info.kind, FileKind::kRegular);
  EXPECT_EQ(info.size, 12u);
  EXPECT_EQ(info.identity, plain);
  EXPECT_TRUE(info.owner.process_user);
  EXPECT_FALSE(info.owner.id.empty());
  EXPECT_TRUE(env_->link_info(path("missing"), &info).is(Code::kNotFound));

  // The checks above need no link and have already run when the test is skipped here.
  if (!testing::make_symlink(path("plain"), path("link"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(env_->link_info(path("link"), &info).ok());
  EXPECT_EQ(info.kind, FileKind::kLink);
  // The link is a file of its own with its own identity. Only file_info, which follows it, arrives
  // at that of the plain file.
  EXPECT_NE(info.identity, plain);
  ASSERT_TRUE(env_->file_info(path("link"), &info).ok());
  EXPECT_EQ(info.kind, FileKind::kRegular);
  EXPECT_EQ(info.identity, plain);
  // A dangling link is there for link_info only.
  ASSERT_TRUE(testing::make_symlink(path("nowhere"), path("dangling")));
  EXPECT_TRUE(env_->link_info(path("dangling"), &info).ok());
  EXPECT_EQ(info.kind, FileKind::kLink);
  // Here file_info follows the link to a name that does not exist, and answers as for any missing
  // file.
  EXPECT_TRUE(env_->file_info(path("dangling"), &info).is(Code::kNotFound));
}

TEST_P(EnvTest, AnOpenFileAndItsNameTellTheSameOwner) {
  write_file("mine", "x");
  auto file = open("mine", Creation::kOpenExisting);
  ASSERT_TRUE(file);
  FileOwner owner;
  ASSERT_TRUE(file->owner(&owner).ok());
  EXPECT_TRUE(owner.process_user);
  FileInfo info;
  ASSERT_TRUE(env_->file_info(path("mine"), &info).ok());
  // One owner was read from the open handle, the other by looking up the name. They must be equal
  // in full, not only agree on process_user.
  EXPECT_EQ(info.owner, owner);
}

// What an open file tells of itself is the file it has open, with its count
// of names, whatever its name comes to name: what a check of the file before
// its use must read.
TEST_P(EnvTest, AnOpenFileTellsItselfAndItsNamesWhateverItsNameNamesNow) {
  write_file("opened", "six by");
  write_file("other", "another");
  auto file = open("opened", Creation::kOpenExisting);
  ASSERT_TRUE(file);
  FileIdentity opened;
  ASSERT_TRUE(file->identity(&opened).ok());
  FileInfo info;
  ASSERT_TRUE(file->info(&info).ok());
  EXPECT_EQ(info.kind, FileKind::kRegular);
  EXPECT_EQ(info.size, 6u);
  EXPECT_EQ(info.identity, opened);
  EXPECT_TRUE(info.owner.process_user);
  // Counts the names of the file, not the handles open on it: one name so far.
  EXPECT_EQ(info.links, 1u);

  ASSERT_TRUE(env_->link_file(path("opened"), path("second name")).ok());
  // The handle was opened before the second name was made. The new count shows that info() asks
  // the system again and does not keep what it saw at the open.
  ASSERT_TRUE(file->info(&info).ok());
  EXPECT_EQ(info.links, 2u);
  ASSERT_TRUE(env_->file_info(path("second name"), &info).ok());
  EXPECT_EQ(info.links, 2u);
  EXPECT_EQ(info.identity, opened);

#ifndef _WIN32
  // Its first name given to another file: the open file is still itself.
  // (Windows gives no name of a file that is open to another.)
  ASSERT_TRUE(env_->rename_file(path("other"), path("opened")).ok());
  // "opened" now names the other file. This handle must go on telling of the first one, with its
  // size of 6 and not the 7 of "another".
  ASSERT_TRUE(file->info(&info).ok());
  EXPECT_EQ(info.identity, opened);
  EXPECT_EQ(info.size, 6u);
  // Down from 2 to 1: the rename took the name "opened" from this file, and "second name" is all
  // it has left.
  EXPECT_EQ(info.links, 1u);
  ASSERT_TRUE(env_->file_info(path("opened"), &info).ok());
  EXPECT_NE(info.identity, opened);
  EXPECT_EQ(info.links, 1u);
#endif
}

TEST_P(EnvTest, RealPathResolvesLinksAndDots) {
  ASSERT_TRUE(testing::make_folder(path("sub")));
  write_file("sub/file", "x");
  std::string real, through_dots;
  ASSERT_TRUE(env_->real_path(path("sub/file"), &real).ok());
  ASSERT_TRUE(env_->real_path(path("sub/../sub/./file"), &through_dots).ok());
  // The two answers are compared with each other and not with path("sub/file"): the temporary
  // folder may itself lie behind a link, and the real path would then read differently.
  EXPECT_EQ(through_dots, real);
  // The answer names the same file, and opens.
  FileIdentity named, resolved;
  ASSERT_TRUE(env_->file_identity(path("sub/file"), &named).ok());
  ASSERT_TRUE(env_->file_identity(real, &resolved).ok());
  EXPECT_EQ(named, resolved);
  EXPECT_TRUE(env_->real_path(path("missing"), &real).is(Code::kNotFound));

  if (!testing::make_symlink(path("sub/file"), path("link"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  std::string through_link;
  ASSERT_TRUE(env_->real_path(path("link"), &through_link).ok());
  // The link leads to sub/file, so its real path must be the same text as before, with no trace of
  // the name "link".
  EXPECT_EQ(through_link, through_dots);
}

// ---- Libraries, randomness, time, the process --------------------------------

TEST_P(EnvTest, LoadsALibraryAndFindsItsSymbols) {
  std::unique_ptr<Library> library;
  Status s = env_->load_library(VELTRANO_OS_TEST_LIBRARY, &library);
  ASSERT_TRUE(s.ok()) << s.to_string();
  // The path comes back as it was given, not as the system would spell it.
  EXPECT_EQ(library->path(), VELTRANO_OS_TEST_LIBRARY);
  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(library->symbol("veltrano_os_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library->symbol("veltrano_os_no_such_symbol"), nullptr);
  // Letting go of a Library does not unload it, so function pointers taken from it stay good. A
  // LibraryHold differs: see AHoldKeepsALibraryLoadedUntilItGoes.
  library.reset();
  EXPECT_EQ(answer(), 42);  // still loaded

  s = env_->load_library(path("missing.so"), &library);
  EXPECT_TRUE(s.is(Code::kNotFound)) << s.to_string();
  write_file("not-a-library.so", "plain text");
  s = env_->load_library(path("not-a-library.so"), &library);
  // Which code this gets is left open, since systems report a bad library in different ways. There
  // must be a failure, and a message with it.
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.message().empty());
}

// Serves only as an address that lies in the program's own image. It is never called.
int in_the_test_program() {
  return 7;
}

TEST_P(EnvTest, FindsSymbolsAndImagesAcrossTheProcess) {
  std::unique_ptr<Library> library;
  ASSERT_TRUE(env_->load_library(VELTRANO_OS_TEST_LIBRARY, &library).ok());
  void* answer = library->symbol("veltrano_os_test_answer");
  ASSERT_NE(answer, nullptr);
  // The search by name over the whole process must end at the same address as the search in the
  // library. It can only succeed because the library was loaded first.
  EXPECT_EQ(env_->process_symbol("veltrano_os_test_answer"), answer);
  EXPECT_EQ(env_->process_symbol("veltrano_os_no_such_symbol"), nullptr);

  // The image of a library's code is that library's file, the program's
  // code is the program's, and data on the stack is in no image.
  std::string image;
  ASSERT_TRUE(env_->image_path_of(answer, &image).ok());
  FileIdentity of_image, of_library;
  // Compared by identity and not as text, because the system may spell the path of a loaded image
  // differently from the path it was loaded by.
  ASSERT_TRUE(env_->file_identity(image, &of_image).ok()) << image;
  ASSERT_TRUE(env_->file_identity(VELTRANO_OS_TEST_LIBRARY, &of_library).ok());
  EXPECT_EQ(of_image, of_library);
  ASSERT_TRUE(
      env_->image_path_of(reinterpret_cast<const void*>(&in_the_test_program), &image).ok());
  ASSERT_TRUE(env_->file_identity(image, &of_image).ok()) << image;
  EXPECT_NE(of_image, of_library);
  int on_the_stack = 0;
  EXPECT_TRUE(env_->image_path_of(&on_the_stack, &image).is(Code::kNotFound));
}

TEST_P(EnvTest, AHoldKeepsALibraryLoadedUntilItGoes) {
  // Loaded and unloaded straight through the system, as a caller of ours
  // loads a library and unloads it again.
  void* direct = load_library_directly(VELTRANO_OS_HELD_LIBRARY);
  // This test needs a library that really can be unloaded. The one the tests above use stays
  // loaded after its Library goes, so a second one is used here.
  ASSERT_NE(direct, nullptr);
  void* answer = symbol_directly(direct, "veltrano_os_test_answer");
  ASSERT_NE(answer, nullptr);
  std::unique_ptr<LibraryHold> hold;
  // The hold is asked for with nothing but an address inside the library. The handle from the
  // direct load is not passed on.
  ASSERT_TRUE(env_->hold_library_of(answer, &hold).ok());
  ASSERT_NE(hold, nullptr);
  FileIdentity of_hold, of_library;
  ASSERT_TRUE(env_->file_identity(hold->path(), &of_hold).ok()) << hold->path();
  ASSERT_TRUE(env_->file_identity(VELTRANO_OS_HELD_LIBRARY, &of_library).ok());
  EXPECT_EQ(of_hold, of_library);

  // Gives up the load made directly above. From here on only the hold keeps the library in place,
  // and with it the code that answer points to.
  unload_library_directly(direct);
  ASSERT_TRUE(library_loaded(VELTRANO_OS_HELD_LIBRARY));
  EXPECT_EQ(reinterpret_cast<int (*)()>(answer)(), 42);
  // The last thing that kept the library goes, and it must really be unloaded. From here on answer
  // points at nothing and must not be called.
  hold.reset();
  EXPECT_FALSE(library_loaded(VELTRANO_OS_HELD_LIBRARY));

  // The program is never unloaded: no hold. An address in no image: none.
  struct Placeholder : LibraryHold {
    std::string none;
    const std::string& path() const override { return none; }
  };
  // The pointer starts out filled, so finding it null afterwards shows that the call cleared it.
  // Success with no hold means that none is needed.
  hold = std::make_unique<Placeholder>();
  EXPECT_TRUE(
      env_->hold_library_of(reinterpret_cast<const void*>(&in_the_test_program), &hold).ok());
  EXPECT_EQ(hold, nullptr);
  int on_the_stack = 0;
  EXPECT_TRUE(env_->hold_library_of(&on_the_stack, &hold).is(Code::kNotFound));
}

TEST_P(EnvTest, RandomBytesDifferFromDrawToDraw) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_TRUE(env_->random_bytes(a, sizeof a).ok());
  ASSERT_TRUE(env_->random_bytes(b, sizeof b).ok());
  // Two honest draws of 64 bytes agree with a chance of 1 in 2^512, so equal ones mean that the
  // bytes are not random or were never filled in.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  std::vector<unsigned char> large(1 << 20);  // more than one system call may give
  ASSERT_TRUE(env_->random_bytes(large.data(), large.size()).ok());
  // The vector starts as zeros. If the filling stopped after a first part, the last 64 bytes would
  // all still be zero; getentropy, for one, gives at most 256 bytes a call.
  EXPECT_NE(std::count(large.end() - 64, large.end(), 0), 64);
  // Asking for nothing succeeds, even without a buffer.
  EXPECT_TRUE(env_->random_bytes(nullptr, 0).ok());
}

TEST_P(EnvTest, LocalTimeFollowsTheTimeZone) {
  struct Case {
    // In POSIX form, where the sign is what must be added to local time to get UTC. "XST-2" is
    // therefore two hours ahead, and its offset is +7200 seconds.
    const char* zone;
    int64_t micros;
    LocalTime expected;
  };
  // Weekdays count from Sunday as 0, so Thursday is 4; days of the year count from 1, so 29
  // February is 31 + 29 = 60. In the third row UTC is still at 23:59:59 on 28 February, and the
  // two hours carry the local time over into the leap day.
  const Case cases[] = {
      // 1970-01-01 was a Thursday.
      {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 0, 4, 1, 0, false}},
      {"UTC0", 951782400123456, {2000, 2, 29, 0, 0, 0, 123456, 2, 60, 0, false}},
      // Two hours ahead of UTC.
      {"XST-2", 951782400000000 - 1, {2000, 2, 29, 1, 59, 59, 999999, 2, 60, 7200, false}},
      // Before 1970 the microseconds still count forwards within the second.
      {"UTC0", -1, {1969, 12, 31, 23, 59, 59, 999999, 3, 365, 0, false}},
  };
  // TZ belongs to the whole process, so its value is kept and put back after the rows.
  const auto saved = env_->environment_variable("TZ");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.micros));
    testing::set_time_zone(c.zone);
    LocalTime t;
    // For -1 the division into seconds must round down: second -1 and 999999 microseconds, the
    // last moment of 1969. Rounding towards zero would give second 0 and -1 microseconds.
    ASSERT_TRUE(env_->local_time(c.micros, &t).ok());
    const LocalTime& e = c.expected;
    // Compared as lists, so that one failure shows all the fields side by side.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond,
                                t.weekday, t.day_of_year, t.utc_offset_seconds}),
              std::vector<int>({e.year, e.month, e.day, e.hour, e.minute, e.second, e.microsecond,
                                e.weekday, e.day_of_year, e.utc_offset_seconds}));
    EXPECT_EQ(t.daylight_saving, e.daylight_saving);
  }
  // A TZ that was unset must be unset again: an empty one is a setting of its own and could change
  // the local time of later tests.
  if (saved) {
    testing::set_time_zone(*saved);
  } else {
    testing::unset_variable("TZ");
  }
}

TEST_P(EnvTest, TheClockReadsRealTime) {
  // Coarse, so compared with the standard library's clock within a second
  // either way; this checks the epoch and the unit, not any speed.
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  const int64_t before =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Read between two readings of the other clock, so the true time lies between them. The second
  // of slack below is 1000000, as the unit is microseconds.
  const int64_t now = env_->now_micros();
  const int64_t after = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before - 1000000);
  EXPECT_LE(now, after + 1000000);
}

TEST_P(EnvTest, EnvironmentVariablesTellUnsetFromEmpty) {
  const std::string name = "VELTRANO_OS_TEST_VARIABLE";
  // The variable may have come in from outside, so it is cleared before the first check.
  testing::unset_variable(name);
  EXPECT_EQ(env_->environment_variable(name), std::nullopt);
  testing::set_variable(name, "");
  // Set but empty gives an empty string and not nullopt. A caller can tell a setting made empty on
  // purpose from none at all.
  EXPECT_EQ(env_->environment_variable(name), std::optional<std::string>(""));
  testing::set_variable(name, "a value");
  EXPECT_EQ(env_->environment_variable(name), std::optional<std::string>("a value"));
  testing::unset_variable(name);
  EXPECT_EQ(env_->path_list_separator(), testing::kExpectedPathListSeparator);
}

// Set in a child of fork by the callback below.
bool forked_child_noticed = false;

const ChildRole kReportForkNotice{"report-fork-notice",
                                  [](const std::vector<std::string>&, const testing::Channel&) {
                                    // With fork the child is a copy in which the callback has run,
                                    // so the flag must be true. Without it the child is a fresh
                                    // start of the program where nothing was registered, and the
                                    // flag must still be false. Both give 0.
                                    return forked_child_noticed == testing::kHasFork ? 0 : 1;
                                  }};

TEST_P(EnvTest, AForkedChildRunsTheCallbacksAskedFor) {
  // Registered before the child is made, since only a later fork can run it.
  env_->at_fork_child([] { forked_child_noticed = true; });
  ChildProcess child(kReportForkNotice, {});
  EXPECT_EQ(child.wait(), 0);
  // The child set the flag in its own copy of the memory. A true here would mean that the callback
  // had also run in the parent.
  EXPECT_FALSE(forked_child_noticed);  // not in the parent
}

TEST_P(EnvTest, AFailureTellsItsReasonInTheSystemsWords) {
  OpenOptions options;
  std::unique_ptr<File> file;
  Status s = env_->open_file(path("missing"), options, &file);
  ASSERT_TRUE(s.is(Code::kNotFound)) << s.to_string();
  ASSERT_NE(s.system_error(), 0);
  EXPECT_FALSE(reason(s).empty());
  // The reason must be the system's own text for the error number, and the line below checks that
  // the full message contains it.
  EXPECT_EQ(reason(s), system_error_text(s.system_error()));
  EXPECT_NE(s.message().find(reason(s)), std::string::npos) << s.message();
  // A failure the system did not report names its code.
  EXPECT_EQ(reason(Status::error(Code::kDiskFull, "injected")), code_name(Code::kDiskFull));
}

TEST_P(EnvTest, AFileIsNoTerminal) {
  const std::string name = path("output");
  std::FILE* stream = std::fopen(name.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  // Only the "no" is checked. Whether the test's own output is a terminal depends on how it is
  // run.
  EXPECT_FALSE(env_->is_terminal(stream));
  std::fclose(stream);
}

TEST_P(EnvTest, KnowsItsOwnProcess) {
  EXPECT_EQ(env_->process_id(), testing::own_process_id());
  EXPECT_TRUE(env_->process_alive(env_->process_id()));
  // For kill(), pid 0 means the caller's process group, and UINT64_MAX cut down to a pid is -1,
  // which means every process it may signal. A bare kill(pid, 0) would find both alive, so the two
  // values need an answer of their own.
  EXPECT_FALSE(env_->process_alive(0));
  EXPECT_FALSE(env_->process_alive(UINT64_MAX));
}

TEST_P(EnvTest, AnswersForRoomAndTheFileSizeLimit) {
  uint64_t room = 0, limit = 0;
  ASSERT_TRUE(env_->free_space(folder_.path().string(), &room).ok());
  EXPECT_GT(room, 0u);
  ASSERT_TRUE(env_->file_size_limit(&limit).ok());
  EXPECT_GT(limit, 0u);
  EXPECT_TRUE(env_->check_growth(folder_.path().string(), 0, 1).ok());
  // The largest number there is. Adding anything to it wraps round to a small one, which must not
  // pass for a growth that fits.
  EXPECT_TRUE(env_->check_growth(folder_.path().string(), 0, UINT64_MAX).is(Code::kDiskFull));
  // The folder asked about does not exist. The answer must say so and not report the room of some
  // folder above it.
  EXPECT_TRUE(env_->free_space(path("missing/below"), &room).is(Code::kNotFound));
}

}  // namespace
}  // namespace veltrano::os
