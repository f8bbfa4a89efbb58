// veltrano backup, restore and file check on installations of the test's
// own: a backup taken while a run unit writes, restored, holds every record
// acknowledged before it began; restore refuses a running installation and a
// backup that does not match its manifest; check finds damage done on
// purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "tests/os/test_system.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The permission bits as the operating-system layer tells them (on Windows
// 0600 or 0700 for what only its owner may use).
unsigned mode_of(const fs::path& path) {
  os::FileInfo info;
  return os::default_env()->file_info(os::utf8_of(path), &info).ok() ? info.mode & 0777 : 0;
}

std::string record(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tool({"init"}).exit_code, 0); }

  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    return run_tool(home(), std::move(arguments), input);
  }
  fs::path home() const { return directory_.path() / "home"; }
  // Whether the test's file system keeps who may use a file (on Windows,
  // wine's drive may keep no access lists).
  bool keeps_permissions() const {
    return os::testing::keeps_file_permissions(os::utf8_of(directory_.path()));
  }
  fs::path backup() const { return directory_.path() / "backup"; }

  // KOVIA03's records as file dump shows them, their first four bytes each.
  std::set<std::string> kovia03_keys() {
    ProcessResult dump = tool({"file", "dump", "KOVIA03"});
    EXPECT_EQ(dump.exit_code, 0) << dump.err;
    std::set<std::string> keys;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("\"")) keys.insert(line.substr(1, 4));
    }
    return keys;
  }

  TemporaryFolder directory_;
};

