// songc: compiles a song source (text, see README.md) into a "QSG04" song file with the
// game's own song writer, and prints what it made.
//
//   songc SOURCE.song OUT.qsg
#include <cstdio>
#include <string>

#include "synth/song.h"
#include "synth/synth.h"
#include "tools/songc/song_source.h"

namespace {

bool ReadFile(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: songc SOURCE.song OUT.qsg\n");
    return 2;
  }
  std::string text;
  if (!ReadFile(argv[1], &text)) {
    fprintf(stderr, "songc: cannot read \"%s\"\n", argv[1]);
    return 1;
  }
  CleanupSynth();
  InitSynth();
  SongSummary sum;
  std::string error;
  if (!CompileSong(text, argv[1], &sum, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    CleanupSynth();
    return 1;
  }
  bool ok = SaveSong(argv[2]);
  CleanupSynth();
  if (!ok) {
    fprintf(stderr, "songc: cannot write \"%s\"\n", argv[2]);
    return 1;
  }
  printf("songc: %s: %.1f bpm (T=%d), %.1f s%s", argv[2], sum.bpm, sum.tempoDivisor, sum.lengthSeconds,
         sum.loopSeconds > 0 ? ", loops" : ", ends");
  if (sum.loopSeconds > 0) printf(" over the last %.1f s", sum.loopSeconds);
  printf("; %d stacks, %d parts, %d placements, %d knobs\n", sum.stacks, sum.parts, sum.sparts, sum.knobrecs);
  return 0;
}
