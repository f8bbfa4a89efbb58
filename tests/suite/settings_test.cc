/*
 * Checks that load_settings turns the settings file of a data directory into a Settings value, and
 * that write_default_settings produces a file which reads back as the defaults. A fixture test
 * prepares the file's bytes in a temporary folder, loads that folder, and compares either the
 * fields or the text of the returned Status. The defaults are spelled out once, in
 * expect_defaults, and serve both for no file and for the written one, so the two cannot drift
 * apart. Failing loads are held to a message that begins with the file and line, and secrets must
 * not appear in it. The last test needs no folder: it changes an environment variable of the
 * process and puts it back.
 */
#include "suite/settings.h"

#include <gtest/gtest.h>

#include <utility>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "tests/os/test_system.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so a test starts with a folder of its own and no
// settings file. Cases looped over inside one test share the folder and overwrite the same file.
class SettingsTest : public ::testing::Test {
 protected:
  // In binary: the bytes as given, whatever the system's line ends.
  void write(const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before a load opens it. Opening truncates, so a shorter text leaves no tail of the one
    // before.
    std::ofstream(dir / kSettingsFileName, std::ios::binary) << text;
  }
  std::string file() const { return os::utf8_of(dir / kSettingsFileName); }
  std::string read_back() const {
    std::ifstream in(dir / kSettingsFileName, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that cannot be opened gives an
    // empty string and no failure, so callers assert first that the write succeeded.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether the file system keeps who may read a file (wine's keeps no
  // access lists on Windows files).
  bool keeps_permissions() const { return os::testing::keeps_file_permissions(os::utf8_of(dir)); }

  // Must stay declared before dir: members are initialised in order of declaration, and dir takes
  // its value from folder.path().
  testing::TemporaryFolder folder{"veltrano-settings"};
  const fs::path dir = folder.path();
};

// Uses EXPECT throughout, so one run reports every field that differs. A changed default has to be
// changed here too, and the tests with and without a file then both follow.
void expect_defaults(const Settings& s, const fs::path& dir) {
  EXPECT_EQ(s.data_root, dir);
  EXPECT_TRUE(s.drives.empty());
  EXPECT_TRUE(s.library_search_path.empty());
  // The last slot is left out because it alone has a default name. The failure text counts modules
  // from 1, while the array counts from 0.
  for (int i = 0; i < kSuiteModules - 1; ++i) EXPECT_EQ(s.suite_modules[i], "") << i + 1;
  EXPECT_EQ(s.suite_modules[kSuiteModules - 1], "Veltrano.dll");
  // The two logs default to full paths below the data directory, while the catalogue and operation
  // log stay bare names, not joined to dir.
  EXPECT_EQ(s.journal, dir / "journal.log");
  EXPECT_EQ(s.error_log, dir / "error.log");
  EXPECT_EQ(s.catalogue_file, "CATALOGUE.DAT");
  EXPECT_EQ(s.operation_log_file, "OPLOG.DAT");
  EXPECT_TRUE(s.definitions.empty());
  EXPECT_EQ(s.lock_wait_ms, 2000u);
  EXPECT_EQ(s.durability, Durability::kProcess);
  EXPECT_EQ(s.store, StoreKind::kLmdb);
  EXPECT_EQ(s.connection, "");
  EXPECT_EQ(s.schema, "veltrano");
  EXPECT_EQ(s.server_answer_ms, 30000u);
  EXPECT_EQ(s.server_idle_transaction_ms, 60000u);
  EXPECT_EQ(s.server_keepalive_s, 60u);
  EXPECT_EQ(s.server_record_locks, 1000u);
  EXPECT_EQ(s.server_reconnect_ms, 30000u);
  EXPECT_EQ(s.call.lock_retry_limit, 3);
  EXPECT_EQ(s.call.path_mode, '0');
  EXPECT_EQ(s.call.case_mode, ' ');
  EXPECT_EQ(s.call.creation_delegation_flag, 'N');
  EXPECT_EQ(s.call.file_owner_name, "");
  EXPECT_EQ(s.sconr776_delegate, "");
}

TEST_F(SettingsTest, AMissingFileMeansEveryDefault) {
  Settings s;
  // A directory without a settings file is a normal start, so the load has to succeed and not
  // report the missing file.
  ASSERT_TRUE(load_settings(*veltrano::os::default_env(), dir, &s).ok());
  expect_defaults(s, dir);
  EXPECT_FALSE(fs::exists(dir / kSettingsFileName)) << "loading writes nothing";
}

TEST_F(SettingsTest, TheWrittenDefaultsReadBackAsTheDefaults) {
  ASSERT_TRUE(write_default_settings(*veltrano::os::default_env(), dir).ok());
  // read_back opens the file in binary. In text mode Windows would turn CR LF into LF while
  // reading, and this check could not fail there.
  EXPECT_EQ(read_back().find('\r'), std::string::npos) << "lines end in a line feed alone";
  Settings s;
  Status status = load_settings(*veltrano::os::default_env(), dir, &s);
  ASSERT_TRUE(status.ok()) << status.message();
  expect_defaults(s, dir);
  // Every setting is written out, not left to its default.
  std::string text = default_settings_text();
  // Needed besides expect_defaults, which would also pass if the written file lacked a key, since
  // the loader fills in the default. The drives and definitions tables are empty by default, so
  // their headers are looked for in place of keys.
  for (const char* key : {"data_root",
                          "[drives]",
                          "search_path",
                          "suite_modules",
                          "journal",
                          "error_log",
                          "catalogue",
                          "operation_log",
                          "durability",
                          "lock_wait_ms",
                          "store",
                          "connection",
                          "schema",
                          "server_answer_ms",
                          "server_idle_transaction_ms",
                          "server_keepalive_s",
                          "server_record_locks",
                          "server_reconnect_ms",
                          "lock_retry_limit",
                          "path_mode",
                          "case_mode",
                          "creation_delegation_flag",
                          "file_owner_name",
                          "sconr776_delegate",
                          "[definitions]"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  Status again = write_default_settings(*veltrano::os::default_env(), dir);
  EXPECT_FALSE(again.ok()) << "an existing settings file is kept";
  // The third argument is the leave to overwrite. Without it the same call has just been refused,
  // so this shows that the refusal came from the existing file and not from a folder that cannot
  // be written.
  EXPECT_TRUE(write_default_settings(*veltrano::os::default_env(), dir, true).ok());
}

// The example of a drive in the written file is one of this system: taken
// out of its comment, it reads as a drive letter mapped to an absolute
// directory (on Windows a drive path, on POSIX a rooted one).
TEST_F(SettingsTest, TheWrittenDriveExampleIsADirectoryOfThisSystem) {
  std::string text = default_settings_text();
  const std::string example = "# D = ";
  // Searching with the line feed in front finds the example only at the start of a line. The index
  // found is that of the line feed, so the comment sign is at + 1, and erasing two characters
  // there turns "# D = " into "D = ".
  const std::size_t at = text.find("\n" + example);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at + 1, 2);
  write(text);
  Settings s;
  Status status = load_settings(*veltrano::os::default_env(), dir, &s);
  ASSERT_TRUE(status.ok()) << status.message();
  // Asserted before the subscript below, because operator[] on a map would add an empty path for a
  // missing drive and hide that the example was not read.
  ASSERT_EQ(s.drives.count('D'), 1u);
  EXPECT_TRUE(s.drives['D'].is_absolute()) << s.drives['D'];
#ifdef _WIN32
  // On Windows a network share is absolute too, so this also asks for a drive path: characters 1
  // and 2 of "C:\data" are the colon and the backslash.
  EXPECT_EQ(s.drives['D'].string().substr(1, 2), ":\\") << s.drives['D'];
#endif
}

TEST_F(SettingsTest, TheWrittenDefaultsAreTheOwnersOnly) {
  // The file may come to hold the owner name. POSIX: mode 0600; Windows: an
  // access list that grants the owner alone.
  if (!keeps_permissions()) GTEST_SKIP() << "this file system keeps no access lists";
  ASSERT_TRUE(write_default_settings(*veltrano::os::default_env(), dir).ok());
  os::FileInfo info;
  ASSERT_TRUE(os::default_env()->file_info(file(), &info).ok());
  // The mask keeps the nine permission bits, so other bits in mode do not disturb the comparison.
  EXPECT_EQ(info.mode & 0777, 0600u);
  EXPECT_EQ(os::testing::others_may_access(file()), false);
  // Also when it replaces a file that others could read.
  ASSERT_TRUE(os::testing::open_to_all(file()));
  // The file was opened to everyone just before. A writer that reused the old file with its
  // permissions would pass the first half of the test and fail here.
  ASSERT_TRUE(write_default_settings(*veltrano::os::default_env(), dir, true).ok());
  EXPECT_EQ(os::testing::others_may_access(file()), false) << "replaced";
}

TEST_F(SettingsTest, LinesEndingInCarriageReturnAndLineFeedReadTheSame) {
  // A settings file edited with a Windows editor.
  const std::string text =
      "data_root = \"root\"\n[call]\nlock_retry_limit = 7\npath_mode = \"1\"\n"
      "[logs]\njournal = \"\"\n";
  std::string crlf;
  // Puts a carriage return before each line feed and copies the rest. Both branches build a
  // std::string because the conditional operator needs one common type.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Settings lf, with_cr;
  write(text);
  ASSERT_TRUE(load_settings(*veltrano::os::default_env(), dir, &lf).ok());
  write(crlf);
  Status status = load_settings(*veltrano::os::default_env(), dir, &with_cr);
  ASSERT_TRUE(status.ok()) << status.message();
  // Compared with the line feed load and, on the next line, with the literal path. A stray
  // carriage return in the value would break the first, and a mistake common to both loads the
  // second.
  EXPECT_EQ(with_cr.data_root, lf.data_root);
  EXPECT_EQ(with_cr.data_root, dir / "root");
  EXPECT_EQ(with_cr.call.lock_retry_limit, 7);
  EXPECT_EQ(with_cr.call.path_mode, '1');
  // An empty journal stays an empty path. Joined to the data directory like other relative paths,
  // it would name the directory itself.
  EXPECT_TRUE(with_cr.journal.empty());
  // A line cut in the middle still names its line.
  write("[call]\r\nlock_retry_limit = 3\r\npath_mode = \"1\r\n");
  status = load_settings(*veltrano::os::default_env(), dir, &with_cr);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(":3: "), std::string::npos) << status.message();
}

// The start of an absolute host path: a drive on Windows (a path from "/"
// there is the current drive's), none on POSIX.
#ifdef _WIN32
constexpr char kRoot[] = "Z:";
#else
constexpr char kRoot[] = "";
#endif

// A host path from the root, as the settings keep it.
fs::path absolute(const std::string& path) {
  // On Windows "/srv/d" becomes "Z:/srv/d", and normalising turns its slashes into backslashes. On
  // POSIX the path stays as given. Expected values go through here so that they compare equal to
  // loaded paths on both systems.
  return fs::path(kRoot + path).lexically_normal();
}

// Each key is given a value other than its default, so a key the loader ignored would show up as a
// wrong field. A new setting needs a line in the text and a check below.
TEST_F(SettingsTest, EverySettingIsRead) {
  // In the raw string both backslashes reach the TOML parser, which reads the pair as one: the
  // file's SYS\\CATALOG.DAT is loaded as SYS\CATALOG.DAT.
  std::string text = R"(data_root = "data"
[drives]
d = "ROOT/srv/d"
E = "e-drive"
[libraries]
search_path = ["lib", "ROOT/opt/orva/lib"]
suite_modules = ["Scon.dll", "", "Mena.dll"]
[logs]
journal = ""
error_log = "ROOT/var/log/veltrano-errors.log"
[files]
catalogue = "SYS\\CATALOG.DAT"
operation_log = "SYS\\OPLOG.DAT"
[record_manager]
durability = "sync"
lock_wait_ms = 50
store = "postgresql"
connection = "host=db1 dbname=bank sslmode=verify-full"
schema = "bank_2"
server_answer_ms = 5000
server_idle_transaction_ms = 20000
server_keepalive_s = 15
server_record_locks = 250
server_reconnect_ms = 0
[call]
lock_retry_limit = 12
path_mode = "1"
case_mode = "M"
creation_delegation_flag = "S"
file_owner_name = "Secret9"
[services]
sconr776_delegate = "CREATOR"
[definitions]
kovia03 = { path = "DATA\\KOVIA03.DAT", record_length = 34, page_size = 1024 }
[definitions.KOVIA04]
path = "D:\\K4.DAT"
record_length = 117
page_size = 512
)";
  // Each round removes one ROOT, and kRoot does not contain the word, so the loop ends. The search
  // minds case and therefore leaves the key data_root alone.
  for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, kRoot);
  write(text);
  Settings s;
  Status status = load_settings(*veltrano::os::default_env(), dir, &s);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(s.data_root, dir / "data");
  // The file writes one drive as a lower-case d, yet it is found under 'D': drive letters are
  // folded to upper case. The relative directory of E is taken from the data directory.
  ASSERT_EQ(s.drives.size(), 2u);
  EXPECT_EQ(s.drives.at('D'), absolute("/srv/d"));
  EXPECT_EQ(s.drives.at('E'), dir / "e-drive");
  ASSERT_EQ(s.library_search_path.size(), 2u);
  EXPECT_EQ(s.library_search_path[0], dir / "lib");
  EXPECT_EQ(s.library_search_path[1], absolute("/opt/orva/lib"));
  EXPECT_EQ(s.suite_modules[0], "Scon.dll");
  EXPECT_EQ(s.suite_modules[1], "");
  EXPECT_EQ(s.suite_modules[2], "Mena.dll");
  // The list names three modules, filling slots 0 to 2. Slots beyond the list keep their defaults,
  // so this one still holds its own name. An empty entry, as in slot 1, holds a place and does not
  // end the list.
  EXPECT_EQ(s.suite_modules[52], "Veltrano.dll");
  EXPECT_TRUE(s.journal.empty());
  EXPECT_EQ(s.error_log, absolute("/var/log/veltrano-errors.log"));
  EXPECT_EQ(s.catalogue_file, "SYS\\CATALOG.DAT");
  EXPECT_EQ(s.operation_log_file, "SYS\\OPLOG.DAT");
  EXPECT_EQ(s.durability, Durability::kSync);
  EXPECT_EQ(s.lock_wait_ms, 50u);
  EXPECT_EQ(s.store, StoreKind::kPostgresql);
  EXPECT_EQ(s.connection, "host=db1 dbname=bank sslmode=verify-full");
  EXPECT_EQ(s.schema, "bank_2");
  EXPECT_EQ(s.server_answer_ms, 5000u);
  EXPECT_EQ(s.server_idle_transaction_ms, 20000u);
  EXPECT_EQ(s.server_keepalive_s, 15u);
  EXPECT_EQ(s.server_record_locks, 250u);
  EXPECT_EQ(s.server_reconnect_ms, 0u) << "0: a connect tries once";
  EXPECT_EQ(s.call.lock_retry_limit, 12);
  EXPECT_EQ(s.call.path_mode, '1');
  EXPECT_EQ(s.call.case_mode, 'M');
  EXPECT_EQ(s.call.creation_delegation_flag, 'S');
  EXPECT_EQ(s.call.file_owner_name, "Secret9");
  EXPECT_EQ(s.sconr776_delegate, "CREATOR");
  // The two definitions use the two TOML forms, an inline table and a table with its own header,
  // and must load alike. The name kovia03 is folded to upper case as well.
  ASSERT_EQ(s.definitions.size(), 2u);
  EXPECT_EQ(s.definitions.at("KOVIA03").path, "DATA\\KOVIA03.DAT");
  EXPECT_EQ(s.definitions.at("KOVIA03").record_length, 34);
  EXPECT_EQ(s.definitions.at("KOVIA03").page_size, 1024);
  EXPECT_EQ(s.definitions.at("KOVIA04").path, "D:\\K4.DAT");
}

