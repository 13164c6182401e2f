// tidewake-render: renders a song file to a 16-bit stereo 44100 Hz WAV without an audio device.
// It loads the song with LoadSong, starts it with RestartSong (0) and runs the game's MixCallback
// buffer after buffer, exactly as the audio thread would, printing progress and a summary line.
//
//   tidewake-render SONG OUT.wav SECONDS [--music PERCENT] [--master PERCENT] [--fade MS] [--log FILE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/log.h"
#include "sound/audio_stream.h"
#include "synth/song.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: tidewake-render SONG OUT.wav SECONDS [options]\n"
          "  --music PERCENT   music volume, as the game's SetMusicVolume (default 100)\n"
          "  --master PERCENT  master volume (default 100; the game uses 150)\n"
          "  --fade MS         fade the music in over MS milliseconds (default 0)\n"
          "  --log FILE        write the synthesizer's log lines to FILE\n");
}

// Accepts the text only if all of it is a base-10 integer within lo..hi, so "12x" fails at the 'x'
// and "" fails because nothing was read. On failure *out keeps its old value.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Writes least significant byte first, as WAV needs: 0x12345678 becomes 78 56 34 12.
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The 44-byte header of a PCM WAV file: 16-bit stereo 44100 Hz, dataBytes of samples.
bool WriteWavHeader(FILE* f, uint32_t dataBytes) {
  unsigned char h[44];
  memcpy(h, "RIFF", 4);
  PutU32(h + 4, 36 + dataBytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);
  PutU16(h + 22, 2);
  PutU32(h + 24, kSampleRate);
  PutU32(h + 28, kSampleRate * 4);
  PutU16(h + 32, 4);
  PutU16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  PutU32(h + 40, dataBytes);
  return fseek(f, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, f) == sizeof h;
}

// For example, a peak of 0.5 gives about -6.0 dBFS. Zero (silence) gives minus infinity instead of
// calling log10(0).
double Dbfs(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -INFINITY; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    Usage();
    return 2;
  }
  const char* songPath = argv[1];
  const char* outPath = argv[2];
  char* end = nullptr;
  double seconds = strtod(argv[3], &end);
  // The !(seconds > 0.0) form also rejects NaN, which fails every comparison.
  if (end == argv[3] || *end != 0 || !(seconds > 0.0) || seconds > 3600.0) {
    fprintf(stderr, "tidewake-render: SECONDS must be a number above 0 and at most 3600, not \"%s\"\n", argv[3]);
    return 2;
  }
  long music = 100, master = 100, fade = 0;
  const char* logPath = nullptr;
  for (int i = 4; i < argc; ++i) {
    bool more = i + 1 < argc;
    // If the value does not parse or is out of range, the whole condition is false and the option
    // falls through to the bad-option branch.
    if (!strcmp(argv[i], "--music") && more && ParseInt(argv[i + 1], 0, 1000, &music)) {
      ++i;
    } else if (!strcmp(argv[i], "--master") && more && ParseInt(argv[i + 1], 0, 1000, &master)) {
      ++i;
    } else if (!strcmp(argv[i], "--fade") && more && ParseInt(argv[i + 1], 0, 600000, &fade)) {
      ++i;
    } else if (!strcmp(argv[i], "--log") && more) {
      logPath = argv[++i];
    } else {
      fprintf(stderr, "tidewake-render: bad option \"%s\"\n", argv[i]);
      Usage();
      return 2;
    }
  }
  if (logPath) OpenLog(logPath);

  if (!InitAudioOffline(kStreamFrames)) {
    fprintf(stderr, "tidewake-render: out of memory\n");
    return 1;
  }
  if (!LoadSong(songPath)) {
    fprintf(stderr, "tidewake-render: cannot load song \"%s\" (missing, not a song file, or damaged)\n", songPath);
    CleanupAudio();
    return 1;
  }
  SetMusicVolume(static_cast<int32_t>(music));
  SetMasterVolume(static_cast<int32_t>(master));
  RestartSong(static_cast<int32_t>(fade));

  FILE* out = fopen(outPath, "wb");
  // The header with size 0 holds the first 44 bytes, and the samples follow from the file position
  // it leaves.
  if (!out || !WriteWavHeader(out, 0)) {
    fprintf(stderr, "tidewake-render: cannot write \"%s\"\n", outPath);
    if (out) fclose(out);
    CleanupAudio();
    return 1;
  }

  // The frame count is rounded from seconds × kSampleRate. Each frame is one left and one right
  // sample.
  const uint32_t total = static_cast<uint32_t>(std::llround(seconds * kSampleRate));
  // Both buffers hold interleaved stereo, two values per frame. Being static keeps these arrays
  // off main's stack.
  static float buffer[kStreamFrames * 2];
  static int16_t pcm[kStreamFrames * 2];
  uint32_t done = 0;
  double peak = 0.0, sumSquares = 0.0;
  uint64_t clipped = 0;
  int lastReported = -1;
  const bool tty = isatty(fileno(stdout));
  bool ok = true;
  while (done < total && ok) {
    // Always mixes a full kStreamFrames buffer. On the last pass only the first `frames` frames
    // are kept and the rest is dropped.
    MixCallback(nullptr, buffer, kStreamFrames, nullptr, 0, nullptr);
    uint32_t frames = total - done < static_cast<uint32_t>(kStreamFrames) ? total - done : kStreamFrames;
    for (uint32_t i = 0; i < frames * 2; ++i) {
      double v = buffer[i];
      // A NaN or infinity becomes 0 so it cannot spoil the peak, the RMS or the conversion below.
      if (!std::isfinite(v)) v = 0.0;
      double a = std::fabs(v);
      if (a > peak) peak = a;
      sumSquares += v * v;
      if (a > 1.0) clipped++;
      // Scales to 16 bits and clamps. For example, 1.2 gives 39320, which is stored as 32767 and
      // was counted as clipped above.
      double s = std::nearbyint(v * 32767.0);
      if (s > 32767.0) s = 32767.0;
      if (s < -32768.0) s = -32768.0;
      pcm[i] = static_cast<int16_t>(s);
    }
    ok = fwrite(pcm, sizeof(int16_t), frames * 2, out) == frames * 2;
    done += frames;
    int second = static_cast<int>(done / kSampleRate);
    // Reports at each multiple of 5 seconds and at the end. On a terminal, \r rewrites the same
    // line.
    if (second != lastReported && (second % 5 == 0 || done == total)) {
      printf(tty ? "\rrendering: %d / %.0f s" : "rendering: %d / %.0f s\n", second, std::ceil(seconds));
      fflush(stdout);
      lastReported = second;
    }
  }
  if (tty) printf("\n");
  // Rewrites the header with the true data size, 4 bytes per frame written.
  ok = ok && WriteWavHeader(out, done * 4);
  // fclose is evaluated before ok, so the file is closed even after a failed write.
  ok = (fclose(out) == 0) && ok;
  CleanupAudio();
  if (!ok) {
    fprintf(stderr, "tidewake-render: writing \"%s\" failed\n", outPath);
    remove(outPath);
    return 1;
  }
  // RMS is taken over both channels, hence 2 × done samples. An empty render reports 0.
  double rms = done ? std::sqrt(sumSquares / (2.0 * done)) : 0.0;
  printf("rendered %.2f s to %s: peak %.4f (%.1f dBFS), RMS %.4f (%.1f dBFS), %llu samples clipped\n",
         static_cast<double>(done) / kSampleRate, outPath, peak, Dbfs(peak), rms, Dbfs(rms),
         static_cast<unsigned long long>(clipped));
  return 0;
}
