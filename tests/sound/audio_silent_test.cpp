// Start-up on a machine without a usable audio device (as on these headless machines, with a HOME
// that holds no ALSA configuration of its own): InitAudio still succeeds, says in the log that it runs silent, the synthesizer is
// ready for songs, and CleanupAudio ends cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/log.h"
#include "sound/audio_stream.h"
#include "synth/synth.h"

namespace {

TEST(AudioSilentTest, NoDeviceMeansSilentNotBroken) {
  std::string home = "audio_silent_home_" + std::to_string(getpid());
  mkdir(home.c_str(), 0755);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  setenv("HOME", (std::string(cwd) + "/" + home).c_str(), 1);
  std::string logName = home + "/client_log.txt";
  OpenLog(logName.c_str());

#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();  // the audio library's own process-long blocks
#endif
  EXPECT_TRUE(InitAudio());
  AudioStream* s = TheAudioStream();
  ASSERT_NE(s, nullptr);
  bool opened = s->stream != nullptr;
  EXPECT_NE(TheSynth().player.song, nullptr);
  CleanupAudio();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif

  if (opened) {
    remove(logName.c_str());
    rmdir(home.c_str());
    GTEST_SKIP() << "this machine has an audio output device";
  }
  std::ifstream in(logName);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("running silent"), std::string::npos) << all;
  EXPECT_NE(all.find("main: start stream"), std::string::npos);
  EXPECT_NE(all.find("cleanup done"), std::string::npos);
  ResetLogForTest();
  remove(logName.c_str());
  rmdir(home.c_str());
}

}  // namespace
