// The power-up cycle and its pickup.
#include "server/powerup.h"

#include <cstdlib>

#include "server/broadcast.h"
#include "server/combat.h"
#include "server/protocol.h"
#include "server/world.h"

namespace {
constexpr int kPlaces[3][2] = {{334, 332}, {579, 558}, {341, 839}};
}

// The timer counts ticks of the cycle. At 900 it places the power-up at one of the three kPlaces
// and announces it. At 1800 it goes back to 0. The power-up is therefore present while the timer
// is between 901 and 1799.
void StepPowerUp() {
  g_world.powerUpTimer += 1;
  if (g_world.powerUpTimer == kPowerUpAppear) {
    int k = std::rand() % 3;
    g_world.powerUpX = kPlaces[k][0];
    g_world.powerUpY = kPlaces[k][1];
    uint8_t m[kServerMsgLen];
    BuildPowerUp(m, g_world.tick, static_cast<int16_t>(g_world.powerUpX), static_cast<int16_t>(g_world.powerUpY));
    BroadcastReliable(-1, m, kServerMsgLen);
  } else if (g_world.powerUpTimer == kPowerUpCycle) {
    g_world.powerUpTimer = 0;
  }
}

void PowerUpPickup(int i) {
  Boat& b = g_world.boats[i];
  // The power-up can be taken only after its appearing tick, so the earliest pickup is one step
  // later; a boat at full health leaves it for the others.
  if (g_world.powerUpTimer <= kPowerUpAppear || b.health >= kHealthFull) return;
  float dx = b.x - static_cast<float>(g_world.powerUpX);
  float dy = b.y - static_cast<float>(g_world.powerUpY);
  if (!(Length(dx, dy) < kHitRadius)) return;
  b.health += kPowerUpHeal;
  // The heal is clamped, so a boat one below full gains only 1.
  if (b.health > kHealthFull) b.health = kHealthFull;
  int32_t score = g_world.players[i].score;
  uint8_t m[kServerMsgLen];
  BuildPlayerStatus(m, g_world.tick, static_cast<uint8_t>(i), score, b.health);
  SendReliableTo(i, m, kServerMsgLen);
  // Zeroing the timer removes the power-up and restarts the cycle, so it appears again 900 ticks
  // later; the taker gets its PlayerStatus before everyone hears PowerUpTaken.
  g_world.powerUpTimer = 0;
  BuildPowerUpTaken(m, g_world.tick, static_cast<uint8_t>(i), score, b.health);
  BroadcastReliable(-1, m, kServerMsgLen);
}