TEST_F(SettingsTest, AMalformedSettingNamesTheFileTheLineAndTheSetting) {
  const struct {
    const char* text;
    int line;
    const char* setting;
  } cases[] = {
      {"[call]\nlock_retry_limit = \"0003\"\n", 2, "call.lock_retry_limit"},
      {"[call]\n\nlock_retry_limit = 10000\n", 3, "call.lock_retry_limit"},
      {"[call]\npath_mode = \"01\"\n", 2, "call.path_mode"},
      {"[call]\ncase_mode = 1\n", 2, "call.case_mode"},
      {"[call]\ncreation_delegation_flag = \"\"\n", 2, "call.creation_delegation_flag"},
      {"[call]\nfile_owner_name = \"much-too-long\"\n", 2, "call.file_owner_name"},
      {"[call]\nlock_retry = 3\n", 2, "call.lock_retry"},
      {"data_rot = \"x\"\n", 1, "data_rot"},
      {"data_root = \"\"\n", 1, "data_root"},
      {"drives = 3\n", 1, "drives"},
      {"[drives]\nCD = \"/x\"\n", 2, "drives.CD"},
      {"[drives]\nC = 5\n", 2, "drives.C"},
      {"[libraries]\nsearch_path = \"/lib\"\n", 2, "libraries.search_path"},
#ifdef _WIN32
      {"[libraries]\nsearch_path = [\"C:\\\\a;C:\\\\b\"]\n", 2, "libraries.search_path"},
#else
      {"[libraries]\nsearch_path = [\"/a:/b\"]\n", 2, "libraries.search_path"},
#endif
      {"[libraries]\nsuite_modules = [\"A B.dll\"]\n", 2, "libraries.suite_modules"},
      {"[files]\ncatalogue = \"MY CATALOGUE.DAT\"\n", 2, "files.catalogue"},
      {"[files]\noperation_log = \"\"\n", 2, "files.operation_log"},
      {"[record_manager]\ndurability = \"always\"\n", 2, "record_manager.durability"},
      {"[record_manager]\nlock_wait_ms = -1\n", 2, "record_manager.lock_wait_ms"},
      {"[record_manager]\nstore = \"PostgreSQL\"\n", 2, "record_manager.store"},
      {"[record_manager]\nstore = 1\n", 2, "record_manager.store"},
      {"[record_manager]\n\nconnection = 5\n", 3, "record_manager.connection"},
      {"[record_manager]\nschema = \"Bank\"\n", 2, "record_manager.schema"},
      {"[record_manager]\nschema = \"\"\n", 2, "record_manager.schema"},
      {"[record_manager]\nschema = \"pg_toast\"\n", 2, "record_manager.schema"},
      {"[record_manager]\nserver = \"db1\"\n", 2, "record_manager.server"},
      {"[record_manager]\nschema = \"information_schema\"\n", 2, "record_manager.schema"},
      // A bound of none would wait for ever, or lock nothing.
      {"[record_manager]\nserver_answer_ms = 0\n", 2, "record_manager.server_answer_ms"},
      {"[record_manager]\nserver_idle_transaction_ms = 0\n", 2,
       "record_manager.server_idle_transaction_ms"},
      {"[record_manager]\nserver_keepalive_s = 7201\n", 2, "record_manager.server_keepalive_s"},
      {"[record_manager]\nserver_record_locks = 0\n", 2, "record_manager.server_record_locks"},
      {"[record_manager]\nserver_record_locks = \"many\"\n", 2,
       "record_manager.server_record_locks"},
      {"[record_manager]\nserver_reconnect_ms = 3600001\n", 2,
       "record_manager.server_reconnect_ms"},
      {"[record_manager]\nserver_reconnect_ms = -1\n", 2, "record_manager.server_reconnect_ms"},
      {"[services]\nsconr776_delegate = \"Sconr776\"\n", 2, "services.sconr776_delegate"},
      {"[definitions]\nKOVIA03 = \"DATA\\\\K.DAT\"\n", 2, "definitions.KOVIA03"},
      {"[definitions]\nKOVIA033456 = { path = \"K.DAT\", record_length = 34, page_size = 512 }\n",
       2, "definitions.KOVIA033456"},
      {"[definitions.KOVIA03]\npath = \"K.DAT\"\nrecord_length = 34\npage_size = 1000\n", 4,
       "definitions.KOVIA03.page_size"},
      {"[definitions.KOVIA03]\npath = \"K.DAT\"\nrecord_length = 0\npage_size = 512\n", 3,
       "definitions.KOVIA03.record_length"},
      {"[definitions.KOVIA03]\npath = \"K.DAT\"\npage_size = 512\n", 1,
       "definitions.KOVIA03.record_length"},
      {"[definitions]\nKOVIA03 = { path = \"A.DAT\", record_length = 34, page_size = 512 }\n"
       "kovia03 = { path = \"B.DAT\", record_length = 34, page_size = 512 }\n",
       3, "definitions.kovia03"},
      {"[definitions.Kovia04]\npath = \"A.DAT\"\nrecord_length = 34\npage_size = 512\n"
       "[definitions.KOVIA04]\npath = \"B.DAT\"\nrecord_length = 34\npage_size = 512\n",
       1, "definitions.Kovia04"},
      {"[definitions.KOVIA03]\npath = \"DATA\\\\A-PATH-LONGER-THAN-FORTY-FOUR-CHARACTERS.DAT\"\n"
       "record_length = 34\npage_size = 512\n",
       2, "definitions.KOVIA03.path"},
  };
  for (const auto& c : cases) {
    write(c.text);
    Settings s;
    // 7 is neither the default 2000 nor a value in the cases, so the check at the end of the loop
    // catches a load that resets the settings first as well as one that stores part of the file
    // before it fails.
    s.lock_wait_ms = 7;
    Status status = load_settings(*veltrano::os::default_env(), dir, &s);
    ASSERT_FALSE(status.ok()) << c.text;
    std::string expected = (dir / kSettingsFileName).string() + ":" + std::to_string(c.line) +
                           ": setting '" + c.setting + "': ";
    // rfind with position 0 tries only the start of the message, which makes it a prefix test. The
    // reason after the setting's name is left free.
    EXPECT_EQ(status.message().rfind(expected, 0), 0u)
        << "got: " << status.message() << "\nwanted: " << expected;
    EXPECT_EQ(s.lock_wait_ms, 7u) << "a failed load leaves the settings as they were";
  }
}

