// A bot's connection, message handling, boat and sends.
#include "tools/bot/bot.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/cnclient.h"
#include "platform/clock.h"
#include "server/boat_physics.h"
#include "server/protocol.h"
#include "tools/bot/latency.h"
#include "tools/bot/steering.h"

namespace {

// Length of one boat step in ms: StepTicks advances the local tick once per kTickMs, and
// OnClockSync divides half the round trip by it to get ticks.
constexpr int kTickMs = 16;
constexpr uint32_t kConnectRetry = 100;    // ms between ConnectToServer attempts that failed
constexpr uint32_t kKeepAliveMs = 1000;
constexpr uint32_t kServerTimeout = 5000;  // the server is gone after this much silence
constexpr uint32_t kLeaveWait = 1000;      // ms to wait for the own part to come back
constexpr uint32_t kRemoteStale = 3000;    // a boat not heard for this long is not chased
constexpr int kMaxCatchUp = 8;             // boat steps per pass after a stall
constexpr int kSyncTolerance = 3;          // ticks of difference to the server left alone
constexpr float kTurnFactor = 0.05f;
constexpr float kTurnMax = 0.07f;
constexpr float kForwardThrust = 0.5f;
constexpr float kReverseThrust = -0.2f;
constexpr float kStopBelow = 0.01f;        // the own boat stops at twice the friction
constexpr int kShotCooldown = 10;
constexpr float kShotAhead = 6.0f;
constexpr float kShotExtraSpeed = 2.0f;
// Wreck time in ticks for the own boat, also used as how long another player's wreck is skipped as
// a target.
constexpr int kOwnRespawn = 120;

uint32_t NextRandom(uint32_t& state) {
  // xorshift32: each bot draws from its own sequence.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Null until the client is connected, so every put made through it before then does nothing.
CNSocket* OwnSocket(Bot& b) { return b.net->connected ? b.net->FindSocket(b.net->sock) : nullptr; }

void PutReliable(Bot& b, const uint8_t* msg, int len) {
  if (CNSocket* s = OwnSocket(b)) b.net->PutReliable(s, msg, len);
}

// The heading is kept; only position, motion, controls, counters and health start over.
void ResetOwnBoat(Bot& b, float x, float y) {
  b.x = WrapFully(x);
  b.y = WrapFully(y);
  b.vx = b.vy = b.turn = b.thrust = 0;
  b.respawn = 0;
  b.cooldown = 0;
  b.health = kHealthFull;
}

// Example: server tick 1000 and a 64 ms round trip give 32 ms, or 2 ticks, so the estimate is
// 1002; a local tick of 1007 (d = 5) is set back to 1002, while 1004 (d = 2) is left alone.
void OnClockSync(Bot& b, const uint8_t* msg, uint32_t now) {
  MsgHeader h;
  if (!ReadHeader(msg, kStateMsgLen, &h)) return;
  BotStats& st = b.stats;
  // Gaps are measured from the second sync on; the first one's tick and time are the start of the
  // step rate worked out in RunFleet.
  if (st.syncsReceived > 0) {
    uint32_t gap = now - st.lastSyncAt;
    if (gap > st.maxSyncGap) st.maxSyncGap = gap;
  } else {
    st.firstSyncTick = h.tick;
    st.firstSyncAt = now;
  }
  st.syncsReceived++;
  st.lastSyncTick = h.tick;
  st.lastSyncAt = now;
  // Before EData_SelfInfo the local tick has no meaning, so only the statistics are kept.
  if (!b.joined) return;
  int32_t estimate = h.tick + (b.net->GetRTT(b.net->sock) / 2) / kTickMs;
  int32_t d = b.tick - estimate;
  if (d > kSyncTolerance || d < -kSyncTolerance) b.tick -= d;
}

void OnBoatState(Bot& b, const uint8_t* msg, int len, uint32_t now) {
  BoatStateMsg s;
  // Ids out of range are dropped before they can index others or shift into the senders mask.
  if (!ReadBoatState(msg, len, &s) || s.id >= kMaxPlayers) return;
  LatencyNoteReceived(s.id, s.tick, BotMicros());
  BotStats& st = b.stats;
  if (st.statesReceived > 0) {
    uint32_t gap = now - st.lastStateAt;
    if (gap > st.maxStateGap) st.maxStateGap = gap;
  }
  st.statesReceived++;
  st.lastStateAt = now;
  // One bit per sender id; PrintBot counts the set bits to report how many distinct players were
  // heard.
  st.senders |= 1u << s.id;
  RemoteBoat& r = b.others[s.id];
  r.heard = true;
  r.heardAt = now;
  r.tick = s.tick;
  r.x = s.x;
  r.y = s.y;
  r.vx = s.vx;
  r.vy = s.vy;
}

void OnReliable(Bot& b, const uint8_t* msg, int len, uint32_t now) {
  MsgHeader h;
  if (!ReadHeader(msg, len, &h)) return;
  // reliableByType has 12 slots, so higher types go uncounted.
  if (h.type < 12) b.stats.reliableByType[h.type]++;
  switch (h.type) {
    case EData_Join:
      if (h.id < kMaxPlayers) b.others[h.id].present = true;
      break;
    case EData_Part:
      // A part for our own id ends the bot; it counts as dropped unless BotLeave asked for it.
      // Another player's part wipes its whole record, so FindTarget stops seeing it.
      if (b.joined && h.id == b.id) {
        if (b.phase != BotPhase::Leaving) b.dropped = true;
        b.phase = BotPhase::Done;
      } else if (h.id < kMaxPlayers) {
        b.others[h.id] = RemoteBoat{};
      }
      break;
    case EData_SelfInfo: {
      PositionMsg p;
      if (!ReadPosition(msg, len, &p)) break;
      b.id = p.id;
      b.tick = p.tick;
      b.nextTickAt = now + kTickMs;
      b.spawnX = p.x;
      b.spawnY = p.y;
      ResetOwnBoat(b, p.x, p.y);
      if (!b.joined) b.stats.joinedAt = now;
      b.joined = true;
      // Only Joining moves to Playing, so a SelfInfo arriving while Leaving does not bring the bot
      // back into play.
      if (b.phase == BotPhase::Joining) b.phase = BotPhase::Playing;
      break;
    }
    case EData_Respawn: {
      PositionMsg p;
      if (!ReadPosition(msg, len, &p) || p.id >= kMaxPlayers) break;
      if (p.id == b.id) {
        // StepTicks counts this down without moving the boat and puts the boat back at the spawn
        // point when it reaches 0.
        b.respawn = kOwnRespawn;
        b.spawnX = p.x;
        b.spawnY = p.y;
      } else {
        // Counted in local ticks so FindTarget can compare it with b.tick.
        b.others[p.id].wreckedUntil = b.tick + kOwnRespawn;
      }
      break;
    }
    case EData_Bump: {
      BumpMsg m;
      if (ReadBump(msg, len, &m) && m.id == b.id) {
        b.vx = m.vx;
        b.vy = m.vy;
      }
      break;
    }
    case EData_PlayerStatus: {
      StatusMsg m;
      if (ReadStatus(msg, len, &m) && m.id == b.id) {
        b.score = m.score;
        b.health = m.health;
      }
      break;
    }
    default:
      break;
  }
}

// Reads both queues in turn until a pass finds the reliable queue empty and the unreliable read
// returned 0; either kind of message refreshes lastMessageAt for the silence timeout in BotPass.
void TakeMessages(Bot& b, uint32_t now) {
  CNSocket* s = OwnSocket(b);
  if (!s) return;
  uint8_t msg[kMsgBufLen];
  for (;;) {
    int len = b.net->GetUnreliable(s, msg);
    if (len > 0) {
      b.lastMessageAt = now;
      if (IsClockSync(msg, len)) {
        OnClockSync(b, msg, now);
      } else {
        OnBoatState(b, msg, len, now);
      }
    }
    int rlen = b.net->GetReliable(s, msg);
    if (rlen > 0) {
      b.lastMessageAt = now;
      OnReliable(b, msg, rlen, now);
    } else if (len == 0) {
      return;
    }
  }
}

// The nearest live boat heard lately, dead-reckoned to the present.
bool FindTarget(const Bot& b, uint32_t now, SteerInput* in) {
  // Only a strictly closer boat replaces the pick; id 0 is never considered since the loop starts
  // at 1, and hasTarget must be false on entry.
  float best = 1e9f;
  for (int i = 1; i < kMaxPlayers; i++) {
    const RemoteBoat& r = b.others[i];
    if (i == b.id || !r.present || !r.heard || TimeDiff(now, r.heardAt) > static_cast<int32_t>(kRemoteStale)) continue;
    if (TimeDiff(static_cast<uint32_t>(r.wreckedUntil), static_cast<uint32_t>(b.tick)) > 0) continue;
    // Dead reckoning by tick age: a state from tick 100 at x = 50 with vx = 2, seen at local tick
    // 105, puts the target at x = 60. Ages below 0 or above 120 ticks use the position as
    // received.
    float age = static_cast<float>(b.tick - r.tick);
    if (age < 0 || age > 120) age = 0;
    float x = WrapFully(r.x + r.vx * age);
    float y = WrapFully(r.y + r.vy * age);
    float d = TorusDistance(b.x, b.y, x, y);
    if (d >= best) continue;
    best = d;
    in->hasTarget = true;
    in->targetX = x;
    in->targetY = y;
    in->targetVx = r.vx;
    in->targetVy = r.vy;
  }
  return in->hasTarget;
}

// Runs each 16 ms step that is due. After a 200 ms stall about 12 are due, but the ninth pass of
// the loop resets the schedule to now + 16, so only 8 steps run and the rest are dropped.
void StepTicks(Bot& b, uint32_t now) {
  int steps = 0;
  while (TimeDiff(now, b.nextTickAt) >= 0) {
    b.nextTickAt += kTickMs;
    if (++steps > kMaxCatchUp) {
      b.nextTickAt = now + kTickMs;  // a long stall: skip ahead instead of racing
      break;
    }
    b.tick++;
    // While wrecked the tick still advances but the boat neither steers nor fires.
    if (b.respawn > 0) {
      b.respawn--;
      if (b.respawn == 0) ResetOwnBoat(b, b.spawnX, b.spawnY);
      continue;
    }
    BotStepBoat(b, now);
  }
}

void SendState(Bot& b, uint32_t now) {
  CNSocket* s = OwnSocket(b);
  if (!s) return;
  // Boat states go out at the client's unreliableInterval; pendingState lets the next BotPass
  // stamp the send time right after Poll has sent it.
  if (TimeDiff(now, s->nextUnreliableSend) >= 0) {
    BoatStateMsg m{b.tick, static_cast<uint8_t>(b.id), b.thrust, b.x, b.y, b.vx, b.vy, b.heading, b.turn};
    uint8_t msg[kStateMsgLen];
    int n = BuildBoatState(msg, m);
    b.net->PutUnreliable(s, msg, n);
    b.stats.statesSent++;
    b.pendingState = true;
    b.pendingStateTick = b.tick;
    s->nextUnreliableSend = now + static_cast<uint32_t>(b.net->unreliableInterval);
  }
  // A keep-alive goes out once more than kKeepAliveMs has passed since the last one.
  if (TimeDiff(now, b.lastKeepAlive) > static_cast<int32_t>(kKeepAliveMs)) {
    b.lastKeepAlive = now;
    uint8_t msg[kClientMsgLen];
    PutReliable(b, msg, BuildKeepAlive(msg, b.tick));
  }
}

}  // namespace

uint64_t BotMicros() {
  // The steady clock's epoch is arbitrary, so only differences between two readings mean anything.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool BotStart(Bot* bot, int index, const char* host, int port, int localPort, const char* namePrefix,
              const Image* landmap, uint32_t now) {
  *bot = Bot{};
  bot->index = index;
  bot->host = host;
  bot->serverPort = port;
  bot->localPort = localPort;
  bot->landmap = landmap;
  std::snprintf(bot->name, sizeof bot->name, "%s%02d", namePrefix, index + 1);
  bot->rng = 0x9E3779B9u ^ (static_cast<uint32_t>(index + 1) * 2654435761u) ^ now;
  // Xorshift never leaves a zero state, so a zero seed is replaced with 1.
  if (bot->rng == 0) bot->rng = 1;
  // A starting wander heading in [0, 6.27] radians.
  bot->wanderHeading = static_cast<float>(NextRandom(bot->rng) % 628) / 100.0f;
  bot->net = new (std::nothrow) CNClient(localPort);
  if (!bot->net) return false;
  bot->net->Init();
  bot->phase = BotPhase::Connecting;
  bot->connectAt = now;
  bot->lastMessageAt = now;
  // Fails when allocation or Init fails; in the second case net is still allocated and BotFree has
  // to release it.
  return bot->net->initialised;
}

void BotStepBoat(Bot& b, uint32_t now) {
  SteerInput in{};
  in.x = b.x;
  in.y = b.y;
  in.heading = b.heading;
  in.vx = b.vx;
  in.vy = b.vy;
  in.landmap = b.landmap;
  // About once in 256 steps the wander heading shifts by an amount in [-1.0, 0.99] radians.
  if ((NextRandom(b.rng) & 255) == 0) b.wanderHeading += static_cast<float>(NextRandom(b.rng) % 200) / 100.0f - 1.0f;
  in.wanderHeading = b.wanderHeading;
  FindTarget(b, now, &in);
  Controls c = Steer(in);

  // The own-boat step: drag and top speed, friction, key turn, thrust, keel and move.
  DragAndCap(b.vx, b.vy);
  ApplyFriction(b.vx, b.vy, kStopBelow);
  float speed = Length(b.vx, b.vy);
  // The turn grows with the square root of speed up to a cap: speed 1 gives 0.05 rad per step,
  // while speed 2 would give 0.0707 and is capped at 0.07.
  float turnStep = std::fmin(std::sqrt(speed) * kTurnFactor, kTurnMax);
  b.turn = static_cast<float>(c.turn) * turnStep;
  b.heading += b.turn;
  b.thrust = c.throttle > 0 ? kForwardThrust : c.throttle < 0 ? kReverseThrust : 0.0f;
  if (b.thrust != 0) ApplyThrust(b.vx, b.vy, b.heading, b.thrust);
  // Holding fire gives a shot, then 10 steps of countdown, then the next shot, so at most one shot
  // every 11 steps. Shot speed uses the speed taken before thrust.
  if (c.fire && b.cooldown == 0) {
    b.cooldown = kShotCooldown;
    Vec2 f = HeadingVector(b.heading);
    float shotSpeed = speed + kShotExtraSpeed;
    uint8_t msg[kClientMsgLen];
    PutReliable(b, msg,
                BuildShotReport(msg, b.tick, b.x + kShotAhead * f.x, b.y + kShotAhead * f.y, shotSpeed * f.x,
                                shotSpeed * f.y));
    b.stats.shotsFired++;
  } else if (b.cooldown > 0) {
    b.cooldown--;  // the bot's trigger is released between shots
  }
  KeelAndMove(b.x, b.y, b.vx, b.vy, b.heading, b.thrust);
  // Off the land, as the client pushes its own boat: reversed, halved, and two steps out.
  if (b.landmap && IsLand(*b.landmap, b.x, b.y)) {
    // Example: vx = 2 becomes -1 and x moves back by 2.
    b.vx *= -0.5f;
    b.vy *= -0.5f;
    b.x = WrapFully(b.x + 2 * b.vx);
    b.y = WrapFully(b.y + 2 * b.vy);
  }
}

void BotPass(Bot& b, uint32_t now) {
  // The order matters: connect, Poll, record send times, then read messages, check the timeout and
  // step. Each phase returns early, so only Playing steps and sends.
  if (b.phase == BotPhase::Done) return;
  CNClient& net = *b.net;
  // A failed or finished attempt is retried no sooner than 100 ms after the previous one.
  if (b.phase == BotPhase::Connecting && !net.connecting && TimeDiff(now, b.connectAt) >= 0) {
    b.connectAt = now + kConnectRetry;
    net.ConnectToServer(b.host, b.serverPort);
  }
  net.Poll();
  if (b.pendingState) {
    // The state put in the last pass has just left: the relay delay starts now.
    b.pendingState = false;
    LatencyNoteSent(b.id, b.pendingStateTick, BotMicros());
  }
  if (b.phase == BotPhase::Connecting) {
    if (!net.connected) return;
    uint8_t msg[kClientMsgLen];
    PutReliable(b, msg, BuildJoinRequest(msg, b.name));
    b.phase = BotPhase::Joining;
    // The silence timer and keep-alive clock start from the join request, not from the connect.
    b.lastMessageAt = now;
    b.lastKeepAlive = now;
    return;
  }
  TakeMessages(b, now);
  if (b.phase == BotPhase::Done) return;
  // More than 5000 ms without any message ends the bot; this counts as dropped unless it was
  // already leaving.
  if (TimeDiff(now, b.lastMessageAt) > static_cast<int32_t>(kServerTimeout)) {
    b.lostServer = true;
    if (b.phase != BotPhase::Leaving) b.dropped = true;
    b.phase = BotPhase::Done;
    return;
  }
  if (b.phase == BotPhase::Leaving) {
    // Waits for the own part echo (handled in OnReliable) until leaveBy, then stops anyway.
    if (TimeDiff(now, b.leaveBy) > 0) b.phase = BotPhase::Done;
    return;
  }
  if (b.phase != BotPhase::Playing) return;
  StepTicks(b, now);
  SendState(b, now);
}

void BotLeave(Bot& b, uint32_t now) {
  if (b.phase == BotPhase::Done) return;
  // A bot that never reached Playing has nothing to part from and ends at once.
  if (b.phase != BotPhase::Playing) {
    b.phase = BotPhase::Done;
    return;
  }
  uint8_t msg[kClientMsgLen];
  PutReliable(b, msg, BuildPartRequest(msg, b.tick));
  b.phase = BotPhase::Leaving;
  b.leaveBy = now + kLeaveWait;
}

void BotFree(Bot& b) {
  delete b.net;
  // Nulling net makes a second BotFree call harmless.
  b.net = nullptr;
}
