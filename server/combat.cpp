// Combat rules: shots, crashes into land, bumps between boats, shot hits and deaths.
#include "server/combat.h"

#include <cstdio>

#include "server/broadcast.h"
#include "server/protocol.h"
#include "server/world.h"

namespace {

// Goes to every client, the player itself included.
void StatusToAll(int id) {
  uint8_t m[kServerMsgLen];
  BuildPlayerStatus(m, g_world.tick, static_cast<uint8_t>(id), g_world.players[id].score, g_world.boats[id].health);
  BroadcastReliable(-1, m, kServerMsgLen);
}

// Only the player hears its own status, as a reliable message to its CNID.
void StatusToPlayer(int id) {
  uint8_t m[kServerMsgLen];
  BuildPlayerStatus(m, g_world.tick, static_cast<uint8_t>(id), g_world.players[id].score, g_world.boats[id].health);
  SendReliableTo(id, m, kServerMsgLen);
}

// kind is 1 for a crash into land and 0 for a bump between boats, as the callers pass it.
void BumpToAll(int id, int16_t kind) {
  const Boat& b = g_world.boats[id];
  uint8_t m[kServerMsgLen];
  BuildBump(m, g_world.tick, static_cast<uint8_t>(id), b.vx, b.vy, kind);
  BroadcastReliable(-1, m, kServerMsgLen);
}

// Player `killer` gets the point for boat `victim`'s death.
void CreditKill(int killer, int victim) {
  std::printf("Player %i bump-killed player %i\n", killer, victim);
  g_world.players[killer].score += 1;
  StatusToAll(killer);
}

}  // namespace

// The new spawn is stored in the player record as well, so later rosters sent to joining clients
// carry it.
void KillBoat(int i) {
  float x, y;
  RandomSpawn(&x, &y);
  g_world.players[i].spawnX = x;
  g_world.players[i].spawnY = y;
  StartRespawn(i, x, y);
  uint8_t m[kServerMsgLen];
  BuildRespawn(m, g_world.tick, static_cast<uint8_t>(i), static_cast<int16_t>(RoundEven(x)),
               static_cast<int16_t>(RoundEven(y)));
  BroadcastReliable(-1, m, kServerMsgLen);
}

void StepShots() {
  for (int slot = 0; slot < kMaxShots; ++slot) {
    Shot& s = g_world.shots[slot];
    // A slot with life 0 or less is free.
    if (s.life <= 0) continue;
    // Only shots above kShotStillLife move and can hit land; the rest stay still while life keeps
    // counting down.
    if (s.life > kShotStillLife) {
      s.x = WrapOnce(s.x + s.vx);
      s.y = WrapOnce(s.y + s.vy);
      if (OnLand(s.x, s.y)) {
        // For a land hit the id byte carries the slot number; clients do not read it.
        uint8_t m[kServerMsgLen];
        BuildShotEnd(m, g_world.tick, static_cast<uint8_t>(slot), static_cast<uint8_t>(s.serial), 0);
        BroadcastReliable(-1, m, kServerMsgLen);
        // A land hit frees the slot at once, skipping the countdown below.
        s.life = 0;
        continue;
      }
    }
    s.life -= 1;
  }
}

bool CrashTest(int i) {
  Boat& b = g_world.boats[i];
  // No crash while the cooldown is at 60 or more, while respawning, while protection is at 60 or
  // more, or off land.
  if (b.crashCooldown >= 60 || b.respawn != 0 || b.protect >= 60 || !OnLand(b.x, b.y)) return false;
  b.health -= kCrashDamage;
  StatusToPlayer(i);
  // Rebound: the velocity reversed and halved, and a push off the shore along it.
  b.vx -= 1.5f * b.vx;
  b.vy -= 1.5f * b.vy;
  b.x += 2.0f * b.vx;
  b.y += 2.0f * b.vy;
  BumpToAll(i, 1);
  b.crashCooldown = kCrashTicks;
  // Returns true only when the crash killed the boat.
  if (b.health > 0) return false;

  std::printf("Player %i crashed", i);
  b.health = 0;
  KillBoat(i);
  int bumper = b.lastBumper;
  // The point goes to the last bumper only while the bump timer still runs and the index is in
  // range; otherwise the crashed player loses one.
  if (b.bumpTimer > 0 && bumper >= 0 && bumper < kMaxPlayers) {
    std::printf(" from player %i's bumpin'\n", bumper);
    g_world.players[bumper].score += 1;
    StatusToAll(bumper);
  } else {
    std::printf(" due to pilot error\n");
    g_world.players[i].score -= 1;
    StatusToAll(i);
  }
  return true;
}

