// Sound effects: WAV decoding, trimming, resampling, damaged files, the voice rules, the mix
// step, and playing while a mixer thread runs.
#include "sound/sound_effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint32_t formatLength = 16;  // extra bytes beyond 16 are zeros
  std::string chunkBeforeData;  // a chunk id put between format and data ("" for none)
  int64_t statedDataBytes = -1;  // -1: the real size
};

// A WAV file with the given sample data (raw little-endian bytes).
Bytes MakeWav(const WavSpec& s, const Bytes& data) {
  Bytes b;
  PutId(b, "RIFF");
  Put32(b, 0);
  PutId(b, "WAVE");
  PutId(b, "fmt ");
  Put32(b, s.formatLength);
  Put16(b, s.tag);
  Put16(b, s.channels);
  Put32(b, s.rate);
  Put32(b, s.rate * s.channels * s.bits / 8);
  Put16(b, s.channels * s.bits / 8);
  Put16(b, s.bits);
  for (uint32_t i = 16; i < s.formatLength; ++i) b.push_back(0);
  if (s.formatLength & 1) b.push_back(0);
  if (!s.chunkBeforeData.empty()) {
    PutId(b, s.chunkBeforeData.c_str());
    Put32(b, 5);
    for (uint8_t c : {uint8_t{'a'}, uint8_t{'b'}, uint8_t{'c'}, uint8_t{'d'}, uint8_t{'e'}, uint8_t{0}}) b.push_back(c);  // 5 bytes and a pad
  }
  PutId(b, "data");
  Put32(b, s.statedDataBytes < 0 ? static_cast<uint32_t>(data.size())
                                 : static_cast<uint32_t>(s.statedDataBytes));
  for (uint8_t x : data) b.push_back(x);
  uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  memcpy(&b[4], &riff, 4);
  return b;
}

Bytes Pcm16(const std::vector<int>& values) {
  Bytes b;
  for (int v : values) Put16(b, static_cast<uint16_t>(static_cast<int16_t>(v)));
  return b;
}

// Each test writes its files under a name of its own, so test processes can run in parallel.
std::string TempPath(const char* tag) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("sfx_test_") + info->test_suite_name() + "_" + info->name() + "_" + tag +
         ".wav";
}

std::string WriteFile(const char* tag, const Bytes& bytes) {
  std::string path = TempPath(tag);
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

std::vector<float> Samples(const SoundEffect& e) {
  return e.samples ? std::vector<float>(e.samples, e.samples + e.count) : std::vector<float>();
}

class SoundEffectTest : public testing::Test {
 protected:
  void SetUp() override { ResetSoundEffects(); }
  void TearDown() override {
    ResetSoundEffects();
    for (const std::string& p : files_) remove(p.c_str());
  }
  // Loads a WAV built from spec and data into e.
  bool Load(SoundEffect* e, const WavSpec& spec, const Bytes& data, int32_t maxVoices = 1) {
    std::string path = WriteFile(std::to_string(files_.size()).c_str(), MakeWav(spec, data));
    files_.push_back(path);
    return LoadSoundEffect(e, path.c_str(), maxVoices);
  }
  std::vector<std::string> files_;
};

// ---- decoding ----

struct DecodeCase {
  const char* name;
  uint16_t channels;
  uint16_t bits;
  Bytes data;
  std::vector<float> expected;  // before the final halving
};

TEST_F(SoundEffectTest, DecodesEightAndSixteenBitMonoAndStereo) {
  const double s16 = 0.000030517578125;
  const double s8 = 0.0078125;
  const DecodeCase cases[] = {
      {"16-bit mono", 1, 16, Pcm16({1000, -2000, 32767, -32768}),
       {float(1000 * s16), float(-2000 * s16), float(32767 * s16), -1.0f}},
      {"8-bit mono", 1, 8, Bytes{255, 0, 129, 128, 127},
       {0.9921875f, -1.0f, float(s8), 0.0f, float(-s8)}},
      // (200 + 101) / 2 rounds down to 150; (255 + 0) / 2 to 127.
      {"8-bit stereo", 2, 8, Bytes{200, 101, 255, 0}, {float(22 * s8), float(-1 * s8)}},
      // (-32768 + -32767) / 2 rounds toward zero to -32767; (3 + -4) / 2 to 0.
      {"16-bit stereo", 2, 16, Pcm16({-32768, -32767, 3, -4, 100, 300}),
       {float(-32767 * s16), 0.0f, float(200 * s16)}},
      // More than two channels are mixed down to their mean.
      {"16-bit three channels", 3, 16, Pcm16({300, 300, 303, -9, -9, -9}),
       {float(301 * s16), float(-9 * s16)}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    WavSpec spec;
    spec.channels = c.channels;
    spec.bits = c.bits;
    SoundEffect e;
    ASSERT_TRUE(Load(&e, spec, c.data, 3));
    EXPECT_EQ(e.maxVoices, 3);
    std::vector<float> got = Samples(e);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i] * 0.5f) << i;
  }
}

