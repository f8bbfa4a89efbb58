#include "suite/journal.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "tests/os/test_system.h"
#include "tests/support/fork_only.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  // Opens the file anew on each call, so it sees what has been written and not what is still
  // buffered. Binary mode keeps line ends as they are, and a missing file reads as empty text.
  std::string contents() const {
    std::ifstream in(dir / "journal.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Must stay declared before dir, as members are initialised in the order of declaration and dir
  // takes its path from here.
  testing::TemporaryFolder folder{"veltrano-journal"};
  const fs::path dir = folder.path();
};

TEST_F(JournalTest, LinesCostNoWriteUntilTheBufferIsFlushed) {
  Journal journal(dir / "journal.log", *veltrano::os::default_env());
  for (int i = 0; i < 500; ++i) journal.append("line " + std::to_string(i));
  EXPECT_EQ(journal.writes(), 0u);
  EXPECT_FALSE(fs::exists(dir / "journal.log"));
  journal.flush();
  EXPECT_EQ(journal.writes(), 1u);
  std::string text = contents();
  EXPECT_EQ(text.rfind("line 0\nline 1\n", 0), 0u);
  EXPECT_NE(text.find("\nline 499\n"), std::string::npos);
  journal.flush();
  EXPECT_EQ(journal.writes(), 1u) << "nothing buffered, nothing written";
}

TEST_F(JournalTest, AFullBufferIsWrittenAsWholeLines) {
  Journal journal(dir / "journal.log", *veltrano::os::default_env(), 64);
  for (int i = 0; i < 10; ++i) journal.append("0123456789-" + std::to_string(i));
  // 13 bytes a line with its newline: four lines fill 52 bytes, the fifth
  // would pass 64, so lines 5 and 9 find the buffer full.
  EXPECT_EQ(journal.writes(), 2u);
  std::string text = contents();
  EXPECT_EQ(text.size(), 8u * 13);
  EXPECT_EQ(text.back(), '\n');
}

// A deferred line is made from the bytes as they were at the call, when the
// journal is written, in its place among the other lines; its bound counts
// towards the buffer's capacity.
void upper_case_line(const unsigned char* bytes, std::string* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(bytes[i] - 'a' + 'A'));
}

TEST_F(JournalTest, DeferredLinesAreMadeAtTheWriteFromTheBytesOfTheCall) {
  Journal journal(dir / "journal.log", *veltrano::os::default_env(), 64);
  unsigned char bytes[4] = {'a', 'b', 'c', 'd'};
  journal.append("first");
  journal.append_deferred(bytes, sizeof bytes, upper_case_line, 4);
  bytes[0] = 'x';  // after the call: not in the line
  journal.append("third");
  journal.append_deferred(bytes, sizeof bytes, upper_case_line, 4);
  EXPECT_EQ(journal.writes(), 0u);
  journal.flush();
  EXPECT_EQ(contents(), "first\nABCD\nthird\nXBCD\n");
  // Bounds of 30: the third line would pass 64 bytes, so the first two are
  // written before it.
  for (int i = 0; i < 3; ++i) journal.append_deferred(bytes, sizeof bytes, upper_case_line, 30);
  EXPECT_EQ(journal.writes(), 2u);
  journal.flush();
  EXPECT_EQ(contents(), "first\nABCD\nthird\nXBCD\nXBCD\nXBCD\nXBCD\n");
}

TEST_F(JournalTest, DestroyingTheJournalWritesWhatIsLeftAndAppends) {
  {
    Journal journal(dir / "journal.log", *veltrano::os::default_env());
    journal.append("first");
  }
  {
    Journal journal(dir / "journal.log", *veltrano::os::default_env());
    journal.append("second");
  }
  EXPECT_EQ(contents(), "first\nsecond\n");
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenDropsItsLinesOnce) {
  Journal journal(dir / "no-such-folder" / "journal.log", *veltrano::os::default_env());
  journal.append("lost");
  ::testing::internal::CaptureStderr();
  journal.flush();
  journal.append("lost too");
  journal.flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot be opened"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot be opened"), err.rfind("cannot be opened")) << "said once";
}

TEST(JournalExitTest, TheProcessExitWritesWhatIsBuffered) {
  testing::TemporaryFolder folder("veltrano-journal");
  fs::path file = folder.path() / "journal.log";
  // Where there is no fork (Windows), the child that dies runs this test
  // again from its start, in a new process: it takes the parent's file from
  // the environment that it inherits.
  constexpr char kParentsFile[] = "VELTRANO_TEST_EXIT_JOURNAL";
  if (auto given = os::default_env()->environment_variable(kParentsFile))
    file = os::path_of(*given);
  os::testing::set_variable(kParentsFile, os::utf8_of(file));
  EXPECT_EXIT(
      {
        // Never destroyed: only the exit handler can write it.
        auto* journal = new Journal(file, *veltrano::os::default_env());
        journal->append("kept at exit");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  os::testing::unset_variable(kParentsFile);
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "kept at exit");
}

TEST(JournalExitTest, AForkedChildLeavesItsParentsLinesToTheParent) {
  if (!VELTRANO_TESTS_HAVE_FORK) GTEST_SKIP() << VELTRANO_SKIPPED_WITHOUT_FORK_REASON;
  testing::TemporaryFolder folder("veltrano-journal");
  fs::path file = folder.path() / "journal.log";
  {
    Journal journal(file, *veltrano::os::default_env());
    journal.append("parent's line");
    EXPECT_EXIT(
        {
          journal.append("child's line");
          std::exit(0);  // the exit handler writes what the child buffered
        },
        ::testing::ExitedWithCode(0), "");
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "child's line\nparent's line\n");
}

}  // namespace
}  // namespace veltrano::suite