// A mistyped setting names the one it is near, with its section.
TEST_F(SettingsTest, AnUnknownSettingNamesTheNearestKnownOne) {
  // The texts are fragments, found anywhere in the message. The first two include the setting's
  // own name, to show that the suggestion repeats the section: 'record_manager.lock_wait_ms' and
  // not just 'lock_wait_ms'.
  const std::pair<const char*, const char*> cases[] = {
      {"data_rot = \".\"\n", "setting 'data_rot': unknown setting; did you mean 'data_root'?"},
      {"[record_manager]\nlock_wait = 5\n",
       "setting 'record_manager.lock_wait': unknown setting; did you mean "
       "'record_manager.lock_wait_ms'?"},
      {"[call]\nlock_retry = 3\n", "did you mean 'call.lock_retry_limit'?"},
      {"[call]\ncolour = 3\n", "setting 'call.colour': unknown setting"},
  };
  for (const auto& [text, message] : cases) {
    write(text);
    Settings s;
    Status status = load_settings(*veltrano::os::default_env(), dir, &s);
    ASSERT_FALSE(status.ok()) << text;
    EXPECT_NE(status.message().find(message), std::string::npos) << status.message();
  }
  // The loop only asks that its fragment is present, so a far-fetched suggestion after
  // 'call.colour' would pass there. This load checks that none is made when no known name is near.
  write("[call]\ncolour = 3\n");
  Settings s;
  EXPECT_EQ(load_settings(*veltrano::os::default_env(), dir, &s).message().find("did you mean"),
            std::string::npos);
}

