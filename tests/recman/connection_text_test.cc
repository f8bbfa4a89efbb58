// The connection texts the record manager refuses: every place libpq would
// take a password from.
#include "platform/recman/connection_text.h"

#include <gtest/gtest.h>

namespace veltrano::recman {
namespace {

TEST(ConnectionTextTest, APasswordAnywhereLibpqWouldTakeItIsFound) {
  const struct {
    const char* connection;
    bool password;
  } cases[] = {
      {"", false},
      {"service=bank", false},
      {"host=db1 dbname=bank user=clerk sslmode=verify-full", false},
      {"host=/run/db port=5433 passfile=/home/clerk/.pgpass", false},
      {"application_name='password checker'", false},  // the word inside a value
      {"options='-c search_path=password'", false},
      {"password=s3cret", true},
      {"host=db1 password = s3cret", true},
      {"host=db1 PassWord='s 3cret'", true},
      {"host=db1 password", true},  // no value: refused, not guessed at
      {"host=db1 password=''", true},
      {"dbname='host=db2 password=s3cret'", true},  // a dbname that is a connection
      {"dbname=postgresql://clerk:s3cret@db2/bank", true},
      {"dbname=bank", false},
      {"postgresql://db1/bank", false},
      {"postgresql://clerk@db1:5432/bank?sslmode=require", false},
      {"postgresql://clerk:s3cret@db1/bank", true},
      {"POSTGRES://clerk:@db1/bank", true},  // an empty password is still one
      {"postgresql://db1/bank?password=s3cret", true},
      {"postgresql://db1/bank?sslmode=require&PASSWORD=s3cret", true},
      {"postgresql://db1/bank?pass%77ord=s3cret", true},
      {"postgresql://db1/bank?dbname=host%3Ddb2%20password%3Ds3cret", true},
      {"postgresql://[::1]:5432/bank", false},  // the colons of an IPv6 host
      {"postgresql:///bank?host=/run/db", false},
      {"host=db1 sslkey=/home/clerk/key sslpassword=s3cret", true},  // the key's secret
      {"host=db1 SSLPassword=''", true},
      {"host=db1 sslpassword", true},
      {"postgresql://db1/bank?sslpassword=s3cret", true},
      {"dbname='host=db2 sslpassword=s3cret'", true},
      {"host=db1 sslkey=/home/clerk/key sslcert=/home/clerk/crt", false},
      // libpq's multi-host form: a primary and its standby, the first that takes writes.
      {"host=db1,db2 port=5432,5433 dbname=bank target_session_attrs=read-write", false},
      {"host=/run/db1,/run/db2 port=5432,5433 target_session_attrs=primary", false},
      {"postgresql://db1:5432,db2:5433/bank?target_session_attrs=read-write", false},
      {"host=db1,db2 port=5432,5433 password=s3cret", true},
      {"host=db1,db2 target_session_attrs=read-write PASSWORD=s3cret", true},
      {"postgresql://clerk:s3cret@db1:5432,db2:5433/bank", true},
      {"postgresql://db1,db2/bank?target_session_attrs=read-write&password=s3cret", true},
  };
  for (const auto& c : cases) EXPECT_EQ(carries_password(c.connection), c.password) << c.connection;
}

TEST(ConnectionTextTest, ASchemaIsAPlainLowerCaseName) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"veltrano", true},
      {"bank_2", true},
      {"_test", true},
      {"", false},
      {"Veltrano", false},
      {"2bank", false},
      {"pg_bank", false},
      {"bank-1", false},
      {"bank\"; drop", false},
      {"bank one", false},
      {"b\xc3\xa4nk", false},
      // The server's own schemas.
      {"information_schema", false},
      {"pg_catalog", false},
      {"pg_toast", false},
      {"information_schemas", true},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_schema_name(c.name), c.plain) << c.name;
  EXPECT_TRUE(plain_schema_name(std::string(63, 'a')));
  EXPECT_FALSE(plain_schema_name(std::string(64, 'a'))) << "longer than the server's names";
}

}  // namespace
}  // namespace veltrano::recman