bool BumpTest(int i) {
  Boat& bi = g_world.boats[i];
  // A boat whose bumpTimer is 110 or more is skipped, so a fresh bump cannot be followed at once
  // by another.
  if (bi.bumpTimer >= 110) return false;
  for (int j = 0; j < kMaxPlayers; ++j) {
    if (j == i || g_world.players[j].id < 0) continue;
    Boat& bj = g_world.boats[j];
    if (bj.respawn != 0 || bj.protect != 0) continue;
    if (!WithinReach(bi.x, bi.y, bj.x, bj.y, kHitRadius)) continue;
    float dvx = bj.vx - bi.vx;
    float dvy = bj.vy - bi.vy;
    float rel = Length(dvx, dvy);
    if (rel < kBumpSpeed) continue;

    std::printf("Players %i and %i bumped\n", i, j);
    // Equal and opposite: boat i gains kBumpImpulse times the relative velocity and boat j loses
    // the same, so the pair's total velocity is kept.
    float ix = kBumpImpulse * dvx;
    float iy = kBumpImpulse * dvy;
    bi.vx += ix;
    bi.vy += iy;
    BumpToAll(i, 0);
    bj.vx -= ix;
    bj.vy -= iy;
    BumpToAll(j, 0);
    if (rel > kHardBumpSpeed) {
      bi.health -= 1;
      bj.health -= 1;
    }
    bi.bumpTimer = kBumpTicks;
    bj.bumpTimer = kBumpTicks;
    bi.lastBumper = j;
    bj.lastBumper = i;

    // A kill is credited only when exactly one boat survives; when both die, the block below takes
    // a point from each instead.
    if (bi.health > 0 && bj.health <= 0) CreditKill(i, j);
    if (bj.health > 0 && bi.health <= 0) CreditKill(j, i);
    bool iDied = bi.health <= 0;
    if (iDied) {
      if (bj.health <= 0) {
        std::printf("Player %i and %i bump-killed each other\n", i, j);
        g_world.players[i].score -= 1;
        StatusToAll(i);
        g_world.players[j].score -= 1;
        StatusToAll(j);
      }
      KillBoat(i);
    }
    // Boat j is killed whether or not boat i died.
    if (bj.health <= 0) KillBoat(j);
    // A wreck bumps nobody: once boat i is down, the rest of the sea is left alone.
    if (iDied) return true;
  }
  return false;
}

// Shots from the boat's own owner are skipped. Only the first hitting shot counts per call, since
// the loop returns after it.
void ShotHitTest(int i) {
  Boat& b = g_world.boats[i];
  for (Shot& s : g_world.shots) {
    if (s.life <= 0 || s.owner == i) continue;
    if (!WithinReach(s.x, s.y, b.x, b.y, kHitRadius)) continue;
    b.health -= 1;
    s.life = 0;
    uint8_t m[kServerMsgLen];
    BuildShotEnd(m, g_world.tick, static_cast<uint8_t>(i), static_cast<uint8_t>(s.serial), 1);
    // The shot's owner is left out of this broadcast.
    BroadcastReliable(s.owner, m, kServerMsgLen);
    if (b.health > 0) {
      StatusToPlayer(i);
    } else {
      KillBoat(i);
      int owner = s.owner;
      if (owner >= 0 && owner < kMaxPlayers) {
        g_world.players[owner].score += 1;
        StatusToAll(owner);
      }
    }
    return;
  }
}