TEST_F(SettingsTest, AnErrorAboutTheOwnerNameNeverShowsIt) {
  // The value is well-formed TOML but too long, so the refusal comes from the check of the setting
  // and not from the parser. The next test covers the parser's own errors.
  write("[call]\nfile_owner_name = \"TopSecretValue\"\n");
  Settings s;
  Status status = load_settings(*veltrano::os::default_env(), dir, &s);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().find("TopSecret"), std::string::npos) << status.message();
}

TEST_F(SettingsTest, AMalformedOwnerNameLineShowsNoPartOfTheValue) {
  // The parser quotes what it saw; none of it may reach the message. Every
  // two characters of the secret are a pair that no message has otherwise.
  const std::string secret = "Qz7xJk9wV";
  const struct {
    const char* before;
    const char* after;
    int line;
  } cases[] = {
      {"file_owner_name = ", "\n", 2},                   // a bare word: "saw 'Qz'"
      {"file_owner_name = \"", "\n", 2},                 // no closing quote
      {"file_owner_name = '", "\n", 2},                  // literal string, no closing quote
      {"file_owner_name = \"\\q", "\"\n", 2},            // unknown escape "\\q" before it
      {"file_owner_name = \"", "\\q\"\n", 2},            // unknown escape after it
      {"file_owner_name = \"ab\" ", "\n", 2},            // text after the value
      {"file_owner_name = \"\"\"\n", "\\q\"\"\"\n", 3},  // over two lines, bad on the second
      {"\"file_owner_name\" = 7", "\n", 2},              // a number that is not one
  };
  for (const auto& c : cases) {
    std::string text = std::string("[call]\n") + c.before + secret + c.after;
    write(text);
    Settings s;
    Status status = load_settings(*veltrano::os::default_env(), dir, &s);
    ASSERT_FALSE(status.ok()) << text;
    std::string prefix = (dir / kSettingsFileName).string() + ":" + std::to_string(c.line) + ": ";
    // An ASSERT, because substr below throws if the message is shorter than the prefix.
    ASSERT_EQ(status.message().rfind(prefix, 0), 0u) << status.message();
    // The prefix is cut off before the search, since the folder's path comes from the host and
    // might hold one of the pairs by chance.
    std::string shown = status.message().substr(prefix.size());
    // Nine characters give eight pairs, "Qz" to "wV". Any piece of the secret two or more
    // characters long contains one of them, so a shortened quotation is caught as well.
    for (std::size_t i = 0; i + 2 <= secret.size(); ++i)
      EXPECT_EQ(shown.find(secret.substr(i, 2)), std::string::npos)
          << text << "\nshows '" << secret.substr(i, 2) << "': " << shown;
  }
}

