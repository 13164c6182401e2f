// gapan: pass-through at defaults, volume and pan, the distortion types, high-pass and low-pass
// shapes, the reverb against its sample-by-sample definition, the tails after the instrument
// falls silent, the version table of its section, and knob values that must not break it.
#include "synth/gapan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "synth_fixture.h"

namespace {

// A block over two caller-owned channels.
struct Buffers {
  // The block points into these vectors, so a copied Buffers would still point at the original
  // object's data.
  std::vector<float> left, right;
  SampleBlock block;
  // Defaults to a mono block of n samples on both channels.
  explicit Buffers(int32_t n, bool mono = true) : left(n), right(n) {
    block.left = left.data();
    block.right = right.data();
    block.mono = mono;
    block.count = n;
  }
  // Re-points block and resets its count because Process may have replaced them, as tail blocks
  // show.
  void Fill(float (*f)(int32_t)) {
    for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = f(static_cast<int32_t>(i));
    block.left = left.data();
    block.right = right.data();
    block.count = static_cast<int32_t>(left.size());
  }
};

// Zero count and null pointers: to Process this means no input, and it may hand back a tail block
// in its place.
SampleBlock Silent() { return SampleBlock{}; }

class GapanTest : public ::testing::Test {
 protected:
  // Tests call SetUp again to start a case from a new default Gapan.
  void SetUp() override { g.reset(static_cast<Gapan*>(CreateGapan())); }
  std::unique_ptr<Gapan> g;
};

TEST_F(GapanTest, DefaultsPassABlockUnchanged) {
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->typeName, "gapan");
  for (float t : g->params.taps) {
    ASSERT_GE(t, 0.0f);
    ASSERT_LE(t, 1.0f);
    // Accepts a tap only if t × 10000 lies within 1e-3 of a whole number.
    ASSERT_NEAR(t * 10000.0f, std::rint(t * 10000.0f), 1e-3);  // multiples of 0.0001
  }
  Buffers b(128, false);
  for (int32_t i = 0; i < 128; ++i) {
    b.left[i] = std::sin(i * 0.3f);
    b.right[i] = std::cos(i * 0.7f);
  }
  std::vector<float> l = b.left, r = b.right;
  // Three passes show the defaults keep no state that alters later blocks.
  for (int pass = 0; pass < 3; ++pass) g->Process(b.block);
  EXPECT_EQ(b.left, l);
  EXPECT_EQ(b.right, r);
  EXPECT_EQ(b.block.count, 128);
}

