/*
 * Scripts held in string streams are run against a caller that answers from fixed rules, so the
 * tests need no data files. Each line is parsed, handed to the caller as a call or a transaction
 * step, and its answer goes to a printer or a step callback. The tests then compare three things:
 * what the caller was asked, what was printed, and the outcome's counts and error. The options
 * decide whether the script is checked before it runs, only checked, or stopped at an unexpected
 * status.
 */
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
  // Operation 5 finds nothing and answers 4, the others answer 0, so a script picks its statuses
  // by its operations. The request is kept first, which lets a test prove that a call did or did
  // not arrive.
  bool call(const CallRequest& request, CallResult* result, std::string*) override {
    calls.push_back(request);
    result->status_number = request.operation == 5 ? 4 : 0;
    result->status = request.operation == 5 ? "0000004" : "0000000";
    result->operation = "00002";
    result->key_number = "0000";
    result->open_mode = "000";
    // The record comes back as sent, or as blanks of the program's full length when none was
    // given.
    result->record = request.record.value_or(Bytes(request.program->record_length, ' '));
    // Only a program with seven parameters gets a key back, which is why the KOVIA02 line below
    // prints a key and the KOVIA03 lines don't.
    if (request.program->parameters == 7)
      result->key = request.key.value_or(Bytes(request.program->key_buffer_length, ' '));
    return true;
  }
  // A transaction step: 39 for an end or abort without a begin, as the
  // record manager answers.
  bool transaction(int operation, int* status, std::string*) override {
    // Refused steps are recorded too, since this comes before the status is worked out.
    steps.push_back(operation);
    const bool begin = operation == 19 || operation == 1019;
    *status = begin ? (open ? 37 : 0) : (open ? 0 : 39);
    // Only a step that succeeds changes the state: a begin opens, an end or abort closes. A second
    // begin answers 37 and leaves the transaction open.
    if (*status == 0) open = begin;
    return true;
  }
  std::vector<CallRequest> calls;
  std::vector<int> steps;
  bool open = false;
};

// Two texts are enough for these tests; 39 also reads "key value not found", as the step report
// below expects.
std::string meaning(int status) {
  return status == 0 ? "success" : "key value not found";
}

// Line numbers count comments and blank lines, so the three calls are 2, 4 and 5. Operation 5
// prints by its name, and a record of blanks prints as "" because trailing blanks are dropped.
TEST(RunScriptTest, EveryCallPrintsOneLineNamingItsScriptLine) {
  std::istringstream script(
      "# a comment\n"
      "KOVIA03 insert record=\"0001First\"\n"
      "\n"
      "KOVIA02 get-equal key=\"0001garcia\" key-number=1\n"
      "KOVIA03 5 record=0002\n");
  FakeCaller caller;
  std::ostringstream out;
  ScriptOutcome outcome = run_script(script, "t.run", caller, text_printer(out, meaning), {});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.calls, 3);
  EXPECT_EQ(
      out.str(),
      "  2  KOVIA03 insert       0000000 success  record \"0001First\"\n"
      "  4  KOVIA02 get-equal    0000004 key value not found  record \"\" key \"0001garcia\"\n"
      "  5  KOVIA03 get-equal    0000004 key value not found  record \"0002\"\n");
}

TEST(RunScriptTest, AMalformedLineAnywhereStopsTheScriptBeforeAnyCall) {
  std::istringstream script(
      "KOVIA03 insert record=0001\n"
      "KOVIA03 insert record=\"0002\n"
      "KOVIA03 insert record=0003\n");
  FakeCaller caller;
  std::ostringstream out;
  ScriptOutcome outcome = run_script(script, "t.run", caller, text_printer(out, meaning), {});
  EXPECT_FALSE(outcome.ok);
  // "KOVIA03 insert " takes 15 columns, so the column given is where the option starts, not where
  // the line ends.
  EXPECT_EQ(outcome.error, "t.run:2: column 16: a quote is not closed");
  // The whole script is checked first: not even the line before it ran.
  EXPECT_TRUE(caller.calls.empty());
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(out.str(), "");
  // Run as it is read (standard input), the line before it ran, none after.
  script.clear();
  // The stream's state has to be cleared before this, as seekg does nothing on a stream that has
  // failed.
  script.seekg(0);
  ScriptOutcome streamed =
      run_script(script, "-", caller, text_printer(out, meaning), {.check_first = false});
  EXPECT_EQ(streamed.error, "-:2: column 16: a quote is not closed");
  // The caller is the one from the first run, which left it empty, so this one call belongs to the
  // second run.
  ASSERT_EQ(caller.calls.size(), 1u);
  EXPECT_EQ(streamed.calls, 1);
}

