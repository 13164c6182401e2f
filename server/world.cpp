// The server's world: tables, the two client inputs, boat resets and spawns, the physics step and
// the order of one world step. The rules it applies live in combat.cpp, powerup.cpp and match.cpp.
#include "server/world.h"

#include <cstdlib>
#include <cstring>

#include "server/broadcast.h"
#include "server/combat.h"
#include "server/match.h"
#include "server/powerup.h"
#include "server/protocol.h"

World g_world{};

namespace {

void ClearPlayer(PlayerInfo& p) {
  p = PlayerInfo{};
  p.id = kPlayerGhost;
  std::strcpy(p.name, "GHOST");
}

// Report age in ticks, computed wide (a hostile stamp may be anything) and bounded.
int32_t ReportAge(int32_t msgTick) {
  int64_t age = static_cast<int64_t>(g_world.tick) - static_cast<int64_t>(msgTick);
  if (age > kMaxReportAge) age = kMaxReportAge;
  if (age < -kMaxReportAge) age = -kMaxReportAge;
  return static_cast<int32_t>(age);
}

}  // namespace

void ResetWorld(const Image* landmap, int32_t maxScore) {
  g_world = World{};
  for (PlayerInfo& p : g_world.players) ClearPlayer(p);
  g_world.maxScore = maxScore;
  g_world.landmap = landmap;
}

void ResetPlayerSlot(int cnid) {
  if (cnid < 0 || cnid >= kMaxPlayers) return;
  ClearPlayer(g_world.players[cnid]);
  g_world.boats[cnid] = Boat{};
}

bool ValidPlayerId(int id) { return id >= 1 && id < kMaxPlayers; }

bool OnLand(float x, float y) {
  return g_world.landmap != nullptr && IsLand(*g_world.landmap, x, y);
}

bool ApplyBoatState(int a, const uint8_t* msg, int len) {
  BoatStateMsg s;
  if (!ValidPlayerId(a) || !ReadBoatState(msg, len, &s)) return false;
  Boat& b = g_world.boats[a];
  b.x = WrapFully(s.x);  // a client's position is always on the sea; 1024 from rounding is 0
  b.y = WrapFully(s.y);
  b.vx = s.vx;
  b.vy = s.vy;
  b.heading = s.heading;
  b.turn = s.turn;
  b.thrust = s.thrust;
  b.steps = ReportAge(s.tick);
  return true;
}

bool FireShot(int a, const uint8_t* msg, int len) {
  if (!ValidPlayerId(a)) return false;
  ShotMsg s;
  if (!ReadShot(msg, len, &s)) return false;
  uint8_t serial = g_world.shotSerial;
  g_world.shotSerial = static_cast<uint8_t>(serial + 1);
  uint8_t relay[kServerMsgLen];
  BuildShotRelay(relay, msg, len, serial);

  // A report older than a shot's life would leave a slot that is neither live nor free; such a
  // shot has already ended, so it is not created.
  int32_t lag = ReportAge(s.tick);
  if (kShotLife - lag > 0) {
    int slot = SpawnShot(serial, kShotLife, a, s.x, s.y, s.vx, s.vy);
    if (slot >= 0) {
      Shot& shot = g_world.shots[slot];
      shot.life -= lag;
      shot.x = WrapFully(shot.x + static_cast<float>(lag) * shot.vx);
      shot.y = WrapFully(shot.y + static_cast<float>(lag) * shot.vy);
    }
  }
  BroadcastReliable(a, relay, kServerMsgLen);
  return true;
}

int SpawnShot(int serial, int life, int owner, float x, float y, float vx, float vy) {
  for (int i = 0; i < kMaxShots; ++i) {
    Shot& s = g_world.shots[i];
    if (s.life != 0) continue;
    s.serial = serial;
    s.life = life;
    s.owner = owner;
    s.x = x;
    s.y = y;
    s.vx = vx;
    s.vy = vy;
    return i;
  }
  return -1;
}

void ResetBoat(Boat& boat, float x, float y) {
  boat = Boat{};
  boat.x = x;
  boat.y = y;
  boat.spawnX = x;
  boat.spawnY = y;
  boat.health = kHealthFull;
  boat.protect = kProtectTicks;
}

void StartRespawn(int id, float x, float y) {
  if (id < 0 || id >= kMaxPlayers) return;
  Boat& b = g_world.boats[id];
  b.respawn = kRespawnTicks;
  b.spawnX = x;
  b.spawnY = y;
}

void RandomSpawn(float* x, float* y) {
  *x = static_cast<float>(std::rand() % 401 - 200);
  *y = static_cast<float>(std::rand() % 401 - 200);
}

void PhysicsStep(Boat& b) {
  DragAndCap(b.vx, b.vy);
  ApplyFriction(b.vx, b.vy, kFriction);
  b.speed = Length(b.vx, b.vy);
  b.heading += b.turn;
  ApplyThrust(b.vx, b.vy, b.heading, b.thrust);
  MoveBoat(b);
}

void MoveBoat(Boat& b) {
  b.speed = KeelAndMove(b.x, b.y, b.vx, b.vy, b.heading, b.thrust);
  if (b.bumpTimer > 0) b.bumpTimer -= 1;
  if (b.crashCooldown > 0) b.crashCooldown -= 1;
}

// Wreck countdown and catch-up physics of boat i for this tick.
static void AdvanceBoat(Boat& b) {
  if (b.protect > 0) b.protect -= 1;
  if (b.respawn > 0) {
    b.respawn -= 1;
    if (b.respawn == kRespawnMoveAt) {
      b.x = b.spawnX;
      b.y = b.spawnY;
    } else if (b.respawn == 0) {
      ResetBoat(b, b.spawnX, b.spawnY);
    }
  }
  b.steps += 1;
  while (b.steps > 0) {
    b.steps -= 1;
    if (b.respawn == 0) PhysicsStep(b);
  }
}

void WorldStep() {
  StepShots();
  if (StepMatchEnd()) return;
  StepPowerUp();
  for (int i = 0; i < kMaxPlayers; ++i) {
    if (g_world.players[i].id < 0) continue;
    if (CheckWinner(i)) return;
    Boat& b = g_world.boats[i];
    AdvanceBoat(b);
    if (CrashTest(i)) continue;
    if (b.respawn != 0 || b.protect != 0) continue;
    PowerUpPickup(i);
    if (BumpTest(i)) continue;
    ShotHitTest(i);
  }
}
