// The mixer callback: sub-blocks and song clock per buffer, silence, the music volume and its
// fade applied to music only, the master gain, gearstack effects, odd buffer sizes, and the
// music guard (a sub-block without music while the game thread holds it).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../synth/synth_fixture.h"
#include "sound/audio_stream.h"
#include "sound/sound_effect.h"

namespace {

// A mono 16-bit 44100 Hz WAV of `count` samples of `value`.
std::string WriteWav(int16_t value, int count) {
  std::string path = "mixer_test_" + std::to_string(getpid()) + ".wav";
  SongBytes w;
  uint32_t data = static_cast<uint32_t>(count) * 2;
  w.Bytes("RIFF", 4).I32(static_cast<int32_t>(36 + data)).Bytes("WAVEfmt ", 8).I32(16);
  w.U8(1).U8(0).U8(1).U8(0).I32(44100).I32(88200).U8(2).U8(0).U8(16).U8(0);
  w.Bytes("data", 4).I32(static_cast<int32_t>(data));
  for (int i = 0; i < count; ++i) w.U8(static_cast<uint8_t>(value & 0xFF)).U8(static_cast<uint8_t>((value >> 8) & 0xFF));
  EXPECT_TRUE(w.Save(path));
  return path;
}

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearExtraGearTypes();
    ASSERT_TRUE(InitAudioOffline(kStreamFrames));
    out_.assign(2 * 4096, 123.0f);
  }
  void TearDown() override {
    CleanupAudio();
    ClearExtraGearTypes();
  }
  // A sounding test instrument in slot 0, in the stream's list.
  TestInstrument* AddSoundingInstrument(float level) {
    Synth& s = TheSynth();
    auto* inst = new TestInstrument(1);
    inst->params.level = level;
    s.slots[0].instrument = inst;
    AddGearstack(&s.slots[0]);
    inst->PlayNote(40, 1.0f, -1, 0, -1);
    return inst;
  }
  void Mix(unsigned long frames = kStreamFrames) { MixCallback(nullptr, out_.data(), frames, nullptr, 0, nullptr); }
  std::vector<float> out_;
};

TEST_F(MixerTest, OneBufferIsEightSubBlocksOfSongTime) {
  Song& song = TheSynth().song;
  PlayFrom(song, 0);
  Mix();
  EXPECT_EQ(song.now, 8 * 46);
  EXPECT_EQ(TheSynth().player.sampleCounter.load(), 1024u);
  SetTempoDivisor(20);  // d = 102
  Mix();
  EXPECT_EQ(song.now, 8 * 46 + 8 * 102);
}

TEST_F(MixerTest, SilenceWhenNothingSounds) {
  Mix();
  for (float v : std::vector<float>(out_.begin(), out_.begin() + 2048)) ASSERT_EQ(v, 0.0f);
}

TEST_F(MixerTest, MusicVolumeScalesMusicAndMasterGainScalesAll) {
  AddSoundingInstrument(0.5f);
  MusicPlayer& pl = TheSynth().player;
  pl.musicVolume = pl.musicTarget = 0.5f;
  Mix();
  EXPECT_FLOAT_EQ(out_[0], 0.25f);
  EXPECT_FLOAT_EQ(out_[2047], 0.25f);
  pl.musicVolume = pl.musicTarget = 2.0f;
  SetMasterVolume(150);
  Mix();
  EXPECT_FLOAT_EQ(out_[0], 1.5f);  // a full-scale mix comes out at 1.5, not limited
  EXPECT_FLOAT_EQ(out_[1], 1.5f);
  SetMasterVolume(0);
  Mix();
  EXPECT_FLOAT_EQ(out_[100], 0.0f);
}

TEST_F(MixerTest, EffectsOfAGearstackRunInOrder) {
  AddSoundingInstrument(0.5f);
  Gearstack& slot = TheSynth().slots[0];
  slot.effects[0] = new TestEffect;   // x2
  slot.effects[1] = new TestEffect;   // x2
  static_cast<TestEffect*>(slot.effects[1])->gain = 3.0f;
  slot.effectCount = 2;
  TheSynth().player.musicVolume = 1.0f;
  Mix();
  EXPECT_FLOAT_EQ(out_[10], 3.0f);
}

