// Choosing the store of the process's data files.
#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing {
namespace {

TEST_F(RecmanTest, TheStoreIsChosenByNameAndABadChoiceChangesNothingOnLmdb) {
  const struct {
    const char* store;
    const char* connection;
    const char* schema;
    int status;
  } cases[] = {
      {"lmdb", nullptr, nullptr, 0},
      {"lmdb", "", "", 0},
      {nullptr, nullptr, nullptr, 1},
      {"LMDB", nullptr, nullptr, 1},
      {"oracle", nullptr, nullptr, 1},
      {"postgresql", "host=db1 password=s3cret", nullptr, 11},
      {"postgresql", "postgresql://clerk:s3cret@db1/bank", "bank", 11},
      {"postgresql", "service=bank", "Bank", 11},
      {"postgresql", "service=bank", "pg_catalog", 11},
      {"lmdb", nullptr, nullptr, 0},
  };
  Client client;
  ASSERT_EQ(client.create("CHOICE.DAT", file_spec(20, 512, 1, {{1, 4, 0}})), 0);
  ASSERT_EQ(client.open("CHOICE.DAT"), 0);
  ASSERT_EQ(client.insert(record_of("0001", 20)), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(veltrano_recman_use_store(c.store, c.connection, c.schema), c.status)
        << (c.store ? c.store : "(null)") << " " << (c.connection ? c.connection : "");
    // The open block goes on being served by the store it was opened on.
    EXPECT_EQ(client.read(5, "0001"), 0);
  }
  EXPECT_EQ(client.close(), 0);
}

// The installation's start-up offers its store; a program's own choice made
// before it is kept, and told by 41, with nothing switched.
TEST_F(RecmanTest, AProgramsChoiceOfTheStoreIsKeptAgainstTheInstallationsOfferOnLmdb) {
  ASSERT_EQ(veltrano_recman_use_store("lmdb", nullptr, nullptr), 0);
  EXPECT_EQ(veltrano_recman_offer_store("lmdb", "", ""), 0) << "the same choice";
  EXPECT_EQ(veltrano_recman_offer_store("postgresql", "service=bank", "bank"), 41);
  Client client;
  ASSERT_EQ(client.create("OFFER.DAT", file_spec(20, 512, 1, {{1, 4, 0}})), 0)
      << "still the embedded store";
  EXPECT_TRUE(std::filesystem::exists(file("OFFER.DAT")));
}

}  // namespace
}  // namespace veltrano::recman::testing
