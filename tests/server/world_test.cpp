// The world's inputs and step: boat states with catch-up, shot reports with lag, shot serials,
// slots, the respawn countdown, the land test across the wrap, and the CNID slot reset.
#include <cstring>

#include "server/combat.h"
#include "tests/server/world_fixture.h"

namespace {

// Builds a boat state message stamped with tick, carrying the given position, velocity and heading
// and zero in the remaining fields. Returns its length.
int StateMessage(uint8_t* buf, int32_t tick, float x, float y, float vx, float vy, float heading) {
  BoatStateMsg s{tick, 0, 0.0f, x, y, vx, vy, heading, 0.0f};
  return BuildBoatState(buf, s);
}

// Runs the same boat n physics steps from the given state.
Boat Simulated(float x, float y, float vx, float vy, float heading, int n) {
  // Starts from a zeroed boat with full health and steps it n times. This is the reference that a
  // reported state carried forward n steps must match.
  Boat b{};
  b.x = x;
  b.y = y;
  b.vx = vx;
  b.vy = vy;
  b.heading = heading;
  b.health = kHealthFull;
  for (int i = 0; i < n; ++i) PhysicsStep(b);
  return b;
}

TEST_F(WorldTest, BoatStateIsCarriedForwardByItsAge) {
  const struct {
    int age;    // ticks between the report's stamp and the server's tick
    int steps;  // physics steps the next world step runs
  } cases[] = {{0, 1}, {5, 6}, {-3, 0}, {1000000, kMaxReportAge + 1}, {-2000000000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    ResetWorld(&map_, 10);
    Boat& b = Join(1, 100.0f, 100.0f);
    // With a tick of 50000, every stamp 50000 - age fits in an int32. The largest, 50000 +
    // 2000000000, is still below INT32_MAX.
    g_world.tick = 50000;
    uint8_t buf[kMsgBufLen];
    int n = StateMessage(buf, static_cast<int32_t>(g_world.tick - c.age), 300.0f, 400.0f, 0.5f, -0.25f, 0.5f);
    ASSERT_TRUE(ApplyBoatState(1, buf, n));
    Step();
    Boat want = Simulated(300.0f, 400.0f, 0.5f, -0.25f, 0.5f, c.steps);
    EXPECT_FLOAT_EQ(b.x, want.x);
    EXPECT_FLOAT_EQ(b.y, want.y);
    EXPECT_FLOAT_EQ(b.vx, want.vx);
  }
}

TEST_F(WorldTest, FutureStateHoldsTheBoatUntilTheCounterCatchesUp) {
  Boat& b = Join(1, 100.0f, 100.0f);
  g_world.tick = 100;
  uint8_t buf[kMsgBufLen];
  int n = StateMessage(buf, 103, 300.0f, 400.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_TRUE(ApplyBoatState(1, buf, n));
  // The stamp 103 lies three ticks ahead of tick 100. During steps at ticks 100, 101 and 102 the
  // boat stays where it was placed.
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_FLOAT_EQ(b.x, 300.0f);
  // At tick 103 the counter has caught up, so this step runs one physics step at vx 1 and moves
  // the boat past 300.5.
  Step();
  EXPECT_GT(b.x, 300.5f);
}

TEST_F(WorldTest, ExtremeStampsCannotStallTheWorld) {
  // Stamps two billion ticks away on either side: the int32 difference must not overflow and the
  // next step runs at most the bounded catch-up.
  for (int32_t stamp : {INT32_MIN, INT32_MAX}) {
    for (int32_t now : {INT32_MIN + 5, INT32_MAX - 5, 0}) {
      ResetWorld(&map_, 10);
      Join(1, 100.0f, 100.0f);
      g_world.tick = now;
      uint8_t buf[kMsgBufLen];
      int n = StateMessage(buf, stamp, 300.0f, 400.0f, 1.0f, 0.0f, 0.0f);
      ASSERT_TRUE(ApplyBoatState(1, buf, n));
      // Whatever stamp and tick are combined, the pending step count stays within plus or minus
      // kMaxReportAge.
      EXPECT_LE(g_world.boats[1].steps, kMaxReportAge);
      EXPECT_GE(g_world.boats[1].steps, -kMaxReportAge);
    }
  }
}

TEST_F(WorldTest, BoatStateIsAppliedEvenToAWreck) {
  Boat& b = Join(2, 10.0f, 10.0f);
  b.respawn = 100;
  uint8_t buf[kMsgBufLen];
  int n = StateMessage(buf, 0, 300.0f, 400.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_TRUE(ApplyBoatState(2, buf, n));
  // A wreck's position is overwritten as soon as the state is applied, before any step runs.
  EXPECT_FLOAT_EQ(b.x, 300.0f);
  Step();
  EXPECT_FLOAT_EQ(b.x, 300.0f);  // a wreck is not simulated
}

TEST_F(WorldTest, MalformedBoatStatesChangeNothing) {
  Boat& b = Join(1, 10.0f, 10.0f);
  uint8_t buf[kMsgBufLen];
  int n = StateMessage(buf, 0, 300.0f, 400.0f, 1.0f, 0.0f, 0.0f);
  // A message one byte short is rejected, as are ids 0, -1 and 32, which are outside the accepted
  // range.
  EXPECT_FALSE(ApplyBoatState(1, buf, n - 1));
  EXPECT_FALSE(ApplyBoatState(0, buf, n));
  EXPECT_FALSE(ApplyBoatState(32, buf, n));
  EXPECT_FALSE(ApplyBoatState(-1, buf, n));
  EXPECT_FLOAT_EQ(b.x, 10.0f);
}

TEST_F(WorldTest, ShotReportIsCreatedWithLagAndRelayedToOthers) {
  g_world.tick = 1000;
  uint8_t buf[kMsgBufLen];
  int n = BuildShotReport(buf, 990, 100.0f, 200.0f, 2.0f, -1.0f);
  // The tick is 1000 and the stamp is 990, so the report is 10 ticks old. The new shot's life is
  // 80 - 10 = 70, the full life seen in the 75-tick test below minus that lag.
  ASSERT_TRUE(FireShot(3, buf, n));
  const Shot& s = g_world.shots[0];
  EXPECT_EQ(s.life, 70);
  EXPECT_EQ(s.owner, 3);
  EXPECT_EQ(s.serial, 0);
  // The position is advanced by the lag times the velocity: 100 + 2 * 10 = 120 and 200 - 1 * 10 =
  // 190.
  EXPECT_FLOAT_EQ(s.x, 120.0f);
  EXPECT_FLOAT_EQ(s.y, 190.0f);

  ASSERT_EQ(sent_.size(), 1u);
  const SentMessage& m = sent_[0];
  EXPECT_EQ(m.kind, SentMessage::kAll);
  EXPECT_EQ(m.who, 3);  // everyone but the shooter
  ASSERT_EQ(m.bytes.size(), static_cast<size_t>(kServerMsgLen));
  EXPECT_EQ(m.type(), EData_Shot);
  EXPECT_EQ(m.bytes[6], 0);
  // The relayed shot keeps the shooter's stamp and its reported, unadvanced position, so each
  // receiver can apply its own catch-up.
  EXPECT_EQ(GetI32(m.bytes.data()), 990);  // the shooter's own tick
  EXPECT_EQ(GetI16(m.bytes.data() + 8), 100);
}

TEST_F(WorldTest, ShotSerialsWrapAfter255) {
  uint8_t buf[kMsgBufLen];
  int n = BuildShotReport(buf, 0, 100.0f, 200.0f, 2.0f, -1.0f);
  for (int i = 0; i < 258; ++i) {
    ASSERT_TRUE(FireShot(1, buf, n));
    // Freeing every slot after each shot keeps the shot table from filling during 258 shots.
    for (Shot& s : g_world.shots) s.life = 0;  // keep slots free
  }
  ASSERT_EQ(sent_.size(), 258u);
  EXPECT_EQ(sent_[254].bytes[6], 254);
  EXPECT_EQ(sent_[255].bytes[6], 255);
  // The serial is a single byte, so shot 256 wraps back to 0.
  EXPECT_EQ(sent_[256].bytes[6], 0);
  EXPECT_EQ(sent_[257].bytes[6], 1);
}

TEST_F(WorldTest, ShotsThatCannotLiveAreRelayedButNotCreated) {
  uint8_t buf[kMsgBufLen];
  g_world.tick = 5000;
  // Reports 80 or more ticks old have no life left. INT32_MIN checks that a huge lag cannot wrap
  // around into positive life.
  const int32_t stamps[] = {5000 - 80, 5000 - 81, 5000 - 100000, INT32_MIN};  // no life left
  for (int32_t stamp : stamps) {
    int n = BuildShotReport(buf, stamp, 100.0f, 200.0f, 2.0f, -1.0f);
    ASSERT_TRUE(FireShot(2, buf, n));
  }
  for (const Shot& s : g_world.shots) EXPECT_EQ(s.life, 0);
  EXPECT_EQ(sent_.size(), 4u);

  // All slots live: the 257th shot is not created, and still relayed.
  int n = BuildShotReport(buf, 5000, 100.0f, 200.0f, 2.0f, -1.0f);
  // SpawnShot takes a serial, a life, an owner, a position and a velocity. It returns the slot
  // used, or -1 once all kMaxShots slots are live.
  for (int i = 0; i < kMaxShots; ++i) ASSERT_GE(SpawnShot(i, kShotLife, 1, 0.0f, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(SpawnShot(0, kShotLife, 1, 0.0f, 0.0f, 0.0f, 0.0f), -1);
  sent_.clear();
  ASSERT_TRUE(FireShot(2, buf, n));
  EXPECT_EQ(sent_.size(), 1u);
  for (const Shot& s : g_world.shots) EXPECT_NE(s.owner, 2);

  // A short report is neither created nor relayed, and takes no serial.
  uint8_t serial = g_world.shotSerial;
  sent_.clear();
  // A 15-byte report and id 0 are both rejected before a serial is taken, so the serial counter
  // stays the same.
  EXPECT_FALSE(FireShot(2, buf, 15));
  EXPECT_FALSE(FireShot(0, buf, n));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(g_world.shotSerial, serial);
}

TEST_F(WorldTest, ShotMovesFor75TicksThenHangsAndFrees) {
  ASSERT_EQ(SpawnShot(7, kShotLife, 1, 100.0f, 100.0f, 1.0f, 0.0f), 0);
  // Starting from life 80 at vx 1, the shot moves on the 75 steps that begin with life 80 down to
  // 6, reaching x 175 with life 5.
  for (int i = 0; i < 75; ++i) Step();
  EXPECT_FLOAT_EQ(g_world.shots[0].x, 175.0f);
  EXPECT_EQ(g_world.shots[0].life, 5);
  // From life 5 down, the shot stays in place while its life counts down.
  for (int i = 0; i < 4; ++i) Step();
  EXPECT_FLOAT_EQ(g_world.shots[0].x, 175.0f);
  EXPECT_EQ(g_world.shots[0].life, 1);
  Step();
  EXPECT_EQ(g_world.shots[0].life, 0);
  // A shot that runs out of life ends silently; only a shot that hits land sends a shot-end
  // message, as the next test shows.
  EXPECT_TRUE(sent_.empty());
}

TEST_F(WorldTest, ShotEndsOnLandWithSlotIdAndFlag0) {
  // Land fills the column x 200 to 209 across the whole map height.
  SetLand(200, 0, 210, 1024);
  // The still shot occupies slot 0, so the next shot lands in slot 1. This shows that the id byte
  // of the end message is the slot and not the serial.
  ASSERT_EQ(SpawnShot(0, kShotLife, 1, 10.0f, 10.0f, 0.0f, 0.0f), 0);  // a still shot in slot 0
  ASSERT_EQ(SpawnShot(9, kShotLife, 1, 195.0f, 100.0f, 3.0f, 0.0f), 1);
  Step();  // 198
  EXPECT_TRUE(sent_.empty());
  // Moving at 3 per step from x 195 gives 198, which is water, and then 201, which is land.
  Step();  // 201: land
  ASSERT_EQ(sent_.size(), 1u);
  const SentMessage& m = sent_[0];
  EXPECT_EQ(m.kind, SentMessage::kAll);
  EXPECT_EQ(m.who, -1);
  EXPECT_EQ(m.type(), EData_ShotEnd);
  EXPECT_EQ(m.id(), 1);       // the slot
  EXPECT_EQ(m.bytes[6], 9);   // the serial
  EXPECT_EQ(m.bytes[12], 0);  // land
  EXPECT_EQ(g_world.shots[1].life, 0);
}

TEST_F(WorldTest, LandTestWrapsNegativeCoordinates) {
  SetLand(1021, 5, 1022, 6);
  // Coordinates wrap modulo 1024: x -3 maps to 1021, and y 1029 maps to 5.
  EXPECT_TRUE(OnLand(-3.0f, 5.0f));
  EXPECT_TRUE(OnLand(1021.0f, 1029.0f));
  EXPECT_FALSE(OnLand(-2.0f, 5.0f));
  // With no land map, nothing counts as land.
  g_world.landmap = nullptr;
  EXPECT_FALSE(OnLand(1021.0f, 5.0f));
}

TEST_F(WorldTest, RespawnCountdownMovesThenResetsTheBoat) {
  Boat& b = Join(1, 10.0f, 20.0f);
  b.x = 500.0f;
  b.vx = 1.0f;
  b.health = 0;
  StartRespawn(1, 30.0f, 40.0f);
  // For the first 59 steps of the countdown the wreck stays where it sank.
  for (int i = 0; i < 59; ++i) Step();
  EXPECT_FLOAT_EQ(b.x, 500.0f);  // a wreck stays where it sank
  Step();                        // countdown 60
  EXPECT_FLOAT_EQ(b.x, 30.0f);
  EXPECT_FLOAT_EQ(b.y, 40.0f);
  EXPECT_EQ(b.health, 0);
  // The boat sits at its new spawn with zero health until the countdown, which is 120 steps in
  // all, reaches 0.
  for (int i = 0; i < 59; ++i) Step();
  EXPECT_EQ(b.respawn, 1);
  Step();
  EXPECT_EQ(b.respawn, 0);
  EXPECT_EQ(b.health, kHealthFull);
  // The respawn restores full health, starts the protection time, zeroes the velocity and records
  // the new spawn point. Protection then counts down by one each step.
  EXPECT_EQ(b.protect, kProtectTicks);
  EXPECT_EQ(b.vx, 0.0f);
  EXPECT_FLOAT_EQ(b.spawnX, 30.0f);
  Step();
  EXPECT_EQ(b.protect, kProtectTicks - 1);
}

TEST_F(WorldTest, RandomSpawnStaysWithin200) {
  // SetUp seeds the random generator with 1, so the 2000 draws are the same on every run. Each
  // must be a whole number within 200 of the origin.
  for (int i = 0; i < 2000; ++i) {
    float x, y;
    RandomSpawn(&x, &y);
    EXPECT_GE(x, -200.0f);
    EXPECT_LE(x, 200.0f);
    EXPECT_GE(y, -200.0f);
    EXPECT_LE(y, 200.0f);
    EXPECT_EQ(x, std::floor(x));
  }
}

TEST_F(WorldTest, ResetPlayerSlotClearsAReusedCnid) {
  Boat& b = Join(5, 10.0f, 10.0f);
  g_world.players[5].score = 7;
  b.respawn = kRespawnParted;
  std::strcpy(g_world.players[5].name, "ZOMBIE");
  // A slot being reused is cleared of its parted state and old score, and shows as GHOST, as in
  // the server's client list.
  ResetPlayerSlot(5);
  EXPECT_EQ(g_world.players[5].id, kPlayerGhost);
  EXPECT_EQ(g_world.players[5].score, 0);
  EXPECT_STREQ(g_world.players[5].name, "GHOST");
  EXPECT_EQ(g_world.boats[5].respawn, 0);
  ResetPlayerSlot(99);  // out of range: ignored
  ResetPlayerSlot(-1);
}

}  // namespace
