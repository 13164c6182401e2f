// MixCallback, the audio stream's callback: per 128-frame sub-block it fades the music volume,
// advances the song and its parts, renders every gearstack (instrument, then its effects), sums
// them, applies the music volume, adds the sound effect voices, and at the end of the buffer
// applies the master gain and writes interleaved stereo. It never waits: when the game thread
// holds the music guard (a song load, stop or restart), that sub-block is rendered without music.
// It allocates nothing itself.
#include <cstring>

#include "platform/log.h"
#include "sound/audio_stream.h"
#include "sound/sound_effect.h"
#include "synth/synth.h"

namespace {

void AddBlock(float* left, float* right, const float* srcLeft, const float* srcRight, int32_t count) {
  if (!srcLeft || !srcRight || count <= 0) return;
  if (count > kSubBlock) count = kSubBlock;
  for (int32_t i = 0; i < count; ++i) {
    left[i] += srcLeft[i];
    right[i] += srcRight[i];
  }
}

// The music of one sub-block, added into left/right (already zero). Returns false when the song
// could not be touched (guard held by the game thread).
void MixMusic(MusicPlayer& music, float* left, float* right) {
  if (!TryLockMusic()) return;
  StepMusicFade(music);
  int32_t d = SubBlockTimeUnits();
  if (music.song) SongAdvance(*music.song, d, music);
  AdvanceParts(music, d);
  for (int32_t g = 0; g < music.gearstackCount; ++g) {
    Gearstack* slot = music.gearstacks[g];
    if (!slot || !slot->instrument) continue;
    SampleBlock block = slot->instrument->RenderBlock(kSubBlock);
    int32_t effects = slot->effectCount > kMaxEffects ? kMaxEffects : slot->effectCount;
    for (int32_t e = 0; e < effects; ++e)
      if (slot->effects[e]) slot->effects[e]->Process(block);
    if (block.count != 0) AddBlock(left, right, block.left, block.right, block.count);
  }
  float volume = music.musicVolume;
  for (int32_t i = 0; i < kSubBlock; ++i) {
    left[i] *= volume;
    right[i] *= volume;
  }
  UnlockMusic();
}

}  // namespace

int MixCallback(const void* /*input*/, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* /*time*/,
                PaStreamCallbackFlags /*flags*/, void* userData) {
  AudioStream* s = userData ? static_cast<AudioStream*>(userData) : TheAudioStream();
  float* out = static_cast<float*>(output);
  if (!s || !out) return 0;
  int32_t n = frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(frames);
  if (n != s->framesPerBuffer) {
    s->framesPerBuffer = n;
    Log("audiostream: CAUTION! buffer size mismatch!");
  }
  // Only whole sub-blocks that fit the mix arrays are mixed; any frames beyond are silence.
  int32_t mixable = n < s->mixCapacity ? n : s->mixCapacity;
  int32_t blocks = mixable / kSubBlock;
  for (int32_t b = 0; b < blocks; ++b) {
    float* left = s->leftMix + b * kSubBlock;
    float* right = s->rightMix + b * kSubBlock;
    memset(left, 0, sizeof(float) * kSubBlock);
    memset(right, 0, sizeof(float) * kSubBlock);
    if (s->music) MixMusic(*s->music, left, right);
    EffectMix fx = MixSoundEffects(kSubBlock);
    AddBlock(left, right, fx.left, fx.right, fx.count);
  }
  float gain = MasterGain();
  int32_t mixed = blocks * kSubBlock;
  for (int32_t i = 0; i < n; ++i) {
    float l = i < mixed ? gain * s->leftMix[i] : 0.0f;
    float r = i < mixed ? gain * s->rightMix[i] : 0.0f;
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  if (s->music) s->music->sampleCounter.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
  return 0;
}
