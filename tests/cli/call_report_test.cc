/*
 * Compares the printed report of one call with its expected text, built from a hand-filled request
 * and result, so no program is called. The full case gives the request, the result and the log
 * record different values, which shows where each printed field is taken from. The second case
 * leaves out the log record and the key and checks what the report does without them.
 */
#include "cli/call_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cli/program_table.h"

namespace veltrano::cli {
namespace {

Bytes log_record() {
  // The 325 bytes as a program writes them at the end of a call.
  std::string text(325, ' ');
  // Overwrites in place: the text stays 325 bytes long as long as a value ends within it.
  auto put = [&](std::size_t at, std::string_view value) { text.replace(at, value.size(), value); };
  put(0, "VELTRANO");
  put(26, "20260102");
  put(34, "03040506");
  put(42, "20260102");
  put(50, "03040507");
  put(262, "Kovia03");
  put(290, "000000000");
  // Three counts of seven digits, 0000001, 0000000 and 0000000; they fill 303 to 323, just before
  // the path mode at 324.
  put(303, "000000100000000000000");
  put(324, "0");
  return Bytes(text.begin(), text.end());
}

TEST(CallReportTest, TheCallBlockShowsEverythingThatCameBack) {
  CallRequest request;
  request.program = find_program("KOVIA02");
  request.operation = 5;
  request.key_number = 1;
  // Expected in the report as 00r: the last character carries both the digit 2 and the minus sign.
  request.open_mode = -2;
  CallResult result;
  result.status = "0000000";
  result.operation = "00002";
  result.key_number = "0000";
  result.open_mode = "000";
  std::string record = "0001AAAAgarcia\x01";
  result.record.assign(record.begin(), record.end());
  // Fifteen bytes padded to twenty: the quoted text drops the trailing spaces, while the hex rows
  // show all twenty bytes.
  result.record.resize(20, ' ');
  std::string key = "0001garcia";
  result.key = Bytes(key.begin(), key.end());
  result.log_record = log_record();
  std::string report = call_report(request, result, [](int) { return std::string("success"); });
  EXPECT_EQ(
      report,
      "call        KOVIA02 get-equal (00005) key number 0001 open mode 00r\n"
      "status      0000000 success\n"
      "record      \"0001AAAAgarcia\\x01\"\n"
      "            000000  30 30 30 31 41 41 41 41 67 61 72 63 69 61 01 20  |0001AAAAgarcia. |\n"
      "            000010  20 20 20 20                                      |    |\n"
      "key buffer  \"0001garcia\"\n"
      "            000000  30 30 30 31 67 61 72 63 69 61                    |0001garcia|\n"
      "returned    operation 00002 key number 0000 open mode 000\n"
      "operation log record\n"
      "  program        Kovia03\n"
      "  started        20260102 03040506\n"
      "  ended          20260102 03040507\n"
      "  counts         insert 0000001 update 0000000 delete 0000000\n"
      "  result, status 00 0000000\n"
      "  path mode      \"0\"\n"
      "  context 1-5    \"VELTRANO\" \"\" \"\" \"\" \"\"\n");
}

// With no log record the report says so in one line, and with no key in the result it has no key
// buffer section at all.
TEST(CallReportTest, AMissingLogRecordIsSaid) {
  CallRequest request;
  request.program = find_program("KOVIA03");
  request.operation = 1;
  CallResult result;
  result.status = "0000000";
  result.record.assign(34, ' ');
  std::string report = call_report(request, result, [](int) { return std::string("success"); });
  EXPECT_NE(report.find("operation log record: none found\n"), std::string::npos);
  EXPECT_EQ(report.find("key buffer"), std::string::npos);
}

}  // namespace
}  // namespace veltrano::cli