TEST_F(SoundEffectTest, TrimsExactSilenceAtBothEnds) {
  SoundEffect e;
  ASSERT_TRUE(Load(&e, WavSpec{}, Pcm16({0, 0, 5, 0, 7, 0, 0, 0})));
  const float q = 0.000030517578125f * 0.5f;
  EXPECT_EQ(Samples(e), (std::vector<float>{5 * q, 0.0f, 7 * q}));

  SoundEffect silent;
  ASSERT_TRUE(Load(&silent, WavSpec{}, Pcm16({0, 0, 0, 0})));
  EXPECT_EQ(silent.count, 0);
  EXPECT_EQ(silent.samples, nullptr);
  PlaySoundEffect(&silent, 100);
  EXPECT_EQ(GetVoice(0).effect, nullptr);
}

TEST_F(SoundEffectTest, ResamplesToFortyFourOneByLinearInterpolation) {
  std::vector<int> values(1000);
  for (int i = 0; i < 1000; ++i) values[i] = 1 + (i * 7919) % 20000;  // never 0
  const double q = 0.000030517578125;

  WavSpec half;
  half.rate = 22050;
  SoundEffect up;
  ASSERT_TRUE(Load(&up, half, Pcm16(values)));
  ASSERT_EQ(up.count, 2000);
  for (int j : {0, 1, 2, 999, 1000, 1337, 1998, 1999}) {
    double e = j * 999.0 / 1999.0;
    int i = std::min(static_cast<int>(std::floor(e)), 998);
    double t = e - i;
    double want = ((1 - t) * values[i] + t * values[i + 1]) * q * 0.5;
    EXPECT_NEAR(up.samples[j], want, 1e-6) << j;
  }

  SoundEffect same;
  ASSERT_TRUE(Load(&same, WavSpec{}, Pcm16(values)));
  ASSERT_EQ(same.count, 1000);
  EXPECT_FLOAT_EQ(same.samples[500], float(values[500] * q * 0.5));

  WavSpec quarter;
  quarter.rate = 11025;
  SoundEffect one;  // a single kept sample is held for the whole new length
  ASSERT_TRUE(Load(&one, quarter, Pcm16({0, 8192, 0})));
  EXPECT_EQ(Samples(one), std::vector<float>(4, 0.125f));

  WavSpec fast;
  fast.rate = 88200;
  SoundEffect shrunk;  // three samples at twice the rate become one: the first
  ASSERT_TRUE(Load(&shrunk, fast, Pcm16({8192, 16384, 4096})));
  EXPECT_EQ(Samples(shrunk), std::vector<float>{0.125f});
}

// ---- damaged and unsupported files ----

