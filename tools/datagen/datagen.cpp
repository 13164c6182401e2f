// tw_datagen: writes the game's whole picture set into a data folder, deterministically.
//   tw_datagen DATA_DIR [--sheet FILE]
// --sheet also writes a contact sheet showing every picture, for judging the set at a glance.
#include "tools/datagen/art.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
  fprintf(stderr, "usage: tw_datagen DATA_DIR [--sheet FILE]\n");
  return 2;
}

bool MakeDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  fprintf(stderr, "datagen: cannot create \"%s\": %s\n", dir.c_str(), strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return Usage();
  std::string dir = argv[1];
  std::string sheet;
  if (argc == 4) {
    if (strcmp(argv[2], "--sheet") != 0) return Usage();
    sheet = argv[3];
  }
  if (!MakeDir(dir)) return 1;

  using namespace art;
  std::vector<Named> all;
  {
    World world = MakeWorld();
    all.push_back({"waterbase.png", MakeWaterBase(world)});
    all.push_back({"landmap.png", world.landmap});
    all.push_back({"landgfx.png", MakeLandGfx(world)});
    all.push_back({"overlaygfx.png", MakeOverlayGfx(world)});
    all.push_back({"radarmap.png", MakeRadarMap(world)});
  }
  all.push_back({"wavefield.png", MakeWaveField()});
  all.push_back({"shimmer.png", MakeShimmer()});
  MakeSprites(&all);
  MakeEffects(&all);
  MakeFont(&all);
  MakeHud(&all);

  bool ok = true;
  for (const Named& n : all) ok = WritePng(n.canvas, dir + "/" + n.name) && ok;
  if (!sheet.empty()) {
    // The sheet also shows three impressions of play: a channel with its bridge, the open
    // spawn corner and a coast.
    std::vector<Named> shown = all;
    shown.push_back({"scene: channel", MakeScene(all, 520, 150)});
    shown.push_back({"scene: spawn corner", MakeScene(all, 864, 904)});
    shown.push_back({"scene: west island", MakeScene(all, 80, 440)});
    ok = WritePng(MakeContactSheet(shown), sheet) && ok;
  }
  if (!ok) return 1;
  printf("datagen: wrote %zu pictures to %s\n", all.size(), dir.c_str());
  return 0;
}
