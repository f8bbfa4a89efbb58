// file load --from: sequential files that another system exported, loaded
// into a program's data file. The good files are written by a small
// GnuCOBOL program of the test's own (skipped without cobc); the malformed
// ones byte by byte, each refused before anything changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tool_support/dump_records.h"
#include "tests/tool_support/find_program.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// Writes three records of KOVIA03's layout (a 4-byte key, then text; 34
// bytes) in the organisation given, the second one with trailing spaces and
// the third the full 34 bytes.
std::string exporter_source(const std::string& organisation, const std::string& record_clause) {
  return "       IDENTIFICATION DIVISION.\n"
         "       PROGRAM-ID. EXPORTER.\n"
         "       ENVIRONMENT DIVISION.\n"
         "       INPUT-OUTPUT SECTION.\n"
         "       FILE-CONTROL.\n"
         "           SELECT OUT-FILE ASSIGN TO \"export.dat\"\n"
         "               ORGANIZATION IS " +
         organisation +
         ".\n"
         "       DATA DIVISION.\n"
         "       FILE SECTION.\n"
         "       FD OUT-FILE" +
         record_clause +
         ".\n"
         "       01 OUT-REC PIC X(34).\n"
         "       WORKING-STORAGE SECTION.\n"
         "       01 REC-LEN PIC 9(4) COMP.\n"
         "       PROCEDURE DIVISION.\n"
         "           OPEN OUTPUT OUT-FILE\n"
         "           MOVE \"0001Caja de ahorros\" TO OUT-REC\n"
         "           MOVE 19 TO REC-LEN\n"
         "           WRITE OUT-REC\n"
         "           MOVE \"0002Banco central\" TO OUT-REC\n"
         "           MOVE 20 TO REC-LEN\n"
         "           WRITE OUT-REC\n"
         "           MOVE \"0003Cooperativa de credito agrario\" TO OUT-REC\n"
         "           MOVE 34 TO REC-LEN\n"
         "           WRITE OUT-REC\n"
         "           CLOSE OUT-FILE\n"
         "           STOP RUN.\n";
}

std::string pad(std::string text, std::size_t length = 34) {
  text.resize(length, ' ');
  return text;
}

class ToolImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tool({"init"}).exit_code, 0);
    // KOVIA03's file, made by its program on the first call, holding one record.
    ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "0009Already here"}).exit_code, 0);
  }
  ProcessResult tool(std::vector<std::string> arguments) {
    return run_tool(home(), std::move(arguments));
  }
  const fs::path& home() const { return directory_.path(); }
  std::string dump() { return tool({"file", "dump", "KOVIA03"}).out; }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(home() / name, std::ios::binary) << bytes;
    return home() / name;
  }
  // Builds and runs the exporter in a folder of its own; the file it wrote.
  std::string exported(const std::string& organisation, const std::string& record_clause) {
    const fs::path folder = home() / "export";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "exporter.cob") << exporter_source(organisation, record_clause);
    ProcessResult built =
        run_process({find_program("cobc"), "-x", "-o", (folder / "exporter").string(),
                     (folder / "exporter.cob").string()},
                    {});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    ProcessResult ran =
        run_process({"/bin/sh", "-c", "cd '" + folder.string() + "' && ./exporter"}, {});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    return read_file(folder / "export.dat");
  }

  TemporaryFolder directory_;
};

