// The client log: nothing before OpenLog, the enable / disable lines, truncation, whole lines
// from two threads.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads the file into lines without their newline characters; a missing file gives an empty
// vector.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The file name carries the process id and the test name so runs and tests never share a file; it
// is removed before and after each test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogForTest();
    path_ = "log_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::remove(path_.c_str());
  }
  void TearDown() override {
    ResetLogForTest();
    std::remove(path_.c_str());
  }
  std::string path_;
};

// Log before OpenLog creates no file, OpenLog truncates an existing file, and entries follow
// printf formatting: "%.5i" with 42 writes 00042.
TEST_F(LogTest, NothingIsWrittenBeforeOpenLogAndOpenLogStartsEmpty) {
  Log("early %d", 1);
  EXPECT_FALSE(std::ifstream(path_).good());
  {
    std::ofstream stale(path_);
    stale << "old contents\n";
  }
  OpenLog(path_.c_str());
  EXPECT_TRUE(ReadLines(path_).empty());
  Log("%.5i: [Client] Game on", 42);
  EXPECT_EQ(ReadLines(path_), std::vector<std::string>{"00042: [Client] Game on"});
}

TEST_F(LogTest, EnableAndDisableWriteTheirLinesOnlyWhileOn) {
  OpenLog(path_.c_str());
  EnableLog();            // already on: the line is written
  DisableLog();           // on: the line is written, then off
  Log("hidden");
  EnableLog();            // off: no line, but on afterwards
  Log("visible");
  EXPECT_EQ(ReadLines(path_), (std::vector<std::string>{"Log enabled", "Log disabled", "visible"}));
}

// A 5000-character entry keeps exactly 1023 characters, and the next entry still starts its own
// line, so the line ending survives the truncation.
TEST_F(LogTest, LongEntriesAreTruncatedToOneLine) {
  OpenLog(path_.c_str());
  std::string big(5000, 'x');
  Log("%s", big.c_str());
  Log("after");
  auto lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(1023, 'x'));
  EXPECT_EQ(lines[1], "after");
}

// Every line must be exactly 55 characters: tag, five digits, a space and the 48-character text. A
// split or merged line fails the length, and the per-tag counters check each thread's lines stay
// in order.
TEST_F(LogTest, TwoThreadsLeaveOnlyWholeLines) {
  OpenLog(path_.c_str());
  const int kEntries = 2000;
  auto writer = [](char tag) {
    for (int i = 0; i < kEntries; ++i) Log("%c%05d %s", tag, i, "some text that makes the line longer than a word");
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  auto lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 2u * kEntries);
  int next[2] = {0, 0};
  for (const std::string& l : lines) {
    ASSERT_EQ(l.size(), 55u) << l;
    int who = l[0] == 'a' ? 0 : 1;
    EXPECT_EQ(std::stoi(l.substr(1, 5)), next[who]) << "lines of one thread stay in order";
    ++next[who];
  }
}

}  // namespace
