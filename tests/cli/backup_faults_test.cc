// veltrano backup and restore where things go wrong, run as processes on
// installations that veltrano init made: a file system that fills up at
// several points of the copies (a small one that the test mounts), a
// backup whose manifest was rewritten to plant files or modes, and stray
// files named like a backup's manifest below the data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/backup_manifest.h"
#include "tests/support/small_file_system.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every file below folder (lock files aside) with its bytes, by relative path.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.ends_with("-lock") || name.ends_with("-rlock")) continue;
    files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  }
  return files;
}

std::vector<cli::ManifestEntry> manifest_of(const fs::path& backup) {
  std::vector<cli::ManifestEntry> entries;
  std::string error;
  EXPECT_TRUE(cli::parse_manifest(read_file(backup / "MANIFEST"), &entries, &error)) << error;
  return entries;
}

uint64_t total_size(const std::vector<cli::ManifestEntry>& entries) {
  uint64_t total = 0;
  for (const cli::ManifestEntry& e : entries) total += e.size;
  return total;
}

// Records of KOVIA03 in an installation made by init.
void fill_installation(const fs::path& home, int records) {
  ASSERT_EQ(run_tool(home, {"init"}).exit_code, 0);
  std::string script;
  for (int n = 1; n <= records; ++n)
    script += "KOVIA03 insert record=" + std::to_string(1000 + n) + "\n";
  ProcessResult run = run_tool(home, {"run", "-"}, script);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Where a copy runs out of room: no byte at all, a few pages, half of the
// whole, and all but the last few pages.
std::vector<uint64_t> room_left(uint64_t total) {
  return {0, 8192, total / 2, total - 65536};
}

TEST(BackupFaultsTest, ARestoreThatRunsOutOfRoomLeavesEveryFileAsItWas) {
  SmallFileSystem small(40 << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why_not();
  TemporaryFolder elsewhere("restore-full");
  const fs::path home = small.path() / "home", backup = elsewhere.path() / "backup";
  fill_installation(home, 200);
  ProcessResult made = run_tool(home, {"backup", backup.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The installation moves on after the backup.
  ASSERT_EQ(run_tool(home, {"call", "KOVIA03", "insert", "--record", "9999"}).exit_code, 0);
  const std::map<std::string, std::string> before = files_below(home);
  const uint64_t total = total_size(manifest_of(backup));

  for (uint64_t room : room_left(total)) {
    SCOPED_TRACE("room left: " + std::to_string(room) + " of the " + std::to_string(total) +
                 " bytes to restore");
    ASSERT_TRUE(small.fill_leaving(room));
    ProcessResult restored = run_tool(home, {"restore", backup.string()});
    small.give_room_back();
    EXPECT_EQ(restored.exit_code, 1) << restored.out << restored.err;
    EXPECT_NE(restored.err.find("nothing was restored, every file is as it was"), std::string::npos)
        << restored.err;
    EXPECT_EQ(restored.out.find("restored  "), std::string::npos) << restored.out;
    EXPECT_TRUE(files_below(home) == before) << "a file of the installation changed";
  }
  ProcessResult restored = run_tool(home, {"restore", backup.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  ProcessResult check = run_tool(home, {"file", "check", "KOVIA03"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  ProcessResult dump = run_tool(home, {"file", "dump", "KOVIA03"});
  EXPECT_EQ(dump.out.find("\"9999"), std::string::npos) << "the backup's file is in place";
  EXPECT_NE(dump.out.find("\"1200"), std::string::npos);
}

TEST(BackupFaultsTest, ABackupThatRunsOutOfRoomIsNotMade) {
  SmallFileSystem small(24 << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why_not();
  TemporaryFolder folder("backup-full");
  const fs::path home = folder.path() / "home";
  fill_installation(home, 200);
  ProcessResult whole = run_tool(home, {"backup", (folder.path() / "whole").string()});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const uint64_t total = total_size(manifest_of(folder.path() / "whole"));

  int attempt = 0;
  for (uint64_t room : room_left(total)) {
    SCOPED_TRACE("room left: " + std::to_string(room) + " of the " + std::to_string(total) +
                 " bytes to copy");
    const fs::path target = small.path() / ("backup-" + std::to_string(++attempt));
    ASSERT_TRUE(small.fill_leaving(room));
    ProcessResult made = run_tool(home, {"backup", target.string()});
    small.give_room_back();
    EXPECT_EQ(made.exit_code, 1) << made.out << made.err;
    EXPECT_NE(made.err.find("the backup is not made"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(target / "MANIFEST")) << "an unfinished backup has no manifest";
    std::error_code ec;
    fs::remove_all(target, ec);
  }
}

// A backup whose manifest was rewritten, its checksum made again: each
// case one entry more, which restore must refuse with the whole backup.
TEST(BackupFaultsTest, RestoreRefusesABackupThatWouldWriteOutsideTheInstallationOrWithOtherModes) {
  TemporaryFolder folder("tampered");
  const fs::path home = folder.path() / "home", backup = folder.path() / "backup";
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(outside);
  fill_installation(home, 3);
  ASSERT_EQ(run_tool(home, {"backup", backup.string()}).exit_code, 0);
  ASSERT_EQ(run_tool(home, {"call", "KOVIA03", "insert", "--record", "9999"}).exit_code, 0);
  const std::vector<cli::ManifestEntry> good = manifest_of(backup);
  const std::string good_manifest = read_file(backup / "MANIFEST");
  const cli::ManifestEntry log = *std::find_if(
      good.begin(), good.end(), [](const cli::ManifestEntry& e) { return e.place == "OPLOG.DAT"; });
  // A folder of the installation that leads elsewhere, and a copy in the
  // backup that is a link to a file outside it.
  // (A system or drive without symbolic links leaves those cases out.)
  write_file(outside / "secret", "not the backup's\n");
  std::error_code no_link, no_file_link;
  fs::create_directory_symlink(outside, home / "LINKED", no_link);
  fs::create_symlink(outside / "secret", backup / "files" / "secret", no_file_link);
  const bool links = !no_link && !no_file_link;

  struct Case {
    const char* what;
    std::string kind;
    unsigned mode;
    std::string stored, place;
    fs::path must_not_appear;
  };
  const Case cases[] = {
      {"a setuid file at an absolute path", "plain", 04755, log.stored,
       (outside / "planted").string(), outside / "planted"},
      {"a place above the data directory", "plain", 0644, log.stored, "../planted",
       folder.path() / "planted"},
      {"a place through a link that leads out", "plain", 0644, log.stored, "LINKED/planted",
       outside / "planted"},
      {"setuid below the data directory", "plain", 04644, log.stored, "DATA/SETUID.DAT",
       home / "DATA" / "SETUID.DAT"},
      {"setgid", "plain", 02644, log.stored, "DATA/SETGID.DAT", home / "DATA" / "SETGID.DAT"},
      {"world-writable", "plain", 0666, log.stored, "DATA/OPEN.DAT", home / "DATA" / "OPEN.DAT"},
      {"executable", "plain", 0755, log.stored, "DATA/RUN.DAT", home / "DATA" / "RUN.DAT"},
      {"a copy that is a link out of the backup", "plain", 0644, "files/secret", "DATA/LEAK.DAT",
       home / "DATA" / "LEAK.DAT"},
      {"settings somewhere else", "settings", 0600, log.stored, "DATA/veltrano.toml",
       home / "DATA" / "veltrano.toml"},
      {"the same place twice", "plain", 0644, log.stored, "OPLOG.DAT", fs::path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!links && (c.place.starts_with("LINKED") || c.stored == "files/secret")) continue;
    std::vector<cli::ManifestEntry> entries = good;
    cli::ManifestEntry extra = log;
    extra.kind = c.kind;
    extra.mode = c.mode;
    extra.stored = c.stored;
    extra.place = c.place;
    if (c.stored != log.stored) {
      extra.size = read_file(backup / c.stored).size();
      extra.sha256.assign(64, '0');  // the places are refused before any copy is read
    }
    entries.push_back(extra);
    write_file(backup / "MANIFEST", cli::manifest_text(entries));
    ProcessResult restored = run_tool(home, {"restore", backup.string()});
    EXPECT_EQ(restored.exit_code, 1) << restored.out << restored.err;
    EXPECT_NE(restored.err.find("nothing was restored"), std::string::npos) << restored.err;
    EXPECT_EQ(restored.out, "");
    if (!c.must_not_appear.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_appear));
    }
    // The installation is as it was: the record after the backup is there.
    EXPECT_NE(run_tool(home, {"file", "dump", "KOVIA03"}).out.find("\"9999"), std::string::npos);
  }
  // The manifest as backup wrote it restores.
  write_file(backup / "MANIFEST", good_manifest);
  std::error_code ec;
  fs::remove(home / "LINKED", ec);
  ProcessResult restored = run_tool(home, {"restore", backup.string()});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
}

// Files named MANIFEST below the data root that are no earlier backup's:
// the data files beside them are backed up, and standard error says why.
TEST(BackupFaultsTest, OnlyAnEarlierBackupsManifestKeepsItsFolderOutOfABackup) {
  TemporaryFolder folder("stray-manifest");
  const fs::path home = folder.path() / "home";
  fill_installation(home, 3);
  // A data file that the catalogue does not name.
  ProcessResult copied = run_tool(home, {"file", "copy", "KOVIA03", "DATA\\EXTRA.DAT"});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  std::vector<cli::ManifestEntry> listed(1);
  listed[0] = {"plain", 0600, 3, std::string(64, '0'), "files/NOT-THERE", "NOT-THERE"};
  std::string checksummed = cli::manifest_text({});
  const std::string bad_checksum = checksummed.substr(0, checksummed.size() - 5) + "0000\n";
  const std::pair<const char*, std::string> strays[] = {
      {"an empty file", ""},
      {"a note", "remember to back up on Monday\n"},
      {"a manifest whose checksum does not match", bad_checksum},
      {"a manifest of copies that are not there", cli::manifest_text(listed)},
      {"a manifest of the first format, of copies that are not there",
       "# veltrano backup 1\nplain\t0600\t3\t" + std::string(64, '0') + "\tfiles/X\tX\n"},
  };
  int attempt = 0;
  for (const auto& [what, text] : strays) {
    SCOPED_TRACE(what);
    write_file(home / "DATA" / "MANIFEST", text);
    ProcessResult made =
        run_tool(home, {"backup", (folder.path() / ("b" + std::to_string(++attempt))).string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_NE(made.out.find("data      DATA/EXTRA.DAT  "), std::string::npos) << made.out;
    EXPECT_NE(made.err.find("DATA/MANIFEST: "), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("; the folder is backed up as any other\n"), std::string::npos)
        << made.err;
  }
  fs::remove(home / "DATA" / "MANIFEST");
  // A true earlier backup in the data root is left out, and said so.
  ASSERT_EQ(run_tool(home, {"backup", (home / "DATA" / "saved").string()}).exit_code, 0);
  ProcessResult made = run_tool(home, {"backup", (folder.path() / "last").string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out.find("saved/"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("data      DATA/EXTRA.DAT  "), std::string::npos) << made.out;
  EXPECT_NE(made.err.find("saved/MANIFEST: is the manifest of an earlier backup"),
            std::string::npos)
      << made.err;
}

}  // namespace
}  // namespace veltrano::testing
