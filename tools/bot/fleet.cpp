// Running and reporting a fleet of bots.
#include "tools/bot/fleet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/sockets.h"
#include "platform/clock.h"
#include "tools/bot/bot.h"
#include "tools/bot/latency.h"

namespace {

// Upper limit for --bots, also printed in the usage text.
constexpr int kMaxBots = 64;
constexpr uint32_t kLeaveTimeout = 2000;  // ms to wait for every bot's part to come back

// The whole text must be a decimal number within [low, high]: "12x" and "" fail, and so does a
// null text, which is a missing value. errno is cleared first because strtol sets it only on
// overflow.
bool ReadNumber(const char* text, long low, long high, long* value) {
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
  *value = v;
  return true;
}

int BitCount(uint32_t v) {
  int n = 0;
  // Each pass clears the lowest set bit: 0b1011 takes three passes.
  for (; v; v &= v - 1) n++;
  return n;
}

void PrintBot(const Bot& b) {
  const BotStats& s = b.stats;
  std::printf(
      "bot %i %s id=%i joined=%i dropped=%i states=%i senders=%i syncs=%i maxSyncGap=%u maxStateGap=%u shots=%i "
      "relayedShots=%i statesSent=%i\n",
      b.index + 1, b.name, b.id, b.joined ? 1 : 0, b.dropped ? 1 : 0, s.statesReceived, BitCount(s.senders),
      s.syncsReceived, s.maxSyncGap, s.maxStateGap, s.shotsFired, s.reliableByType[2], s.statesSent);
}

// True for an empty fleet.
bool AllDone(const std::vector<Bot>& bots) {
  for (const Bot& b : bots)
    if (b.phase != BotPhase::Done) return false;
  return true;
}

}  // namespace

// Options not given keep whatever o held on entry. --help does not stop parsing, so options after
// it are still read and checked, and each other option takes the next argument as its value.
bool ParseFleetOptions(int argc, char** argv, FleetOptions* o, bool* help) {
  *help = false;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long v = 0;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      *help = true;
      continue;
    }
    bool ok = value != nullptr;
    if (std::strcmp(arg, "--host") == 0) {
      o->host = value;
    } else if (std::strcmp(arg, "--port") == 0) {
      // The comma expression stores the value only when ReadNumber succeeded.
      ok = ReadNumber(value, 1, 65535, &v) && (o->port = static_cast<int>(v), true);
    } else if (std::strcmp(arg, "--bots") == 0) {
      ok = ReadNumber(value, 1, kMaxBots, &v) && (o->bots = static_cast<int>(v), true);
    } else if (std::strcmp(arg, "--duration") == 0) {
      ok = ReadNumber(value, 0, 86400, &v) && (o->durationSeconds = static_cast<int>(v), true);
    } else if (std::strcmp(arg, "--base-port") == 0) {
      ok = ReadNumber(value, 1, 65535, &v) && (o->basePort = static_cast<int>(v), true);
    } else if (std::strcmp(arg, "--name") == 0) {
      o->name = value;
    } else if (std::strcmp(arg, "--landmap") == 0) {
      o->landmapPath = value;
    } else {
      std::fprintf(stderr, "tidewake-bot: unknown option '%s' (try --help)\n", arg);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "tidewake-bot: bad or missing value for %s (try --help)\n", arg);
      return false;
    }
    i++;
  }
  // inet_addr reads dotted IPv4 only, so a name such as example.org is refused here.
  if (ws::inet_addr(o->host) == INADDR_NONE) {
    std::fprintf(stderr, "tidewake-bot: --host needs an IPv4 address in dotted form, not '%s'\n", o->host);
    return false;
  }
  // Bot i binds basePort + i: 65530 with 10 bots would need 65539, which is out of range.
  if (o->basePort + o->bots - 1 > 65535) {
    std::fprintf(stderr, "tidewake-bot: --base-port %i leaves no room for %i bots\n", o->basePort, o->bots);
    return false;
  }
  return true;
}

