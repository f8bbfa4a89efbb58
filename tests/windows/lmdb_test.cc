// LMDB as the 32-bit Windows build compiles it from its own sources: a
// round trip through a second open of the environment, and a map that is
// full grows on demand, which a 32-bit address space needs (small maps that
// grow, not large ones).
#include <gtest/gtest.h>
#include <lmdb.h>

#include <filesystem>
#include <string>

#include "platform/recman/store/lmdb/lmdb_val.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

class LmdbTest : public ::testing::Test {
 protected:
  // Opens the environment (one file, no lock file) with the map size given.
  MDB_env* open(size_t map_size) {
    MDB_env* env = nullptr;
    EXPECT_EQ(mdb_env_create(&env), 0);
    EXPECT_EQ(mdb_env_set_mapsize(env, map_size), 0);
    const std::string path = (folder_ / "DATA.DAT").string();
    int rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0600);
    EXPECT_EQ(rc, 0) << mdb_strerror(rc);
    return env;
  }

  static int put(MDB_env* env, const std::string& key, const std::string& value) {
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env, nullptr, 0, &txn); rc != 0) return rc;
    MDB_dbi dbi;
    if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbi); rc != 0) {
      mdb_txn_abort(txn);
      return rc;
    }
    MDB_val k = veltrano::lmdb::val_of(key);
    MDB_val v = veltrano::lmdb::val_of(value);
    if (int rc = mdb_put(txn, dbi, &k, &v, 0); rc != 0) {
      mdb_txn_abort(txn);
      return rc;
    }
    return mdb_txn_commit(txn);
  }

  static std::string get(MDB_env* env, const std::string& key) {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return "<no transaction>";
    MDB_dbi dbi;
    MDB_val k = veltrano::lmdb::val_of(key), v;
    std::string out = "<missing>";
    if (mdb_dbi_open(txn, nullptr, 0, &dbi) == 0 && mdb_get(txn, dbi, &k, &v) == 0) {
      out.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    }
    mdb_txn_abort(txn);
    return out;
  }

  veltrano::testing::TemporaryFolder temporary_{"veltrano-lmdb"};
  fs::path folder_ = temporary_.path();
};

TEST_F(LmdbTest, RecordsSurviveASecondOpen) {
  MDB_env* env = open(1 << 20);
  ASSERT_EQ(put(env, "0001", "Caja de ahorros del norte"), 0);
  ASSERT_EQ(put(env, "0002", std::string("binary\r\n\0\x1a", 10)), 0);
  mdb_env_close(env);
  env = open(1 << 20);
  EXPECT_EQ(get(env, "0001"), "Caja de ahorros del norte");
  EXPECT_EQ(get(env, "0002"), std::string("binary\r\n\0\x1a", 10));
  EXPECT_EQ(get(env, "0003"), "<missing>");
  mdb_env_close(env);
}

TEST_F(LmdbTest, AFullMapGrowsOnDemand) {
  MDB_env* env = open(64 << 10);
  const std::string value(1000, 'v');
  int rc = 0;
  int n = 0;
  for (; n < 1000 && (rc = put(env, "key" + std::to_string(n), value)) == 0; ++n) {
  }
  ASSERT_EQ(rc, MDB_MAP_FULL) << mdb_strerror(rc);
  ASSERT_EQ(mdb_env_set_mapsize(env, 1 << 20), 0);
  EXPECT_EQ(put(env, "key" + std::to_string(n), value), 0);
  EXPECT_EQ(get(env, "key0"), value);
  mdb_env_close(env);
}

}  // namespace
