// Winning a match, the match-over countdown and the reset for the next match.
#include "server/match.h"

#include "server/broadcast.h"
#include "server/protocol.h"
#include "server/world.h"

bool StepMatchEnd() {
  if (g_world.matchEnd <= 0) return false;
  g_world.matchEnd -= 1;
  if (g_world.matchEnd == 0) ResetMatch();
  return true;
}

bool CheckWinner(int i) {
  if (g_world.players[i].score < g_world.maxScore) return false;
  uint8_t m[kServerMsgLen];
  BuildWinner(m, g_world.tick, static_cast<uint8_t>(i));
  BroadcastReliable(-1, m, kServerMsgLen);
  for (int k = 0; k < kMaxPlayers; ++k) {
    PlayerInfo& p = g_world.players[k];
    // A parted player's boat stays parted: waking it would make its client count as active again.
    if (p.id < 0 || g_world.boats[k].respawn >= kRespawnInactive) continue;
    float x, y;
    RandomSpawn(&x, &y);
    p.spawnX = x;
    p.spawnY = y;
    Boat& b = g_world.boats[k];
    b.spawnX = x;
    b.spawnY = y;
    b.health = 0;
    b.respawn = kRespawnTicks;
    BuildRespawn(m, g_world.tick, static_cast<uint8_t>(k), static_cast<int16_t>(RoundEven(x)),
                 static_cast<int16_t>(RoundEven(y)));
    BroadcastReliable(-1, m, kServerMsgLen);
  }
  g_world.matchEnd = kMatchOverTicks;
  return true;
}

void ResetMatch() {
  uint8_t m[kServerMsgLen];
  for (int k = 0; k < kMaxPlayers; ++k) {
    PlayerInfo& p = g_world.players[k];
    if (p.id < 0) continue;
    p.score = 0;
    BuildPlayerStatus(m, g_world.tick, static_cast<uint8_t>(k), 0, 0);
    BroadcastReliable(-1, m, kServerMsgLen);
  }
  for (Shot& s : g_world.shots) s.life = 0;
  g_world.powerUpTimer = 0;
}
