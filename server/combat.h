// Combat rules applied by the world step: shots flying and hitting land, boats crashing into land,
// bumps between boats, shot hits, and the death of a boat. Every decision goes out to the clients
// (broadcast.h); crashes and bumps also print a console line.
#pragma once

constexpr float kHitRadius = 12.0f;        // shot to boat, boat to boat, boat to power-up
constexpr int kCrashDamage = 2;
constexpr float kBumpSpeed = 1.5f;         // relative speed below which boats just touch
constexpr float kHardBumpSpeed = 2.5f;     // above this a bump costs each boat 1 health
constexpr float kBumpImpulse = 0.8f;       // share of the velocity difference exchanged
constexpr int kBumpTicks = 120;
constexpr int kCrashTicks = 120;
constexpr int kShotStillLife = 5;          // a shot stops moving for its last 5 ticks

// World step 1: moves every live shot, ends those that hit land, ages them.
void StepShots();

// Crash test of boat i (player step 5). True when the boat died.
bool CrashTest(int i);

// Bumps of boat i against the other boats (player step 8). True when boat i died in a bump.
bool BumpTest(int i);

// The first shot (in slot order) of another player within reach hits boat i (player step 9).
void ShotHitTest(int i);

// Death of boat i: a new random spawn point for the player and the boat, EData_Respawn to all,
// and the wreck countdown.
void KillBoat(int i);
