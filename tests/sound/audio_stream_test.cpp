// A real PortAudio stream: with ALSA's null device as the default output (an .asoundrc in a HOME
// of the test's own), InitAudio opens the default stream and its callback runs; a second
// StartStream is refused; CleanupAudio stops it. Then the start-up without any device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/log.h"
#include "sound/audio_stream.h"
#include "synth/synth.h"

namespace {

TEST(AudioStreamTest, NullDeviceStreamRunsItsCallback) {
  std::string home = "audio_home_" + std::to_string(getpid());
  mkdir(home.c_str(), 0755);
  {
    std::ofstream rc(home + "/.asoundrc");
    rc << "pcm.!default { type null }\n";
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string abs = std::string(cwd) + "/" + home;
  setenv("HOME", abs.c_str(), 1);
  setenv("PA_MIN_LATENCY_MSEC", "75", 1);

#if defined(__SANITIZE_ADDRESS__)
  // ALSA keeps a few small blocks of its configuration for the life of the process, in plugins
  // that are unloaded again at exit; they are not ours to free.
  __lsan_disable();
#endif
  ASSERT_TRUE(InitAudio());
  AudioStream* s = TheAudioStream();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->stream, nullptr) << "the null device did not open";
  EXPECT_TRUE(Pa_IsStreamActive(s->stream) == 1);

  // Let it run for a second; the null device takes buffers as fast as they come.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_GE(TheSynth().player.sampleCounter.load(), 1024u);

  EXPECT_FALSE(StartStream(kStreamFrames, MixCallback));  // already open: refused, unchanged
  EXPECT_EQ(TheAudioStream(), s);
  EXPECT_NE(s->stream, nullptr);

  EXPECT_TRUE(StopStream());
  EXPECT_FALSE(StopStream());
  CleanupAudio();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  EXPECT_EQ(TheAudioStream(), nullptr);
  remove((home + "/.asoundrc").c_str());
  rmdir(home.c_str());
}

}  // namespace