// Gain is (2 × volume)²: 0.5 gives 1, 1 gives 4, 0.25 gives 0.25. Pan 0.25 leaves the left at 1
// and halves the right.
TEST_F(GapanTest, VolumeAndPan) {
  struct Case {
    float volume, pan, left, right;
  };
  const Case cases[] = {
      {0.5f, 0.53f, 1.0f, 1.0f},   // within 0.05 of the centre counts as centre
      {0.5f, 0.47f, 1.0f, 1.0f},
      {0.5f, 0.0f, 1.0f, 0.0f},    // left only, at full gain
      {0.5f, 1.0f, 0.0f, 1.0f},
      {0.5f, 0.25f, 1.0f, 0.5f},
      {1.0f, 0.5f, 4.0f, 4.0f},    // (2 x 1)^2
      {0.25f, 0.5f, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    SetUp();
    g->params.volume = c.volume;
    g->params.pan = c.pan;
    Buffers b(128);
    // A ramp gives every index a distinct, nonzero value.
    b.Fill([](int32_t i) { return 0.001f * (i + 1); });
    g->Process(b.block);
    for (int32_t i : {0, 64, 127}) {
      EXPECT_FLOAT_EQ(b.left[i], 0.001f * (i + 1) * c.left) << c.volume << " " << c.pan;
      EXPECT_FLOAT_EQ(b.right[i], 0.001f * (i + 1) * c.right) << c.volume << " " << c.pan;
    }
    // The block is marked mono only when both channels get the same gain.
    EXPECT_EQ(b.block.mono, c.left == c.right);
  }
}

// Drive 0.5 gives gain 8 and 0.25 gives 1. Type 1 with 0.2 × 8 = 1.6 yields sin(1.6); type 2 folds
// 1.6 to 2 − 1.6 = 0.4; type 7 yields the gain alone, 1.6.
TEST_F(GapanTest, DistortionTypes) {
  struct Case {
    int32_t type;
    float drive, in, out;
  };
  const Case cases[] = {
      {0, 0.5f, 0.2f, 1.0f},     // gain 8, clipped
      {0, 0.5f, -0.05f, -0.4f},
      {0, 0.25f, 0.3f, 0.3f},    // gain 1
      {1, 0.25f, 1.0f, std::sin(1.0f)},
      {1, 0.5f, 0.2f, std::sin(1.6f)},
      {2, 0.25f, 1.6f, 0.4f},    // folded back from 1
      {2, 0.25f, 3.5f, -1.0f},   // folded past -1, held there
      {2, 0.25f, -1.5f, -0.5f},
      {2, 0.25f, -3.5f, 1.0f},
      {7, 0.5f, 0.2f, 1.6f},     // unknown type: the gain alone
  };
  for (const Case& c : cases) {
    for (bool mono : {true, false}) {
      SetUp();
      g->params.distortionOn = 1;
      g->params.distortionType = c.type;
      g->params.drive = c.drive;
      Buffers b(128, mono);
      for (int32_t i = 0; i < 128; ++i) {
        b.left[i] = c.in;
        b.right[i] = mono ? 0.123f : c.in;  // a mono block's right is rebuilt from the left
      }
      g->Process(b.block);
      EXPECT_NEAR(b.left[5], c.out, 1e-6) << c.type << " " << c.in;
      EXPECT_NEAR(b.right[5], c.out, 1e-6) << c.type << " " << c.in << " mono " << mono;
    }
  }
  // The switch is the first byte: off, nothing happens whatever the type and drive.
  SetUp();
  g->params.distortionType = 0;
  g->params.drive = 1.0f;
  Buffers b(128);
  b.Fill([](int32_t) { return 0.2f; });
  g->Process(b.block);
  EXPECT_EQ(b.left[0], 0.2f);
}

// The highpass output halves each sample, 0.5, 0.25, 0.125 and so on. 2^-14 ≈ 0.000061 at index 13
// falls below 0.0001, so the output is held at 0.0001 from there on.
TEST_F(GapanTest, HighPassHalvesAStepAndStaysClearOfDenormals) {
  g->params.highpass = 1.0f;  // c = 0.5
  Buffers b(128);
  b.Fill([](int32_t) { return 1.0f; });
  g->Process(b.block);
  EXPECT_FLOAT_EQ(b.left[0], 0.5f);
  EXPECT_FLOAT_EQ(b.left[1], 0.25f);
  EXPECT_FLOAT_EQ(b.left[2], 0.125f);
  EXPECT_FLOAT_EQ(b.left[13], 0.0001f);  // 2^-14 is below 0.0001: held there
  EXPECT_FLOAT_EQ(b.left[127], 0.0001f);
  // The right channel of a mono block follows the left.
  EXPECT_FLOAT_EQ(b.right[2], 0.125f);
}

TEST_F(GapanTest, LowPassPassesSlowSignalsAndDampsFastOnes) {
  // Rebuilds g, runs 40 blocks of 128 samples, and averages |left| over the last 20 (2560
  // samples), so settling is excluded.
  auto level = [&](float filter, float resonance, float (*f)(int32_t)) {
    SetUp();
    g->params.filter = filter;
    g->params.resonance = resonance;
    double sum = 0;
    for (int blk = 0; blk < 40; ++blk) {
      Buffers b(128);
      // The sample index runs on across blocks, so the signal has no seam.
      for (int32_t i = 0; i < 128; ++i) b.left[i] = b.right[i] = f(blk * 128 + i);
      g->Process(b.block);
      if (blk >= 20)
        for (int32_t i = 0; i < 128; ++i) sum += std::fabs(b.left[i]);
    }
    return sum / (20 * 128);
  };
  auto dc = [](int32_t) { return 0.5f; };
  auto fast = [](int32_t i) { return (i & 1) ? 0.5f : -0.5f; };  // the highest frequency
  // DC at 0.5 comes through with gain within 0.01 of 1.
  EXPECT_NEAR(level(0.5f, 0.0f, dc), 0.5, 0.01);
  EXPECT_LT(level(0.5f, 0.0f, fast), 0.05);
  EXPECT_LT(level(0.9f, 0.0f, fast), level(0.5f, 0.0f, fast));  // a larger value lowers the corner
}

TEST_F(GapanTest, ReverbTailRunsItsCountdownInWholeBlocks) {
  g->params.reverbLevel = 0.5f;
  g->params.roomSize = 0.5f;
  Buffers b(128);
  b.Fill([](int32_t i) { return i < 8 ? 1.0f : 0.0f; });
  g->Process(b.block);
  // Countdown 128 + round(65431 x 0.5) + 100 = 128 + 32716 + 100 = 32944: 258 blocks of 128.
  int32_t tails = 0;
  double energy = 0;
  for (int32_t k = 0; k < 400; ++k) {
    SampleBlock s = Silent();
    g->Process(s);
    // A count of 0 means the tail has ended.
    if (s.count == 0) break;
    // 257 × 128 = 32896 falls short of 32944, and 258 × 128 = 33024 covers it.
    EXPECT_EQ(s.count, 128);
    // Tail blocks point into the effect's own tail buffer, which the next Process call reuses.
    EXPECT_EQ(s.left, g->tail[0]);
    for (int32_t i = 0; i < s.count; ++i) energy += std::fabs(s.left[i]) + std::fabs(s.right[i]);
    ++tails;
  }
  EXPECT_EQ(tails, 258);
  EXPECT_GT(energy, 0.1);
  SampleBlock after = Silent();
  g->Process(after);
  // Once the countdown has run out, a silent block stays empty.
  EXPECT_EQ(after.count, 0);
}

TEST_F(GapanTest, FilterRingsForAThousandSamplesAfterTheSound) {
  g->params.filter = 0.6f;
  Buffers b(128);
  b.Fill([](int32_t) { return 0.5f; });
  g->Process(b.block);
  int32_t tails = 0;
  for (int32_t k = 0; k < 20; ++k) {
    SampleBlock s = Silent();
    g->Process(s);
    if (s.count > 0) ++tails;
  }
  EXPECT_EQ(tails, 8);  // silent count 0, 128, ..., 896 are below 1000
}

// Silence before any sound returns 0, leaves the block empty, and zeroes both filter states.
TEST_F(GapanTest, SilenceBeforeAnySoundStaysSilentAndClearsTheFilter) {
  g->params.reverbLevel = 0.5f;
  g->params.filter = 0.5f;
  // Nonzero states are planted so that clearing them can be seen.
  g->filterState[0] = 0.3f;
  g->highpassState[1] = 0.2f;
  SampleBlock s = Silent();
  EXPECT_EQ(g->Process(s), 0);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.left, nullptr);
  for (float v : g->filterState) EXPECT_EQ(v, 0.0f);
  for (float v : g->highpassState) EXPECT_EQ(v, 0.0f);
}

