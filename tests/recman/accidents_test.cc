// The ordinary accidents of a shared machine: opens racing writers and
// deletes, things other than data files where a data file or its companions
// should be, damaged index entries and a file size limit.
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cinttypes>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "tests/recman/recman_child.h"
#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing {
namespace {

std::vector<uint8_t> wide_spec() {
  return file_spec(124, 4096, 1, {{1, 43, 2}});
}

// A value of the 43-byte key: prefix, then n with leading zeros.
std::string wide_key(const std::string& prefix, uint32_t n) {
  const std::string digits = std::to_string(n);
  return prefix + std::string(43 - prefix.size() - digits.size(), '0') + digits;
}

// A flag for child processes that run until the parent raises it: a file.
class StopFlag {
 public:
  explicit StopFlag(std::filesystem::path path) : path_(std::move(path)) {}
  void raise() const { std::ofstream(path_).put('\n'); }
  bool raised() const { return std::filesystem::exists(path_); }

 private:
  std::filesystem::path path_;
};

// The arguments of a child: this test's data root and settings, then args.
ChildArgs setting(const std::filesystem::path& root, ChildArgs args = {}) {
  return in_this_process_setting(root.string(), std::move(args));
}

constexpr int kOpens = 400;
constexpr uint32_t kMaxRecords = 60000;

// Inserts keys of its prefix (args: the prefix, the stop flag) until the
// flag is raised.
int insert_until_stopped(const ChildArgs& args, const Channel&) {
  const StopFlag stop(args.at(1));
  Client cl;
  if (cl.open("RACE.DAT") != 0) return 1;
  for (uint32_t n = 0; n < kMaxRecords && !stop.raised(); ++n) {
    if (cl.insert(record_of(wide_key(args.at(0), n), 124, 'w')) != 0) return 2;
  }
  return 0;
}
const ChildRole kInsertUntilStopped{"insert-until-stopped",
                                    on_the_parents_root<insert_until_stopped>};

int open_again_and_again(const ChildArgs&, const Channel&) {
  for (int i = 0; i < kOpens; ++i) {
    Client cl;
    const int16_t st = cl.open("RACE.DAT");
    if (st != 0) return 100 + st;
    std::vector<uint8_t> spec(64);
    if (cl.call(15, spec.data(), 64, nullptr, 0) != 0) return 3;
    // The file is empty (9) until the first writer's first insert.
    const int16_t first = cl.read(12, "");
    if (first != 0 && first != 9) return 4;
    if (cl.close() != 0) return 5;
  }
  return 0;
}
const ChildRole kOpenAgainAndAgain{"open-again-and-again",
                                   on_the_parents_root<open_again_and_again>};

// Writers insert while other processes open the file again and again; a file
// that grows under an open is not one cut short.
TEST_F(RecmanTest, OpensThatRaceWritersNeverAnswer2) {
#ifdef _WIN32
  // wine's file server keeps the descriptor of every closed handle of a file
  // that another process holds a lock on; the writers hold the companions'
  // locks throughout, so the openers' 1,200 opens pile up about 8 descriptors
  // each, and with a few such tests at once its limit is reached: every
  // later open of a companion fails (ERROR_TOO_MANY_OPEN_FILES), which the
  // open answers as 2.
  GTEST_SKIP() << "wine's file server keeps a descriptor for each closed handle of a file "
                  "others hold locks on, so these thousands of opens exhaust its descriptors";
#endif
  Client maker;
  ASSERT_EQ(maker.create("RACE.DAT", wide_spec()), 0);
  constexpr int kWriters = 3, kOpeners = 3;
  std::vector<std::unique_ptr<ChildProcess>> writers, openers;
  const StopFlag stop(file("STOP"));
  for (int w = 0; w < kWriters; ++w) {
    const std::string prefix(1, static_cast<char>('A' + w));
    writers.push_back(std::make_unique<ChildProcess>(
        kInsertUntilStopped, setting(root_, {prefix, file("STOP").string()})));
  }
  for (int o = 0; o < kOpeners; ++o)
    openers.push_back(std::make_unique<ChildProcess>(kOpenAgainAndAgain, setting(root_)));
  for (auto& o : openers) EXPECT_EQ(o->wait(), 0) << "100 + the status of a failed open";
  stop.raise();
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
  Client check;
  ASSERT_EQ(check.open("RACE.DAT"), 0);
  std::vector<uint8_t> spec(64);
  ASSERT_EQ(check.call(15, spec.data(), 64, nullptr, 0), 0);
  std::printf("%u records written while %d processes opened the file %d times each\n",
              spec[6] | spec[7] << 8 | spec[8] << 16, kOpeners, kOpens);
}

// Opens GONE.DAT (args: the stop flag) until the flag is raised.
int open_until_stopped(const ChildArgs& args, const Channel&) {
  const StopFlag stop(args.at(0));
  while (!stop.raised()) {
    Client cl;
    const int16_t st = cl.open("GONE.DAT");
    // 30: an empty file, while another opener's LMDB makes its store.
    if (st != 0 && st != 12 && st != 30) return 100 + st;
    if (st == 0 && cl.close() != 0) return 1;
  }
  return 0;
}
const ChildRole kOpenUntilStopped{"open-until-stopped", on_the_parents_root<open_until_stopped>};

constexpr int kRebuilds = 150;

// Deletes GONE.DAT (args: its path) and builds it again, as the rebuild of
// a file does it, kRebuilds times.
int delete_and_rebuild(const ChildArgs& args, const Channel&) {
  const std::filesystem::path path = args.at(0);
  std::error_code ec;
  for (int round = 0; round < kRebuilds; ++round) {
    if (!std::filesystem::remove(path, ec)) return 1;
    Client cl;
    int16_t st = 59;
    // 59 while an opener takes away the store that its LMDB made.
    for (int attempt = 0; attempt < 1000 && st == 59; ++attempt) {
      st = cl.create("GONE.DAT", wide_spec());
      if (st == 59) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (st != 0) return 100 + st;
  }
  return std::filesystem::remove(path, ec) ? 0 : 2;
}
const ChildRole kDeleteAndRebuild{"delete-and-rebuild", on_the_parents_root<delete_and_rebuild>};

// An open that races a delete finds the file there or answers 12; it never
// leaves a new, empty store behind, which would answer 30 to every open and
// 59 to the rebuild for good.
TEST_F(RecmanTest, OpensThatRaceADeleteNeverLeaveAFileBehindOnLmdb) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps a deleted file's name while any process has it open, so the "
                  "rebuild cannot make the file again while the openers race it";
#endif
  Client maker;
  ASSERT_EQ(maker.create("GONE.DAT", wide_spec()), 0);
  const std::string path = file("GONE.DAT").string();
  constexpr int kOpeners = 3;
  std::vector<std::unique_ptr<ChildProcess>> openers;
  const StopFlag stop(file("STOP"));
  for (int o = 0; o < kOpeners; ++o) {
    openers.push_back(
        std::make_unique<ChildProcess>(kOpenUntilStopped, setting(root_, {file("STOP").string()})));
  }
  ChildProcess rebuilder(kDeleteAndRebuild, setting(root_, {path}));
  EXPECT_EQ(rebuilder.wait(), 0) << "100 + the status of a failed create";
  stop.raise();
  for (auto& o : openers) EXPECT_EQ(o->wait(), 0) << "100 + the status of a failed open";
  Client cl;
  EXPECT_EQ(cl.open("GONE.DAT"), 12);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(cl.create("GONE.DAT", wide_spec()), 0);
  EXPECT_EQ(cl.open("GONE.DAT"), 0);
}

// What is not a regular file answers 11 at once, whatever it is; a FIFO
// would otherwise wait for a writer for ever, with every other position
// block of the process waiting behind it.
TEST_F(RecmanTest, ANonRegularFileWhereADataFileShouldBeAnswers11AtOnceOnLmdb) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
  // Windows has no FIFOs or sockets in the file system, and under wine no
  // symbolic links are made: there a directory is the one case.
#ifndef _WIN32
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to a character device",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); }},
      {"socket",
       [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
       }},
#endif
  };
  Client other;
  ASSERT_EQ(other.create("OTHER.DAT", wide_spec()), 0);
  ASSERT_EQ(other.open("OTHER.DAT"), 0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file("ODD.DAT").string();
    std::filesystem::remove_all(path);
    c.make(path);
    Client cl;
    EXPECT_EQ(cl.open("ODD.DAT"), 11);
    EXPECT_EQ(cl.open("ODD.DAT", -2), 11) << "read-only";
    EXPECT_EQ(other.insert(record_of(wide_key(c.what, 1), 124)), 0) << "other blocks go on";
    EXPECT_EQ(other.read(5, wide_key(c.what, 1)), 0);
  }
}

