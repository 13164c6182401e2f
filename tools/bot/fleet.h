// A fleet of bots in one process: starts N bots on consecutive local ports, runs them all in one
// loop (a pass every millisecond) for a duration or until a stop is requested, lets them leave,
// and reports what each one received.
//
// Report, one line per bot, then a summary (the tests read these):
//   bot <n> <name> id=<id> joined=<0|1> dropped=<0|1> states=<n> senders=<n> syncs=<n>
//       maxSyncGap=<ms> maxStateGap=<ms> shots=<n> relayedShots=<n> statesSent=<n>
//   fleet: bots=<n> joined=<n> stayed=<n> steprate=<ticks/s> latency median=<ms> p99=<ms> samples=<n>
#pragma once
#include <cstdint>

struct FleetOptions {
  const char* host = "127.0.0.1";
  int port = 4020;
  int bots = 1;
  int durationSeconds = 60;  // 0: until a stop is requested (Ctrl+C)
  int basePort = 14100;      // bot i binds basePort + i
  const char* name = "bot";
  const char* landmapPath = "data/landmap.png";
};

struct FleetResult {
  int bots;
  int joined;        // bots that got their EData_SelfInfo
  int stayed;        // joined and never parted or timed out by the server
  double stepRate;   // server ticks per second, from the clock syncs bot 0 saw
  double latencyMedianMs, latencyP99Ms;
  int latencySamples;
};

// Reads the command line into options. False with a message for a bad option; help set for --help.
bool ParseFleetOptions(int argc, char** argv, FleetOptions* options, bool* help);
void PrintFleetUsage(const char* program);

// Runs the fleet; stop (may be null) is polled every pass and ends the run early when it yields true.
// Prints the report and fills result. Returns false when a bot could not start.
bool RunFleet(const FleetOptions& options, bool (*stop)(), FleetResult* result);
