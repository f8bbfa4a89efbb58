// The keyed-file handler EXTFH, called by name through the run-time, on
// files in a temporary folder.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/run_unit.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_seed.h"
#include "veltrano/extfh.h"
#include "veltrano/runtime.h"

namespace veltrano::runtime {
namespace {

namespace fs = std::filesystem;

// The underlying type is unsigned char, so an operation goes into the code bytes as it is, and
// tests can loop over operations as plain bytes.
enum Op : unsigned char {
  kOpenInput = VELTRANO_FH_OPEN_INPUT,
  kOpenOutput = VELTRANO_FH_OPEN_OUTPUT,
  kOpenIo = VELTRANO_FH_OPEN_IO,
  kOpenExtend = VELTRANO_FH_OPEN_EXTEND,
  kClose = VELTRANO_FH_CLOSE,
  kWrite = VELTRANO_FH_WRITE,
  kRewrite = VELTRANO_FH_REWRITE,
  kDelete = VELTRANO_FH_DELETE,
  kReadKey = VELTRANO_FH_READ_KEY,
  kReadNext = VELTRANO_FH_READ_NEXT,
  kStart = VELTRANO_FH_START,
};

// Stores the low byte first whatever the host's byte order: 295 (0x0127) becomes 0x27, 0x01.
// record_length() reads it back the same way.
void put_u16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v & 0xFF);
  at[1] = static_cast<unsigned char>(v >> 8);
}

// A caller's file: its control block, name and record area, set up the way
// a program of the suite sets them up once.
struct TestFile {
  // The defaults describe a fixed record of 295 bytes with a 14-byte key at its start. The record
  // area has the maximum length, so that a record of any permitted length fits.
  explicit TestFile(std::string file_name, std::uint16_t min = 295, std::uint16_t max = 295,
                    std::uint16_t key_offset = 0, std::uint16_t key_length = 14)
      : name(std::move(file_name)), record(max, ' ') {
    // The name is padded to 42 bytes, and that padded size goes into the block as its length, so
    // the handler has to drop the trailing spaces itself. The padding must come before the address
    // is taken below, since resize may move the string's buffer.
    name.resize(42, ' ');
    block.fill(0);
    block[VELTRANO_FCB_OPEN_STATE] = VELTRANO_FCB_CLOSED;
    block[VELTRANO_FCB_ORGANISATION] = VELTRANO_FCB_INDEXED;
    block[VELTRANO_FCB_KEY_DUPLICATES] = VELTRANO_FCB_UNIQUE;
    put_u16(&block[VELTRANO_FCB_MIN_LENGTH], min);
    put_u16(&block[VELTRANO_FCB_MAX_LENGTH], max);
    put_u16(&block[VELTRANO_FCB_RECORD_LENGTH], max);
    put_u16(&block[VELTRANO_FCB_KEY_OFFSET], key_offset);
    put_u16(&block[VELTRANO_FCB_KEY_LENGTH], key_length);
    put_u16(&block[VELTRANO_FCB_NAME_LENGTH], static_cast<std::uint16_t>(name.size()));
    // The block holds raw addresses of this object's own strings, so neither string may be
    // reallocated while the block is in use. memcpy writes them because a slot in a byte array
    // need not be aligned for a pointer.
    const char* name_address = name.data();
    std::memcpy(&block[VELTRANO_FCB_NAME_ADDRESS], &name_address, sizeof name_address);
    char* record_address = record.data();
    std::memcpy(&block[VELTRANO_FCB_RECORD_ADDRESS], &record_address, sizeof record_address);
  }
  // A copy's block would still point at the name and record of the object it was copied from.
  // Declaring this also removes the implicit move.
  TestFile(const TestFile&) = delete;

