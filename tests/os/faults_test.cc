// The fault-injecting Env that other layers' tests use: each fault answers
// as the system would, and one of them is held against the system itself.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "tests/os/child_process.h"
#include "tests/support/fault_env.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::os {
namespace {

using veltrano::testing::FaultEnv;

// Rows of kFaultCases fill these fields by position, so a field that moves must move in every row
// as well. The bytes of size_before are on disk before inject runs and take nothing from the room
// that the fault leaves.
struct FaultCase {
  const char* name;
  std::size_t size_before;                // bytes written before the fault
  std::function<void(FaultEnv&)> inject;  // the fault
  uint64_t offset;                        // then this write of 100 bytes
  Code write_answer;                      // answers this
  uint64_t size_after;                    // and leaves the file so long
  Code growth_answer;                     // check_growth(size, 100) then
};

// With 10 bytes written and 40 free, a write of 100 at offset 10 stores 40, ends at 50 and answers
// kDiskFull. A rewrite inside a 100-byte file needs no new room, so it passes on a full disk while
// growth does not. Under a limit of 64, a write from 0 stores 64 bytes, and one from 80 stores
// none and leaves the length at 0. A failing write leaves check_growth at kOk.
const FaultCase kFaultCases[] = {
    {"disk full", 0, [](FaultEnv& e) { e.set_free_space(0); }, 0, Code::kDiskFull, 0,
     Code::kDiskFull},
    {"room for part of the write", 10, [](FaultEnv& e) { e.set_free_space(40); }, 10,
     Code::kDiskFull, 50, Code::kDiskFull},
    {"a full disk still takes rewrites", 100, [](FaultEnv& e) { e.set_free_space(0); }, 0,
     Code::kOk, 100, Code::kDiskFull},
    {"room enough", 0, [](FaultEnv& e) { e.set_free_space(1000); }, 0, Code::kOk, 100, Code::kOk},
    {"file-size limit", 0, [](FaultEnv& e) { e.limit_file_size(64); }, 0, Code::kFileTooLarge, 64,
     Code::kFileTooLarge},
    {"write starting past the limit", 0, [](FaultEnv& e) { e.limit_file_size(64); }, 80,
     Code::kFileTooLarge, 0, Code::kFileTooLarge},
    {"I/O error", 5, [](FaultEnv& e) { e.fail_writes(Code::kIoError); }, 0, Code::kIoError, 5,
     Code::kOk},
    {"I/O error of another file", 5, [](FaultEnv& e) { e.fail_writes(Code::kIoError, "another"); },
     0, Code::kOk, 100, Code::kOk},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FaultCase's namespace.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class FaultEnvTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  std::string path(const std::string& name) const { return (folder_.path() / name).string(); }
  veltrano::testing::TemporaryFolder folder_{"veltrano-os-faults"};
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultEnvTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) {
                           // GoogleTest rejects test names with spaces or punctuation, and
                           // duplicates too: "I/O error" becomes "I_O_error", so two case names
                           // must differ in more than punctuation.
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_P(FaultEnvTest, AWriteAnswersAsTheSystemWould) {
  const FaultCase& c = GetParam();
  FaultEnv env;
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateNew;
  std::unique_ptr<File> file;
  ASSERT_TRUE(env.open_file(path("data"), options, &file).ok());
  const std::string before(c.size_before, 'a');
  // Written before the fault goes in, so that this setup cannot fail because of it.
  ASSERT_TRUE(file->write_at(0, before.data(), before.size()).ok());

  // The file is open by now: the fault has to reach handles that exist already, not just later
  // opens.
  c.inject(env);
  const std::string bytes(100, 'b');
  Status s = file->write_at(c.offset, bytes.data(), bytes.size());
  EXPECT_EQ(s.code(), c.write_answer) << s.to_string();
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, c.size_after);
  // Asked from the length the write really left: after the partial write that is 50 with no room
  // remaining, and under the limit 64 + 100 is past 64.
  s = env.check_growth(path("data"), size, 100);
  EXPECT_EQ(s.code(), c.growth_answer) << s.to_string();

  // Reading is never affected, and clearing the fault ends it.
  std::string back(c.size_before, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(file->read_at(0, back.data(), back.size(), &got).ok());
  EXPECT_EQ(got, std::min<uint64_t>(c.size_before, size));
  env.clear();
  EXPECT_TRUE(file->write_at(0, bytes.data(), bytes.size()).ok());
}

TEST(FaultEnvOthers, AppendsAndSyncsFailToo) {
  veltrano::testing::TemporaryFolder folder("veltrano-os-faults");
  FaultEnv env;
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateNew;
  options.append = true;
  std::unique_ptr<File> log;
  ASSERT_TRUE(env.open_file((folder.path() / "log").string(), options, &log).ok());
  ASSERT_TRUE(log->append("0123456789", 10).ok());
  env.set_free_space(4);
  // Four of the eight bytes fit, so the log ends at 10 + 4 = 14 although the append fails.
  EXPECT_TRUE(log->append("abcdefgh", 8).is(Code::kDiskFull));
  uint64_t size = 0;
  ASSERT_TRUE(log->size(&size).ok());
  EXPECT_EQ(size, 14u);
  // Starts at a value other than the expected 0, so that the answer must come from the call.
  uint64_t room = 99;
  ASSERT_TRUE(env.free_space(folder.path().string(), &room).ok());
  EXPECT_EQ(room, 0u);  // used up by what was written

  env.clear();
  // Succeeds first, which ties the failure below to fail_syncs alone.
  EXPECT_TRUE(log->sync().ok());
  env.fail_syncs(Code::kIoError, "log");
  EXPECT_TRUE(log->sync().is(Code::kIoError));
}

TEST(FaultEnvOthers, AnAllocationTakesRoomAllOrNothing) {
  veltrano::testing::TemporaryFolder folder("veltrano-os-faults");
  FaultEnv env;
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateNew;
  std::unique_ptr<File> file;
  ASSERT_TRUE(env.open_file((folder.path() / "blocks").string(), options, &file).ok());
  ASSERT_TRUE(file->write_at(0, "0123456789", 10).ok());
  env.set_free_space(100);
  EXPECT_TRUE(file->allocate(0, 10).ok());  // there already: no room needed
  // Needs 190 bytes beyond the 10 present and has 100. Unlike a write, it takes none of them, and
  // the size stays 10.
  EXPECT_TRUE(file->allocate(0, 200).is(Code::kDiskFull));
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, 10u);
  // Ends at 50 + 60 = 110. The gap from 10 to 50 costs room as well, so growth is exactly the 100
  // bytes free.
  EXPECT_TRUE(file->allocate(50, 60).ok());
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, 110u);
  uint64_t room = 99;
  ASSERT_TRUE(env.free_space(folder.path().string(), &room).ok());
  EXPECT_EQ(room, 0u);

