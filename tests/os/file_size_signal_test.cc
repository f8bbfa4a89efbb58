// The two signals of a file's growth (platform/os/file_size_signal.h) in a
// process of their own, as a run unit meets them: a growth past the
// file-size limit, whatever the caller does with SIGXFSZ, and a store into a
// mapped page that another open cut from the file, whatever the caller does
// with SIGBUS.
#include "platform/os/file_size_signal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "tests/os/child_process.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::os {
namespace {

using testing::ChildProcess;

#ifdef _WIN32
TEST(FileSizeSignalTest, EveryGrowthPastTheLimitAnswersAnErrorAndTheProcessLives) {
  GTEST_SKIP() << "Windows has neither a file-size limit of a process nor its signal";
}
TEST(FileSizeSignalTest, AStoreIntoAPageCutFromTheFileAnswersAnErrorWhereItIsGuarded) {
  GTEST_SKIP() << "Windows refuses to cut a file short under a mapped view: no such store";
}
#else
// What the caller of the growths does with SIGXFSZ.
enum class Caller { kDefault, kIgnores, kHandles, kBlocks };

volatile sig_atomic_t handled = 0;

OpenOptions new_file(bool append) {
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateOrTruncate;
  options.append = append;
  return options;
}

// args: a folder, the caller (a Caller). Exits 0 when every growth past a
// limit of 64 bytes answered kFileTooLarge, and the signal's action, the
// thread's mask and what is pending are the caller's as before; else the
// number of the check that failed.
int grow_past_the_limit(const std::vector<std::string>& args, const testing::Channel&) {
  const std::string folder = args.at(0);
  const auto caller = static_cast<Caller>(std::stoi(args.at(1)));
  // Set each time: the test may have inherited the signal ignored.
  if (caller == Caller::kDefault || caller == Caller::kBlocks) ::signal(SIGXFSZ, SIG_DFL);
  if (caller == Caller::kIgnores) ::signal(SIGXFSZ, SIG_IGN);
  if (caller == Caller::kHandles) ::signal(SIGXFSZ, [](int) { handled = handled + 1; });
  sigset_t xfsz, mask_before, mask_after, pending;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (caller == Caller::kBlocks) ::pthread_sigmask(SIG_BLOCK, &xfsz, nullptr);
  struct sigaction before {
  }, after{};
  ::sigaction(SIGXFSZ, nullptr, &before);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
  struct rlimit limit = {64, 64};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;

  const std::string bytes(100, 'g');
  struct Growth {
    const char* name;
    bool append;
    std::function<Status(File&)> grow;
  };
  const Growth growths[] = {
      {"write", false, [&](File& f) { return f.write_at(0, bytes.data(), bytes.size()); }},
      {"append", true, [&](File& f) { return f.append(bytes.data(), bytes.size()); }},
      {"extend", false, [](File& f) { return f.truncate(100); }},
      {"allocate", false, [](File& f) { return f.allocate(0, 100); }},
  };
  int check = 10;
  for (const Growth& growth : growths) {
    std::unique_ptr<File> file;
    if (!default_env()->open_file(folder + "/" + growth.name, new_file(growth.append), &file).ok())
      return check;
    if (!growth.grow(*file).is(Code::kFileTooLarge)) return check + 1;
    // Within the limit, the file still grows.
    if (!file->truncate(64).ok()) return check + 2;
    check += 10;
  }

  ::sigaction(SIGXFSZ, nullptr, &after);
  if (after.sa_handler != before.sa_handler) return 2;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
  if (sigismember(&mask_after, SIGXFSZ) != sigismember(&mask_before, SIGXFSZ)) return 3;
  // The signals of a caller that holds them back itself are left to it.
  ::sigpending(&pending);
  if ((sigismember(&pending, SIGXFSZ) == 1) != (caller == Caller::kBlocks)) return 4;
  if (handled != 0) return 5;
  return 0;
}

TEST(FileSizeSignalTest, EveryGrowthPastTheLimitAnswersAnErrorAndTheProcessLives) {
  const struct {
    const char* what;
    Caller caller;
  } cases[] = {
      {"the default action", Caller::kDefault},
      {"ignored", Caller::kIgnores},
      {"a handler of the caller's", Caller::kHandles},
      {"held back by the caller", Caller::kBlocks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veltrano::testing::TemporaryFolder folder("veltrano-os-limit");
    ChildProcess child({"grow-past-the-limit", grow_past_the_limit},
                       {folder.path().string(), std::to_string(static_cast<int>(c.caller))});
    EXPECT_EQ(child.wait(), 0) << "128 + " << SIGXFSZ << " is SIGXFSZ";
  }
}

// What the process does with a SIGBUS that is none of the guarded stores'.
enum class Elsewhere { kNothing, kUnguardedStore, kOwnHandler, kSentAndIgnored };

constexpr std::size_t kPage = 4096;

void store_one(void* at) {
  *static_cast<volatile unsigned char*>(at) = 1;
}

// args: a folder, what happens elsewhere (an Elsewhere). A file of three
// pages is mapped, then cut to one page through another open: a guarded
// store into the first page goes to the file, one into the third answers an
// error. Exits 0 when both did as said and the process lives on, 42 from
// the caller's own handler, or dies of what came elsewhere.
int store_past_the_cut(const std::vector<std::string>& args, const testing::Channel&) {
  const std::string path = args.at(0) + "/mapped";
  const auto elsewhere = static_cast<Elsewhere>(std::stoi(args.at(1)));
  if (elsewhere == Elsewhere::kOwnHandler) {
    struct sigaction own {};
    own.sa_handler = [](int) { ::_exit(42); };
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGBUS, &own, nullptr);
  } else {
    ::signal(SIGBUS, elsewhere == Elsewhere::kSentAndIgnored ? SIG_IGN : SIG_DFL);
  }
  std::unique_ptr<File> file, cutter;
  std::unique_ptr<MappedRegion> region;
  if (!default_env()->open_file(path, new_file(false), &file).ok() ||
      !file->allocate(0, 3 * kPage).ok() || !file->map(0, 3 * kPage, &region).ok())
    return 1;
  OpenOptions existing;
  existing.access = Access::kReadWrite;
  if (!default_env()->open_file(path, existing, &cutter).ok() || !cutter->truncate(kPage).ok())
    return 2;
  unsigned char* third = region->data() + 2 * kPage;
  if (!run_mapped_stores(store_one, third).is(Code::kIoError)) return 3;
  // And again, nested in guarded stores of the first page.
  struct Both {
    unsigned char* first;
    unsigned char* third;
    bool inner_failed;
  } both{region->data(), third, false};
  const Status outer = run_mapped_stores(
      [](void* p) {
        auto* b = static_cast<Both*>(p);
        store_one(b->first);
        b->inner_failed = !run_mapped_stores(store_one, b->third).ok();
      },
      &both);
  if (!outer.ok() || !both.inner_failed) return 4;
  unsigned char read = 0;
  std::size_t got = 0;
  if (!cutter->read_at(0, &read, 1, &got).ok() || got != 1 || read != 1) return 5;
  switch (elsewhere) {
    case Elsewhere::kNothing:
      break;
    case Elsewhere::kUnguardedStore:
    case Elsewhere::kOwnHandler:
      store_one(third);
      return 6;  // not reached: the process ends
    case Elsewhere::kSentAndIgnored:
      ::raise(SIGBUS);
      break;
  }
  return 0;
}

TEST(FileSizeSignalTest, AStoreIntoAPageCutFromTheFileAnswersAnErrorWhereItIsGuarded) {
  const struct {
    const char* what;
    Elsewhere elsewhere;
    int exit_code;
  } cases[] = {
      {"guarded stores only", Elsewhere::kNothing, 0},
      {"an unguarded store ends the process as before", Elsewhere::kUnguardedStore, 128 + SIGBUS},
      {"the caller's handler gets an unguarded store's", Elsewhere::kOwnHandler, 42},
      {"a signal sent and ignored stays ignored", Elsewhere::kSentAndIgnored, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veltrano::testing::TemporaryFolder folder("veltrano-os-cut");
    ChildProcess child({"store-past-the-cut", store_past_the_cut},
                       {folder.path().string(), std::to_string(static_cast<int>(c.elsewhere))});
    EXPECT_EQ(child.wait(), c.exit_code) << "128 + " << SIGBUS << " is SIGBUS";
  }
}
#endif

}  // namespace
}  // namespace veltrano::os