  // Calls EXTFH and answers the file status.
  std::string call(unsigned char op) {
    // The operation is a two-byte code, prefix first, and goes before the block. The call's own
    // result is dropped here, as the tests compare the status that the handler leaves in the
    // block.
    unsigned char code[2] = {VELTRANO_FH_PREFIX, op};
    void* argv[] = {code, block.data()};
    veltrano_call("EXTFH", 2, argv);
    return status();
  }
  std::string status() const { return std::string(reinterpret_cast<const char*>(&block[0]), 2); }
  char open_state() const { return static_cast<char>(block[VELTRANO_FCB_OPEN_STATE]); }
  std::uint16_t record_length() const {
    return static_cast<std::uint16_t>(block[VELTRANO_FCB_RECORD_LENGTH] |
                                      (block[VELTRANO_FCB_RECORD_LENGTH + 1] << 8));
  }
  void set_record_length(std::uint16_t v) { put_u16(&block[VELTRANO_FCB_RECORD_LENGTH], v); }
  // Fills the record: the 14-byte key, then `rest` and spaces.
  void set(const std::string& key, const std::string& rest = "") {
    // The record is refilled at its present size, and each replace puts in as many bytes as it
    // takes out, so the buffer stays where the block says it is. That holds while 14 bytes plus
    // `rest` fit in the record; a longer `rest` would make the string grow and could move it.
    record.assign(record.size(), ' ');
    record.replace(0, key.size(), key);
    record.replace(14, rest.size(), rest);
  }
  // The padding is part of the key: after set("A") this gives "A" and 13 spaces, which is why
  // expected keys are written out to 14 characters.
  std::string key() const { return record.substr(0, 14); }
  std::string write(const std::string& key, const std::string& rest = "") {
    set(key, rest);
    return call(kWrite);
  }
  // set() blanks everything after the key first, so data found there after a successful read comes
  // from the handler and is no leftover of an earlier record.
  std::string read_key(const std::string& key) {
    set(key);
    return call(kReadKey);
  }

  // The block carries the open state and the handle from one call to the next, so one TestFile
  // stands for one open of a file. Two of them on the same name are two separate opens.
  std::array<unsigned char, VELTRANO_FCB_SIZE> block;
  std::string name;
  std::string record;
};

class ExtfhTest : public ::testing::Test {
 protected:
  // Names in the blocks are relative, and the data root makes them land in the temporary folder.
  // It must be set before a test's first open.
  void SetUp() override { unit.paths().set_data_root(root); }
  // The directory is listed in no fixed order, hence the sort. Comparing the whole list also
  // reveals a stray file that an operation left beside the data file.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Every key in the file, in the order read next gives them.
  std::vector<std::string> keys(const std::string& name) {
    // Opens with the default definition of 295-byte records and a 14-byte key, so it suits files
    // created that way; another definition would be answered with "39".
    TestFile f(name);
    std::vector<std::string> found;
    EXPECT_EQ(f.call(kOpenInput), "00");
    while (f.call(kReadNext) == "00") found.push_back(f.key());
    // The loop ends on any status but "00". This check tells the end of the file from a read that
    // failed halfway, which would otherwise pass as a shorter list.
    EXPECT_EQ(f.status(), "10");
    EXPECT_EQ(f.call(kClose), "00");
    return found;
  }

  // The order of these members matters: scope is built on unit, and root takes its path from
  // folder. Destruction runs the other way round, so the folder goes before the scope and the
  // unit.
  RunUnit unit;
  RunUnit::Scope scope{unit};
  testing::TemporaryFolder folder{"extfh"};
  const fs::path root = folder.path();
};

TEST_F(ExtfhTest, OpenOutputLeavesOneEmptyFileWhetherOrNotOneExisted) {
  put(root / "OTHER.DAT", "records of somebody else");
  // The first pass creates the file and the second finds it there; both must end with the same two
  // names in the folder and no records.
  for (int pass = 0; pass < 2; ++pass) {
    TestFile f("KOVIA01.ACT");
    EXPECT_EQ(f.call(kOpenOutput), "00") << "pass " << pass;
    EXPECT_EQ(f.open_state(), VELTRANO_FCB_OUTPUT);
    EXPECT_EQ(f.call(kClose), "00");
    EXPECT_EQ(f.open_state(), VELTRANO_FCB_CLOSED);
    EXPECT_EQ(files(), (std::vector<std::string>{"KOVIA01.ACT", "OTHER.DAT"})) << "pass " << pass;
    EXPECT_TRUE(keys("KOVIA01.ACT").empty());
  }
  EXPECT_EQ(contents(root / "OTHER.DAT"), "records of somebody else");
}