#ifndef _WIN32
constexpr uid_t kNobody = 65534;

// Opens C.DAT as the user nobody: its status.
int open_as_nobody(const ChildArgs&, const Channel&) {
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
    return 1;
  Client cl;
  return static_cast<int>(cl.open("C.DAT"));
}
const ChildRole kOpenAsNobody{"open-as-nobody", on_the_parents_root<open_as_nobody>};
#endif

// The companions beside a data file: only regular files of an expected
// owner, never through a link; a data file whose record locks cannot be had
// is not opened, so that nothing runs without locks.
TEST_F(RecmanTest, CompanionsThatAreNotProperAreRefusedAndNothingRunsUnlockedOnLmdb) {
  Client maker;
  ASSERT_EQ(maker.create("C.DAT", wide_spec()), 0);
  ASSERT_EQ(maker.open("C.DAT"), 0);
  ASSERT_EQ(maker.insert(record_of(wide_key("C", 1), 124)), 0);
  ASSERT_EQ(maker.close(), 0);
  const std::string data = file("C.DAT").string();
  const std::string outside = file("outside.txt").string();
#ifdef _WIN32
  const bool root = false;
#else
  const bool root = ::geteuid() == 0;
#endif
  struct Case {
    const char* what;
    const char* companion;
    std::function<void(const std::string&)> make;
    int16_t status = -1;
    bool needs_root = false;
    bool as_nobody = false;  // opened by another user than the files' owner
  } cases[] = {
      {"directory", "-rlock", [](const std::string& p) { std::filesystem::create_directory(p); },
       11},
      {"directory", "-lock", [](const std::string& p) { std::filesystem::create_directory(p); },
       11},
      // A second name of another file: whatever is written to the
      // companion is written over that file.
      {"hard link to a file elsewhere", "-rlock",
       [&](const std::string& p) { std::filesystem::create_hard_link(outside, p); }, 11},
      {"hard link to a file elsewhere", "-lock",
       [&](const std::string& p) { std::filesystem::create_hard_link(outside, p); }, 11},
  // Windows has no FIFOs, no owners of the POSIX kind and no modes; under
  // wine no symbolic links are made: there directories and hard links are
  // the cases.
#ifndef _WIN32
      {"link to a file elsewhere", "-rlock",
       [&](const std::string& p) { std::filesystem::create_symlink(outside, p); }, 11},
      {"link to a file elsewhere", "-lock",
       [&](const std::string& p) { std::filesystem::create_symlink(outside, p); }, 11},
      {"dangling link", "-rlock",
       [&](const std::string& p) { std::filesystem::create_symlink(file("nowhere"), p); }, 11},
      {"dangling link", "-lock",
       [&](const std::string& p) { std::filesystem::create_symlink(file("nowhere"), p); }, 11},
      {"FIFO", "-rlock", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 11},
      {"FIFO", "-lock", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 11},
      {"another user's file", "-rlock",
       [&](const std::string& p) {
         std::ofstream(p).put('\0');
         ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
       },
       94, true},
      {"another user's file", "-lock",
       [&](const std::string& p) {
         std::ofstream(p).put('\0');
         ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
       },
       94, true},
      {"a mode that denies writing", "-rlock",
       [&](const std::string& p) {
         std::ofstream(p).put('\0');
         ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
       },
       94, false, root},
#endif
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.companion) + ": " + c.what);
    if (c.needs_root && !root) continue;
    std::ofstream(outside) << "outside";
    std::filesystem::remove(file("nowhere"));
    for (const char* suffix : {"-lock", "-rlock"}) std::filesystem::remove_all(data + suffix);
    c.make(data + c.companion);
    int16_t status = -1;
    if (c.as_nobody) {
#ifndef _WIN32
      // Everything else open to the other user: only the companion denies.
      ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(data.c_str(), 0666), 0);
      ChildProcess other(kOpenAsNobody, setting(root_));
      status = static_cast<int16_t>(other.wait());
      ASSERT_EQ(::chmod(data.c_str(), 0644), 0);
