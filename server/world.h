// The server's authoritative world: the player and boat tables (indexed by CNID), the shot slots,
// the match clock and the power-up; the two inputs taken from client messages (a boat state and a
// shot report) and the world step that runs once per 16 ms tick. The rules the step applies
// (shots, crashes, bumps, hits, deaths, power-up, winning) are in combat.h and match.h.
#pragma once
#include <cstdint>

#include "platform/image.h"
#include "server/boat_physics.h"

constexpr int kMaxPlayers = 32;        // player and boat tables, indexed by CNID (0 unused)
constexpr int kMaxShots = 256;
constexpr int kPlayerGhost = -2;       // PlayerInfo id: no player
constexpr int kPlayerJoining = -1;     // PlayerInfo id: connected, waiting for its join message
constexpr int kHealthFull = 6;
constexpr int kProtectTicks = 120;     // spawn protection after a reset
constexpr int kRespawnTicks = 120;     // wreck countdown after a death
constexpr int kRespawnMoveAt = 60;     // the wreck moves to its spawn point at this count
constexpr int kRespawnParted = 9999;   // the boat of a parted player
constexpr int kRespawnInactive = 1000; // a boat at or above this belongs to an inactive client
constexpr int kShotLife = 80;
// Bound on how old (or how far in the future) a boat state or shot report may claim to be, in
// ticks: 188 ticks is the server's 3000 ms silence time-out, so no report that a live client can
// send is older. A stamp beyond it is treated as this old, so one client cannot make the world run
// millions of catch-up steps or freeze its boat for good.
constexpr int kMaxReportAge = 188;

struct PlayerInfo {
  int32_t id;          // kPlayerGhost, kPlayerJoining, or the player's CNID once joined
  int32_t score;
  float spawnX, spawnY;
  uint32_t lastHeard;  // ms of the last message from this client (kept by the server loop)
  char name[32];       // nickname, "GHOST" (no player) or "ZOMBIE" (parted)
};

struct Boat {
  float x, y;
  float heading;       // radians, not wrapped
  float speed;         // length of the velocity at the start of the last keel step
  float thrust;
  int32_t health;
  int32_t respawn;     // 0 alive; counts down after a death (or from 9999 after a part)
  int32_t protect;
  float spawnX, spawnY;
  int32_t steps;       // catch-up: physics steps the next world step runs, less one
  float turn;
  float vx, vy;
  int32_t lastBumper;
  int32_t bumpTimer;   // counts physics steps
  int32_t crashCooldown;
};

struct Shot {
  int32_t serial;      // the uint8 shot serial
  int32_t life;        // ticks left; 0 = free slot
  int32_t owner;
  float x, y, vx, vy;
};

struct World {
  PlayerInfo players[kMaxPlayers];
  Boat boats[kMaxPlayers];
  Shot shots[kMaxShots];
  int32_t tick;          // world steps done; the server loop adds 1 after each WorldStep
  uint8_t shotSerial;    // next shot serial, wraps 255 -> 0
  int32_t powerUpTimer;
  int32_t powerUpX, powerUpY;
  int32_t matchEnd;      // match-over countdown, 0 = playing
  int32_t maxScore;      // score to win
  const Image* landmap;  // 1024 x 1024, 255 = land; null means open sea everywhere
};

extern World g_world;

// Server start: every player a "GHOST", every boat and shot slot clear, tick, serial, match and
// power-up timers 0.
void ResetWorld(const Image* landmap, int32_t maxScore);

// Clears player slot cnid (back to "GHOST", score 0) and its boat. The server calls it whenever it
// hands out a CNID, so a reused slot never inherits an earlier player's state.
void ResetPlayerSlot(int cnid);

// True for a CNID that indexes the tables (1..31).
bool ValidPlayerId(int id);

// Land test of a world point against the land map.
bool OnLand(float x, float y);

// An EData_BoatState from player a's socket overwrites a's boat; the boat is carried forward by
// (tick - the message's tick) steps during the next world step. False, and nothing changed, for a
// message shorter than 20 bytes or an id outside 1..31; the caller relays only on true.
bool ApplyBoatState(int a, const uint8_t* msg, int len);

// An EData_Shot report from player a: gives it the next serial, creates it in the world advanced
// by the sender's lag, and relays it (48 bytes, serial at offset 6) to every active client but a.
// The shot is not created when no slot is free or when the lag leaves it no life; it is relayed
// anyway. False, with nothing created or relayed, for a report shorter than 16 bytes or an id
// outside 1..31.
bool FireShot(int a, const uint8_t* msg, int len);

// The lowest free slot gets the values; returns the slot, or -1 when all 256 are live.
int SpawnShot(int serial, int life, int owner, float x, float y, float vx, float vy);

// One tick of the world. Does not advance g_world.tick: the caller adds 1 afterwards.
void WorldStep();

// Position and spawn position (x, y), health 6, protection 120, every other field 0.
void ResetBoat(Boat& boat, float x, float y);

// Boat id starts its wreck countdown (120) towards the spawn point (x, y).
void StartRespawn(int id, float x, float y);

// A fresh spawn point: x = rand() mod 401 - 200, then y the same way.
void RandomSpawn(float* x, float* y);

// One physics step of a boat: drag, top speed, friction, turn, thrust, then MoveBoat.
void PhysicsStep(Boat& boat);

// Keel, side damping, move and wrap, and the bump and crash timers.
void MoveBoat(Boat& boat);