TEST_F(ExtfhTest, OpenOutputEmptiesAFileThatHoldsRecords) {
  {
    TestFile f("PURGE.ACT");
    ASSERT_EQ(f.call(kOpenOutput), "00");
    // The keys are written out of order on purpose: an open for output takes them in any order,
    // unlike an open to extend.
    for (const char* key : {"00000000000003", "00000000000001", "00000000000002"})
      EXPECT_EQ(f.write(key, "payload"), "00");
    EXPECT_EQ(f.call(kClose), "00");
  }
  EXPECT_EQ(keys("PURGE.ACT").size(), 3u);
  TestFile again("PURGE.ACT");
  EXPECT_EQ(again.call(kOpenOutput), "00");
  EXPECT_EQ(again.call(kClose), "00");
  EXPECT_TRUE(keys("PURGE.ACT").empty());
  EXPECT_EQ(files(), std::vector<std::string>{"PURGE.ACT"});
}

TEST_F(ExtfhTest, WritesReadsRewritesAndDeletesByKey) {
  TestFile f("DATA.IDX");
  ASSERT_EQ(f.call(kOpenOutput), "00");
  for (const char* key : {"B", "D", "A", "C"})
    EXPECT_EQ(f.write(key, std::string("first ") + key), "00");
  // A duplicate is refused with "22" and must not touch the stored record; the later read of C
  // still finds "first C".
  EXPECT_EQ(f.write("C", "again"), "22");
  ASSERT_EQ(f.call(kClose), "00");
  EXPECT_EQ(keys("DATA.IDX"), (std::vector<std::string>{"A             ", "B             ",
                                                        "C             ", "D             "}));

  ASSERT_EQ(f.call(kOpenIo), "00");
  EXPECT_EQ(f.read_key("C"), "00");
  EXPECT_EQ(f.record.substr(14, 7), "first C");
  EXPECT_EQ(f.record_length(), 295);
  // The record read by key is the position of read next.
  EXPECT_EQ(f.call(kReadNext), "00");
  EXPECT_EQ(f.key(), "D             ");
  // Reading past D gives "10" once, for the end of the file. After that there is no position left,
  // so the next read gives "46" instead of "10" again.
  EXPECT_EQ(f.call(kReadNext), "10");
  EXPECT_EQ(f.call(kReadNext), "46");
  EXPECT_EQ(f.read_key("X"), "23");
  EXPECT_EQ(f.call(kReadNext), "46") << "a failed read loses the position";

  // Rewrite and delete find their record by the key in the record area. B has not been read since
  // the open, and the last read by key failed, yet the rewrite succeeds.
  f.set("B", "changed");
  EXPECT_EQ(f.call(kRewrite), "00");
  f.set("Z", "nobody");
  EXPECT_EQ(f.call(kRewrite), "23");
  f.set("A");
  EXPECT_EQ(f.call(kDelete), "00");
  EXPECT_EQ(f.call(kDelete), "23");
  // Start takes the first key that is not below the given one. A is deleted and BB does not exist,
  // so among B, C and D the position becomes C, and read next gives C itself, not the one after
  // it.
  f.set("BB");
  EXPECT_EQ(f.call(kStart), "00");
  EXPECT_EQ(f.call(kReadNext), "00");
  EXPECT_EQ(f.key(), "C             ");
  // E is above the last key, D, so there is nothing to start at, and the failed start also drops
  // the position that the read of C had left.
  f.set("E");
  EXPECT_EQ(f.call(kStart), "23");
  EXPECT_EQ(f.call(kReadNext), "46");
  EXPECT_EQ(f.write("E", "new"), "00");
  ASSERT_EQ(f.call(kClose), "00");

  // What was changed is there after a new open.
  EXPECT_EQ(f.call(kOpenInput), "00");
  EXPECT_EQ(f.read_key("B"), "00");
  EXPECT_EQ(f.record.substr(14, 7), "changed");
  EXPECT_EQ(f.read_key("A"), "23");
  EXPECT_EQ(f.read_key("E"), "00");
  EXPECT_EQ(f.call(kClose), "00");
}