// The reverb as defined, one sample at a time on 65536-sample lines.
struct ReferenceReverb {
  // Two 65536-sample lines, indexed by w masked with 65535.
  std::vector<float> line[2] = {std::vector<float>(65536), std::vector<float>(65536)};
  // offset tracks the wet sum's slow average and is removed from the output; prev holds the
  // previous input for the two-sample average.
  float offset[2] = {0, 0}, prev[2] = {0, 0};
  int32_t w = 0;
  // Taps are recomputed from p on every call, so parameter changes take effect at block
  // boundaries.
  void Run(const GapanParams& p, float* l, float* r, int32_t n) {
    // Density 1 gives 256 taps and density 0 gives 16. The 256-entry arrays fit only while density
    // stays at or below 1.
    int32_t taps = static_cast<int32_t>(std::rint(240.0f * p.density + 16.0f));
    int32_t delay[256];
    float weight[256];
    for (int32_t k = 0; k < taps; ++k) {
      // Room 1 with tap 1 gives 100 + 65431 = 65531 samples.
      delay[k] = 100 + static_cast<int32_t>(std::rint(65431.0f * p.roomSize * p.taps[k]));
      // With 256 taps the scale is 200 / 320 = 0.625. The first factor uses the mirrored tap, 255
      // − k.
      weight[k] = static_cast<float>((0.4 * p.taps[255 - k] + 0.3) * std::exp(-3.0 * p.taps[k]) * 200.0 / (taps + 64));
    }
    float* x[2] = {l, r};
    for (int32_t i = 0; i < n; ++i) {
      for (int c = 0; c < 2; ++c) {
        // Writes (x + prev) × level / 2, the average of this input and the previous one, scaled by
        // the level.
        line[c][w] = (x[c][i] + prev[c]) * p.reverbLevel * 0.5f;
        prev[c] = x[c][i];
      }
      for (int c = 0; c < 2; ++c) {
        float sum = 0;
        // Masking with 65535 turns a negative w − delay into the matching index at the end of the
        // line.
        for (int32_t k = 0; k < taps; ++k) sum += line[c][(w - delay[k]) & 65535] * weight[k];
        // offset moves 0.1% of the way toward the sum each sample, removing DC from the wet
        // signal.
        offset[c] = offset[c] + (sum - offset[c]) * 0.001f;
        x[c][i] = x[c][i] + (sum - offset[c]);
      }
      // w advances once per sample, after both channels are written and read.
      w = (w + 1) & 65535;
    }
  }
};