TEST_F(SoundEffectTest, RejectsFilesItCannotReadAndLeavesTheEffectEmpty) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Bytes data = Pcm16({100, 200, 300});
  auto with = [&](auto change) {
    WavSpec s;
    change(s);
    return MakeWav(s, data);
  };
  Bytes notRiff = MakeWav(WavSpec{}, data);
  memcpy(&notRiff[0], "RIFX", 4);
  Bytes noData = MakeWav(WavSpec{}, data);
  Bytes cutHeader(noData.begin(), noData.begin() + 30);
  memcpy(&noData[36], "junk", 4);
  const Case cases[] = {
      {"float samples", with([](WavSpec& s) { s.tag = 3; s.bits = 32; })},
      {"no channels", with([](WavSpec& s) { s.channels = 0; })},
      {"24-bit", with([](WavSpec& s) { s.bits = 24; })},
      {"4-bit", with([](WavSpec& s) { s.bits = 4; })},
      {"rate 0", with([](WavSpec& s) { s.rate = 0; })},
      {"not a RIFF file", notRiff},
      {"no data chunk", noData},
      {"cut inside the header", cutHeader},
      {"empty file", Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundEffect e;
    ASSERT_TRUE(Load(&e, WavSpec{}, data));
    ASSERT_NE(e.samples, nullptr);
    std::string path = WriteFile(c.name, c.file);
    files_.push_back(path);
    EXPECT_FALSE(LoadSoundEffect(&e, path.c_str(), 1));
    EXPECT_EQ(e.samples, nullptr);
    EXPECT_EQ(e.count, 0);
  }
  SoundEffect missing;
  EXPECT_FALSE(LoadSoundEffect(&missing, "no/such/file.wav", 1));
  EXPECT_EQ(missing.samples, nullptr);
}

TEST_F(SoundEffectTest, FindsDataAfterOtherChunksAndReadsOnlyWhatIsThere) {
  const float q = 0.000030517578125f * 0.5f;
  WavSpec listed;
  listed.chunkBeforeData = "LIST";
  listed.formatLength = 18;  // a format chunk with a two-byte extension
  SoundEffect e;
  ASSERT_TRUE(Load(&e, listed, Pcm16({10, 20})));
  EXPECT_EQ(Samples(e), (std::vector<float>{10 * q, 20 * q}));

  // The data chunk states 2000 bytes but the file ends after three and a half frames.
  WavSpec cut;
  cut.statedDataBytes = 2000;
  Bytes data = Pcm16({10, 20, 30});
  data.push_back(0x7F);
  ASSERT_TRUE(Load(&e, cut, data));
  EXPECT_EQ(Samples(e), (std::vector<float>{10 * q, 20 * q, 30 * q}));
}

TEST_F(SoundEffectTest, UnloadFreesOnlyWhatTheLoaderMade) {
  SoundEffect e;
  ASSERT_TRUE(Load(&e, WavSpec{}, Pcm16({1, 2, 3})));
  PlaySoundEffect(&e, 50);
  ASSERT_EQ(GetVoice(0).effect, &e);
  UnloadSoundEffect(&e);
  EXPECT_EQ(e.samples, nullptr);
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(GetVoice(0).effect, nullptr) << "a voice still plays freed samples";

  float own[2] = {0.1f, 0.2f};
  SoundEffect foreign{own, 2, 1};
  UnloadSoundEffect(&foreign);
  EXPECT_EQ(foreign.samples, own);
  EXPECT_EQ(foreign.count, 2);
}

// ---- voices ----

// Effects over samples of their own, constant value, for the voice rules.
struct OwnedEffect {
  std::vector<float> data;
  SoundEffect effect;
  OwnedEffect(int32_t count, float value, int32_t maxVoices) : data(count, value) {
    effect = SoundEffect{data.data(), count, maxVoices};
  }
};