// Every operation in every open state: the status that it answers when the
// file is in that state.
TEST_F(ExtfhTest, OperationsInTheWrongOpenStateAreRefused) {
  struct Row {
    // An int, because -1 has to stay apart from the operation codes, which are unsigned bytes.
    int open;  // -1: not open
    unsigned char op;
    const char* status;
  };
  const Row rows[] = {
      {-1, kClose, "42"},
      {-1, kWrite, "48"},
      {-1, kRewrite, "49"},
      {-1, kDelete, "49"},
      {-1, kReadKey, "47"},
      {-1, kReadNext, "47"},
      {-1, kStart, "47"},
      {kOpenInput, kOpenInput, "41"},
      {kOpenInput, kOpenOutput, "41"},
      {kOpenInput, kWrite, "48"},
      {kOpenInput, kRewrite, "49"},
      {kOpenInput, kDelete, "49"},
      {kOpenInput, kReadKey, "00"},
      {kOpenOutput, kReadKey, "47"},
      {kOpenOutput, kReadNext, "47"},
      {kOpenOutput, kStart, "47"},
      {kOpenOutput, kRewrite, "49"},
      {kOpenOutput, kDelete, "49"},
      {kOpenOutput, kOpenIo, "41"},
      {kOpenExtend, kReadNext, "47"},
      {kOpenExtend, kDelete, "49"},
      {kOpenExtend, kOpenExtend, "41"},
      {kOpenIo, kReadKey, "00"},
      {kOpenIo, kDelete, "00"},
  };
  // Each row gets a newly written file with the single record K1, so a row that deletes the record
  // or opens for output cannot change the outcome of the next.
  for (const Row& row : rows) {
    {
      TestFile setup("STATE.IDX");
      ASSERT_EQ(setup.call(kOpenOutput), "00");
      ASSERT_EQ(setup.write("K1"), "00");
      ASSERT_EQ(setup.call(kClose), "00");
    }
    TestFile f("STATE.IDX");
    if (row.open >= 0) {
      ASSERT_EQ(f.call(static_cast<unsigned char>(row.open)), "00");
    }
    // K1 is the stored key, so the rows that expect "00" for a read or a delete do find a record.
    f.set("K1");
    EXPECT_EQ(f.call(row.op), row.status)
        << "open " << row.open << ", operation " << static_cast<int>(row.op);
    // The status is not checked, because it depends on the row: where the file is not open, the
    // close itself is answered with "42".
    f.call(kClose);
  }
}

TEST_F(ExtfhTest, AMissingFileIsNotFoundExceptByOpenOutput) {
  for (unsigned char op : {kOpenInput, kOpenIo, kOpenExtend}) {
    TestFile f("MISSING.ACT");
    EXPECT_EQ(f.call(op), "35") << static_cast<int>(op);
    EXPECT_EQ(f.open_state(), VELTRANO_FCB_CLOSED);
    TestFile in_missing_folder("NOFOLDER/MISSING.ACT");
    EXPECT_EQ(in_missing_folder.call(op), "35") << static_cast<int>(op);
  }
  // Open for output creates a file but not its folder, hence "30" here. A name of nothing but
  // spaces gets the same answer.
  TestFile in_missing_folder("NOFOLDER/MISSING.ACT");
  EXPECT_EQ(in_missing_folder.call(kOpenOutput), "30");
  TestFile blank("");
  EXPECT_EQ(blank.call(kOpenOutput), "30");
  // The listing would show a folder as well as a file, so this also proves that NOFOLDER was not
  // made.
  EXPECT_TRUE(files().empty());
}

