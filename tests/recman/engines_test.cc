// Several engines in one process: each keeps its own position blocks,
// settings and locks, and meets the others as it meets other processes,
// also on one data file of one store.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/recman/engine.h"
#include "platform/recman/store/lmdb/lmdb_store.h"
#include "tests/recman/recman_client.h"
#include "tests/support/temporary_folder.h"

#ifdef VELTRANO_PG_SERVER_SCRIPT
#include "platform/recman/store/pg/server_store.h"
#include "tests/support/pg_server_environment.h"
#endif

namespace veltrano::recman {
namespace {

using testing::file_spec;
using testing::record_of;

// Paths are taken as they come: the tests give absolute ones.
int as_given(const char* path, std::size_t length, char* out, std::size_t out_size) {
  if (length + 1 > out_size) return 11;
  std::memcpy(out, path, length);
  out[length] = '\0';
  return 0;
}

// One position block of one engine.
class Block {
 public:
  explicit Block(Engine& engine) : engine_(engine) {}

  int16_t call(int16_t op, void* data, uint16_t length, void* key, int16_t key_number) {
    uint16_t len = length;
    const int16_t status = engine_.call(op, block.data(), data, &len, key, &key_number);
    last_length = len;
    return status;
  }
  int16_t create(const std::string& path, std::vector<uint8_t> spec) {
    std::string key = path + " ";
    return call(14, spec.data(), static_cast<uint16_t>(spec.size()), key.data(), 0);
  }
  int16_t open(const std::string& path, int16_t mode = 0) {
    std::array<char, 9> name{};
    std::string key = path + " ";
    return call(0, name.data(), static_cast<uint16_t>(name.size()), key.data(), mode);
  }
  int16_t insert(std::string record) {
    key.assign(300, '\0');
    return call(2, record.data(), static_cast<uint16_t>(record.size()), key.data(), 0);
  }
  int16_t update(std::string record) {
    key.assign(300, '\0');
    return call(3, record.data(), static_cast<uint16_t>(record.size()), key.data(), 0);
  }
  // A read of key 0; the record in data.
  int16_t read(int16_t op, const std::string& key_value) {
    key = key_value;
    key.resize(300, '\0');
    data.assign(512, '\0');
    const int16_t status = call(op, data.data(), 512, key.data(), 0);
    if (status == 0) data.resize(last_length);
    return status;
  }

  std::array<uint8_t, 128> block{};
  std::string data;
  std::string key;
  uint16_t last_length = 0;

 private:
  Engine& engine_;
};

class EnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Engine* e : {&a_, &b_}) e->settings().lock_wait_ms = 0;
    Block maker(a_);
    ASSERT_EQ(maker.create(path_, file_spec(20, 512, 1, {{1, 4, 2}})), 0);
  }

  veltrano::testing::TemporaryFolder folder_{"recman-engines"};
  const std::string path_ = (folder_.path() / "ACCOUNTS.DAT").string();
  const std::unique_ptr<Store> store_ = make_lmdb_store(*os::default_env());
  Engine a_{*store_, *os::default_env(), &as_given};
  Engine b_{*store_, *os::default_env(), &as_given};
};

TEST_F(EnginesTest, OneFileOpenInTwoEnginesShowsEachOthersRecords) {
  Block in_a(a_), in_b(b_);
  ASSERT_EQ(in_a.open(path_), 0);
  ASSERT_EQ(in_b.open(path_), 0);
  ASSERT_EQ(in_a.insert(record_of("0001", 20)), 0);
  ASSERT_EQ(in_b.read(5, "0001"), 0);
  EXPECT_EQ(in_b.data, record_of("0001", 20));
  ASSERT_EQ(in_b.insert(record_of("0002", 20)), 0);
  ASSERT_EQ(in_a.read(5, "0002"), 0);
  // Both are on a record each: a second engine's change is a change of
  // another process to the first.
  ASSERT_EQ(in_a.read(5, "0001"), 0);
  ASSERT_EQ(in_b.read(5, "0001"), 0);
  ASSERT_EQ(in_b.update(record_of("0001changed", 20)), 0);
  EXPECT_EQ(in_a.update(record_of("0001mine", 20)), 80);
}

TEST_F(EnginesTest, APositionBlockBelongsToTheEngineThatOpenedIt) {
  Block in_a(a_);
  ASSERT_EQ(in_a.open(path_), 0);
  Block handed(b_);
  handed.block = in_a.block;
  EXPECT_EQ(handed.read(12, ""), 3006);
  EXPECT_EQ(in_a.read(12, ""), 9);  // still the first engine's, and empty
}

TEST_F(EnginesTest, LocksAndExclusiveOpensHoldBetweenEngines) {
  Block in_a(a_), in_b(b_);
  ASSERT_EQ(in_a.open(path_), 0);
  ASSERT_EQ(in_b.open(path_), 0);
  ASSERT_EQ(in_a.insert(record_of("0001", 20)), 0);
  ASSERT_EQ(in_a.read(205, "0001"), 0);  // get equal, single no-wait lock
  EXPECT_EQ(in_b.read(205, "0001"), 84);
  ASSERT_EQ(in_b.read(5, "0001"), 0);
  EXPECT_EQ(in_b.update(record_of("0001other", 20)), 84);
  ASSERT_EQ(in_a.call(1, nullptr, 0, nullptr, 0), 0);  // close: the lock goes
  EXPECT_EQ(in_b.read(205, "0001"), 0);

  ASSERT_EQ(in_b.call(1, nullptr, 0, nullptr, 0), 0);
  Block owner(a_);
  ASSERT_EQ(owner.open(path_, -4), 0);
  EXPECT_EQ(in_b.open(path_), 85);
}

