// Join, part, time-out and the message loop of one client.
#include "server/client_lifecycle.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "server/broadcast.h"
#include "server/cnserver.h"
#include "server/protocol.h"
#include "server/world.h"

namespace {

// Looks up client a's socket record; prints what failed and yields null.
CNSocket* ClientSocket(CNServer& server, int a) {
  ClientRecord* r = server.FindClient(a);
  if (!r) {
    std::printf("CNServer: Unknown client\n");
    return nullptr;
  }
  CNSocket* s = server.FindSocket(r->sock);
  if (!s) std::printf("CNCore: invalid socket\n");
  return s;
}

int16_t RoundSpawn(float v) { return static_cast<int16_t>(RoundEven(v)); }

// A boat state from a's socket: adopted by a's boat, and relayed to the others under a's id (the
// socket says who sent it, whatever the id byte claims).
void HandleBoatState(int a, uint8_t* msg, int len) {
  if (!ApplyBoatState(a, msg, len)) return;
  msg[4] = static_cast<uint8_t>(a);
  BroadcastUnreliable(a, msg, kStateMsgLen);
}

void HandleReliable(CNServer& server, int a, uint8_t* msg, int len) {
  MsgHeader h;
  if (!ReadHeader(msg, len, &h)) return;
  switch (h.type) {
    case EData_Join:
      HandleJoin(server, a, msg, len);
      break;
    case EData_Part:
      HandlePart(server, a, msg, len);
      break;
    case EData_Shot:
      FireShot(a, msg, len);
      break;
    default:  // keep-alives and anything unknown only refresh lastHeard
      break;
  }
}

// Every joined player, a included, in table order, then a's own id and spawn: straight into a's
// reliable batch.
void SendRosterAndSelfInfo(CNServer& server, int a, uint8_t* out, int16_t x, int16_t y) {
  for (const PlayerInfo& p : g_world.players) {
    if (p.id < 0) continue;
    int n = BuildJoin(out, g_world.tick, static_cast<uint8_t>(p.id), RoundSpawn(p.spawnX), RoundSpawn(p.spawnY),
                      static_cast<int16_t>(p.score), p.name);
    server.PutReliableTo(a, out, n);
  }
  int n = BuildSelfInfo(out, g_world.tick, static_cast<uint8_t>(a), x, y);
  server.PutReliableTo(a, out, n);
}

}  // namespace

void SanitiseName(char* name) {
  for (char* c = name; *c; c++) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 32 || u >= 127) *c = '?';
  }
}

void ClientAccepted(int cnid) { ResetPlayerSlot(cnid); }

void HandleClientMessages(CNServer& server, int a, uint32_t now) {
  uint8_t msg[kMsgBufLen];
  PlayerInfo& player = g_world.players[a];
  for (;;) {
    CNSocket* s = ClientSocket(server, a);
    int len = s ? server.GetUnreliable(s, msg) : 0;
    if (len > 0) {
      player.lastHeard = now;
      HandleBoatState(a, msg, len);
    }
    s = ClientSocket(server, a);
    int rlen = s ? server.GetReliable(s, msg) : 0;
    if (rlen > 0) {
      player.lastHeard = now;
      HandleReliable(server, a, msg, rlen);
    } else if (len == 0) {
      return;
    }
  }
}

void HandleJoin(CNServer& server, int a, uint8_t* msg, int len) {
  JoinMsg join;
  if (!ReadJoin(msg, len, &join)) return;
  PlayerInfo& p = g_world.players[a];
  std::snprintf(p.name, sizeof p.name, "%s", join.name);
  SanitiseName(p.name);
  p.id = a;
  p.score = 0;
  std::printf("Player %s joined (id=%i, score=%i)\n", p.name, a, 0);

  RandomSpawn(&p.spawnX, &p.spawnY);
  int16_t x = RoundSpawn(p.spawnX);
  int16_t y = RoundSpawn(p.spawnY);
  ResetBoat(g_world.boats[a], x, y);

  int n = BuildJoin(msg, g_world.tick, static_cast<uint8_t>(a), x, y, 0, p.name);
  BroadcastReliable(a, msg, n);
  SendRosterAndSelfInfo(server, a, msg, x, y);
}

void HandlePart(CNServer&, int a, uint8_t* msg, int len) {
  MsgHeader h;
  if (!ReadHeader(msg, len, &h)) return;
  std::printf("Player %i parted\n", a);
  // Every active client hears it, the parting one too: its own part is its leave to quit.
  int n = BuildPart(msg, h.tick, static_cast<uint8_t>(a));
  BroadcastReliable(-1, msg, n);
  std::strcpy(g_world.players[a].name, "ZOMBIE");
  g_world.boats[a].respawn = kRespawnParted;
}

void CheckJoinAndTimeout(CNServer& server, int a, uint32_t now, uint32_t timeout) {
  PlayerInfo& p = g_world.players[a];
  if (p.id == kPlayerGhost) {
    std::printf("Client %i requests to join\n", a);
    p.id = kPlayerJoining;
    p.lastHeard = now;
  }
  int32_t silent = TimeDiff(now, p.lastHeard);
  if (silent <= static_cast<int32_t>(timeout)) return;
  if (g_world.boats[a].respawn >= kRespawnInactive) {
    std::printf("Client %i timed out (already parted)\n", a);
  } else if (p.id != kPlayerJoining) {
    std::printf("Client %i timed out (inactive for %i ms)\n", a, silent);
    uint8_t msg[kServerMsgLen];
    int n = BuildPart(msg, g_world.tick, static_cast<uint8_t>(a));
    BroadcastReliable(a, msg, n);
  } else {
    std::printf("Client %i timed out while trying to join\n", a);
  }
  server.RemoveClient(a);
  ResetPlayerSlot(a);
}