TEST_F(ExtfhTest, AFileOfAnotherKindIsNeverChanged) {
  const std::string foreign(8192, 'x');
  put(root / "KOVIA01.DAT", foreign);
  put(root / "EMPTY.ACT", "");
  // Open for output is included because it normally empties what it finds: it has to recognise the
  // file as its own kind before it clears anything.
  for (unsigned char op : {kOpenOutput, kOpenInput, kOpenIo, kOpenExtend}) {
    TestFile f("KOVIA01.DAT");
    EXPECT_EQ(f.call(op), "39") << static_cast<int>(op);
    EXPECT_EQ(f.open_state(), VELTRANO_FCB_CLOSED);
  }
  EXPECT_EQ(contents(root / "KOVIA01.DAT"), foreign);
  // Nor is a file of another program that keeps its data the same way.
  const fs::path other = root / "OTHER.LMDB";
  {
    MDB_env* env;
    MDB_txn* txn;
    MDB_dbi dbi;
    ASSERT_EQ(mdb_env_create(&env), 0);
    // MDB_NOSUBDIR makes the path the data file itself instead of a folder, and MDB_NOLOCK keeps
    // LMDB from putting a lock file beside it.
    ASSERT_EQ(mdb_env_open(env, other.string().c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0644), 0);
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    // A null name opens the unnamed main database, so the record lies directly in it. The result
    // is a valid LMDB file that lacks whatever the handler puts into its own.
    ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), 0);
    char k[] = "00000000000001", v[] = "a record of the data file";
    MDB_val key{sizeof k, k}, value{sizeof v, v};
    ASSERT_EQ(mdb_put(txn, dbi, &key, &value, 0), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }
  // Read after the environment is closed, so that the comparison below starts from the finished
  // bytes of the file.
  const std::string before = contents(other);
  TestFile f("OTHER.LMDB");
  EXPECT_EQ(f.call(kOpenOutput), "39");
  EXPECT_EQ(contents(other), before);
  // A zero-length file holds nothing: missing for reading, new for output.
  TestFile empty("EMPTY.ACT");
  EXPECT_EQ(empty.call(kOpenInput), "35");
  EXPECT_EQ(empty.call(kOpenOutput), "00");
  EXPECT_EQ(empty.call(kClose), "00");
  EXPECT_TRUE(keys("EMPTY.ACT").empty());
}

TEST_F(ExtfhTest, AnotherDefinitionIsRefusedExceptByOpenOutput) {
  {
    TestFile f("DEF.IDX");
    ASSERT_EQ(f.call(kOpenOutput), "00");
    ASSERT_EQ(f.write("K1"), "00");
    ASSERT_EQ(f.call(kClose), "00");
  }
  // The two mismatches are separate: this one differs in the record length (100 against 295), the
  // next in the key length alone (10 against 14).
  TestFile shorter("DEF.IDX", 100, 100);
  EXPECT_EQ(shorter.call(kOpenInput), "39");
  EXPECT_EQ(shorter.call(kOpenIo), "39");
  TestFile other_key("DEF.IDX", 295, 295, 0, 10);
  EXPECT_EQ(other_key.call(kOpenInput), "39");
  // Output replaces the definition along with the records. The same block that was refused above
  // then opens for input and reads "10" at once, since K1 is gone.
  EXPECT_EQ(shorter.call(kOpenOutput), "00");
  EXPECT_EQ(shorter.call(kClose), "00");
  EXPECT_EQ(shorter.call(kOpenInput), "00");
  EXPECT_EQ(shorter.call(kReadNext), "10");
  EXPECT_EQ(shorter.call(kClose), "00");
}

TEST_F(ExtfhTest, InvalidBlocksAndCodesAreRefused) {
  struct Row {
    const char* what;
    std::uint16_t min, max, key_offset, key_length;
    char organisation, duplicates;
  };
  // The limits are met narrowly where numbers decide: a key at offset 5 of 6 bytes ends at 11, one
  // past the minimum length of 10, and a key of 256 bytes is refused although the record has 300.
  const Row rows[] = {
      {"key past the minimum length", 10, 20, 5, 6, 'I', 'U'},
      {"no key", 10, 10, 0, 0, 'I', 'U'},
      {"key too long", 300, 300, 0, 256, 'I', 'U'},
      {"minimum above maximum", 30, 20, 0, 4, 'I', 'U'},
      {"sequential organisation", 20, 20, 0, 4, 'S', 'U'},
      {"duplicates", 20, 20, 0, 4, 'I', 'D'},
  };
  for (const Row& row : rows) {
    TestFile f("BAD.IDX", row.min, row.max, row.key_offset, row.key_length);
    // Set after construction, because the constructor has already written an indexed organisation
    // and a unique key.
    f.block[VELTRANO_FCB_ORGANISATION] = static_cast<unsigned char>(row.organisation);
    f.block[VELTRANO_FCB_KEY_DUPLICATES] = static_cast<unsigned char>(row.duplicates);
    EXPECT_EQ(f.call(kOpenOutput), "90") << row.what;
  }
  TestFile no_name("X.IDX");
  // Clears the 8 bytes of the name's address to null, while the name length still says 42.
  std::memset(&no_name.block[VELTRANO_FCB_NAME_ADDRESS], 0, 8);
  EXPECT_EQ(no_name.call(kOpenOutput), "90");
  // The refusals must come before anything is created, so no file of the rows above may exist.
  EXPECT_TRUE(files().empty());

  TestFile f("CODES.IDX");
  EXPECT_EQ(f.call(0x55), "91");
  // A known operation behind a wrong prefix is as unknown as a wrong operation behind the right
  // one: both give "91".
  unsigned char code[2] = {0x00, VELTRANO_FH_OPEN_OUTPUT};
  void* argv[] = {code, f.block.data()};
  EXPECT_EQ(veltrano_call("EXTFH", 2, argv), 1);
  EXPECT_EQ(f.status(), "91");
  // Without a code there is still a block to answer in, so the refusal appears there as "90".
  void* no_code[] = {nullptr, f.block.data()};
  veltrano_call("EXTFH", 2, no_code);
  EXPECT_EQ(f.status(), "90");
  // argv does hold a block, but the count of 1 says that it was not passed. With no block for a
  // status, the result of the call is the one sign of the refusal.
  EXPECT_EQ(veltrano_call("EXTFH", 1, argv), 1) << "without a block nothing is done";
}