TEST_F(SettingsTest, AConnectionWithAPasswordIsRefusedAndNeverShown) {
  // Every two characters of the password are a pair no message has otherwise.
  const std::string secret = "Qz7xJk9wV";
  // The first five are valid TOML and put the password in different places: a keyword, the same in
  // capitals with spaces, the user part of a URI, its query, and a connection string nested in
  // dbname. The last two fail in the parser, before there is a value to inspect, so hiding the
  // password cannot depend on having read the connection.
  const struct {
    std::string line;
    int line_number;
  } cases[] = {
      {"connection = \"host=db1 password=" + secret + "\"", 2},
      {"connection = \"host=db1 PASSWORD = '" + secret + "'\"", 2},
      {"connection = \"postgresql://clerk:" + secret + "@db1/bank\"", 2},
      {"connection = \"postgresql://db1/bank?password=" + secret + "\"", 2},
      {"connection = 'dbname=\"host=db2 password=" + secret + "\"'", 2},
      {"connection = \"postgresql://clerk:" + secret + "@db1/bank", 2},  // no closing quote
      {"connection = postgresql://clerk:" + secret + "@db1/bank", 2},    // no quotes at all
  };
  for (const auto& c : cases) {
    write("[record_manager]\n" + c.line + "\n");
    Settings s;
    Status status = load_settings(*veltrano::os::default_env(), dir, &s);
    ASSERT_FALSE(status.ok()) << c.line;
    std::string prefix =
        (dir / kSettingsFileName).string() + ":" + std::to_string(c.line_number) + ": ";
    ASSERT_EQ(status.message().rfind(prefix, 0), 0u) << status.message();
    std::string shown = status.message().substr(prefix.size());
    for (std::size_t i = 0; i + 2 <= secret.size(); ++i)
      EXPECT_EQ(shown.find(secret.substr(i, 2)), std::string::npos)
          << c.line << "\nshows '" << secret.substr(i, 2) << "': " << shown;
  }
  // What libpq's own files give passes, TLS settings with it.
  write(
      "[record_manager]\nstore = \"postgresql\"\n"
      "connection = \"service=bank sslmode=verify-full passfile=/etc/bank/pgpass\"\n");
  Settings s;
  Status status = load_settings(*veltrano::os::default_env(), dir, &s);
  ASSERT_TRUE(status.ok()) << status.message();
  // The text is kept exactly as written. The passfile keyword names a file and holds no password,
  // so a check that refused any word starting with "pass" would fail here.
  EXPECT_EQ(s.connection, "service=bank sslmode=verify-full passfile=/etc/bank/pgpass");
}

