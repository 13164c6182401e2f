// Boat physics shared by the server's world and the client's prediction: the pieces of one boat
// step (drag and top speed, friction, thrust, keel, side damping), wrapping on the 1024 x 1024 sea
// and distances across the wrap. The server composes them in its world step, the client in its
// own-boat and remote-boat steps, so both move boats with the very same arithmetic:
//   server boat:  DragAndCap, ApplyFriction(0.005), heading += turn, ApplyThrust, KeelAndMove
//   own boat:     DragAndCap, ApplyFriction(0.01), heading += key turn, ApplyThrust, KeelAndMove
//   remote boat:  DragAndCap, heading += turn, ApplyThrust, KeelAndMove
//
// A heading h (radians) points along (-sin h, -cos h): heading 0 faces decreasing y. Its side
// vector is (cos h, -sin h). Velocities are world units per tick.
#pragma once
#include <cmath>

constexpr float kSeaSize = 1024.0f;
constexpr float kDrag = 0.99f;             // velocity kept per step
constexpr float kTopSpeed = 3.0f;
constexpr float kFriction = 0.005f;        // velocity length lost per step
constexpr float kThrustAccel = 0.1f;       // acceleration per unit of thrust
constexpr float kKeel = 0.009f;            // how fast the velocity turns towards the heading, per unit of speed
constexpr float kSideDamp = 0.05f;
constexpr float kSideDampMax = 0.02f;      // most sideways velocity removed per step
constexpr float kSideDampForward = 1.5f;   // forward speed at which side damping stops

struct Vec2 {
  float x, y;
};

inline Vec2 HeadingVector(float heading) { return {-std::sin(heading), -std::cos(heading)}; }
inline Vec2 SideVector(float heading) { return {std::cos(heading), -std::sin(heading)}; }
inline float Length(float x, float y) { return std::sqrt(x * x + y * y); }

// If the length of (x, y) exceeds limit, scales the pair down to that length.
void ClampLength(float& x, float& y, float limit);

// Drag (x 0.99), then the top-speed cut to length 3.
void DragAndCap(float& vx, float& vy);

// Shortens the velocity by 0.005 along its direction; below stopBelow it becomes 0 (the server
// stops at 0.005, the client's own boat at 0.01).
void ApplyFriction(float& vx, float& vy, float stopBelow);

// v += heading vector * thrust * 0.1.
void ApplyThrust(float& vx, float& vy, float heading, float thrust);

// Keel: turns the velocity towards the heading, the more the faster the boat goes, keeping its
// length. Returns that length (the boat's speed).
float AlignToHeading(float& vx, float& vy, float heading);

// Side damping, only while speed > 0 and thrust <= 0: removes up to 0.02 of the sideways velocity
// per step, less the faster the boat moves forward, nothing from a forward speed of 1.5 on.
void DampSideways(float& vx, float& vy, float heading, float speed, float thrust);

// The hull part of every boat step, server and client alike: keel, side damping, then the move with
// one wrap per axis. Returns the speed (velocity length before the keel); lateral, when given,
// receives the sideways velocity after the keel and before the damping (the client's spray uses it).
float KeelAndMove(float& x, float& y, float& vx, float& vy, float heading, float thrust,
                  float* lateral = nullptr);

// One wrap of a coordinate after a move: below 0 gets 1024 added, 1024 or more gets it subtracted.
float WrapOnce(float c);

// Any finite coordinate into [0, 1024) (for positions taken from the outside world).
float WrapFully(float c);

// Folds an axis difference into -512..512 for distances across the wrap, as the game's distance
// tests do (d > 512 becomes 1024 - d): the length is right, but across the seam the sign is
// not, so directions use SignedOffset.
float FoldAxis(float d);

// The shortest signed offset d across the seam, in -512..512 (d > 512 becomes d - 1024).
float SignedOffset(float d);

// Euclidean distance across the wrap.
float TorusDistance(float x1, float y1, float x2, float y2);

// TorusDistance(...) < radius, with a cheap per-axis rejection first (same result).
bool WithinReach(float x1, float y1, float x2, float y2, float radius);