TEST_F(ExtfhTest, AFileCutShortIsRefusedNotRead) {
  {
    TestFile f("CUT.IDX");
    ASSERT_EQ(f.call(kOpenOutput), "00");
    // 300 records of 295 bytes are 88,500 bytes of data, so that the file spans many pages and a
    // cut takes away some that are in use.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(f.write("K" + std::to_string(i), "payload"), "00");
    ASSERT_EQ(f.call(kClose), "00");
  }
  // Cut to half its length, and to less than the pages it uses where the
  // length is that of the file's map (Windows).
  const auto size = std::min<std::uintmax_t>(fs::file_size(root / "CUT.IDX"), 64 * 1024);
  // With a file of 64 KiB or more, size is 65,536 and 32,768 bytes remain, well below the 88,500
  // bytes of records written.
  fs::resize_file(root / "CUT.IDX", size / 2);
  // Output is refused too, although it would discard the records anyway: a damaged file is
  // reported with "30" and not quietly replaced.
  for (unsigned char op : {kOpenInput, kOpenIo, kOpenOutput}) {
    TestFile f("CUT.IDX");
    EXPECT_EQ(f.call(op), "30") << static_cast<int>(op);
    EXPECT_EQ(f.open_state(), VELTRANO_FCB_CLOSED);
  }
  EXPECT_EQ(fs::file_size(root / "CUT.IDX"), size / 2) << "left as it was found";
}

// The block holds only a handle number: a copy of a block whose file was
// closed, or a number never given out, is a file that is not open.
TEST_F(ExtfhTest, AStaleOrForgedHandleIsAFileNotOpen) {
  TestFile f("HANDLE.IDX");
  ASSERT_EQ(f.call(kOpenOutput), "00");
  // Copied while the file is open, so it keeps the open state and the handle. The addresses in it
  // stay valid because it goes back into the same TestFile.
  const auto open_block = f.block;
  ASSERT_EQ(f.call(kClose), "00");
  f.block = open_block;  // says open, with the handle of the closed file
  EXPECT_EQ(f.write("K"), "48");
  EXPECT_EQ(f.open_state(), VELTRANO_FCB_CLOSED);
  // The refused write has marked the block closed, so the open copy is put back before its handle
  // is overwritten. Otherwise the close would be refused for the state alone.
  f.block = open_block;
  std::memset(&f.block[VELTRANO_FCB_HANDLE], 0xA5, 8);
  EXPECT_EQ(f.call(kClose), "42");
  // Works because the refused close leaves the block marked closed; a block still marked open
  // would be answered with "41".
  EXPECT_EQ(f.call(kOpenInput), "00") << "and it can be opened again";
  EXPECT_EQ(f.call(kClose), "00");
}

