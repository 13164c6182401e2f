// Boat physics: gliding, the top-speed cut, keel, side damping, wrap and distances across the wrap.
#include <gtest/gtest.h>

#include <cmath>

#include "server/boat_physics.h"
#include "server/world.h"

namespace {

constexpr float kPi = 3.14159265f;

Boat Gliding(float heading, float speed) {
  Boat b{};
  b.x = 500.0f;
  b.y = 500.0f;
  b.heading = heading;
  Vec2 f = HeadingVector(heading);
  b.vx = f.x * speed;
  b.vy = f.y * speed;
  return b;
}

TEST(BoatPhysics, GlidingBoatComesToRestIn110Steps) {
  for (float heading : {0.0f, 1.0f, -2.5f}) {
    SCOPED_TRACE(heading);
    Boat b = Gliding(heading, 1.0f);
    for (int i = 0; i < 109; ++i) PhysicsStep(b);
    EXPECT_GT(Length(b.vx, b.vy), 0.0f);
    PhysicsStep(b);
    EXPECT_EQ(b.vx, 0.0f);
    EXPECT_EQ(b.vy, 0.0f);
    // It kept to its heading all the way.
    Vec2 f = HeadingVector(heading);
    float travelled = Length(b.x - 500.0f, b.y - 500.0f);
    EXPECT_GT(travelled, 40.0f);
    EXPECT_NEAR((b.x - 500.0f) / travelled, f.x, 1e-3f);
    EXPECT_NEAR((b.y - 500.0f) / travelled, f.y, 1e-3f);
  }
}

TEST(BoatPhysics, SpeedAboveTopIsCutAtTheNextStep) {
  Boat b = Gliding(0.0f, 4.5f);
  PhysicsStep(b);
  EXPECT_NEAR(Length(b.vx, b.vy), 3.0f - kFriction, 1e-5f);
  EXPECT_NEAR(b.speed, 3.0f - kFriction, 1e-5f);
  // Full thrust from the cut speed goes past 3 within the step (the cut comes before the thrust).
  b.thrust = 0.5f;
  for (int i = 0; i < 200; ++i) PhysicsStep(b);
  EXPECT_NEAR(Length(b.vx, b.vy), 3.045f, 1e-3f);
}

TEST(BoatPhysics, FrictionStopsBelowTheThreshold) {
  float vx = 0.004f, vy = 0.0f;
  ApplyFriction(vx, vy, kFriction);
  EXPECT_EQ(vx, 0.0f);
  vx = 0.008f;
  ApplyFriction(vx, vy, kFriction);
  EXPECT_NEAR(vx, 0.003f, 1e-6f);
  vx = 0.008f;
  ApplyFriction(vx, vy, 2.0f * kFriction);  // the own boat's threshold
  EXPECT_EQ(vx, 0.0f);
}

TEST(BoatPhysics, KeelTurnsVelocityTowardsHeadingKeepingItsLength) {
  // Heading 0 points to -y; the boat drifts along +x.
  float vx = 2.0f, vy = 0.0f;
  float speed = AlignToHeading(vx, vy, 0.0f);
  EXPECT_FLOAT_EQ(speed, 2.0f);
  EXPECT_NEAR(Length(vx, vy), 2.0f, 1e-5f);
  EXPECT_LT(vy, 0.0f);
  EXPECT_LT(vx, 2.0f);
  float sx = 0.0f, sy = 0.0f;
  EXPECT_EQ(AlignToHeading(sx, sy, 1.0f), 0.0f);
  EXPECT_EQ(sx, 0.0f);

  // The hull step reports the drift between keel and damping, then moves with the damped velocity.
  float x = 10.0f, y = 10.0f, mvx = 2.0f, mvy = 0.0f, lateral = 0.0f;
  float kx = 2.0f, ky = 0.0f;
  AlignToHeading(kx, ky, 0.0f);
  EXPECT_FLOAT_EQ(KeelAndMove(x, y, mvx, mvy, 0.0f, 0.0f, &lateral), 2.0f);
  EXPECT_FLOAT_EQ(lateral, kx);  // side vector of heading 0 is (1, 0)
  EXPECT_LT(mvx, kx);            // then damped
  EXPECT_FLOAT_EQ(x, 10.0f + mvx);
  EXPECT_FLOAT_EQ(y, 10.0f + mvy);
}

TEST(BoatPhysics, SideDampingOnlyWithoutThrustAndAtMost002) {
  const struct {
    float thrust, lat, fwd;
    float expectLat;
  } cases[] = {
      {0.0f, 1.0f, 0.0f, 0.98f},      // strong drift: the cut of 0.02
      {-0.2f, 1.0f, 0.0f, 0.98f},     // reversing damps too
      {0.0f, 0.1f, 0.0f, 0.0925f},    // small drift: 0.05 * 1.5 * 0.1
      {0.0f, 0.1f, 1.0f, 0.0975f},    // moving forward at 1: 0.05 * 0.5 * 0.1
      {0.0f, 0.1f, 2.0f, 0.1f},       // forward at 1.5 or more: none
      {0.5f, 1.0f, 0.0f, 1.0f},       // thrust: none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thrust << " " << c.lat << " " << c.fwd);
    // Heading 0: forward (0, -1), side (1, 0).
    float vx = c.lat, vy = -c.fwd;
    DampSideways(vx, vy, 0.0f, Length(vx, vy), c.thrust);
    EXPECT_NEAR(vx, c.expectLat, 1e-6f);
    EXPECT_FLOAT_EQ(vy, -c.fwd);
  }
}

TEST(BoatPhysics, DriftingBoatLosesSidewaysSpeedOnlyWithoutThrust) {
  // A full step: the keel turns some drift forward, side damping removes more while not thrusting.
  Boat idle = Gliding(0.0f, 0.0f);
  idle.vx = 1.0f;
  Boat thrusting = idle;
  thrusting.thrust = 0.5f;
  PhysicsStep(idle);
  PhysicsStep(thrusting);
  EXPECT_LT(idle.vx, thrusting.vx);
  EXPECT_GE(idle.vx, thrusting.vx - 0.021f);
}

TEST(BoatPhysics, WrapAndTorusDistance) {
  Boat b = Gliding(-kPi / 2.0f, 1.0f);  // heading -pi/2 faces +x
  b.x = 1023.5f;
  PhysicsStep(b);
  EXPECT_GE(b.x, 0.0f);
  EXPECT_LT(b.x, 2.0f);
  b = Gliding(0.0f, 2.0f);
  b.y = 0.5f;
  PhysicsStep(b);
  EXPECT_GT(b.y, 1020.0f);

  const struct {
    float x1, y1, x2, y2, d;
  } dist[] = {{1020, 5, 5, 5, 9}, {5, 5, 1020, 5, 9}, {0, 0, 512, 0, 512}, {0, 0, 513, 0, 511},
              {3, 1020, 3, 4, 8}, {1020, 1020, 2, 2, std::sqrt(72.0f)}, {10, 10, 13, 14, 5}};
  for (const auto& c : dist) {
    EXPECT_FLOAT_EQ(TorusDistance(c.x1, c.y1, c.x2, c.y2), c.d);
    EXPECT_EQ(WithinReach(c.x1, c.y1, c.x2, c.y2, 9.0f), c.d < 9.0f);
    EXPECT_EQ(WithinReach(c.x1, c.y1, c.x2, c.y2, 12.0f), c.d < 12.0f);
  }

  const struct {
    float in, out;
  } wraps[] = {{-3, 1021}, {1024, 0}, {2050, 2}, {-1030, 1018}, {500, 500}, {NAN, 0}, {INFINITY, 0}};
  for (const auto& w : wraps) EXPECT_FLOAT_EQ(WrapFully(w.in), w.out) << w.in;
  float tiny = WrapFully(-1e-6f);
  EXPECT_GE(tiny, 0.0f);
  EXPECT_LT(tiny, 1024.0f);
  EXPECT_FLOAT_EQ(WrapOnce(-3.0f), 1021.0f);
  EXPECT_FLOAT_EQ(WrapOnce(1025.0f), 1.0f);
  // Directions across the seam: from x = 1020 to x = 4 is 8 units forward, not back.
  EXPECT_FLOAT_EQ(SignedOffset(4.0f - 1020.0f), 8.0f);
  EXPECT_FLOAT_EQ(SignedOffset(1020.0f - 4.0f), -8.0f);
  EXPECT_FLOAT_EQ(SignedOffset(-300.0f), -300.0f);
}

TEST(BoatPhysics, ClampLength) {
  float x = 3.0f, y = 4.0f;
  ClampLength(x, y, 2.5f);
  EXPECT_FLOAT_EQ(x, 1.5f);
  EXPECT_FLOAT_EQ(y, 2.0f);
  x = 0.3f;
  y = 0.4f;
  ClampLength(x, y, 2.5f);
  EXPECT_FLOAT_EQ(x, 0.3f);
  EXPECT_FLOAT_EQ(y, 0.4f);
}

}  // namespace
