// Boat physics shared by server and client: the pieces of one boat step (see boat_physics.h).
#include "server/boat_physics.h"

// Scales both components by limit / len, so the direction is kept: (3, 4) with limit 2.5 gives s =
// 0.5 and (1.5, 2). A zero vector has length 0, which never exceeds a non-negative limit, so it is
// left alone and never divided by.
void ClampLength(float& x, float& y, float limit) {
  float len = Length(x, y);
  if (len > limit) {
    float s = limit / len;
    x *= s;
    y *= s;
  }
}

void DragAndCap(float& vx, float& vy) {
  vx *= kDrag;
  vy *= kDrag;
  // The cap comes after the drag, so a velocity of length 3.2 first shrinks to 3.168 and is then
  // cut to exactly 3.
  ClampLength(vx, vy, kTopSpeed);
}

void ApplyFriction(float& vx, float& vy, float stopBelow) {
  float len = Length(vx, vy);
  // Slow boats stop dead instead of being shortened; the zeroing also keeps the division below
  // away from tiny lengths.
  if (len < stopBelow) {
    vx = 0.0f;
    vy = 0.0f;
    return;
  }
  // s is the fraction of the length removed: at length 0.5, s = 0.01, so each component loses 1%
  // and the length becomes 0.495.
  float s = kFriction / len;
  vx -= vx * s;
  vy -= vy * s;
}

void ApplyThrust(float& vx, float& vy, float heading, float thrust) {
  Vec2 f = HeadingVector(heading);
  vx += f.x * thrust * kThrustAccel;
  vy += f.y * thrust * kThrustAccel;
}

// The blend weight k = 0.009 * speed is 0.027 at top speed 3. The unit direction is mixed with the
// heading vector, renormalised, then scaled back to the old speed. A standing boat (speed 0) is
// returned untouched.
float AlignToHeading(float& vx, float& vy, float heading) {
  float speed = Length(vx, vy);
  if (speed > 0.0f) {
    Vec2 f = HeadingVector(heading);
    float k = kKeel * speed;
    float nx = (1.0f - k) * (vx / speed) + k * f.x;
    float ny = (1.0f - k) * (vy / speed) + k * f.y;
    float n = Length(nx, ny);
    if (n > 0.0f) {
      nx /= n;
      ny /= n;
    }
    vx = nx * speed;
    vy = ny * speed;
  }
  return speed;
}

void DampSideways(float& vx, float& vy, float heading, float speed, float thrust) {
  // Written as !(speed > 0) so that a NaN speed is also skipped.
  if (!(speed > 0.0f) || thrust > 0.0f) return;
  Vec2 side = SideVector(heading);
  Vec2 f = HeadingVector(heading);
  float lat = side.x * vx + side.y * vy;
  float fwd = f.x * vx + f.y * vy;
  // Backward motion counts as zero forward speed, so it gets the full gain of 1.5.
  if (fwd < 0.0f) fwd = 0.0f;
  // Example: fwd 0.5 gives g = 1.0; lat 0.3 then removes 0.05 * 1 * 0.3 = 0.015, and lat 1 would
  // give 0.05, clamped to 0.02.
  float g = kSideDampForward - fwd;
  if (g > 0.0f) {
    float dx = kSideDamp * g * lat * side.x;
    float dy = kSideDamp * g * lat * side.y;
    ClampLength(dx, dy, kSideDampMax);
    vx -= dx;
    vy -= dy;
  }
}

// The order matters: lateral is read after the keel has turned the velocity but before
// DampSideways reduces it.
float KeelAndMove(float& x, float& y, float& vx, float& vy, float heading, float thrust, float* lateral) {
  float speed = AlignToHeading(vx, vy, heading);
  if (lateral != nullptr) {
    Vec2 side = SideVector(heading);
    *lateral = side.x * vx + side.y * vy;
  }
  DampSideways(vx, vy, heading, speed, thrust);
  // A single wrap brings the coordinate back into range as long as it started inside [0, 1024) and
  // the step is shorter than 1024.
  x = WrapOnce(x + vx);
  y = WrapOnce(y + vy);
  return speed;
}

// Examples: -2 becomes 1022, 1025 becomes 1; a value off by more than one sea length stays out of
// range.
float WrapOnce(float c) {
  if (c < 0.0f) return c + kSeaSize;
  if (c >= kSeaSize) return c - kSeaSize;
  return c;
}

float WrapFully(float c) {
  // NaN and infinities have no place on the sea and go to 0.
  if (!std::isfinite(c)) return 0.0f;
  // fmod keeps the sign of c: 3000 gives 952, and -5 gives -5, which the next line turns into
  // 1019.
  float r = std::fmod(c, kSeaSize);
  if (r < 0.0f) r += kSeaSize;
  if (r >= kSeaSize) r = 0.0f;  // -tiny + 1024 rounds up to 1024
  return r;
}

// Example: 700 becomes 324 with the right length but the wrong sign (the true offset is -324);
// -700 becomes -324.
float FoldAxis(float d) {
  if (d > 512.0f) return kSeaSize - d;
  if (d < -512.0f) return -kSeaSize - d;
  return d;
}

// Example: 700 becomes -324 and -700 becomes 324, the shortest way across the seam.
float SignedOffset(float d) {
  if (d > 512.0f) return d - kSeaSize;
  if (d < -512.0f) return d + kSeaSize;
  return d;
}

float TorusDistance(float x1, float y1, float x2, float y2) {
  return Length(FoldAxis(x2 - x1), FoldAxis(y2 - y1));
}

bool WithinReach(float x1, float y1, float x2, float y2, float radius) {
  float dx = FoldAxis(x2 - x1);
  float dy = FoldAxis(y2 - y1);
  // A point outside the square of side 2 * radius is rejected without a square root; the negated
  // test also rejects NaN.
  if (!(std::fabs(dx) < radius) || !(std::fabs(dy) < radius)) return false;
  return Length(dx, dy) < radius;
}