TEST_F(ExtfhTest, ExtendAddsOnlyAfterTheLastKey) {
  {
    TestFile f("EXT.IDX");
    ASSERT_EQ(f.call(kOpenOutput), "00");
    ASSERT_EQ(f.write("M"), "00");
    ASSERT_EQ(f.call(kClose), "00");
  }
  TestFile f("EXT.IDX");
  ASSERT_EQ(f.call(kOpenExtend), "00");
  EXPECT_EQ(f.open_state(), VELTRANO_FCB_EXTEND);
  // Extending needs keys in rising order. A is below the last key, M, and M equals it; both give
  // "21", even the duplicate, which other opens answer with "22". A refusal does not end the
  // extending, as N and Z still go in.
  EXPECT_EQ(f.write("A"), "21");
  EXPECT_EQ(f.write("M"), "21");
  EXPECT_EQ(f.write("N"), "00");
  EXPECT_EQ(f.write("Z"), "00");
  ASSERT_EQ(f.call(kClose), "00");
  EXPECT_EQ(keys("EXT.IDX"),
            (std::vector<std::string>{"M             ", "N             ", "Z             "}));
}

TEST_F(ExtfhTest, VariableLengthRecordsKeepTheirLength) {
  TestFile f("VAR.IDX", 20, 40);
  ASSERT_EQ(f.call(kOpenOutput), "00");
  f.set("K");
  // One byte outside each end of the permitted range of 20 to 40.
  for (std::uint16_t length : {19, 41}) {
    f.set_record_length(length);
    EXPECT_EQ(f.call(kWrite), "44") << length;
  }
  f.set_record_length(25);
  EXPECT_EQ(f.call(kWrite), "00");
  ASSERT_EQ(f.call(kClose), "00");
  ASSERT_EQ(f.call(kOpenIo), "00");
  // Set to a value other than 25 first, so that the 25 found after the read must come from the
  // stored record.
  f.set_record_length(40);
  EXPECT_EQ(f.read_key("K"), "00");
  EXPECT_EQ(f.record_length(), 25);
  // The rewrite checks the length against the definition as the write does: 50 is above the
  // maximum of 40.
  f.set_record_length(50);
  EXPECT_EQ(f.call(kRewrite), "44");
  ASSERT_EQ(f.call(kClose), "00");
}

// Some megabytes of records: more than a small first map holds (the map
// grows under the writes), and all there when the file is opened again.
TEST_F(ExtfhTest, AFileOfManyRecordsGrowsAndOpensAgain) {
  // 64 records of 60000 bytes are 3,840,000 bytes. The record length must stay within 65535, as
  // the block keeps it in two bytes.
  constexpr int kRecords = 64;  // of 60000 bytes
  // Pads with zeros to the full 14 bytes, so 7 becomes 00000000000007 and the byte order of the
  // keys is the order of the numbers.
  auto key_of = [](int i) {
    std::string key = std::to_string(i);
    return std::string(14 - key.size(), '0') + key;
  };
  {
    TestFile f("LARGE.IDX", 60000, 60000);
    ASSERT_EQ(f.call(kOpenOutput), "00");
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(f.write(key_of(i), "record " + key_of(i)), "00");
    ASSERT_EQ(f.call(kClose), "00");
  }
  TestFile f("LARGE.IDX", 60000, 60000);
  ASSERT_EQ(f.call(kOpenIo), "00");
  // Reads the first, a middle and the last record: 0, 32 and 63.
  for (int i : {0, kRecords / 2, kRecords - 1}) {
    EXPECT_EQ(f.read_key(key_of(i)), "00");
    // 21 is the 7 characters of "record " with its space, plus the 14 of the key.
    EXPECT_EQ(f.record.substr(14, 21), "record " + key_of(i));
  }
  f.set(key_of(kRecords - 1), "rewritten");
  EXPECT_EQ(f.call(kRewrite), "00");
  // Keys run from 0 to 63, so 64 is a new one: the reopened file must still take another record,
  // not just changes to old ones.
  EXPECT_EQ(f.write(key_of(kRecords), "one more"), "00");
  ASSERT_EQ(f.call(kClose), "00");
  ASSERT_EQ(f.call(kOpenInput), "00");
  EXPECT_EQ(f.read_key(key_of(kRecords - 1)), "00");
  EXPECT_EQ(f.record.substr(14, 9), "rewritten");
  EXPECT_EQ(f.read_key(key_of(kRecords)), "00");
  ASSERT_EQ(f.call(kClose), "00");
}