#endif
    } else {
      Client cl;
      status = cl.open("C.DAT");
      if (status == 0) cl.close();
    }
    EXPECT_EQ(status, c.status);
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside")
        << "nothing written through a link";
    EXPECT_FALSE(std::filesystem::exists(file("nowhere"))) << "nothing made through a link";
  }
  // Proper companions again: the file opens and its records lock.
  for (const char* suffix : {"-lock", "-rlock"}) std::filesystem::remove_all(data + suffix);
  Client a, b;
  ASSERT_EQ(a.open("C.DAT"), 0);
  ASSERT_EQ(b.open("C.DAT"), 0);
  ASSERT_EQ(a.read(205, wide_key("C", 1)), 0);
  ASSERT_EQ(b.read(5, wide_key("C", 1)), 0);
  EXPECT_EQ(b.update(record_of(wide_key("C", 1), 124, 'b')), 84);
}

// One flipped bit in a key's index entry, where the file keeps it: the
// record that the entry leads to is not the entry's, and the get answers 2
// instead of handing it out as the one asked for.
TEST_F(RecmanTest, ADamagedIndexEntryAnswers2InsteadOfAnotherRecordOnLmdb) {
  // Keys end in '0', so that a flipped low bit of that byte makes a value
  // that sorts in the entry's own place ("...40" -> "...41").
  auto key_of = [](uint32_t n) { return wide_key("K", n * 10); };
  constexpr uint32_t kRecords = 2000, kDamaged = 1234;
  struct Case {
    const char* what;
    std::size_t flip_at;  // from the start of the entry: its value, then the address
    int16_t op;
    std::string asked;
  } cases[] = {
      {"address, get equal", 43, 5, key_of(kDamaged)},
      {"address, get greater or equal", 43, 9, key_of(kDamaged)},
      {"address, get next", 43, 6, key_of(kDamaged - 1)},
      {"value, get equal", 42, 5, wide_key("K", kDamaged * 10 + 1)},
      {"value, get less", 42, 10, key_of(kDamaged + 1)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file("IX.DAT").string();
    std::filesystem::remove(path);
    Client cl;
    ASSERT_EQ(cl.create("IX.DAT", wide_spec()), 0);
    ASSERT_EQ(cl.open("IX.DAT"), 0);
    for (uint32_t n = 0; n < kRecords; ++n) ASSERT_EQ(cl.insert(record_of(key_of(n), 124)), 0);
    ASSERT_EQ(cl.close(), 0);
    // The entry: the key's value, then the record's address (n + 1, native
    // order); older copies of its page are damaged alike.
    std::string entry = key_of(kDamaged);
    const uint32_t address = kDamaged + 1;
    entry.append(reinterpret_cast<const char*>(&address), 4);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    int found = 0;
    for (auto at = bytes.find(entry); at != std::string::npos; at = bytes.find(entry, at + 1)) {
      f.seekp(static_cast<std::streamoff>(at + c.flip_at));
      f.put(static_cast<char>(bytes[at + c.flip_at] ^ 1));
      ++found;
    }
    f.close();
    ASSERT_GT(found, 0);
    ASSERT_EQ(cl.open("IX.DAT"), 0);
    if (c.op == 6) {
      ASSERT_EQ(cl.read(5, c.asked), 0);
    }
    EXPECT_EQ(cl.read(c.op, c.asked), 2) << "record " << cl.data.substr(0, 43);
    // The records themselves are sound, in physical order as by address.
    EXPECT_EQ(cl.read(5, key_of(kDamaged - 1)), 0);
    ASSERT_EQ(cl.close(), 0);
  }
}

#ifndef _WIN32
enum class Caller { kDefault, kIgnores, kHandles, kBlocks };

// Writes into a data file (args: its name, the file's size, what the caller
// does with SIGXFSZ) under a file size limit at the file's size.
int write_past_the_limit(const ChildArgs& args, const Channel&) {
  const std::string& name = args.at(0);
  const rlim_t size = static_cast<rlim_t>(std::stoull(args.at(1)));
  const Caller caller = static_cast<Caller>(std::stoi(args.at(2)));
  struct sigaction before {};
  // Set each time: the test may have inherited the signal ignored.
  if (caller == Caller::kDefault || caller == Caller::kBlocks) ::signal(SIGXFSZ, SIG_DFL);
  if (caller == Caller::kIgnores) ::signal(SIGXFSZ, SIG_IGN);
  if (caller == Caller::kHandles) ::signal(SIGXFSZ, [](int) {});
  sigset_t xfsz, mask_before, mask_after;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (caller == Caller::kBlocks) pthread_sigmask(SIG_BLOCK, &xfsz, nullptr);
  ::sigaction(SIGXFSZ, nullptr, &before);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
  // The limit at the file's size: the next page it needs starts past it.
  struct rlimit lim = {size, size};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
  Client cl;
  if (cl.open(name) != 0) return 2;
  int16_t st = 0;
  for (uint32_t n = 0; n < 100000 && st == 0; ++n) st = cl.insert(record_of(wide_key("L", n), 124));
  if (st != 18) return 3;
  if (cl.insert(record_of(wide_key("M", 0), 124)) != 18) return 4;
  const int16_t first = cl.read(12, "");  // 9 when no insert fitted
  if (first != 0 && first != 9) return 5;
  // A new file does not fit either, and the process still lives.
  Client more;
  const int16_t created = more.create("NEW.DAT", wide_spec());
  if (created != 0 && created != 18 && created != 25) return 6;
  struct sigaction after {};
  ::sigaction(SIGXFSZ, nullptr, &after);
  if (after.sa_handler != before.sa_handler) return 7;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
  if (sigismember(&mask_after, SIGXFSZ) != sigismember(&mask_before, SIGXFSZ)) return 8;
  return 0;
}
const ChildRole kWritePastTheLimit{"write-past-the-limit",
                                   on_the_parents_root<write_past_the_limit>};
#endif

// A file size limit answers 18 and the process lives on, whatever the caller
// does with SIGXFSZ, and its handling of the signal is as it was.
TEST_F(RecmanTest, AFileSizeLimitAnswers18AndTheProcessLivesOnOnLmdb) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has neither a file size limit of a process nor its signal";
#else
  struct Case {
    const char* what;
    Caller caller;
  } cases[] = {
      {"default action", Caller::kDefault},
      {"ignored", Caller::kIgnores},
      {"a handler", Caller::kHandles},
      {"blocked by the caller", Caller::kBlocks},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("LIMIT") + std::to_string(static_cast<int>(c.caller));
    Client maker;
    ASSERT_EQ(maker.create(name, wide_spec()), 0);
    const auto size = std::filesystem::file_size(file(name));
    ChildProcess writer(
        kWritePastTheLimit,
        setting(root_, {name, std::to_string(size), std::to_string(static_cast<int>(c.caller))}));
    EXPECT_EQ(writer.wait(), 0) << "128 + 25 is SIGXFSZ";
    std::filesystem::remove(file("NEW.DAT"));
  }
#endif
}

}  // namespace
}  // namespace veltrano::recman::testing
