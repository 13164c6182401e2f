// The server program's start-up, loop, timing and shutdown.
#include "server/server_loop.h"

#include <cstdio>
#include <new>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/console_keys.h"
#include "server/broadcast.h"
#include "server/client_lifecycle.h"
#include "server/cnserver.h"
#include "server/protocol.h"
#include "server/server_broadcast.h"
#include "server/world.h"

namespace {

constexpr int kLandMapSize = 1024;
const char kLandMapPath[] = "data/landmap.png";
const char kConfigPath[] = "server.txt";

// Waits for a line when someone is at the console to read the message; never when standard input
// is a file, a pipe or closed (a service manager), where there is nobody to press Return.
void WaitForOperator() {
  if (!isatty(STDIN_FILENO)) return;
  int c;
  do {
    c = std::getchar();
  } while (c != '\n' && c != EOF);
}

int RunLoop(CNServer& server, const ServerOptions& options) {
  ServerLoop loop{};
  StartLoop(loop, &server, options.clientTimeout, timeGetTime());
  ConsoleKeysStart();
  while (!ConsoleQuitRequested()) {
    RunPass(loop);
    Sleep(1);
  }
  ConsoleKeysStop();
  return 0;
}

}  // namespace

void StartLoop(ServerLoop& loop, CNServer* server, uint32_t clientTimeout, uint32_t now) {
  loop.server = server;
  loop.clientTimeout = clientTimeout;
  loop.now = now;
  loop.listTime = now - kListInterval - 1;  // the first list prints in the first pass
  loop.syncTime = now;
  loop.stepTime = now;
  loop.clientCount = 0;
  g_world.tick = 0;
  g_world.matchEnd = 0;
  g_world.powerUpTimer = 0;
}

void AcceptOneClient(CNServer& server) {
  if (server.listenSock == ws::INVALID_SOCKET || !server.IsReadable(server.listenSock)) return;
  std::printf("CNServer: Incoming connection\n");
  ClientRecord* record = new (std::nothrow) ClientRecord;
  if (!record) return;  // the request waits in the socket for the next pass
  if (!server.AcceptConnection(record)) {
    delete record;
    return;
  }
  if (!server.AddClient(record)) {
    ws::closesocket(record->sock);
    delete record;
    return;
  }
  ClientAccepted(record->cnid);
}

void StepWorldIfDue(ServerLoop& loop) {
  if (TimeDiff(loop.now, loop.stepTime) < kStepMs) return;
  loop.stepTime += kStepMs;
  WorldStep();
  g_world.tick += 1;
}

void ServeClients(ServerLoop& loop) {
  CNServer& server = *loop.server;
  loop.clientCount = 0;
  server.cursor = 0;
  for (int a = server.NextClient(); a != 0; a = server.NextClient()) {
    loop.clientCount++;
    if (!ValidPlayerId(a)) continue;  // CNServer hands out 1..31 only
    HandleClientMessages(server, a, loop.now);
    CheckJoinAndTimeout(server, a, loop.now, loop.clientTimeout);
  }
}

void SendClockSyncIfDue(ServerLoop& loop) {
  if (!TimeAfter(loop.now, loop.syncTime + kSyncInterval)) return;
  loop.syncTime = loop.now;
  uint8_t msg[kStateMsgLen];
  int n = BuildClockSync(msg, g_world.tick);
  BroadcastUnreliable(-1, msg, n);
}

void PrintClientList(CNServer& server, int clientCount) {
  std::printf("-- Clients (%i) -----\n", clientCount);
  for (ClientRecord* r : server.clients) {
    if (!r) continue;
    const PlayerInfo* p = ValidPlayerId(r->cnid) ? &g_world.players[r->cnid] : nullptr;
    int rtt = server.GetRTT(r->sock);
    std::printf("%i. %s (Score=%i, RTT=%i)\n", r->cnid, p ? p->name : "GHOST", p ? p->score : 0, rtt);
  }
  std::printf("Network traffic: %.1f/%.1f kB/s down/up\n", server.downRate, server.upRate);
}

void PrintClientListIfDue(ServerLoop& loop) {
  if (!TimeAfter(loop.now, loop.listTime + kListInterval)) return;
  loop.listTime = loop.now;
  PrintClientList(*loop.server, loop.clientCount);
}

void RunPass(ServerLoop& loop) {
  CNServer& server = *loop.server;
  server.Poll();
  loop.now = timeGetTime();
  AcceptOneClient(server);
  StepWorldIfDue(loop);
  ServeClients(loop);
  SendClockSyncIfDue(loop);
  PrintClientListIfDue(loop);
}

bool LoadLandMap(Image* landmap, const char* path) {
  if (!LoadImage(landmap, path)) {
    std::printf("Fatal error - Couldn't find \"%s\"\n", path);
    return false;
  }
  if (landmap->width != kLandMapSize || landmap->height != kLandMapSize || landmap->bytes == nullptr) {
    std::printf("Fatal error - \"%s\" is %ix%i; the land map must be a 1024x1024 single-channel picture\n", path,
                landmap->width, landmap->height);
    FreeImage(landmap);
    return false;
  }
  return true;
}

int RunServer(int argc, char** argv) {
  // Line by line, also when the console is a file or a pipe (a service manager's log).
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ServerOptions options;
  if (!ParseServerOptions(argc, argv, &options)) return 2;
  if (options.help) {
    PrintServerUsage(argc > 0 ? argv[0] : "tidewake-server");
    return 0;
  }
  // The messaging object lives for the whole run and is torn down after shutdown.
  CNServer server;

  std::printf("Tidewake server - press F12 to quit\n");
  Image landmap{};
  if (!LoadLandMap(&landmap, kLandMapPath)) {
    WaitForOperator();
    return 1;
  }
  server.Init();

  ServerConfig config;
  std::printf("Reading server.txt\n");
  ReadServerConfig(kConfigPath, &config);
  server.firstPort = server.nextPort = FirstClientPort(options, config.port);
  server.StartListen(config.port);  // without it the server runs on, but nobody can connect

  ResetWorld(&landmap, config.maxScore);
  InstallServerBroadcasts(&server);
  int code = RunLoop(server, options);

  std::printf("Shutdown\n");
  InstallServerBroadcasts(nullptr);
  ResetWorld(nullptr, config.maxScore);
  FreeImage(&landmap);
  return code;
}
