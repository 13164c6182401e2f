// Steering: land probes, pursuit with lead, fire control, wandering.
#include "tools/bot/steering.h"

#include <cmath>

#include "server/boat_physics.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kProbeStep = 12.0f;  // units between land probes along a ray
constexpr int kProbeCount = 6;       // rays reach 72 units ahead
constexpr float kSideAngle = 0.6f;   // radians either side of the heading for the side rays
constexpr float kFireRange = 160.0f;
constexpr float kFireCone = 0.2f;    // radians off the target's bearing that still fire
constexpr float kCloseIn = 24.0f;    // no thrust this close to the target: circle, don't ram
constexpr float kShotSpeed = 3.0f;   // about what a shot adds to the boat's speed

bool IsLandAt(const Image* land, float x, float y) { return land != nullptr && IsLand(*land, x, y); }

// Distance along a ray from (x, y) at heading h to the first land probe, or 0 when none is hit.
float LandAlong(const Image* land, float x, float y, float h) {
  Vec2 f = HeadingVector(h);
  for (int i = 1; i <= kProbeCount; i++) {
    float d = kProbeStep * static_cast<float>(i);
    if (IsLandAt(land, x + f.x * d, y + f.y * d)) return d;
  }
  return 0;
}

int TurnTowards(float desired, float heading) {
  float diff = AngleDiff(desired, heading);
  if (diff > 0.05f) return 1;
  if (diff < -0.05f) return -1;
  return 0;
}

}  // namespace

float HeadingTowards(float dx, float dy) { return std::atan2(-dx, -dy); }

float AngleDiff(float a, float b) {
  float d = std::fmod(a - b, 2 * kPi);
  if (d > kPi) d -= 2 * kPi;
  if (d < -kPi) d += 2 * kPi;
  return d;
}

Controls Steer(const SteerInput& in) {
  Controls c{0, 1, false};
  float ahead = LandAlong(in.landmap, in.x, in.y, in.heading);
  if (ahead > 0) {
    // Land ahead: turn to the side whose ray runs longer (0 means clear all the way).
    float left = LandAlong(in.landmap, in.x, in.y, in.heading + kSideAngle);
    float right = LandAlong(in.landmap, in.x, in.y, in.heading - kSideAngle);
    float leftRoom = left == 0 ? 1000 : left;
    float rightRoom = right == 0 ? 1000 : right;
    c.turn = leftRoom >= rightRoom ? 1 : -1;
    float speed = Length(in.vx, in.vy);
    c.throttle = ahead <= 2 * kProbeStep && speed > 0.5f ? -1 : 1;
    return c;
  }
  if (!in.hasTarget) {
    c.turn = TurnTowards(in.wanderHeading, in.heading);
    return c;
  }
  float dx = SignedOffset(in.targetX - in.x);
  float dy = SignedOffset(in.targetY - in.y);
  float dist = Length(dx, dy);
  float lead = dist / (kShotSpeed + Length(in.vx, in.vy));
  float aimX = dx + in.targetVx * lead;
  float aimY = dy + in.targetVy * lead;
  float bearing = HeadingTowards(aimX, aimY);
  c.turn = TurnTowards(bearing, in.heading);
  if (dist < kCloseIn) c.throttle = 0;
  c.fire = dist < kFireRange && std::fabs(AngleDiff(bearing, in.heading)) < kFireCone;
  return c;
}