  env.clear();
  // The file is 110 long here: an end of 121 is one byte too far, while 120 just fits.
  env.limit_file_size(120);
  EXPECT_TRUE(file->allocate(0, 121).is(Code::kFileTooLarge));
  EXPECT_TRUE(file->allocate(0, 120).ok());
  env.fail_writes(Code::kIoError, "blocks");
  // The limit of 120 still holds and 200 would exceed it, so this also pins that the write error
  // is answered first.
  EXPECT_TRUE(file->allocate(0, 200).is(Code::kIoError));
}

// The real thing the file-size fault stands for: a process whose
// RLIMIT_FSIZE is lowered, and which ignores SIGXFSZ, writes past it.
// args: path. Exits 0 when the write answered kFileTooLarge and left 64
// bytes, as FaultEnv's limit does.
#ifdef _WIN32
// Windows has no file-size limit of a process.
TEST(FaultEnvOthers, TheFileSizeLimitMatchesTheSystemsOwn) {
  uint64_t limit = 0;
  ASSERT_TRUE(default_env()->file_size_limit(&limit).ok());
  EXPECT_EQ(limit, kNoFileSizeLimit);
}
#else
int write_past_the_limit_role(const std::vector<std::string>& args, const testing::Channel&) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Lowers the hard limit too, which an unprivileged process cannot raise again; hence the child
  // process.
  struct rlimit lim = {64, 64};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
  Env* env = default_env();
  uint64_t limit = 0;
  // Each failing step has its own exit code, so the status that the parent sees names the step.
  if (!env->file_size_limit(&limit).ok() || limit != 64) return 3;
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateNew;
  std::unique_ptr<File> file;
  if (!env->open_file(args.at(0), options, &file).ok()) return 5;
  // Asked while the file is still empty: 0 + 100 is past 64.
  if (!env->check_growth(args.at(0), 0, 100).is(Code::kFileTooLarge)) return 4;
  const std::string bytes(100, 'b');
  // The system stores the 64 bytes that fit and refuses the rest, so the call fails and yet the
  // file has grown.
  if (!file->write_at(0, bytes.data(), bytes.size()).is(Code::kFileTooLarge)) return 6;
  uint64_t size = 0;
  if (!file->size(&size).ok() || size != 64) return 7;
  return 0;
}

TEST(FaultEnvOthers, TheFileSizeLimitMatchesTheSystemsOwn) {
  veltrano::testing::TemporaryFolder folder("veltrano-os-faults");
  testing::ChildProcess child({"write-past-the-limit", write_past_the_limit_role},
                              {(folder.path() / "data").string()});
  EXPECT_EQ(child.wait(), 0);
}
#endif

}  // namespace
}  // namespace veltrano::os