TEST_F(SoundEffectTest, SoundAtItsVoiceLimitRestartsOnTheHighestOfItsVoices) {
  OwnedEffect once(1000, 0.5f, 1);
  PlaySoundEffect(&once.effect, 40);
  MixSoundEffects(128);
  ASSERT_EQ(GetVoice(0).position, 128);
  PlaySoundEffect(&once.effect, 70);
  EXPECT_EQ(GetVoice(0).effect, &once.effect);
  EXPECT_EQ(GetVoice(0).position, 0);
  EXPECT_FLOAT_EQ(GetVoice(0).gain, 0.7f);
  EXPECT_EQ(GetVoice(1).effect, nullptr);

  // A copy of the record shares the samples and so counts as the same sound.
  SoundEffect copy = once.effect;
  PlaySoundEffect(&copy, 30);
  EXPECT_EQ(GetVoice(0).effect, &copy);
  EXPECT_EQ(GetVoice(1).effect, nullptr);

  OwnedEffect twice(1000, 0.5f, 2);
  PlaySoundEffect(&twice.effect, 10);  // voice 1
  PlaySoundEffect(&twice.effect, 20);  // voice 2
  MixSoundEffects(128);
  PlaySoundEffect(&twice.effect, 30);  // restarts voice 2
  EXPECT_EQ(GetVoice(1).position, 128);
  EXPECT_EQ(GetVoice(2).position, 0);
  EXPECT_FLOAT_EQ(GetVoice(2).gain, 0.3f);
  EXPECT_EQ(GetVoice(3).effect, nullptr);
}

TEST_F(SoundEffectTest, AllVoicesBusyTakesTheOneThatHasPlayedLongest) {
  std::vector<OwnedEffect> effects;
  effects.reserve(66);
  for (int i = 0; i < 66; ++i) effects.emplace_back(1000, 0.01f, 1);
  PlaySoundEffect(&effects[0].effect, 50);
  PlaySoundEffect(&effects[1].effect, 50);
  MixSoundEffects(128);
  MixSoundEffects(128);
  for (int i = 2; i < 64; ++i) PlaySoundEffect(&effects[i].effect, 50);
  MixSoundEffects(128);
  ASSERT_EQ(GetVoice(0).position, 384);
  ASSERT_EQ(GetVoice(1).position, 384);
  ASSERT_EQ(GetVoice(63).position, 128);

  PlaySoundEffect(&effects[64].effect, 50);  // voices 0 and 1 tie: the higher is taken
  EXPECT_EQ(GetVoice(1).effect, &effects[64].effect);
  EXPECT_EQ(GetVoice(1).position, 0);
  EXPECT_EQ(GetVoice(0).effect, &effects[0].effect);
  PlaySoundEffect(&effects[65].effect, 50);
  EXPECT_EQ(GetVoice(0).effect, &effects[65].effect);
}

TEST_F(SoundEffectTest, VolumeZeroAndEmptyEffectsLeaveEveryVoiceAlone) {
  OwnedEffect a(1000, 0.5f, 1);
  PlaySoundEffect(&a.effect, 0);
  SoundEffect empty;
  PlaySoundEffect(&empty, 100);
  OwnedEffect none(0, 0.5f, 1);
  PlaySoundEffect(&none.effect, 100);
  for (int i = 0; i < kEffectVoices; ++i) EXPECT_EQ(GetVoice(i).effect, nullptr) << i;

  PlaySoundEffect(&a.effect, 60);
  MixSoundEffects(128);
  PlaySoundEffect(&a.effect, 0);
  EXPECT_EQ(GetVoice(0).position, 128);
  EXPECT_FLOAT_EQ(GetVoice(0).gain, 0.6f);
}

// ---- mixing ----

TEST_F(SoundEffectTest, MixesWithBothGainsAndFreesTheVoiceInItsLastBlock) {
  EffectMix mix = MixSoundEffects(128);
  EXPECT_EQ(mix.count, 0) << "no buffers before the first voice";

  std::vector<float> ramp(200);
  for (int i = 0; i < 200; ++i) ramp[i] = 0.001f * (i + 1);
  SoundEffect e{ramp.data(), 200, 1};
  OwnedEffect flat(1000, 0.25f, 1);
  SetEffectsGain(0.5f);
  PlaySoundEffect(&e, 40);     // voice 0, gain 0.5 * 0.4
  PlaySoundEffect(&flat.effect, 100);  // voice 1, gain 0.5 * 1.0

  mix = MixSoundEffects(128);
  ASSERT_EQ(mix.count, 128);
  for (int k : {0, 1, 127}) {
    EXPECT_FLOAT_EQ(mix.left[k], 0.2f * ramp[k] + 0.125f) << k;
    EXPECT_EQ(mix.left[k], mix.right[k]);
  }
  EXPECT_NE(GetVoice(0).effect, nullptr);

  mix = MixSoundEffects(128);
  EXPECT_FLOAT_EQ(mix.left[71], 0.2f * ramp[199] + 0.125f);
  EXPECT_FLOAT_EQ(mix.left[72], 0.125f);
  EXPECT_FLOAT_EQ(mix.right[127], 0.125f);
  EXPECT_EQ(GetVoice(0).effect, nullptr) << "ended in this block";
  EXPECT_NE(GetVoice(1).effect, nullptr);

  mix = MixSoundEffects(128);  // buffers are cleared for every block
  EXPECT_FLOAT_EQ(mix.left[0], 0.125f);
}

