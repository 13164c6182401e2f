// The rules of the world step: crashes, bumps, shot hits, immunity of wrecks and protected boats,
// the power-up, winning and the match reset, with their messages, recipients and console lines.
#include <cmath>

#include "server/combat.h"
#include "server/match.h"
#include "tests/server/world_fixture.h"

namespace {

// Tests of the world step, run through the WorldTest fixture. Each test places boats with Join or
// Sailing, land with SetLand, shots with SpawnShot and the power-up through g_world. It then calls
// Step one or more times and checks boat fields, scores, the console text from CaptureConsole, and
// the messages recorded in sent_, in the order they were sent. Tests that loop over a table call
// ResetWorld and clear sent_ for each case, so no case sees state left by the one before it. kPi
// is used only to set the headings that make a boat move along x.
constexpr float kPi = 3.14159265f;

// Expects message m to be a reliable one of the given type and id, to the given recipients.
void ExpectMessage(const SentMessage& m, SentMessage::Kind kind, int who, uint8_t type, uint8_t id) {
  EXPECT_EQ(m.kind, kind);
  EXPECT_EQ(m.who, who);
  EXPECT_EQ(m.type(), type);
  EXPECT_EQ(m.id(), id);
  // Every server message checked here has the same fixed length, whatever its type.
  EXPECT_EQ(m.bytes.size(), static_cast<size_t>(kServerMsgLen));
}

// Both read a 32-bit value from a status-style message: the score at byte 6 and the health at byte
// 10.
int32_t Score(const SentMessage& m) { return GetI32(m.bytes.data() + 6); }
int32_t Health(const SentMessage& m) { return GetI32(m.bytes.data() + 10); }

class RulesTest : public WorldTest {
 protected:
  // Boat id at (x, y) moving along +x (heading -pi/2) at speed vx (negative: along -x, heading pi/2).
  Boat& Sailing(int id, float x, float y, float vx) {
    Boat& b = Join(id, x, y);
    // A zero vx counts as positive, so it gets heading -pi/2.
    b.heading = vx >= 0.0f ? -kPi / 2.0f : kPi / 2.0f;
    b.vx = vx;
    return b;
  }
};

// From x 599.5 at speed 1, the boat reaches the land edge at 600 within this step. Full health 6
// minus the crash cost of 2 leaves 4.
TEST_F(RulesTest, CrashWithoutDeathCostsTwoAndReboundsOnce) {
  SetLand(600, 0, 700, 1024);
  Boat& b = Sailing(1, 599.5f, 500.0f, 1.0f);
  std::string out = CaptureConsole([&] { Step(); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(b.health, 4);
  EXPECT_EQ(b.crashCooldown, kCrashTicks);
  EXPECT_NEAR(b.vx, -0.4925f, 1e-4f);  // 0.985 reversed and halved
  EXPECT_LT(b.x, 600.0f);              // pushed off the shore
  ASSERT_EQ(sent_.size(), 2u);
  ExpectMessage(sent_[0], SentMessage::kTo, 1, EData_PlayerStatus, 1);
  EXPECT_EQ(Health(sent_[0]), 4);
  ExpectMessage(sent_[1], SentMessage::kAll, -1, EData_Bump, 1);
  EXPECT_EQ(GetI16(sent_[1].bytes.data() + 6), ToFixed(b.vx, kVelScale));
  // The flag at byte 10 is 1 for this shore crash and 0 for the boat-on-boat bumps below.
  EXPECT_EQ(GetI16(sent_[1].bytes.data() + 10), 1);
  // Still on land next tick (pushed back by the state report), but the cool-down holds.
  b.x = 650.0f;
  b.vx = 0.0f;
  sent_.clear();
  Step();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(b.health, 4);
}

// Health 2 minus the crash cost of 2 reaches 0. With no recent bumper, the player's own score
// drops from 0 to -1.
TEST_F(RulesTest, CrashDeathIsPilotErrorWithoutRecentBump) {
  SetLand(600, 0, 700, 1024);
  Boat& b = Sailing(1, 599.5f, 500.0f, 1.0f);
  b.health = 2;
  Join(2, 100.0f, 100.0f);
  std::string out = CaptureConsole([&] { Step(); });
  EXPECT_EQ(out, "Player 1 crashed due to pilot error\n");
  EXPECT_EQ(g_world.players[1].score, -1);
  EXPECT_EQ(b.health, 0);
  EXPECT_EQ(b.respawn, kRespawnTicks);
  ASSERT_EQ(sent_.size(), 4u);
  ExpectMessage(sent_[0], SentMessage::kTo, 1, EData_PlayerStatus, 1);
  ExpectMessage(sent_[1], SentMessage::kAll, -1, EData_Bump, 1);
  ExpectMessage(sent_[2], SentMessage::kAll, -1, EData_Respawn, 1);
  // The respawn message carries the spawn point as 16-bit values at bytes 6 and 8, rounded by
  // RoundEven.
  EXPECT_EQ(GetI16(sent_[2].bytes.data() + 6), RoundEven(g_world.players[1].spawnX));
  EXPECT_EQ(GetI16(sent_[2].bytes.data() + 8), RoundEven(g_world.players[1].spawnY));
  EXPECT_FLOAT_EQ(b.spawnX, g_world.players[1].spawnX);
  ExpectMessage(sent_[3], SentMessage::kAll, -1, EData_PlayerStatus, 1);
  EXPECT_EQ(Score(sent_[3]), -1);
  EXPECT_EQ(Health(sent_[3]), 0);
}

// A nonzero bumpTimer and lastBumper 2 mark a recent bump, so the crash death is credited to
// player 2 (score 3 to 4). Player 1 keeps its 0 instead of losing a point. The final status
// message is player 2's, carrying its untouched health of 5.
TEST_F(RulesTest, CrashSoonAfterABumpCreditsTheBumper) {
  SetLand(600, 0, 700, 1024);
  Boat& b = Sailing(1, 599.5f, 500.0f, 1.0f);
  b.health = 1;
  b.bumpTimer = 50;
  b.lastBumper = 2;
  Boat& other = Join(2, 100.0f, 100.0f);
  other.health = 5;
  g_world.players[2].score = 3;
  std::string out = CaptureConsole([&] { Step(); });
  EXPECT_EQ(out, "Player 1 crashed from player 2's bumpin'\n");
  EXPECT_EQ(g_world.players[1].score, 0);
  EXPECT_EQ(g_world.players[2].score, 4);
  ASSERT_EQ(sent_.size(), 4u);
  ExpectMessage(sent_[2], SentMessage::kAll, -1, EData_Respawn, 1);
  ExpectMessage(sent_[3], SentMessage::kAll, -1, EData_PlayerStatus, 2);
  EXPECT_EQ(Score(sent_[3]), 4);
  EXPECT_EQ(Health(sent_[3]), 5);
}

TEST_F(RulesTest, BumpsBySpeed) {
  const struct {
    float speed;  // each boat's, head on
    bool bump;
    int health;
  } cases[] = {{0.7f, false, 6}, {1.0f, true, 6}, {1.5f, true, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    ResetWorld(&map_, 10);
    sent_.clear();
    Boat& a = Sailing(1, 500.0f, 500.0f, c.speed);
    Boat& b = Sailing(2, 510.0f, 500.0f, -c.speed);
    std::string out = CaptureConsole([&] { Step(); });
    if (!c.bump) {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(sent_.empty());
      continue;
    }
    EXPECT_EQ(out, "Players 1 and 2 bumped\n");
    // Boat 1 has taken its step (drag and friction), boat 2 is bumped before its own.
    float va = c.speed * 0.99f - kFriction;
    float dv = -c.speed - va;
    EXPECT_NEAR(a.vx, va + 0.8f * dv, 1e-4f);
    EXPECT_EQ(a.health, c.health);
    EXPECT_EQ(b.health, c.health);
    EXPECT_EQ(a.lastBumper, 2);
    EXPECT_EQ(b.lastBumper, 1);
    EXPECT_EQ(a.bumpTimer, kBumpTicks);
    ASSERT_EQ(sent_.size(), 2u);  // boat 2's own turn bumps nothing more
    ExpectMessage(sent_[0], SentMessage::kAll, -1, EData_Bump, 1);
    EXPECT_EQ(GetI16(sent_[0].bytes.data() + 6), ToFixed(a.vx, kVelScale));
    EXPECT_EQ(GetI16(sent_[0].bytes.data() + 10), 0);
    ExpectMessage(sent_[1], SentMessage::kAll, -1, EData_Bump, 2);
  }
}

// The boats sit at opposite ends of x. They only come within reach when distance is measured
// across the seam where x wraps.
TEST_F(RulesTest, BumpAcrossTheSeam) {
  Sailing(1, 1020.0f, 500.0f, 1.5f);
  Sailing(2, 6.0f, 500.0f, -1.5f);
  std::string out = CaptureConsole([&] { Step(); });
  EXPECT_EQ(out, "Players 1 and 2 bumped\n");
}

// Boat 1, at health 1, dies from the 1-point cost of the 1.5 bump. Boat 2 survives at 5 and
// scores. The victim of a bump kill keeps score 0 rather than losing a point. Player 2's status is
// sent before player 1's respawn.
TEST_F(RulesTest, HardBumpKillsOneAndCreditsTheOther) {
  Boat& a = Sailing(1, 500.0f, 500.0f, 1.5f);
  a.health = 1;
  Boat& b = Sailing(2, 510.0f, 500.0f, -1.5f);
  std::string out = CaptureConsole([&] { Step(); });
  EXPECT_EQ(out, "Players 1 and 2 bumped\nPlayer 2 bump-killed player 1\n");
  EXPECT_EQ(g_world.players[2].score, 1);
  EXPECT_EQ(g_world.players[1].score, 0);
  EXPECT_EQ(a.respawn, kRespawnTicks);
  EXPECT_EQ(b.respawn, 0);
  EXPECT_EQ(b.health, 5);
  ASSERT_EQ(sent_.size(), 4u);
  ExpectMessage(sent_[2], SentMessage::kAll, -1, EData_PlayerStatus, 2);
  EXPECT_EQ(Score(sent_[2]), 1);
  EXPECT_EQ(Health(sent_[2]), 5);
  ExpectMessage(sent_[3], SentMessage::kAll, -1, EData_Respawn, 1);
}

// When both boats die, each player loses a point. The six messages are grouped by kind: both
// bumps, then both statuses, then both respawns.
TEST_F(RulesTest, MutualBumpKill) {
  Boat& a = Sailing(1, 500.0f, 500.0f, 1.5f);
  Boat& b = Sailing(2, 510.0f, 500.0f, -1.5f);
  a.health = 1;
  b.health = 1;
  std::string out = CaptureConsole([&] { Step(); });
  EXPECT_EQ(out, "Players 1 and 2 bumped\nPlayer 1 and 2 bump-killed each other\n");
  EXPECT_EQ(g_world.players[1].score, -1);
  EXPECT_EQ(g_world.players[2].score, -1);
  EXPECT_EQ(a.respawn, kRespawnTicks);
  EXPECT_EQ(b.respawn, kRespawnTicks - 1);  // boat 2 died in boat 1's turn, then took its own
  ASSERT_EQ(sent_.size(), 6u);
  const uint8_t types[] = {EData_Bump, EData_Bump, EData_PlayerStatus, EData_PlayerStatus, EData_Respawn, EData_Respawn};
  const uint8_t ids[] = {1, 2, 1, 2, 1, 2};
  for (int k = 0; k < 6; ++k) ExpectMessage(sent_[k], SentMessage::kAll, -1, types[k], ids[k]);
  EXPECT_EQ(Score(sent_[2]), -1);
  EXPECT_EQ(Score(sent_[3]), -1);
}

TEST_F(RulesTest, DeadBoatBumpsNoMore) {
  // Boat 1 dies against boat 2; boat 3, also within reach, is left alone by the wreck.
  Boat& a = Sailing(1, 500.0f, 500.0f, 1.5f);
  a.health = 1;
  Sailing(2, 510.0f, 500.0f, -1.5f);
  Boat& c = Sailing(3, 498.0f, 509.0f, 1.5f);
  CaptureConsole([&] { Step(); });
  EXPECT_EQ(c.lastBumper, 0);
  EXPECT_EQ(c.health, kHealthFull);
}

TEST_F(RulesTest, ShotHitsAnotherBoatAndIsNotReportedToItsShooter) {
  Boat& target = Join(1, 300.0f, 300.0f);
  Join(2, 700.0f, 700.0f);
  // SpawnShot returns the slot it used, here 0, 1 and 2 in call order. Every shot sits within
  // reach of the target.
  ASSERT_EQ(SpawnShot(33, kShotLife, 1, 303.0f, 300.0f, 0.0f, 0.0f), 0);  // target's own shot
  ASSERT_EQ(SpawnShot(44, kShotLife, 2, 305.0f, 300.0f, 0.0f, 0.0f), 1);
  ASSERT_EQ(SpawnShot(45, kShotLife, 2, 306.0f, 300.0f, 0.0f, 0.0f), 2);
  Step();
  EXPECT_EQ(target.health, 5);  // one hit per tick
  EXPECT_GT(g_world.shots[0].life, 0);
  EXPECT_EQ(g_world.shots[1].life, 0);
  EXPECT_GT(g_world.shots[2].life, 0);
  ASSERT_EQ(sent_.size(), 2u);
  // The ShotEnd broadcast leaves out player 2, the shooter. Byte 6 carries the shot's id, 44.
  ExpectMessage(sent_[0], SentMessage::kAll, 2, EData_ShotEnd, 1);
  EXPECT_EQ(sent_[0].bytes[6], 44);
  EXPECT_EQ(sent_[0].bytes[12], 1);
  ExpectMessage(sent_[1], SentMessage::kTo, 1, EData_PlayerStatus, 1);
  EXPECT_EQ(Health(sent_[1]), 5);
  // On the next step the remaining shot from player 2 (slot 2) hits, and health drops from 5 to 4.
  Step();
  EXPECT_EQ(target.health, 4);
  EXPECT_GT(g_world.shots[0].life, 0);  // never its own shooter
}

// The kill puts the target on its respawn count and raises the shot owner's score from 4 to 5.
// Status goes out for the owner, at full health, after the respawn message.
TEST_F(RulesTest, LastHealthShotKillsAndScoresForTheOwner) {
  Boat& target = Join(1, 300.0f, 300.0f);
  target.health = 1;
  Join(2, 700.0f, 700.0f);
  g_world.players[2].score = 4;
  SpawnShot(5, kShotLife, 2, 305.0f, 300.0f, 0.0f, 0.0f);
  Step();
  EXPECT_EQ(target.respawn, kRespawnTicks);
  EXPECT_EQ(g_world.players[2].score, 5);
  ASSERT_EQ(sent_.size(), 3u);
  ExpectMessage(sent_[0], SentMessage::kAll, 2, EData_ShotEnd, 1);
  ExpectMessage(sent_[1], SentMessage::kAll, -1, EData_Respawn, 1);
  ExpectMessage(sent_[2], SentMessage::kAll, -1, EData_PlayerStatus, 2);
  EXPECT_EQ(Score(sent_[2]), 5);
  EXPECT_EQ(Health(sent_[2]), kHealthFull);
}

TEST_F(RulesTest, WrecksAndProtectedBoatsAreImmune) {
  const struct {
    const char* name;
    int protect, respawn;
  } cases[] = {{"protected", 10, 0}, {"wrecked", 0, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorld(&map_, 10);
    sent_.clear();
    Boat& a = Sailing(1, 500.0f, 500.0f, 0.0f);
    a.health = 3;
    a.protect = c.protect;
    a.respawn = c.respawn;
    Sailing(2, 508.0f, 500.0f, -2.0f);     // rams boat 1
    SpawnShot(1, kShotLife, 2, 502.0f, 500.0f, 0.0f, 0.0f);
    g_world.powerUpTimer = 1000;          // present ...
    g_world.powerUpX = 500;               // ... right here
    g_world.powerUpY = 500;
    std::string out = CaptureConsole([&] { Step(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(a.health, 3);
    EXPECT_GT(g_world.shots[0].life, 0);
    // Nobody takes the power-up, so its timer simply counts up by one, from 1000 to 1001.
    EXPECT_EQ(g_world.powerUpTimer, 1001);
    EXPECT_TRUE(sent_.empty());
    // Its client can still report it.
    uint8_t buf[kMsgBufLen];
    // The fourth field is x, so the applied state moves the boat to x 40.
    BoatStateMsg s{g_world.tick, 1, 0.0f, 40.0f, 50.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(ApplyBoatState(1, buf, BuildBoatState(buf, s)));
    EXPECT_FLOAT_EQ(a.x, 40.0f);
  }
}

TEST_F(RulesTest, CrashNeedsProtectionBelow60) {
  SetLand(600, 0, 700, 1024);
  const struct {
    int protect;
    bool crash;
  } cases[] = {{100, false}, {60, false}, {30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protect);
    ResetWorld(&map_, 10);
    sent_.clear();
    // The boat starts inside the land strip, so the step would crash it unless it is protected.
    Boat& b = Join(1, 650.0f, 500.0f);
    b.protect = c.protect + 1;  // counted down before the crash test
    Step();
    EXPECT_EQ(b.health, c.crash ? 4 : kHealthFull);
  }
}

TEST_F(RulesTest, PowerUpAppearsIsTakenAndExpires) {
  Boat& b = Join(1, 100.0f, 100.0f);
  b.health = 4;
  // The first step brings the timer to 899 with nothing sent. The second brings it to 900, and the
  // power-up appears.
  g_world.powerUpTimer = 898;
  Step();
  EXPECT_TRUE(sent_.empty());
  Step();
  ASSERT_EQ(sent_.size(), 1u);
  ExpectMessage(sent_[0], SentMessage::kAll, -1, EData_PowerUp, 0);
  const int x = g_world.powerUpX, y = g_world.powerUpY;
  // The spot is one of these three positions.
  EXPECT_TRUE((x == 334 && y == 332) || (x == 579 && y == 558) || (x == 341 && y == 839)) << x << "," << y;
  EXPECT_EQ(GetI16(sent_[0].bytes.data() + 6), x);
  EXPECT_EQ(GetI16(sent_[0].bytes.data() + 8), y);

  // A boat at full health passes over it.
  Boat& full = Join(2, static_cast<float>(x) + 5.0f, static_cast<float>(y));
  sent_.clear();
  Step();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(full.health, kHealthFull);

  // A damaged boat takes it: +3, capped at 6.
  b.x = static_cast<float>(x) - 11.0f;
  b.y = static_cast<float>(y);
  Step();
  EXPECT_EQ(b.health, kHealthFull);
  EXPECT_EQ(g_world.powerUpTimer, 0);
  ASSERT_EQ(sent_.size(), 2u);
  ExpectMessage(sent_[0], SentMessage::kTo, 1, EData_PlayerStatus, 1);
  EXPECT_EQ(Health(sent_[0]), kHealthFull);
  ExpectMessage(sent_[1], SentMessage::kAll, -1, EData_PowerUpTaken, 1);
  EXPECT_EQ(Health(sent_[1]), kHealthFull);

  // Untaken, it is gone at tick 1800 of its cycle.
  b.health = 1;
  b.x = 100.0f;
  full.x = 100.0f;
  full.y = 200.0f;
  g_world.powerUpTimer = 1798;
  Step();
  EXPECT_EQ(g_world.powerUpTimer, 1799);
  Step();
  EXPECT_EQ(g_world.powerUpTimer, 0);
  b.x = static_cast<float>(x);
  b.y = static_cast<float>(y);
  sent_.clear();
  Step();
  EXPECT_EQ(b.health, 1);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(RulesTest, WinningStopsPlayAndResetsScores600TicksLater) {
  // Player 2 already holds the max score of 3, so this step declares it the winner. Both active
  // boats are wrecked and get respawn messages; the parted player 3 does not.
  g_world.maxScore = 3;
  Boat& a = Join(1, 100.0f, 100.0f);
  Boat& w = Join(2, 400.0f, 100.0f);
  Boat& parted = Join(3, 800.0f, 100.0f);
  parted.respawn = kRespawnParted;
  g_world.players[1].score = -2;
  g_world.players[2].score = 3;
  g_world.powerUpTimer = 499;
  SpawnShot(0, kShotLife, 1, 10.0f, 10.0f, 1.0f, 0.0f);
  Step();
  ASSERT_EQ(sent_.size(), 3u);
  ExpectMessage(sent_[0], SentMessage::kAll, -1, EData_Winner, 2);
  ExpectMessage(sent_[1], SentMessage::kAll, -1, EData_Respawn, 1);
  ExpectMessage(sent_[2], SentMessage::kAll, -1, EData_Respawn, 2);
  EXPECT_EQ(g_world.matchEnd, kMatchOverTicks);
  for (Boat* b : {&a, &w}) {
    EXPECT_EQ(b->health, 0);
    EXPECT_EQ(b->respawn, kRespawnTicks);
  }
  EXPECT_EQ(parted.respawn, kRespawnParted);  // a parted player stays parted
  EXPECT_FLOAT_EQ(a.spawnX, g_world.players[1].spawnX);

  // Play stands still; only shots fly.
  sent_.clear();
  // During the 599 remaining pause steps nothing is sent and respawn counters stay put. The
  // power-up timer holds at 500, after its one advance on the winning step.
  for (int i = 0; i < 599; ++i) Step();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(a.respawn, kRespawnTicks);
  EXPECT_EQ(g_world.players[2].score, 3);
  EXPECT_EQ(g_world.powerUpTimer, 500);
  EXPECT_EQ(g_world.shots[0].life, 0);  // flew its course during the pause
  SpawnShot(1, kShotLife, 1, 10.0f, 10.0f, 1.0f, 0.0f);

  // The reset comes 600 steps after the win. It zeroes every score and the power-up timer, and
  // clears the shot slot checked below. It then broadcasts a status for each of the three players,
  // the parted one included, with score 0 and health 0.
  Step();  // the reset
  EXPECT_EQ(g_world.matchEnd, 0);
  EXPECT_EQ(g_world.players[1].score, 0);
  EXPECT_EQ(g_world.players[2].score, 0);
  EXPECT_EQ(g_world.powerUpTimer, 0);
  EXPECT_EQ(g_world.shots[0].life, 0);
  ASSERT_EQ(sent_.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    ExpectMessage(sent_[k], SentMessage::kAll, -1, EData_PlayerStatus, static_cast<uint8_t>(k + 1));
    EXPECT_EQ(Score(sent_[k]), 0);
    EXPECT_EQ(Health(sent_[k]), 0);
  }
  // Then the wrecks count down again and reappear.
  Step();
  EXPECT_EQ(a.respawn, kRespawnTicks - 1);
  for (int i = 0; i < kRespawnTicks - 1; ++i) Step();
  EXPECT_EQ(a.respawn, 0);
  EXPECT_EQ(a.health, kHealthFull);
  EXPECT_FLOAT_EQ(a.x, WrapOnce(g_world.players[1].spawnX));
}

}  // namespace