TEST_F(GapanTest, ReverbMatchesItsSampleBySampleDefinition) {
  // Density 1 (256 taps), room 1, and taps at both ends of the range: the longest delay
  // (65531 samples) comes round after more than one trip through the lines.
  g->params.reverbLevel = 0.7f;
  g->params.roomSize = 1.0f;
  g->params.density = 1.0f;
  g->params.taps[0] = 1.0f;
  g->params.taps[1] = 0.0f;
  g->params.taps[2] = 0.9999f;
  ReferenceReverb ref;
  // A fixed seed keeps the input the same on every run.
  srand(7);
  int32_t differing = 0;
  // Mostly 128-sample blocks, and now and then longer and shorter ones.
  const int32_t sizes[] = {128, 128, 128, 128, 300, 45, 1, 128};
  for (int32_t blk = 0; blk < 1100; ++blk) {
    const int32_t n = sizes[blk % 8];
    Buffers b(n, false);
    for (int32_t i = 0; i < n; ++i) {
      // Values in [-0.5, 0.5] in steps of 0.0005.
      b.left[i] = (rand() % 2001 - 1000) * 0.0005f;
      b.right[i] = (blk % 3 == 0) ? 0.0f : std::sin((blk * 128 + i) * 0.01f);
    }
    // Copies are taken before Process so the reference runs on the same input.
    std::vector<float> l = b.left, r = b.right;
    if (blk == 700) g->params.roomSize = 0.3f;  // automation between blocks
    g->Process(b.block);
    // Runs after Process with the same params, including the roomSize change at block 700.
    ref.Run(g->params, l.data(), r.data(), n);
    for (int32_t i = 0; i < n; ++i)
      if (l[i] != b.left[i] || r[i] != b.right[i]) ++differing;
  }
  // Samples must match exactly, not just approximately.
  EXPECT_EQ(differing, 0);
}

// ---- section versions ----

// A gapan section with a body of `bodyBytes` bytes taken from p, followed by a marker.
FILE* Section(const GapanParams& p, int32_t bodyBytes) {
  // Zero-pads the body when bodyBytes exceeds sizeof p. The 0xFACE marker after the body shows
  // whether the loader consumed exactly bodyBytes.
  FILE* f = tmpfile();
  char name[64] = "gapan";
  fwrite(name, 1, 64, f);
  fwrite(&bodyBytes, 4, 1, f);
  std::vector<uint8_t> body(bodyBytes, 0);
  if (bodyBytes > 0) {
    memcpy(body.data(), &p, std::min<size_t>(bodyBytes, sizeof p));
    fwrite(body.data(), 1, body.size(), f);
  }
  uint32_t marker = 0xFACE;
  fwrite(&marker, 4, 1, f);
  rewind(f);
  return f;
}

