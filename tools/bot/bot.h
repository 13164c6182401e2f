// One bot: a headless player that speaks the game protocol through the project's own CNClient on a
// socket and port of its own. It connects, joins, steers its boat with the shared boat physics
// (the own-boat step of the client), sends its boat state every 50 ms and a keep-alive every
// 1000 ms, keeps its tick in step with the server's clock sync, fires, and counts what it receives.
#pragma once
#include <cstdint>

#include "platform/image.h"
#include "server/world.h"

class CNClient;

enum class BotPhase { Connecting, Joining, Playing, Leaving, Done };

// What a bot heard of another player.
struct RemoteBoat {
  bool present;           // announced by EData_Join and not parted
  bool heard;             // a boat state has arrived
  uint32_t heardAt;       // ms of the last boat state
  int32_t tick;           // its tick
  float x, y, vx, vy;
  int32_t wreckedUntil;   // local tick until which the boat is a wreck
};

// What a bot counts for its report.
struct BotStats {
  int statesReceived;         // others' boat states
  uint32_t senders;           // bit per id whose boat state arrived
  int syncsReceived;
  uint32_t maxSyncGap;        // ms between clock syncs, largest (from the first one on)
  uint32_t maxStateGap;       // ms between boat states of others, largest (from the first one on)
  int reliableByType[12];     // server messages by type
  int shotsFired;
  int statesSent;
  int32_t firstSyncTick, lastSyncTick;  // server ticks of the first and last clock sync
  uint32_t firstSyncAt, lastSyncAt;     // and when they arrived
  uint32_t lastStateAt;
  uint32_t joinedAt;          // ms of EData_SelfInfo
};

struct Bot {
  CNClient* net;
  int index;
  int localPort;
  char name[28];
  const char* host;
  int serverPort;
  const Image* landmap;
  BotPhase phase;
  bool joined;            // EData_SelfInfo arrived
  bool dropped;           // the server parted us (or went silent) before we chose to leave
  bool lostServer;        // 5000 ms without any message
  int id;                 // own CNID once joined
  int32_t tick;           // local tick, aligned with the server's
  uint32_t nextTickAt;
  uint32_t connectAt;     // next ConnectToServer attempt while not connecting
  uint32_t lastKeepAlive;
  uint32_t lastMessageAt;
  uint32_t leaveBy;       // give up waiting for the own part echo at this time
  // The own boat.
  float x, y, vx, vy, heading, turn, thrust;
  float spawnX, spawnY;
  int32_t respawn;        // wreck countdown in ticks, 0 alive
  int32_t cooldown;       // shot cooldown
  int32_t health, score;
  float wanderHeading;
  uint32_t rng;
  bool pendingState;      // a state was put and leaves with the next Poll
  int32_t pendingStateTick;
  RemoteBoat others[kMaxPlayers];
  BotStats stats;
};

// Creates the bot's CNClient (bound to localPort) and starts it connecting to host:port.
bool BotStart(Bot* bot, int index, const char* host, int port, int localPort, const char* namePrefix,
              const Image* landmap, uint32_t now);
// One pass: network, messages, 16 ms boat steps that are due, sends.
void BotPass(Bot& bot, uint32_t now);
// Sends the part request; the bot is Done when the server echoes it or after a second.
void BotLeave(Bot& bot, uint32_t now);
void BotFree(Bot& bot);

// The own boat's step (alive): controls in, shared physics, land push-back, fire.
void BotStepBoat(Bot& bot, uint32_t now);

// Test and benchmark hook: microseconds on a monotonic clock.
uint64_t BotMicros();