TEST_F(BackupTest, ABackupUnderARunningWriterRestoresEveryAcknowledgedRecord) {
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", record(1)}).exit_code, 0);
  // The writer: one run unit that inserts until it is told to stop, each
  // insert acknowledged by its result line.
  std::atomic<int> acknowledged{1};
  std::atomic<bool> stop{false};
  std::atomic<int> backup_began_after{-1};
  std::thread writer([&] {
    Child child({tool_path(), "run", "-"}, tool_environment(home()));
    for (int n = 2; n < 9000 && !stop; ++n) {
      child.write_line("KOVIA03 insert record=" + record(n));
      std::optional<std::string> line = child.read_line();
      if (!line || line->find("0000000 success") == std::string::npos) break;
      acknowledged = n;
    }
    child.finish();
  });
  while (acknowledged < 100) std::this_thread::yield();
  backup_began_after = acknowledged.load();
  ProcessResult made = tool({"backup", backup().string()});
  const int during = acknowledged.load();
  // The check reads the file as of one moment while the writer goes on.
  ProcessResult checked = tool({"file", "check", "KOVIA03"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  stop = true;
  writer.join();
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_GT(during, backup_began_after.load()) << "the writer went on during the backup";
  EXPECT_NE(made.out.find("data      DATA/KOVIA03.DAT  "), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("plain     OPLOG.DAT  "), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("data      CATALOGUE.DAT  "), std::string::npos) << made.out;
  if (keeps_permissions()) {
    EXPECT_EQ(mode_of(backup()), 0700u);
    EXPECT_EQ(mode_of(backup() / "veltrano.toml"), 0600u);
    EXPECT_EQ(mode_of(backup() / "MANIFEST"), 0600u);
  }

  // The installation changes after the backup: a record more, one less, and
  // a setting.
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "9999"}).exit_code, 0);
  ASSERT_EQ(tool({"run", "-"}, "KOVIA03 get-equal record=0001\nKOVIA03 delete\n").exit_code, 0);
  write_file(home() / "veltrano.toml", read_file(home() / "veltrano.toml") + "# changed\n");

  ProcessResult restored = tool({"restore", backup().string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_NE(restored.out.find("restored  DATA/KOVIA03.DAT  "), std::string::npos);
  EXPECT_EQ(read_file(home() / "veltrano.toml").find("# changed"), std::string::npos);
  if (keeps_permissions()) {
    EXPECT_EQ(mode_of(home() / "veltrano.toml"), 0600u);
  }
  const std::set<std::string> keys = kovia03_keys();
  for (int n = 1; n <= backup_began_after; ++n)
    EXPECT_TRUE(keys.contains(record(n))) << "record " << n << " was acknowledged before";
  EXPECT_FALSE(keys.contains("9999"));
  for (const std::string& file : {std::string("KOVIA03"), (home() / "CATALOGUE.DAT").string()}) {
    ProcessResult check = tool({"file", "check", file});
    EXPECT_EQ(check.exit_code, 0) << file << "\n" << check.out << check.err;
  }
  // The operation log holds the writer's calls up to the backup, and none
  // of the calls after it.
  ProcessResult log = tool({"log", "--program", "KOVIA03"});
  EXPECT_EQ(log.exit_code, 0) << log.err;
  EXPECT_GE(static_cast<int>(std::count(log.out.begin(), log.out.end(), '\n')),
            backup_began_after.load() + 1)
      << log.out;
  // The restored installation works on: a second run unit writes to it.
  EXPECT_EQ(tool({"call", "KOVIA03", "insert", "--record", "9998"}).exit_code, 0);
}

TEST_F(BackupTest, RestoreRefusesARunningInstallationAndABackupThatDoesNotMatch) {
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", record(1)}).exit_code, 0);
  ASSERT_EQ(tool({"backup", backup().string()}).exit_code, 0);
  ProcessResult again = tool({"backup", backup().string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists and is not empty"), std::string::npos) << again.err;
  // Backups kept below the data root are no part of the next one.
  ASSERT_EQ(tool({"backup", (home() / "saved" / "one").string()}).exit_code, 0);
  ProcessResult two = tool({"backup", (home() / "saved" / "two").string()});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_GT(two.out.find("saved"), two.out.find("backup    ")) << two.out;  // its own line only
  EXPECT_NE(two.out.find("data      DATA/KOVIA03.DAT  "), std::string::npos) << two.out;

  {
    // A run unit with KOVIA03's file open.
    Child running({tool_path(), "run", "-"}, tool_environment(home()));
    running.write_line("KOVIA03 insert record=0002");
    ASSERT_TRUE(running.read_line());
    ProcessResult refused = tool({"restore", backup().string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "veltrano: CATALOGUE.DAT, DATA/KOVIA03.DAT, OPLOG.DAT are open in a run unit: stop "
              "every run unit of the installation, then restore; nothing was restored\n");
    // The run unit is not disturbed.
    running.write_line("KOVIA03 get-equal record=0002");
    std::optional<std::string> line = running.read_line();
    EXPECT_TRUE(line && line->find("0000000 success") != std::string::npos);
    running.finish();
  }

  // A copy changed after the backup: nothing is put back.
  const fs::path copy = backup() / "files" / "DATA" / "KOVIA03.DAT";
  std::string bytes = read_file(copy);
  bytes[bytes.size() / 2] ^= 1;
  write_file(copy, bytes);
  ProcessResult mismatch = tool({"restore", backup().string()});
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.err.find("files/DATA/KOVIA03.DAT does not match the manifest"),
            std::string::npos)
      << mismatch.err;
  EXPECT_EQ(kovia03_keys(), (std::set<std::string>{"0001", "0002"}));

  fs::remove(backup() / "MANIFEST");
  ProcessResult unfinished = tool({"restore", backup().string()});
  EXPECT_EQ(unfinished.exit_code, 1);
  EXPECT_NE(unfinished.err.find("has no MANIFEST"), std::string::npos) << unfinished.err;
}

TEST_F(BackupTest, FileCheckSaysCleanOrWhatIsDamagedAndWhere) {
  ASSERT_EQ(tool({"run", "-"},
                 "KOVIA03 insert record=\"0001First record\"\n"
                 "KOVIA03 insert record=\"0002Second record\"\n")
                .exit_code,
            0);
  ProcessResult clean = tool({"file", "check", "KOVIA03"});
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(clean.out.substr(clean.out.find('\n') + 1),
            "checked   2 records, 1 key, 2 index entries, 7 pages\nclean\n")
      << clean.out;
  EXPECT_NE(clean.out.find("(catalogued for KOVIA03, through the suite's resolver: "),
            std::string::npos)
      << clean.out;

  // Every copy of the record's bytes in the file, on pages in use or not.
  const fs::path file = home() / "DATA" / "KOVIA03.DAT";
  std::string bytes = read_file(file);
  for (std::size_t at = 0; (at = bytes.find("Second record", at)) != std::string::npos; ++at)
    bytes[at] = 's';
  write_file(file, bytes);
  ProcessResult damaged = tool({"file", "check", file.string()});
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.out.find("(in the current directory: "), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("  record 2: its checksum does not match its bytes\n"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("damaged   1 problem\n"), std::string::npos) << damaged.out;

  write_file(home() / "DATA" / "TEXT.DAT", "not a data file\n");
  ProcessResult text = tool({"file", "check", "DATA\\TEXT.DAT"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_NE(text.out.find("damaged   the file cannot be read as a data file: status 30"),
            std::string::npos)
      << text.out;
  ProcessResult missing = tool({"file", "check", "DATA\\NONE.DAT"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("DATA\\NONE.DAT: cannot be checked: status 12"), std::string::npos)
      << missing.err;
}

// The record manager's walk along a key and the file check, as a run unit
// and the tool meet a file that one flipped bit damaged where LMDB keeps a
// record: the run went on reading until the damaged size ran the checksum
// past the file's end (SIGBUS), and the check followed a node that says it
// holds duplicates into a table of them that is not there (SIGSEGV). Both
// answer 2 now, and the check says what is damaged.
TEST_F(BackupTest, DamageWhereLmdbKeepsARecordAnswers2ToTheRunAndTheCheck) {
  constexpr int kRecords = 600;
  std::string inserts, walk = "KOVIA02 get-first\n";
  for (int n = 0; n < kRecords; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "KOVIA02 insert record=\"%08dHolder %d\"\n", n, n);
    inserts += line;
    if (n > 0) walk += "KOVIA02 get-next\n";
  }
  ASSERT_EQ(tool({"run", "-"}, inserts).exit_code, 0);
  const fs::path file = home() / "DATA" / "KOVIA02.DAT";
  const std::string sound = read_file(file);
  // The leaf nodes of key 0 that hold the last record: a header of 8 (the
  // data's size first, the node's flags at 4, the key's size at 6), the key
  // (the 8 bytes of key 0 and a stamp), then the address (4) and the stored
  // record (its header and two stamps, 24, and its 58 bytes).
  std::vector<std::size_t> nodes;
  char last[16];
  std::snprintf(last, sizeof last, "%08d", kRecords - 1);
  for (std::size_t at = sound.find(last); at != std::string::npos; at = sound.find(last, at + 1)) {
    const std::size_t node = at - 8;
    if (at >= 8 && sound.compare(node, 8, std::string("\x56\0\0\0\0\0\x10\0", 8)) == 0)
      nodes.push_back(node);
  }
  ASSERT_FALSE(nodes.empty());
  struct Case {
    const char* what;
    std::size_t byte;  // of the node's header
    int bit;
    std::string found;
  } cases[] = {
      {"the record's size, 1 MiB more", 2, 4, "bytes of data run past the page's end"},
      {"the node's flags, holding duplicates", 4, 2, "node flags 0x4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound;
    for (std::size_t node : nodes) bytes[node + c.byte] ^= static_cast<char>(1 << c.bit);
    write_file(file, bytes);
    ProcessResult run = tool({"run", "-"}, walk);
    EXPECT_EQ(run.exit_code, 2) << "128 + 7 is SIGBUS\n" << run.out << run.err;
    EXPECT_NE(run.out.find("0000002"), std::string::npos) << run.out;
    ProcessResult check = tool({"file", "check", "KOVIA02"});
    EXPECT_EQ(check.exit_code, 2) << "128 + 11 is SIGSEGV\n" << check.err;
    EXPECT_NE(check.out.find(c.found), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("damaged   "), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace veltrano::testing

namespace veltrano::testing {
namespace {

// Every file below folder with its bytes, to tell that nothing changed.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      out[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
  }
  return out;
}

TEST_F(BackupTest, VerifyAndADryRunRestoreChangeNothingAndFindWhatDoesNotMatch) {
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", record(1)}).exit_code, 0);
  // The journal and the error log are in the backup.
  ASSERT_TRUE(fs::exists(home() / "journal.log"));
  write_file(home() / "error.log", "an error report\n");
  ProcessResult made = tool({"backup", backup().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_NE(made.out.find("plain     journal.log  "), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("plain     error.log  16 bytes"), std::string::npos) << made.out;

  const auto kept = files_below(backup());
  ProcessResult verified = tool({"backup", "--verify", backup().string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("ok        DATA/KOVIA03.DAT  "), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("files match MANIFEST"), std::string::npos) << verified.out;

  // After more calls and a lost error log, a dry run says what would go back.
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", record(2)}).exit_code, 0);
  fs::remove(home() / "error.log");
  const auto installed = files_below(home());
  ProcessResult dry = tool({"restore", "--dry-run", backup().string()});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("would restore  DATA/KOVIA03.DAT  "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("would restore  error.log  16 bytes (a new file)"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("(dry run: nothing was changed)"), std::string::npos) << dry.out;
  EXPECT_EQ(files_below(home()), installed);
  EXPECT_EQ(kovia03_keys(), (std::set<std::string>{"0001", "0002"}));
  // A dry run is refused where the restore would be: a run unit has a file open.
  {
    Child running({tool_path(), "run", "-"}, tool_environment(home()));
    running.write_line("KOVIA03 get-equal record=0001");
    ASSERT_TRUE(running.read_line());
    ProcessResult refused = tool({"restore", "--dry-run", backup().string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("DATA/KOVIA03.DAT"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("open in a run unit"), std::string::npos) << refused.err;
    running.finish();
  }
  EXPECT_EQ(files_below(backup()), kept);

  // A changed copy, a missing one and a file the manifest does not list.
  const fs::path copy = backup() / "files" / "DATA" / "KOVIA03.DAT";
  std::string bytes = read_file(copy);
  bytes[bytes.size() / 2] ^= 1;
  write_file(copy, bytes);
  fs::remove(backup() / "files" / "journal.log");
  write_file(backup() / "files" / "stray.txt", "x");
  ProcessResult damaged = tool({"backup", "--verify", backup().string()});
  EXPECT_EQ(damaged.exit_code, 2);
  EXPECT_NE(damaged.out.find("BAD       DATA/KOVIA03.DAT: files/DATA/KOVIA03.DAT does not "
                             "match the manifest"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("BAD       journal.log: files/journal.log is missing"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("EXTRA     files/stray.txt: not in the manifest"), std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.err.find("3 of the backup's files do not match its MANIFEST"),
            std::string::npos)
      << damaged.err;
  fs::remove(backup() / "MANIFEST");
  EXPECT_EQ(tool({"backup", "--verify", backup().string()}).exit_code, 1);
}

}  // namespace
}  // namespace veltrano::testing
