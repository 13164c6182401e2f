// The bot's helmsman and command line: keeps off the land, chases and fires, wanders on an empty sea;
// options are checked before anything starts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/image.h"
#include "server/boat_physics.h"
#include "tools/bot/bot.h"
#include "tools/bot/fleet.h"
#include "tools/bot/steering.h"

namespace {

constexpr float kPi = 3.14159265f;

struct Sea {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1024 * 1024, 0);
  Image map{1024, 1024, nullptr, bytes.data(), nullptr};
  void Land(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) bytes[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)] = 255;
  }
};

SteerInput At(float x, float y, float heading, const Image* land) {
  SteerInput in{};
  in.x = x;
  in.y = y;
  in.heading = heading;
  in.vx = -std::sin(heading) * 2;
  in.vy = -std::cos(heading) * 2;
  in.landmap = land;
  return in;
}

TEST(BotSteering, HeadingTowardsAndAngleDiff) {
  EXPECT_NEAR(HeadingTowards(0, -1), 0, 1e-6);          // up the screen
  EXPECT_NEAR(HeadingTowards(-1, 0), kPi / 2, 1e-6);    // left: the heading grows
  EXPECT_NEAR(AngleDiff(0.1f, 2 * kPi - 0.1f), 0.2f, 1e-5);
  EXPECT_NEAR(AngleDiff(-3.0f, 3.0f), 2 * kPi - 6.0f, 1e-5);
}

TEST(BotSteering, TurnsAwayFromLandAheadTowardsTheOpenSide) {
  Sea sea;
  sea.Land(480, 440, 560, 480);  // a wall 40..80 units ahead of a boat at (500, 520) heading up
  sea.Land(420, 440, 480, 540);  // closing off the left side too
  Controls c = Steer(At(500, 520, 0, &sea.map));
  EXPECT_EQ(c.turn, -1) << "right is open";
  EXPECT_FALSE(c.fire);

  // Right up against it at speed: back off while turning.
  Controls close = Steer(At(500, 500, 0, &sea.map));
  EXPECT_EQ(close.throttle, -1);
}

TEST(BotSteering, ChasesAndFiresAtANearTargetAhead) {
  SteerInput in = At(100, 100, 0, nullptr);
  in.hasTarget = true;
  in.targetX = 100;
  in.targetY = 40;  // straight ahead, 60 units
  Controls c = Steer(in);
  EXPECT_EQ(c.turn, 0);
  EXPECT_TRUE(c.fire);
  EXPECT_EQ(c.throttle, 1);

  in.targetX = 40;  // ahead and to the left: turn left, hold fire
  in.targetY = 100;
  c = Steer(in);
  EXPECT_EQ(c.turn, 1);
  EXPECT_FALSE(c.fire);

  in.targetX = 1000;  // to the left across the seam (the sea wraps): still left
  c = Steer(in);
  EXPECT_EQ(c.turn, 1);

  in.targetX = 100;  // ahead but far: no shot
  in.targetY = 100 - 400;
  c = Steer(in);
  EXPECT_FALSE(c.fire);
}

TEST(BotSteering, WandersOnAnEmptySea) {
  SteerInput in = At(300, 300, 0, nullptr);
  in.wanderHeading = -1.0f;
  Controls c = Steer(in);
  EXPECT_EQ(c.turn, -1);
  EXPECT_EQ(c.throttle, 1);
  EXPECT_FALSE(c.fire);
}

TEST(BotBoat, AFullThrottleBotLevelsOffAtTopSpeedAndStaysOffTheLand) {
  Sea sea;
  sea.Land(0, 0, 1024, 200);  // a coast across the top
  Bot bot{};
  bot.landmap = &sea.map;
  bot.x = 500;
  bot.y = 400;
  bot.wanderHeading = 0;  // wants to head up, into the coast
  bot.rng = 1;
  for (int step = 0; step < 2000; step++) {
    BotStepBoat(bot, 0);
    ASSERT_FALSE(IsLand(sea.map, bot.x, bot.y)) << "step " << step;
  }
  EXPECT_LE(Length(bot.vx, bot.vy), 3.05f);
}

TEST(BotOptions, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{}, true},
      {{"--host", "10.0.0.2", "--port", "5000", "--bots", "31", "--duration", "0", "--base-port", "6000"}, true},
      {{"--host", "example.org"}, false},
      {{"--bots", "0"}, false},
      {{"--bots", "65"}, false},
      {{"--port"}, false},
      {{"--duration", "-1"}, false},
      {{"--base-port", "65530", "--bots", "10"}, false},
      {{"--what"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::vector<char*> argv{const_cast<char*>("tidewake-bot")};
    for (std::string& a : args) argv.push_back(a.data());
    FleetOptions o;
    bool help = false;
    EXPECT_EQ(ParseFleetOptions(static_cast<int>(argv.size()), argv.data(), &o, &help), c.ok)
        << testing::PrintToString(c.args);
  }
  std::vector<std::string> args = {"--port", "5000", "--bots", "3", "--help"};
  std::vector<char*> argv{const_cast<char*>("tidewake-bot")};
  for (std::string& a : args) argv.push_back(a.data());
  FleetOptions o;
  bool help = false;
  ASSERT_TRUE(ParseFleetOptions(static_cast<int>(argv.size()), argv.data(), &o, &help));
  EXPECT_TRUE(help);
  EXPECT_EQ(o.port, 5000);
  EXPECT_EQ(o.bots, 3);
}

}  // namespace
