// World step cost: 31 boats in play and 256 live shots, with and without catch-up after old state
// reports, and one boat's physics step alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "server/broadcast.h"
#include "server/world.h"

namespace {

// A full sea: 31 boats circling on a grid (far enough apart never to bump), 256 shots drifting in
// a band the boats never reach, so every boat tests every shot each tick and nothing ends.
struct Scene {
  std::vector<uint8_t> land = std::vector<uint8_t>(1024 * 1024, 0);
  Image map{1024, 1024, nullptr, nullptr, nullptr};

  Scene() {
    map.bytes = land.data();
    SetBroadcastSink(nullptr);
    ResetWorld(&map, 1000000);
    for (int id = 1; id < kMaxPlayers; ++id) {
      int c = (id - 1) % 5, r = (id - 1) / 5;
      PlayerInfo& p = g_world.players[id];
      p.id = id;
      Boat& b = g_world.boats[id];
      ResetBoat(b, 70.0f + 140.0f * static_cast<float>(c), 70.0f + 140.0f * static_cast<float>(r));
      b.protect = 0;
      b.thrust = 0.5f;
      b.turn = 0.07f;
    }
    for (int s = 0; s < kMaxShots; ++s)
      SpawnShot(s, 1000000000, 1 + s % 31, 860.0f + static_cast<float>(s % 32) * 4.0f,
                static_cast<float>(s) * 4.0f, 0.0f, 1.5f);
  }
};

void BM_WorldStep31Boats256Shots(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    WorldStep();
    g_world.tick += 1;
  }
  benchmark::DoNotOptimize(g_world.boats[1].x);
}
BENCHMARK(BM_WorldStep31Boats256Shots);

// Every boat has just been reported 5 ticks old, so each runs 6 physics steps this tick.
void BM_WorldStepCatchUp5(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    for (int id = 1; id < kMaxPlayers; ++id) g_world.boats[id].steps = 5;
    WorldStep();
    g_world.tick += 1;
  }
  benchmark::DoNotOptimize(g_world.boats[1].x);
}
BENCHMARK(BM_WorldStepCatchUp5);

void BM_PhysicsStep(benchmark::State& state) {
  Boat b{};
  b.x = 500.0f;
  b.y = 500.0f;
  b.thrust = 0.5f;
  b.turn = 0.07f;
  for (auto _ : state) {
    PhysicsStep(b);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_PhysicsStep);

}  // namespace