TEST_F(SettingsTest, AnOwnerNameInAFileOthersMayReadIsWarnedAbout) {
  if (!keeps_permissions()) GTEST_SKIP() << "this file system keeps no access lists";
  // Windows has no group or other bits: a file is the owner's only or not.
  const struct {
    const char* owner;
    uint32_t mode;
    // A warning takes both an owner name and a permission bit for someone else. Mode 0640 lets the
    // group read and 0604 the others, so both warn; 0600 and 0400 give neither any access; with no
    // name, even 0644 is silent.
    bool warned;
  } cases[] = {
      {"Qz7xJk9wV", 0644, true}, {"Qz7xJk9wV", 0600, false}, {"", 0644, false},
#ifndef _WIN32
      {"Qz7xJk9wV", 0640, true}, {"Qz7xJk9wV", 0604, true},  {"Qz7xJk9wV", 0400, false},
#endif
  };
#ifdef _WIN32
  const std::string hint = "icacls";
#else
  // The warning has to name a command that mends the permissions on the system at hand.
  const std::string hint = "chmod 600";
#endif
  os::Env* env = os::default_env();
  for (const auto& c : cases) {
    write(std::string("[call]\nfile_owner_name = \"") + c.owner + "\"\n");
    // 077 covers the group's and others' bits: 0640 leaves 040 and the file is opened first, while
    // 0600 leaves 0 and it is not. The exact mode is set afterwards, so it has the last word.
    if ((c.mode & 077) != 0) {
      ASSERT_TRUE(os::testing::open_to_all(file()));
    }
    ASSERT_TRUE(env->set_file_mode(file(), c.mode).ok());
    Settings s;
    Status status = load_settings(*veltrano::os::default_env(), dir, &s);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(s.call.file_owner_name, c.owner) << "a warning, not a refusal";
    // An ASSERT, since the first warning is indexed next. The count also rules out a second
    // warning about the same file.
    ASSERT_EQ(s.warnings.size(), c.warned ? 1u : 0u) << std::oct << c.mode;
    if (c.warned) {
      EXPECT_NE(s.warnings[0].find(hint), std::string::npos) << s.warnings[0];
      EXPECT_EQ(s.warnings[0].find("Qz"), std::string::npos) << s.warnings[0];
    }
    // Overwriting a file keeps its permissions, so without this step the file opened for one case
    // would still be open when the next one starts.
    ASSERT_TRUE(env->restrict_to_owner(file()).ok());
  }
}