TEST_F(ExtfhTest, OneWriterOrManyReaders) {
  {
    TestFile setup("SHARED.IDX");
    ASSERT_EQ(setup.call(kOpenOutput), "00");
    ASSERT_EQ(setup.call(kClose), "00");
  }
  // Three blocks on one file, all within one process: the sharing rule has to hold between opens
  // of the same program too.
  TestFile reader1("SHARED.IDX"), reader2("SHARED.IDX"), writer("SHARED.IDX");
  EXPECT_EQ(reader1.call(kOpenInput), "00");
  EXPECT_EQ(reader2.call(kOpenInput), "00");
  // Neither way of writing gets in beside readers, and "61" leaves the readers undisturbed: both
  // still close with "00".
  EXPECT_EQ(writer.call(kOpenOutput), "61");
  EXPECT_EQ(writer.call(kOpenIo), "61");
  EXPECT_EQ(reader1.call(kClose), "00");
  EXPECT_EQ(reader2.call(kClose), "00");
  // Succeeds with the block that was refused twice, once the last reader has closed. From then on
  // a reader is refused in turn.
  EXPECT_EQ(writer.call(kOpenIo), "00");
  EXPECT_EQ(reader1.call(kOpenInput), "61");
  EXPECT_EQ(writer.call(kClose), "00");
  EXPECT_EQ(writer.call(kClose), "42");
}

// Random operations against a model of the file; the seed is printed so
// that a failure can be replayed (test_seed.h).
TEST_F(ExtfhTest, AgreesWithAModelUnderRandomOperations) {
  const unsigned seed = testing::test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, std::string> model;
  TestFile f("RANDOM.IDX");
  ASSERT_EQ(f.call(kOpenOutput), "00");
  ASSERT_EQ(f.call(kClose), "00");
  ASSERT_EQ(f.call(kOpenIo), "00");
  for (int i = 0; i < 400; ++i) {
    // 40 possible keys over 400 steps make both hits and misses likely for each operation. The
    // draws for key, value and operation come in a fixed order, so an extra draw would make an old
    // seed replay a different run.
    std::string key = "K" + std::to_string(random() % 40);
    // Padded as the record area pads it, so the model's keys equal the file's and sort alike: K1
    // comes before K10, because a space is below a digit.
    key.resize(14, ' ');
    std::string rest = "v" + std::to_string(random());
    // Looked up before the operation, so it tells what the file should hold at that moment. Each
    // case changes the model after its call has been checked.
    const auto it = model.find(key);
    switch (random() % 5) {
      case 0:
        ASSERT_EQ(f.write(key, rest), it == model.end() ? "00" : "22") << i;
        if (it == model.end()) model[key] = rest;
        break;
      case 1:
        f.set(key, rest);
        ASSERT_EQ(f.call(kRewrite), it == model.end() ? "23" : "00") << i;
        if (it != model.end()) it->second = rest;
        break;
      case 2:
        f.set(key);
        ASSERT_EQ(f.call(kDelete), it == model.end() ? "23" : "00") << i;
        if (it != model.end()) model.erase(it);
        break;
      case 3:
        ASSERT_EQ(f.read_key(key), it == model.end() ? "23" : "00") << i;
        if (it != model.end()) {
          // Compares as many bytes as the model's value has; the rest of the record is spaces.
          ASSERT_EQ(f.record.substr(14, it->second.size()), it->second);
        }
        break;
      case 4: {
        f.set(key);
        // lower_bound gives the first key not below the one asked for, which is the rule of start.
        // With K10 and K2 in the file, a start at K1 must lead to K10.
        auto next = model.lower_bound(key);
        ASSERT_EQ(f.call(kStart), next == model.end() ? "23" : "00") << i;
        if (next != model.end()) {
          ASSERT_EQ(f.call(kReadNext), "00");
          ASSERT_EQ(f.key(), next->first);
        }
        break;
      }
    }
  }
  // Closed before keys() opens the file for input, which would be refused with "61" beside a
  // writer.
  ASSERT_EQ(f.call(kClose), "00");
  // The map yields its keys in order, so this compares both the contents and the sequence of the
  // file after a new open.
  std::vector<std::string> expected;
  for (const auto& [key, value] : model) expected.push_back(key);
  EXPECT_EQ(keys("RANDOM.IDX"), expected);
}

}  // namespace
}  // namespace veltrano::runtime