TEST_F(ToolImportTest, EachFormWrittenByGnuCobolLoadsAsItsRecords) {
  if (find_program("cobc").empty()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed";
  const std::vector<std::string> loaded = {"\"" + pad("0001Caja de ahorros") + "\"",
                                           "\"" + pad("0002Banco central") + "\"",
                                           "\"0003Cooperativa de credito agrario\""};
  const struct {
    const char* form;
    const char* organisation;
    const char* record_clause;
    std::vector<std::string> options;
  } cases[] = {
      {"fixed", "SEQUENTIAL", "", {"--record-length", "34"}},
      // GnuCOBOL drops a line's trailing spaces; the load puts them back.
      {"line", "LINE SEQUENTIAL", "", {}},
      {"variable",
       "SEQUENTIAL",
       "\n           RECORD IS VARYING IN SIZE FROM 1 TO 34\n"
       "           DEPENDING ON REC-LEN",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string bytes = exported(c.organisation, c.record_clause);
    if (std::string(c.form) == "variable") {
      // The header GnuCOBOL writes: the length in 2 bytes big-endian, 2 zero bytes.
      ASSERT_GE(bytes.size(), 4u);
      EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x13\x00\x00", 4));
    }
    const fs::path file = write(std::string(c.form) + ".dat", bytes);
    std::vector<std::string> arguments = {"file", "load", "KOVIA03", "--replace", "--from", c.form};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(file.string());
    ProcessResult load = tool(arguments);
    ASSERT_EQ(load.exit_code, 0) << load.err;
    EXPECT_NE(load.out.find("3 records loaded"), std::string::npos) << load.out;
    EXPECT_EQ(record_lines(dump()), loaded);
  }
}

TEST_F(ToolImportTest, MalformedFilesAndWrongLengthsAreRefusedBeforeAnyChange) {
  const std::string before = dump();
  const std::string record = pad("0001Caja");
  const struct {
    const char* form;
    std::string bytes;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"fixed",
       record + "0002",
       {"--record-length", "34"},
       "record 2 (byte 34): the last record is cut short: 4 of its 34 bytes"},
      {"fixed",
       pad("0001Caja", 30) + pad("0002Banco", 30),
       {"--record-length", "30"},
       "records of 30 bytes, while the file's are 34"},
      {"fixed", record, {}, "--from fixed needs --record-length N"},
      {"line",
       "0001Caja\n" + std::string(35, 'x') + "\n",
       {},
       "line 2: a record of 35 bytes is longer than the file's 34"},
      {"line",
       "0001Caja\n0002" + std::string(20, 'x') + "\n",
       {"--record-length", "20"},
       "line 2: the line is longer than the record length 20"},
      {"variable",
       std::string("\x00\x08\x00\x00", 4) + "0001Caja" + std::string("\x00\x30\x00\x00", 4) +
           "0002",
       {},
       "record 2 (byte 12): the record's header says 48 bytes, but the file ends after 4"},
      {"variable",
       std::string("\x00\x08\x00", 3),
       {},
       "record 1 (byte 0): the file ends inside a record's 4-byte length header"},
      {"variable",
       std::string("\x00\x00\x00\x08", 4) + "0001Caja",
       {},
       "is not a length (2 bytes, big-endian) followed by two zero bytes"},
      {"variable", std::string("\x00\x00\x00\x00", 4), {}, "a record length of 0"},
      {"variable",
       std::string("\x00\x28\x00\x00", 4) + std::string(40, 'x'),
       {},
       "record 1 (byte 0): a record of 40 bytes is longer than the file's 34"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path file = write("bad.dat", c.bytes);
    std::vector<std::string> arguments = {"file", "load", "KOVIA03", "--replace", "--from", c.form};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(file.string());
    ProcessResult load = tool(arguments);
    EXPECT_EQ(load.exit_code, 1);
    EXPECT_NE(load.err.find(c.message), std::string::npos) << load.err;
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(ToolImportTest, TheChecksOfADumpLoadHoldForAnExport) {
  const fs::path lines = write("lines.txt", "0001Caja\r\n0002Banco\r\n");
  // A file that holds records takes none without --replace.
  ProcessResult kept = tool({"file", "load", "KOVIA03", "--from", "line", lines.string()});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_NE(kept.err.find("holds 1 records already"), std::string::npos) << kept.err;
  // KOVIA03's own file loads; one of another program's keys at its path
  // (put there behind the catalogue's back) is refused, and left as it is.
  ProcessResult own =
      tool({"file", "load", "KOVIA03", "--replace", "--from", "line", lines.string()});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  const std::string kovia03 = dump();
  ASSERT_EQ(tool({"call", "KOVIA05", "insert", "--record", "0001"}).exit_code, 0);
  const fs::path data = home() / "DATA";
  fs::copy_file(data / "KOVIA03.DAT", home() / "kept.dat");
  for (const char* suffix : {"", "-lock", "-rlock"})
    fs::remove(data / (std::string("KOVIA03.DAT") + suffix));
  fs::copy_file(data / "KOVIA05.DAT", data / "KOVIA03.DAT");
  const std::string foreign_file = read_file(data / "KOVIA03.DAT");
  ProcessResult foreign =
      tool({"file", "load", "KOVIA03", "--replace", "--from", "fixed", "--record-length", "43",
            write("k5.dat", std::string(43, '1')).string()});
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_NE(foreign.err.find("the file is not KOVIA03's"), std::string::npos) << foreign.err;
  EXPECT_EQ(read_file(data / "KOVIA03.DAT"), foreign_file);
  for (const char* suffix : {"", "-lock", "-rlock"})
    fs::remove(data / (std::string("KOVIA03.DAT") + suffix));
  fs::copy_file(home() / "kept.dat", data / "KOVIA03.DAT");
  EXPECT_EQ(dump(), kovia03);
  // A file not there is not made from an export, which has no key structure.
  ProcessResult missing = tool({"file", "load", "DATA\\NEW.DAT", "--from", "line", lines.string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("has no key structure to make it from"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(home() / "DATA" / "NEW.DAT"));
  // Carriage returns of a file from Windows are not part of the records.
  EXPECT_EQ(record_lines(dump()), (std::vector<std::string>{"\"" + pad("0001Caja") + "\"",
                                                            "\"" + pad("0002Banco") + "\""}));
}

TEST_F(ToolImportTest, ADryRunSaysWhatALoadWouldDoAndChangesNothing) {
  const fs::path lines = write("lines.txt", "0001Caja\n0002Banco\n0003Cooperativa\n");
  const std::string before = dump();
  const std::string data_file = read_file(home() / "DATA" / "KOVIA03.DAT");
  ProcessResult dry =
      tool({"file", "load", "KOVIA03", "--replace", "--dry-run", "--from", "line", lines.string()});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("1 records would be removed"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("3 records would be loaded (dry run: nothing was changed)"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(read_file(home() / "DATA" / "KOVIA03.DAT"), data_file);
  // Of a dump, onto a file not there yet: it would be made, and is not.
  ProcessResult copy = tool({"file", "dump", "KOVIA03"});
  const fs::path dumped = write("k3.dump", copy.out);
  ProcessResult fresh = tool({"file", "load", "DATA\\FRESH.DAT", "--dry-run", dumped.string()});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("would be created from the dump's file spec"), std::string::npos)
      << fresh.out;
  EXPECT_FALSE(fs::exists(home() / "DATA" / "FRESH.DAT"));
  // Refused as the load itself would be.
  ProcessResult kept = tool({"file", "load", "KOVIA03", "--dry-run", dumped.string()});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_NE(kept.err.find("holds 1 records already"), std::string::npos) << kept.err;
}

}  // namespace
}  // namespace veltrano::testing