TEST_F(SettingsTest, ATomlSyntaxErrorNamesTheFileAndTheLine) {
  write("[call]\nlock_retry_limit = 3\npath_mode = \"1\n");
  Settings s;
  Status status = load_settings(*veltrano::os::default_env(), dir, &s);
  ASSERT_FALSE(status.ok());
  std::string expected = file() + ":3: ";
  EXPECT_EQ(status.message().rfind(expected, 0), 0u) << status.message();
}

TEST(DataDirectoryTest, VeltranoHomeElseTheFolderInTheWorkingDirectory) {
  const char* saved = std::getenv("VELTRANO_HOME");
  // Copied at once, because changing the environment may invalidate the pointer from getenv. After
  // this, saved serves only to tell whether the variable was set.
  std::string keep = saved ? saved : "";
  using os::testing::set_variable;
  set_variable("VELTRANO_HOME", "/srv/veltrano");
  EXPECT_EQ(default_data_directory(*veltrano::os::default_env()), "/srv/veltrano");
  // A variable set to nothing counts as unset. Taken literally, it would give an empty path in
  // place of the fallback folder.
  set_variable("VELTRANO_HOME", "");
  EXPECT_EQ(default_data_directory(*veltrano::os::default_env()), "veltrano-data");
  os::testing::unset_variable("VELTRANO_HOME");
  EXPECT_EQ(default_data_directory(*veltrano::os::default_env()), "veltrano-data");
  // Restored for tests that run later in the same process. If the variable was not set at the
  // start, the unset above has already brought that state back.
  if (saved) set_variable("VELTRANO_HOME", keep);
}

}  // namespace
}  // namespace veltrano::suite