TEST_F(EnginesTest, EachEngineHasItsOwnSettingsAndItsOwnStop) {
  a_.settings().lock_wait_ms = 10;
  b_.settings().lock_wait_ms = 500;
  a_.settings().sync_every_write = true;
  EXPECT_EQ(b_.settings().lock_wait_ms.load(), 500u);
  EXPECT_FALSE(b_.settings().sync_every_write.load());

  Block in_a(a_), in_b(b_);
  ASSERT_EQ(in_a.open(path_), 0);
  ASSERT_EQ(in_b.open(path_), 0);
  ASSERT_EQ(in_a.call(25, nullptr, 0, nullptr, 0), 0);  // stop
  EXPECT_EQ(in_a.read(12, ""), 20);
  EXPECT_EQ(in_b.insert(record_of("0001", 20)), 0);
  a_.restart();
  EXPECT_EQ(in_a.read(12, ""), 3);  // its blocks were closed by the stop
}

TEST_F(EnginesTest, ACopyBetweenEnginesTakesEveryRecordInOrder) {
  Block from(a_);
  ASSERT_EQ(from.open(path_), 0);
  for (const char* k : {"0003", "0001", "0002"}) ASSERT_EQ(from.insert(record_of(k, 20)), 0);
  const std::string target = (folder_.path() / "COPY.DAT").string();
  Block to(b_);
  ASSERT_EQ(to.create(target, file_spec(20, 512, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(to.open(target), 0);
  std::vector<std::string> copied;
  for (int16_t st = from.read(12, ""); st == 0; st = from.read(6, "")) {
    ASSERT_EQ(to.insert(from.data), 0);
    copied.push_back(from.data.substr(0, 4));
  }
  EXPECT_EQ(copied, (std::vector<std::string>{"0001", "0002", "0003"}));
  ASSERT_EQ(to.read(13, ""), 0);  // get last
  EXPECT_EQ(to.data, record_of("0003", 20));
}

// LMDB's files differ by the word size of the build that wrote them (the
// first page's header holds a size_t): a data file of a 64-bit build is no
// file of this record manager in a 32-bit one, and answers 30 rather than
// being read wrongly (`veltrano file dump` and `load` carry its records
// over). The files this build makes open: the check reads the magic where
// this build's LMDB puts it.
TEST_F(EnginesTest, ADataFileOfA64BitBuildIsNotOursInA32BitOne) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the kept file is of a 64-bit build, as this one is";
  const std::filesystem::path kept = folder_.path() / "LAYOUT1.DAT";
  std::filesystem::copy_file(std::filesystem::path(VELTRANO_RECMAN_FIXTURES) / "LAYOUT1.DAT", kept);
  Block other(a_), own(a_);
  EXPECT_EQ(other.open(kept.string()), 30);
  EXPECT_EQ(own.open(path_), 0);
}

#ifdef VELTRANO_PG_SERVER_SCRIPT
// Engines on one server store share its session, and so the transaction of
// one of them: while it is active the others may not work through it (their
// changes would be part of it), and it goes with its engine.
TEST(EnginesOnServerTest, AnEnginesTransactionKeepsTheOthersOfItsStoreOutUntilItEnds) {
  veltrano::testing::PgServer server;
  if (server.state() == veltrano::testing::PgServer::State::kMissing &&
      !veltrano::testing::PgServerEnvironment::required())
    GTEST_SKIP() << "no PostgreSQL server programs: " << server.reason();
  ASSERT_EQ(server.state(), veltrano::testing::PgServer::State::kRunning) << server.reason();
  const std::unique_ptr<Store> store =
      make_server_store(*os::default_env(), server.socket_connection(), "engines");
  veltrano::testing::TemporaryFolder folder("recman-engines");
  const std::string path = (folder.path() / "ACCOUNTS.DAT").string();
  auto transaction = [](Engine& e, int16_t op) {
    Block none(e);
    return none.call(op, nullptr, 0, nullptr, 0);
  };
  Engine b(*store, *os::default_env(), &as_given);
  Block in_b(b);
  {
    Engine a(*store, *os::default_env(), &as_given);
    Block in_a(a);
    ASSERT_EQ(in_a.create(path, file_spec(20, 512, 1, {{1, 4, 2}})), 0);
    ASSERT_EQ(in_a.open(path), 0);
    ASSERT_EQ(in_b.open(path), 0);
    ASSERT_EQ(transaction(a, 19), 0);
    ASSERT_EQ(in_a.insert(record_of("0001", 20)), 0);
    const struct {
      const char* what;
      int16_t status;
      int16_t expected;
    } others[] = {
        {"insert", in_b.insert(record_of("0002", 20)), 41},
        {"read", in_b.read(5, "0001"), 41},
        {"open", Block(b).open(path), 41},
        {"begin", transaction(b, 19), 37},
        {"end", transaction(b, 20), 39},
        {"abort", transaction(b, 21), 39},
    };
    for (const auto& o : others) EXPECT_EQ(o.status, o.expected) << o.what;
    ASSERT_EQ(transaction(a, 20), 0);
    ASSERT_EQ(in_b.read(5, "0001"), 0) << "ended: the others work on, and see its changes";
    ASSERT_EQ(transaction(a, 1019), 0);
    ASSERT_EQ(in_a.insert(record_of("0003", 20)), 0);
  }
  // Its engine gone, its transaction went with it, applied not at all.
  EXPECT_EQ(in_b.read(5, "0003"), 4);
  EXPECT_EQ(transaction(b, 19), 0);
  EXPECT_EQ(transaction(b, 21), 0);
}
#endif

}  // namespace
}  // namespace veltrano::recman
