// tidewake-render and the generated songs: each song renders to a WAV of the requested length
// with sound in it and without a load problem in the log; bad input gives clear errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Holds the program's exit status, or -1 when the pipe could not be opened or the process did not
// exit normally, and everything it printed.
struct RunResult {
  int code;
  std::string output;
};

// Runs the program named by TW_RENDER with the given arguments; the trailing 2>&1 merges stderr
// into the pipe, so error messages land in output too. Lines longer than the 512-byte buffer
// arrive in pieces but are appended unchanged.
RunResult RunRender(const std::string& args) {
  std::string cmd = std::string(TW_RENDER) + " " + args + " 2>&1";
  RunResult r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) r.output += buf;
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty string, so the size check below fails instead of crashing.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(RenderTest, EverySongRendersWithSound) {
  for (const char* song : {"bgm1", "win", "over"}) {
    // The process id in the name keeps parallel test runs from writing the same files.
    std::string wav = std::string("render_test_") + song + "_" + std::to_string(getpid()) + ".wav";
    std::string log = wav + ".log";
    RunResult r = RunRender(std::string("data/sound/") + song + ".qsg " + wav + " 3 --log " + log);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("rendered 3.00 s"), std::string::npos) << r.output;
    std::string data = Slurp(wav);
    // A 44-byte header plus 3 s × 44100 frames × 4 bytes per stereo 16-bit frame = 529244 bytes.
    ASSERT_EQ(data.size(), 44u + 3u * 44100u * 4u) << song;
    EXPECT_EQ(data.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(data.compare(36, 4, "data"), 0);
    // Sound, not silence: the loudest 16-bit sample is well above the noise floor.
    int peak = 0;
    // Walks every 16-bit sample of both channels; memcpy reads each one without an unaligned
    // access.
    for (size_t i = 44; i + 1 < data.size(); i += 2) {
      int16_t v;
      memcpy(&v, data.data() + i, 2);
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    EXPECT_GT(peak, 3000) << song;
    std::string lines = Slurp(log);
    EXPECT_NE(lines.find("main: adding gearstack"), std::string::npos) << song;
    EXPECT_EQ(lines.find("CAUTION"), std::string::npos) << song;
    EXPECT_EQ(lines.find("ERROR"), std::string::npos) << song;
    remove(wav.c_str());
    remove(log.c_str());
  }
}

// Argument errors must exit with 2 and load or write failures with 1, each with its message
// somewhere in the merged output.
TEST(RenderTest, BadInputGivesClearErrors) {
  struct Case {
    const char* args;
    int code;
    const char* message;
  } cases[] = {
      {"", 2, "usage: tidewake-render SONG OUT.wav SECONDS"},
      {"data/sound/win.qsg out.wav zero", 2, "SECONDS must be a number"},
      {"data/sound/win.qsg out.wav -4", 2, "SECONDS must be a number"},
      {"data/sound/win.qsg out.wav 1 --music", 2, "bad option \"--music\""},
      {"no_such_song.qsg out.wav 1", 1, "cannot load song \"no_such_song.qsg\""},
      {"data/sound/win.qsg no_such_dir/out.wav 1", 1, "cannot write \"no_such_dir/out.wav\""},
  };
  for (const Case& c : cases) {
    RunResult r = RunRender(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
  }
}

}  // namespace