TEST_F(MixerTest, MusicVolumeDoesNotTouchSoundEffects) {
  std::string wav = WriteWav(16384, 5000);
  SoundEffect fx;
  ASSERT_TRUE(LoadSoundEffect(&fx, wav.c_str(), 1));
  remove(wav.c_str());
  std::vector<float> first;
  for (float volume : {0.25f, 0.0f, 3.0f}) {
    TheSynth().player.musicVolume = volume;
    PlaySoundEffect(&fx, 100);
    Mix();
    std::vector<float> got(out_.begin(), out_.begin() + 2048);
    EXPECT_NE(got[0], 0.0f);
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << volume;
  }
}

TEST_F(MixerTest, FadeReachesTargetAfter344SubBlocksAndStopsAtZero) {
  MusicPlayer& pl = TheSynth().player;
  pl.musicVolume = 0.0f;
  pl.musicTarget = 0.25f;
  pl.fadeStep = 0.25f / 344.0f;
  for (int b = 0; b < 42; ++b) Mix();  // 336 sub-blocks
  EXPECT_LT(pl.musicVolume, 0.25f);
  EXPECT_NE(pl.fadeStep, 0.0f);
  Mix();  // 344: at the target (or clamped to it), the step back at 0
  Mix();
  EXPECT_FLOAT_EQ(pl.musicVolume, 0.25f);
  EXPECT_EQ(pl.fadeStep, 0.0f);

  pl.musicVolume = 0.001f;
  pl.fadeStep = -0.01f;
  Mix();
  EXPECT_EQ(pl.musicVolume, 0.0f);
  EXPECT_EQ(pl.fadeStep, 0.0f);
}

TEST_F(MixerTest, OddBufferSizesLogOnceAndPadWithSilence) {
  LogCapture log;
  AddSoundingInstrument(0.5f);
  TheSynth().player.musicVolume = 1.0f;
  Mix(1000);  // 7 whole sub-blocks, then silence
  EXPECT_FLOAT_EQ(out_[2 * 895], 0.5f);
  EXPECT_EQ(out_[2 * 896], 0.0f);
  EXPECT_EQ(out_[2 * 999 + 1], 0.0f);
  EXPECT_EQ(out_[2 * 1000], 123.0f);  // nothing written beyond the buffer
  Mix(1000);
  EXPECT_EQ(log.Count("audiostream: CAUTION! buffer size mismatch!"), 1);
  Mix(2048);  // more than the mix arrays hold: the rest is silence
  EXPECT_FLOAT_EQ(out_[2 * 1023], 0.5f);
  EXPECT_EQ(out_[2 * 1024], 0.0f);
  EXPECT_EQ(out_[2 * 2047 + 1], 0.0f);
  EXPECT_EQ(log.Count("audiostream: CAUTION! buffer size mismatch!"), 2);
}

TEST_F(MixerTest, HeldGuardRendersWithoutMusicButWithEffects) {
  AddSoundingInstrument(0.5f);
  TheSynth().player.musicVolume = 1.0f;
  PlayFrom(TheSynth().song, 0);
  std::string wav = WriteWav(16384, 5000);
  SoundEffect fx;
  ASSERT_TRUE(LoadSoundEffect(&fx, wav.c_str(), 1));
  remove(wav.c_str());
  PlaySoundEffect(&fx, 100);
  LockMusic();
  Mix();
  UnlockMusic();
  EXPECT_FLOAT_EQ(out_[0], 0.25f);  // the effect only (0.5 * 0.5)
  EXPECT_EQ(TheSynth().song.now, 0);  // the song did not advance
  Mix();
  EXPECT_FLOAT_EQ(out_[0], 0.75f);
  EXPECT_EQ(TheSynth().song.now, 368);
}

}  // namespace