TEST(RunScriptTest, CheckOnlyRunsNothing) {
  std::istringstream good("KOVIA03 insert record=0001\nKOVIA04 get-first\n");
  FakeCaller caller;
  std::ostringstream out;
  EXPECT_TRUE(run_script(good, "-", caller, text_printer(out, meaning), {.check_only = true}).ok);
  EXPECT_TRUE(caller.calls.empty());
  EXPECT_EQ(out.str(), "");
  // The second line names a program that doesn't exist; a check must still find it and give its
  // line.
  std::istringstream bad("KOVIA03 insert\nKOVIA07 insert\n");
  ScriptOutcome outcome =
      run_script(bad, "-", caller, text_printer(out, meaning), {.check_only = true});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error.substr(0, 4), "-:2:");
}

TEST(RunScriptTest, CallsThatAnswerAStatusNotExpectedAreCountedOrStopTheScript) {
  const std::string script =
      "KOVIA03 get-equal record=0001\n"           // 4, not expected
      "KOVIA03 get-equal record=0002 expect=4\n"  // 4, expected by the line
      "KOVIA03 get-equal record=0003 expect=9\n"  // 4, not in the line's list
      "KOVIA03 insert record=0004 expect=4\n";    // 0, always expected
  struct Case {
    bool stop_on_error;
    bool four_expected;  // the script's list is 0 and 4
    std::vector<int> unexpected;
    bool stopped;
    std::size_t calls;
  };
  const Case cases[] = {
      {false, false, {1, 3}, false, 4},
      {true, false, {1}, true, 1},
      {false, true, {3}, false, 4},
      {true, true, {3}, true, 3},
  };
  for (const Case& c : cases) {
    ScriptOptions options;
    options.stop_on_error = c.stop_on_error;
    if (c.four_expected) options.expected.insert(4);
    std::istringstream in(script);
    FakeCaller caller;
    std::ostringstream out;
    ScriptOutcome outcome = run_script(in, "t.run", caller, text_printer(out, meaning), options);
    // An unexpected status, even one that stops the script, is no failure of the run: ok stays
    // true and the other fields tell of it.
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.unexpected, c.unexpected);
    EXPECT_EQ(outcome.stopped_on_error, c.stopped);
    EXPECT_EQ(caller.calls.size(), c.calls);
  }
}

TEST(RunScriptTest, TransactionStepsRunInTurnWithTheCallsAndCountAsCalls) {
  std::istringstream script(
      "transaction begin\n"
      "KOVIA03 insert record=0001\n"
      "transaction end\n"
      "transaction abort\n"              // 39, not expected
      "transaction abort expect=39\n");  // expected by the line
  FakeCaller caller;
  std::ostringstream out;
  std::vector<std::string> printed;
  // Steps are reported through this last argument, while calls go to the printer. The "!" marks a
  // status that was not expected.
  ScriptOutcome outcome =
      run_script(script, "t.run", caller, text_printer(out, meaning), {},
                 [&](int line, int operation, int status, bool expected) {
                   printed.push_back(std::to_string(line) + ":" + std::to_string(operation) + "=" +
                                     std::to_string(status) + (expected ? "" : "!"));
                 });
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(caller.steps, (std::vector<int>{19, 20, 21, 21}));
  EXPECT_EQ(caller.calls.size(), 1u);
  // Four steps and one call.
  EXPECT_EQ(outcome.calls, 5);
  EXPECT_EQ(outcome.unexpected, std::vector<int>{4});
  EXPECT_EQ(printed, (std::vector<std::string>{"1:19=0", "3:20=0", "4:21=39!", "5:21=39"}));
  EXPECT_EQ(step_report(4, 21, 39, meaning),
            "line 4: transaction abort (21): 39 key value not found");
}

TEST(RunScriptTest, ACallerWithoutTransactionsStopsTheScriptAtAStep) {
  // It overrides only the call, so the step gets the base class's answer.
  class NoSteps : public Caller {
   public:
    bool call(const CallRequest&, CallResult*, std::string*) override { return true; }
  } caller;
  std::istringstream script("transaction begin\nKOVIA03 insert record=0001\n");
  std::ostringstream out;
  ScriptOutcome outcome = run_script(script, "t.run", caller, text_printer(out, meaning), {});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "t.run:1: this run unit makes no transactions");
  EXPECT_EQ(outcome.calls, 0);
}

}  // namespace
}  // namespace veltrano::cli
