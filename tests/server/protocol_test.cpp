// Game messages: exact byte layouts, round trips, rounding, and short or malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "server/protocol.h"

namespace {

// Two lowercase hex digits per byte; b holds two digits plus the NUL.
std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

struct LayoutCase {
  const char* name;
  std::function<int(uint8_t*)> build;
  int length;
  // Bytes from the prefix up to length must be 0, as the loop below checks.
  const char* prefix;  // the leading bytes in hex; every later byte of the message is 0
};

TEST(ProtocolLayout, EveryMessageHasItsExactBytes) {
  // Field order matches the round-trip test: tick, id, thrust, x, y, vx, vy, heading, turn.
  BoatStateMsg state{-1, 7, 0.5f, 1023.5f, 2.5f, -3.0f, 0.5f / 256.0f, 3.14159f, -0.07f};
  // Lengths are 40 for client requests, 20 for boat state and clock sync, and 48 for the other
  // server messages.
  const LayoutCase cases[] = {
      {"join request", [](uint8_t* o) { return BuildJoinRequest(o, "Ann"); }, 40, "000000000000000000000000416e6e00"},
      {"part request", [](uint8_t* o) { return BuildPartRequest(o, 7); }, 40, "070000000001"},
      {"keep-alive", [](uint8_t* o) { return BuildKeepAlive(o, 0x01020304); }, 40, "040302010006"},
      {"shot report", [](uint8_t* o) { return BuildShotReport(o, 0x01020304, 100.5f, -3.0f, 1.5f, -0.25f); }, 40,
       "04030201000200006400fdff8001c0ff"},
      {"boat state", [&](uint8_t* o) { return BuildBoatState(o, state); }, 20, "ffffffff070080000004020000fd00003200eeff"},
      {"clock sync", [](uint8_t* o) { return BuildClockSync(o, 1000); }, 20, "e8030000ff00"},
      {"join", [](uint8_t* o) { return BuildJoin(o, 5, 3, -200, 199, -1, "Bob"); }, 48,
       "050000000300" "38ffc700ffff" "426f6200"},
      {"part", [](uint8_t* o) { return BuildPart(o, 7, 3); }, 48, "070000000301"},
      {"shot end", [](uint8_t* o) { return BuildShotEnd(o, 9, 5, 200, 1); }, 48, "090000000503c80000000000" "01"},
      {"respawn", [](uint8_t* o) { return BuildRespawn(o, 0, 31, 100, -100); }, 48, "000000001f0464009cff"},
      {"self info", [](uint8_t* o) { return BuildSelfInfo(o, 4, 1, 0, 1); }, 48, "04000000010500000100"},
      {"player status", [](uint8_t* o) { return BuildPlayerStatus(o, 2, 4, -1, 6); }, 48,
       "020000000407ffffffff06000000"},
      {"bump", [](uint8_t* o) { return BuildBump(o, 1, 2, -1.5f, 0.75f, 1); }, 48, "01000000020880fec0000100"},
      {"winner", [](uint8_t* o) { return BuildWinner(o, 600, 2); }, 48, "580200000209"},
      {"power-up", [](uint8_t* o) { return BuildPowerUp(o, 900, 334, 332); }, 48, "84030000000a4e014c01"},
      {"power-up taken", [](uint8_t* o) { return BuildPowerUpTaken(o, 3, 6, 2, 6); }, 48,
       "03000000060b0200000006000000"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buf[kMsgBufLen];
    std::memset(buf, 0xAA, sizeof buf);  // stale bytes must not leak into a message
    ASSERT_EQ(c.build(buf), c.length);
    // Two hex characters per byte, so the prefix covers strlen / 2 bytes.
    size_t n = std::strlen(c.prefix) / 2;
    EXPECT_EQ(Hex(buf, static_cast<int>(n)), c.prefix);
    for (int i = static_cast<int>(n); i < c.length; ++i) EXPECT_EQ(buf[i], 0) << "byte " << i;
  }
}

TEST(ProtocolRounding, NearestTiesToEvenAndSaturation) {
  const struct {
    float in;
    int32_t out;
  } rounds[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {-2.5f, -2}, {2.4f, 2}, {-2.6f, -3},
                {NAN, 0}, {1e10f, INT32_MAX}, {-1e10f, INT32_MIN}};
  // Ties go to the even neighbour (2.5 gives 2, -1.5 gives -2). NaN maps to 0, and out-of-range
  // values clamp to the int32 limits.
  for (const auto& r : rounds) EXPECT_EQ(RoundEven(r.in), r.out) << r.in;

  // The comment on 712 implies kVelScale is 256, so 200 * 256 = 51200 exceeds int16 and saturates
  // instead of wrapping.
  EXPECT_EQ(ToFixed(200.0f, kVelScale), INT16_MAX);
  EXPECT_EQ(ToFixed(-200.0f, kVelScale), INT16_MIN);
  EXPECT_EQ(ToFixed(1.0f / 512.0f, kVelScale), 0);        // 0.5 -> 0
  EXPECT_EQ(ToFixed(3.0f / 512.0f, kVelScale), 2);        // 1.5 -> 2
}

TEST(ProtocolRounding, HeadingBeyondTheFieldKeepsItsDirection) {
  // -1 gives -16, so the heading scale is 16. 2000 * 16 = 32000 still fits in int16.
  EXPECT_EQ(HeadingToFixed(-1.0f), -16);
  EXPECT_EQ(HeadingToFixed(2000.0f), 32000);  // still fits: sent unchanged
  // 3000 * 16 = 48000 does not fit, so the value is replaced by an equivalent angle within about
  // ±3.2. Sine and cosine stay within 0.04, above half of the 1/16 step.
  for (float h : {3000.0f, -5000.0f, 1e6f}) {
    float back = FromFixed(HeadingToFixed(h), kHeadingScale);
    EXPECT_LE(std::fabs(back), 3.2f) << h;
    EXPECT_NEAR(std::sin(back), std::sin(h), 0.04f) << h;
    EXPECT_NEAR(std::cos(back), std::cos(h), 0.04f) << h;
  }
}

TEST(ProtocolRoundTrip, ValuesSurviveBuildAndRead) {
  uint8_t buf[kMsgBufLen];

  // Apart from thrust, every value is an exact multiple of its fixed-point step, so FLOAT_EQ holds
  // after the round trip.
  BoatStateMsg in{123456, 9, -0.2f, 512.0f, 1023.0f, 2.5f, -1.25f, -6.25f, 0.0703125f};
  int n = BuildBoatState(buf, in);
  BoatStateMsg out{};
  ASSERT_TRUE(ReadBoatState(buf, n, &out));
  EXPECT_EQ(out.tick, 123456);
  EXPECT_EQ(out.id, 9);
  EXPECT_FLOAT_EQ(out.thrust, -0.19921875f);  // -51.2 rounds to -51
  EXPECT_FLOAT_EQ(out.x, 512.0f);
  EXPECT_FLOAT_EQ(out.y, 1023.0f);
  EXPECT_FLOAT_EQ(out.vx, 2.5f);
  EXPECT_FLOAT_EQ(out.vy, -1.25f);
  EXPECT_FLOAT_EQ(out.heading, -6.25f);
  EXPECT_FLOAT_EQ(out.turn, 0.0703125f);
  // A boat state is not mistaken for a clock sync. A real one is detected at kStateMsgLen.
  EXPECT_FALSE(IsClockSync(buf, n));
  BuildClockSync(buf, 5);
  EXPECT_TRUE(IsClockSync(buf, kStateMsgLen));

  // Score and health at the odd offsets 6 and 10; a negative score survives.
  n = BuildPlayerStatus(buf, 77, 3, -4, 2);
  StatusMsg st{};
  ASSERT_TRUE(ReadStatus(buf, n, &st));
  EXPECT_EQ(st.tick, 77);
  EXPECT_EQ(st.id, 3);
  EXPECT_EQ(st.score, -4);
  EXPECT_EQ(st.health, 2);

  n = BuildShotReport(buf, -5, 10.0f, 20.0f, -2.5f, 2.75f);
  ShotMsg sh{};
  ASSERT_TRUE(ReadShot(buf, n, &sh));
  EXPECT_EQ(sh.tick, -5);
  EXPECT_FLOAT_EQ(sh.x, 10.0f);
  EXPECT_FLOAT_EQ(sh.y, 20.0f);
  EXPECT_FLOAT_EQ(sh.vx, -2.5f);
  EXPECT_FLOAT_EQ(sh.vy, 2.75f);

  n = BuildBump(buf, 8, 4, 1.0f, -2.0f, 0);
  BumpMsg b{};
  ASSERT_TRUE(ReadBump(buf, n, &b));
  EXPECT_EQ(b.id, 4);
  EXPECT_FLOAT_EQ(b.vx, 1.0f);
  EXPECT_FLOAT_EQ(b.vy, -2.0f);
  EXPECT_EQ(b.kind, 0);

  // Serial 255 fills its byte and comes back unsigned.
  n = BuildShotEnd(buf, 1, 77, 255, 0);
  ShotEndMsg se{};
  ASSERT_TRUE(ReadShotEnd(buf, n, &se));
  EXPECT_EQ(se.serial, 255);
  EXPECT_EQ(se.flag, 0);

  // A power-up is read with the generic position reader. Its type byte sits at offset 5.
  n = BuildPowerUp(buf, 1, 579, 558);
  PositionMsg pos{};
  ASSERT_TRUE(ReadPosition(buf, n, &pos));
  EXPECT_EQ(pos.x, 579);
  EXPECT_EQ(pos.y, 558);
  EXPECT_EQ(buf[5], EData_PowerUp);
}

TEST(ProtocolNames, LengthLimitsAndMissingTerminator) {
  uint8_t buf[kMsgBufLen];
  JoinMsg j{};
  // A 27-character nickname fits the request whole and arrives whole in the server's join.
  const char* n27 = "abcdefghijklmnopqrstuvwxyz0";
  ASSERT_EQ(BuildJoinRequest(buf, n27), kClientMsgLen);
  ASSERT_TRUE(ReadJoin(buf, kClientMsgLen, &j));
  EXPECT_STREQ(j.name, n27);
  BuildJoin(buf, 1, 2, 0, 0, 0, j.name);
  ASSERT_TRUE(ReadJoin(buf, kServerMsgLen, &j));
  EXPECT_STREQ(j.name, n27);

  // The request keeps 27 characters, the server's join 31.
  const char* n40 = "0123456789012345678901234567890123456789";
  BuildJoinRequest(buf, n40);
  ASSERT_TRUE(ReadJoin(buf, kClientMsgLen, &j));
  EXPECT_EQ(std::string(j.name), std::string(n40, 27));
  BuildJoin(buf, 1, 2, 0, 0, 0, n40);
  ASSERT_TRUE(ReadJoin(buf, kServerMsgLen, &j));
  EXPECT_EQ(std::string(j.name), std::string(n40, 31));

  // A name without its NUL ends at the message end; the buffer's bytes behind it are not read.
  std::memset(buf, 'x', sizeof buf);
  // The name starts at offset 12. With length 20 it is bytes 12 to 19, the eight x's.
  std::memset(buf, 0, 12);
  ASSERT_TRUE(ReadJoin(buf, 20, &j));
  EXPECT_STREQ(j.name, "xxxxxxxx");
  // ... and never runs beyond 31 characters, however long the message.
  ASSERT_TRUE(ReadJoin(buf, 255, &j));
  EXPECT_EQ(std::strlen(j.name), 31u);
  // Length 12 leaves no name bytes, so the name is empty.
  ASSERT_TRUE(ReadJoin(buf, 12, &j));
  EXPECT_STREQ(j.name, "");
  // A null nickname still builds a full request, with an empty name.
  EXPECT_EQ(BuildJoinRequest(buf, nullptr), kClientMsgLen);
  EXPECT_EQ(buf[12], 0);
}

TEST(ProtocolShortInput, ReadersRefuseMessagesShorterThanTheirFields) {
  uint8_t buf[kMsgBufLen];
  // Filled with non-zero bytes, so only the length can make a reader fail.
  std::memset(buf, 0x55, sizeof buf);
  const struct {
    const char* name;
    int need;
    std::function<bool(int)> read;
  } cases[] = {
      {"header", 6, [&](int n) { MsgHeader m; return ReadHeader(buf, n, &m); }},
      {"join", 12, [&](int n) { JoinMsg m; return ReadJoin(buf, n, &m); }},
      {"shot", 16, [&](int n) { ShotMsg m; return ReadShot(buf, n, &m); }},
      {"shot end", 13, [&](int n) { ShotEndMsg m; return ReadShotEnd(buf, n, &m); }},
      {"position", 10, [&](int n) { PositionMsg m; return ReadPosition(buf, n, &m); }},
      {"status", 14, [&](int n) { StatusMsg m; return ReadStatus(buf, n, &m); }},
      {"bump", 12, [&](int n) { BumpMsg m; return ReadBump(buf, n, &m); }},
      {"boat state", 20, [&](int n) { BoatStateMsg m; return ReadBoatState(buf, n, &m); }},
      {"clock sync", 6, [&](int n) { buf[4] = kClockSyncId; return IsClockSync(buf, n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each reader refuses one byte short, zero and negative lengths, and accepts exactly its
    // minimum.
    EXPECT_FALSE(c.read(c.need - 1));
    EXPECT_FALSE(c.read(0));
    EXPECT_FALSE(c.read(-1));
    EXPECT_TRUE(c.read(c.need));
  }
  MsgHeader h;
  // A null buffer is refused despite a sufficient length.
  EXPECT_FALSE(ReadHeader(nullptr, 48, &h));
}

TEST(ProtocolShotRelay, CarriesTheReportAndSerialButNoStaleBytes) {
  uint8_t in[kMsgBufLen];
  std::memset(in, 0xAA, sizeof in);  // the receive buffer still holds an older, longer message
  BuildShotReport(in, 42, 1.0f, 2.0f, 0.5f, -0.5f);
  uint8_t out[kServerMsgLen];
  // The relay keeps bytes 0-5 and 8-39 of the report, puts the serial at 6 and 0 at 7, and zeroes
  // bytes 40-47 despite the 0xAA left in the input.
  ASSERT_EQ(BuildShotRelay(out, in, kClientMsgLen, 255), kServerMsgLen);
  EXPECT_EQ(out[6], 255);
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(std::memcmp(out, in, 6), 0);
  EXPECT_EQ(std::memcmp(out + 8, in + 8, 32), 0);
  for (int i = kClientMsgLen; i < kServerMsgLen; ++i) EXPECT_EQ(out[i], 0) << i;
  // 15 bytes is shorter than a shot report's 16, so nothing is built and 0 is returned.
  EXPECT_EQ(BuildShotRelay(out, in, 15, 0), 0);
}

}  // namespace