// Versions 0 and 1 take a 1056-byte body, version 2 takes 1064 and adds filter and resonance, and
// version 3 takes 1068 and adds highpass. Any other length is refused.
TEST_F(GapanTest, VersionTableOfTheSection) {
  LogCapture log;
  GapanParams stored = g->params;
  stored.volume = 0.8f;
  stored.filter = 0.4f;
  stored.resonance = 0.3f;
  stored.highpass = 0.2f;
  struct Case {
    int32_t version, body;
    bool accepted;
    float filter, resonance, highpass;
  };
  const Case cases[] = {
      {0, 1056, true, 0, 0, 0},          {1, 1056, true, 0, 0, 0},
      {1, 1064, false, 0, 0, 0},         {2, 1064, true, 0.4f, 0.3f, 0},
      {2, 1068, false, 0, 0, 0},         {3, 1068, true, 0.4f, 0.3f, 0.2f},
      {3, 1056, false, 0, 0, 0},         {3, -20, false, 0, 0, 0},
  };
  int32_t refused = 0;
  for (const Case& c : cases) {
    FILE* f = Section(stored, c.body < 0 ? 0 : c.body);
    if (c.body < 0) {  // a negative length: rewrite the field
      fseek(f, 64, SEEK_SET);
      fwrite(&c.body, 4, 1, f);
      rewind(f);
    }
    Gearstack slot;
    EXPECT_EQ(LoadEffect(slot, 0, f, c.version), c.accepted) << c.version << " " << c.body;
    auto* e = static_cast<Gapan*>(slot.effects[0]);
    ASSERT_NE(e, nullptr);
    // A refused load keeps the default volume of 0.5.
    EXPECT_FLOAT_EQ(e->params.volume, c.accepted ? 0.8f : 0.5f);
    EXPECT_EQ(e->params.filter, c.filter);
    EXPECT_EQ(e->params.resonance, c.resonance);
    EXPECT_EQ(e->params.highpass, c.highpass);
    // After a refusal the marker still follows, so the body was skipped. Negative lengths have no
    // body, so no marker is checked.
    if (c.body >= 0) {
      uint32_t marker = 0;
      EXPECT_EQ(fread(&marker, 4, 1, f), 1u);
      EXPECT_EQ(marker, 0xFACEu) << c.version << " " << c.body;
    }
    if (!c.accepted) ++refused;
    fclose(f);
    // ClearGearstack frees only effectCount effects, so it is set to 1 to free effects[0].
    slot.effectCount = 1;
    ClearGearstack(slot);
  }
  // Each refused case logs the error exactly once.
  EXPECT_EQ(log.Count("ERROR: tried to load incompatible version of effect \"gapan\""), refused);
}

TEST_F(GapanTest, SaveWritesWhatLoadReads) {
  g->params.reverbLevel = 0.3f;
  g->params.distortionOn = 1;
  g->params.distortionType = 2;
  g->params.highpass = 0.1f;
  FILE* f = tmpfile();
  ASSERT_TRUE(g->Save(f));
  // 1068 bytes is the version 3 body.
  EXPECT_EQ(ftell(f), 64 + 4 + 1068);
  rewind(f);
  Gearstack slot;
  ASSERT_TRUE(LoadEffect(slot, 0, f, 3));
  fclose(f);
  auto* back = static_cast<Gapan*>(slot.effects[0]);
  // memcmp requires every byte of the params to round-trip.
  EXPECT_EQ(memcmp(&back->params, &g->params, sizeof g->params), 0);
  slot.effectCount = 1;
  ClearGearstack(slot);
}

TEST_F(GapanTest, AnyKnobValueGivesFiniteOutput) {
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 5.0f, -5.0f};
  // volume, pan, drive, reverb level, room size, density, first and last tap, filter,
  // resonance, highpass
  const size_t offsets[] = {0, 4, 16, 20, 24, 28, 32, 1052, 1056, 1060, 1064};
  for (size_t k = 0; k < sizeof offsets / sizeof offsets[0]; ++k) {
    for (float v : bad) {
      SetUp();
      g->params.distortionOn = 1;
      // Type 9 is unknown, so drive applies as a plain gain.
      g->params.distortionType = 9;
      g->params.reverbLevel = 0.5f;
      g->params.filter = 0.3f;
      g->params.highpass = 0.3f;
      // Writes the raw 4 bytes at the offset, whatever the field's type.
      memcpy(reinterpret_cast<uint8_t*>(&g->params) + offsets[k], &v, 4);
      for (int32_t blk = 0; blk < 30; ++blk) {
        Buffers b(128);
        b.Fill([](int32_t i) { return (i % 7) * 0.3f - 0.9f; });
        // Ten blocks of sound, then 20 silent ones to run the tails.
        SampleBlock s = blk < 10 ? b.block : Silent();
        g->Process(s);
        // s.count is 0 once the tails have ended, so the loop checks nothing then.
        for (int32_t i = 0; i < s.count; ++i)
          ASSERT_TRUE(std::isfinite(s.left[i]) && std::isfinite(s.right[i])) << k << " " << v;
      }
    }
  }
}

}  // namespace
