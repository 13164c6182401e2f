// The server program: start-up (land map, socket layer, server.txt, listening, clean tables), the
// loop and its timing, the clock sync, the client list, and shutdown.
//
// One pass of the loop: Poll; accept at most one connection request; at most one 16 ms world step
// (after a stall the world catches up one step per pass); every client's messages, then its join
// and time-out check; a clock sync to all every 1000 ms; the client list every 5000 ms; sleep 1 ms.
// F12 on the server's terminal, SIGINT or SIGTERM end the loop.
#pragma once
#include <cstdint>

#include "platform/image.h"
#include "server/server_config.h"

class CNServer;

constexpr int kStepMs = 16;
constexpr uint32_t kSyncInterval = 1000;
constexpr uint32_t kListInterval = 5000;

struct ServerLoop {
  CNServer* server;
  uint32_t clientTimeout;  // ms of silence before a client is removed
  uint32_t now;            // the clock as of this pass
  uint32_t stepTime;       // start of the last world step taken
  uint32_t syncTime;       // last clock sync
  uint32_t listTime;       // last client list
  int clientCount;         // clients seen in this pass
};

// Start-up step 7: the timers, the tick and the match and power-up clocks, as of now.
void StartLoop(ServerLoop& loop, CNServer* server, uint32_t clientTimeout, uint32_t now);

// One pass of the loop without its sleep and key check.
void RunPass(ServerLoop& loop);

// The pieces of a pass.
void AcceptOneClient(CNServer& server);
void StepWorldIfDue(ServerLoop& loop);
void ServeClients(ServerLoop& loop);
void SendClockSyncIfDue(ServerLoop& loop);
void PrintClientListIfDue(ServerLoop& loop);
void PrintClientList(CNServer& server, int clientCount);

// Loads and checks the land map: a single-channel 1024 x 1024 picture. Prints the fatal message
// and yields false otherwise.
bool LoadLandMap(Image* landmap, const char* path);

// The whole program (main calls it): returns the process exit code.
int RunServer(int argc, char** argv);
