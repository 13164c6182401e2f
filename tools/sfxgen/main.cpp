// sfxgen OUTDIR: synthesizes the game's sound effects (recipes.cpp) into OUTDIR as 16-bit mono
// PCM WAV files at 44100 Hz, one "<name>.wav" per recipe. Deterministic: the same recipes always
// give the same files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/sfxgen/render.h"

namespace {

// Creates dir and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sfxgen OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!MakeDirs(dir)) {
    fprintf(stderr, "sfxgen: cannot create %s\n", dir.c_str());
    return 1;
  }
  for (const Recipe& r : SoundRecipes()) {
    const std::string path = dir + "/" + r.name + ".wav";
    const std::vector<float> samples = RenderRecipe(r);
    if (!WriteWav16(path.c_str(), samples)) {
      fprintf(stderr, "sfxgen: cannot write %s\n", path.c_str());
      return 1;
    }
    printf("sfxgen: %s (%.2f s)\n", path.c_str(), static_cast<double>(samples.size()) / kSfxRate);
  }
  return 0;
}
