// The music guard under load: a thread runs the mixer callback buffer after buffer (as the audio
// thread does) while the game thread loads, stops and restarts songs, changes volumes and plays
// sound effects. Run under ThreadSanitizer this shows that nothing is shared without order.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "../synth/synth_fixture.h"
#include "sound/audio_stream.h"
#include "sound/sound_effect.h"

namespace {

TEST(MusicThreadsTest, LoadStopRestartWhileTheCallbackRenders) {
  ClearExtraGearTypes();
  ASSERT_TRUE(InitAudioOffline(kStreamFrames));
  RegisterGearType("testinst", CreateTestInstrument, nullptr);
  RegisterGearType("testfx", nullptr, CreateTestEffect);

  SongSpec spec;
  spec.stacks.push_back({0, "testinst", {}, 1});
  PartSpec p;
  p.id = 1;
  p.loopLength = 200;
  p.triggers = {Note(40, 0, 50), Note(45, 100, 50)};
  spec.parts.push_back(p);
  spec.sparts.push_back({1, 0, 1000, 1});
  spec.knobrecs.push_back({9, 0.5f, {0, 300, 600}, {0.2f, 0.4f, 0.6f}});
  spec.Build();
  spec.knobPositions = {spec.paramPos[0]};
  spec.knobIds = {9};
  std::string path = TestFile("threads");
  ASSERT_TRUE(spec.Build().Save(path));
  ASSERT_TRUE(LoadSong(path.c_str()));
  RestartSong(0);

  std::atomic<bool> stop{false};
  std::atomic<int> buffers{0}, sounding{0};
  std::thread audio([&] {
    std::vector<float> out(2 * kStreamFrames);
    while (!stop.load()) {
      MixCallback(nullptr, out.data(), kStreamFrames, nullptr, 0, nullptr);
      buffers++;
      for (float v : out) {
        if (v != 0.0f) {
          sounding++;
          break;
        }
      }
    }
  });

  int loads = 0;
  for (int i = 0; i < 40; ++i) {
    StopSong();
    if (LoadSong(path.c_str())) loads++;
    RestartSong(i % 2 ? 500 : 0);
    SetMusicVolume(100 + i);
    SetMasterVolume(150);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (buffers.load() < 100) std::this_thread::yield();
  stop = true;
  audio.join();
  remove(path.c_str());

  EXPECT_EQ(loads, 40);
  EXPECT_GT(sounding.load(), 0);
  CleanupAudio();
  ClearExtraGearTypes();
}

}  // namespace