TEST_F(SoundEffectTest, FirstMixLogsTheBufferAllocationOnce) {
  const char* logName = "sfx_test_alloc_log.txt";
  OpenLog(logName);
  OwnedEffect a(1000, 0.5f, 1);
  PlaySoundEffect(&a.effect, 50);
  MixSoundEffects(128);
  MixSoundEffects(128);
  ResetLogForTest();
  std::ifstream in(logName);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remove(logName);
  EXPECT_EQ(text, "allocating sound effect buffer (128 samples)\n");
}

// ---- threads ----

// The main thread plays, restarts, steals and reloads while a mixer thread runs. Every effect
// is always played at the one volume that makes its samples contribute exactly 0.1, so a voice
// seen with another effect's gain shows up as a sample that is not a multiple of 0.1; freed
// samples read by the mixer show up under AddressSanitizer.
TEST_F(SoundEffectTest, PlayingWhileTheMixerRunsNeverMixesAHalfStartedVoice) {
  std::vector<OwnedEffect> quiet;  // value 0.5 at volume 20
  quiet.reserve(70);
  for (int i = 0; i < 70; ++i) quiet.emplace_back(20000 + 7 * i, 0.5f, 2);
  OwnedEffect loud(30000, 1.0f / 7.0f, 3);  // volume 70
  std::string path = WriteFile("reload", MakeWav(WavSpec{}, Pcm16(std::vector<int>(20000, 13107))));
  files_.push_back(path);
  SoundEffect loaded;  // 13107 / 32768 * 0.5 = 0.2 at volume 50
  ASSERT_TRUE(LoadSoundEffect(&loaded, path.c_str(), 1));

  std::atomic<bool> stop{false};
  std::atomic<int> badSamples{0};
  std::atomic<int> soundingBlocks{0};
  std::atomic<int> blocks{0};
  std::thread mixer([&] {
    while (!stop.load()) {
      blocks.fetch_add(1);
      EffectMix m = MixSoundEffects(128);
      bool sounding = false;
      for (int k = 0; k < m.count; ++k) {
        float units = m.left[k] / 0.1f;
        if (std::fabs(units - std::round(units)) > 2e-3f) badSamples.fetch_add(1);
        if (m.left[k] != 0.0f) sounding = true;
      }
      if (sounding) soundingBlocks.fetch_add(1);
    }
  });
  // Runs until enough blocks with sound have been mixed, not for a number of plays, so both
  // threads overlap however the machine schedules them.
  while (blocks.load() == 0) std::this_thread::yield();
  for (int round = 0; (round < 5000 || soundingBlocks.load() < 1500) && round < 5000000;
       ++round) {
    PlaySoundEffect(&quiet[round % 70].effect, 20);
    if (round % 3 == 0) PlaySoundEffect(&loud.effect, 70);
    if (round % 5 == 0) PlaySoundEffect(&loaded, 50);
    if (round % 53 == 0) {
      ASSERT_TRUE(LoadSoundEffect(&loaded, path.c_str(), 1));
    }
  }
  stop.store(true);
  mixer.join();
  EXPECT_EQ(badSamples.load(), 0);
  EXPECT_GT(soundingBlocks.load(), 0);
}

}  // namespace
