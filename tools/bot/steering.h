// The bot's helmsman: simple sensible steering from what a bot knows. It keeps off the land by
// probing ahead and to both sides, chases the nearest live boat with a lead on its motion, fires
// when the target is ahead and near, and wanders when the sea is empty.
#pragma once
#include <cstdint>

#include "platform/image.h"

struct Controls {
  int turn;      // +1 left (heading grows), -1 right, 0 straight
  int throttle;  // +1 forward (thrust 0.5), -1 reverse (thrust -0.2), 0 none
  bool fire;
};

struct SteerInput {
  float x, y, heading, vx, vy;
  bool hasTarget;
  float targetX, targetY, targetVx, targetVy;
  float wanderHeading;  // where to go when there is no target
  const Image* landmap; // may be empty: open sea
};

Controls Steer(const SteerInput& in);

// The heading (radians) that points along (dx, dy): heading h faces (-sin h, -cos h).
float HeadingTowards(float dx, float dy);

// a - b folded into -pi..pi.
float AngleDiff(float a, float b);