void PrintFleetUsage(const char* program) {
  std::printf(
      "Usage: %s [options]\n"
      "Fills a Tidewake server with bots: each bot has its own socket and port, joins, steers\n"
      "(keeps off the land, chases the nearest boat, fires), sends its boat state every 50 ms and a\n"
      "keep-alive every second, leaves at the end and reports what it received.\n"
      "\n"
      "Options:\n"
      "  --host A.B.C.D    server address (default 127.0.0.1)\n"
      "  --port N          server's listening port (default 4020)\n"
      "  --bots N          number of bots, 1-%i (default 1)\n"
      "  --duration S      seconds to play, 0 = until Ctrl+C (default 60)\n"
      "  --base-port N     local port of the first bot; bot i uses N + i (default 14100)\n"
      "  --name PREFIX     nickname prefix, numbered per bot (default \"bot\")\n"
      "  --landmap FILE    land map to steer by (default data/landmap.png; open sea without it)\n"
      "  --help            this text\n"
      "\n"
      "Exit code 0 when every bot joined and stayed joined to the end, 1 otherwise.\n",
      program, kMaxBots);
}

bool RunFleet(const FleetOptions& o, bool (*stop)(), FleetResult* result) {
  *result = FleetResult{};
  LatencyReset();
  Image landmap{};
  if (!LoadImage(&landmap, o.landmapPath)) std::printf("tidewake-bot: steering without a land map\n");

  // The vector is never resized, so the Bot addresses handed to BotStart and BotPass stay valid.
  std::vector<Bot> bots(static_cast<size_t>(o.bots));
  uint32_t now = timeGetTime();
  bool started = true;
  for (int i = 0; i < o.bots; i++)
    started = BotStart(&bots[static_cast<size_t>(i)], i, o.host, o.port, o.basePort + i, o.name, &landmap, now) && started;

  uint32_t end = now + static_cast<uint32_t>(o.durationSeconds) * 1000u;
  bool leaving = false;
  uint32_t leaveDeadline = 0;
  while (started) {
    now = timeGetTime();
    for (Bot& b : bots) BotPass(b, now);
    // Leaving begins once, at the end of the duration (never when it is 0) or when stop() says so,
    // and gets 2000 ms for every part to come back.
    if (!leaving && ((o.durationSeconds > 0 && TimeDiff(now, end) >= 0) || (stop && stop()))) {
      leaving = true;
      leaveDeadline = now + kLeaveTimeout;
      for (Bot& b : bots) BotLeave(b, now);
    }
    if (leaving && (AllDone(bots) || TimeDiff(now, leaveDeadline) >= 0)) break;
    if (!leaving && AllDone(bots)) break;
    Sleep(1);
  }

  result->bots = o.bots;
  for (const Bot& b : bots) {
    PrintBot(b);
    if (b.joined) result->joined++;
    if (b.joined && !b.dropped) result->stayed++;
  }
  // bots[0] exists because ParseFleetOptions allows at least 1 bot. The step rate is server ticks
  // per second between its first and last clock sync: 600 ticks over 10000 ms gives 60.
  const BotStats& s0 = bots[0].stats;
  if (s0.syncsReceived > 1 && s0.lastSyncAt != s0.firstSyncAt)
    result->stepRate = static_cast<double>(s0.lastSyncTick - s0.firstSyncTick) * 1000.0 /
                       static_cast<double>(s0.lastSyncAt - s0.firstSyncAt);
  result->latencyMedianMs = LatencyPercentileMs(0.5);
  result->latencyP99Ms = LatencyPercentileMs(0.99);
  result->latencySamples = LatencySamples();
  std::printf("fleet: bots=%i joined=%i stayed=%i steprate=%.1f latency median=%.2f p99=%.2f samples=%i\n",
              result->bots, result->joined, result->stayed, result->stepRate, result->latencyMedianMs,
              result->latencyP99Ms, result->latencySamples);
  for (Bot& b : bots) BotFree(b);
  FreeImage(&landmap);
  return started;
}
