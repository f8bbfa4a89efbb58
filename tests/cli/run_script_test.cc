#include "cli/run_script.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace veltrano::cli {
namespace {

// Answers every call with a status chosen by operation and records what it
// was asked.
class FakeCaller : public Caller {
 public:
  bool call(const CallRequest& request, CallResult* result, std::string*) override {
    calls.push_back(request);
    result->status_number = request.operation == 5 ? 4 : 0;
    result->status = request.operation == 5 ? "0000004" : "0000000";
    result->operation = "00002";
    result->key_number = "0000";
    result->open_mode = "000";
    result->record = request.record.value_or(Bytes(request.program->record_length, ' '));
    if (request.program->parameters == 7)
      result->key = request.key.value_or(Bytes(request.program->key_buffer_length, ' '));
    return true;
  }
  std::vector<CallRequest> calls;
};

std::string meaning(int status) {
  return status == 0 ? "success" : "key value not found";
}

TEST(RunScriptTest, EveryCallPrintsOneLineNamingItsScriptLine) {
  std::istringstream script(
      "# a comment\n"
      "KOVIA03 insert record=\"0001First\"\n"
      "\n"
      "KOVIA02 get-equal key=\"0001garcia\" key-number=1\n"
      "KOVIA03 5 record=0002\n");
  FakeCaller caller;
  std::ostringstream out;
  ScriptOutcome outcome = run_script(script, "t.run", caller, meaning, out, false);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.calls, 3);
  EXPECT_EQ(
      out.str(),
      "  2  KOVIA03 insert       0000000 success  record \"0001First\"\n"
      "  4  KOVIA02 get-equal    0000004 key value not found  record \"\" key \"0001garcia\"\n"
      "  5  KOVIA03 get-equal    0000004 key value not found  record \"0002\"\n");
}

TEST(RunScriptTest, AMalformedLineStopsTheScriptAndNamesTheLine) {
  std::istringstream script(
      "KOVIA03 insert record=0001\n"
      "KOVIA03 insert record=\"0002\n"
      "KOVIA03 insert record=0003\n");
  FakeCaller caller;
  std::ostringstream out;
  ScriptOutcome outcome = run_script(script, "t.run", caller, meaning, out, false);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "t.run:2: column 16: a quote is not closed");
  ASSERT_EQ(caller.calls.size(), 1u);  // the line after it never ran
  EXPECT_EQ(outcome.calls, 1);
}

TEST(RunScriptTest, CheckOnlyRunsNothing) {
  std::istringstream good("KOVIA03 insert record=0001\nKOVIA04 get-first\n");
  FakeCaller caller;
  std::ostringstream out;
  EXPECT_TRUE(run_script(good, "-", caller, meaning, out, true).ok);
  EXPECT_TRUE(caller.calls.empty());
  EXPECT_EQ(out.str(), "");
  std::istringstream bad("KOVIA03 insert\nKOVIA07 insert\n");
  ScriptOutcome outcome = run_script(bad, "-", caller, meaning, out, true);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error.substr(0, 4), "-:2:");
}

}  // namespace
}  // namespace veltrano::cli
