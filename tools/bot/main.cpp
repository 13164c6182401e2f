// tidewake-bot: bots for tests, load and practice.
#include <cstdio>

#include "platform/console_keys.h"
#include "tools/bot/fleet.h"

namespace {
bool StopRequested() { return ConsoleQuitRequested(); }
}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  FleetOptions options;
  bool help = false;
  if (!ParseFleetOptions(argc, argv, &options, &help)) return 2;
  if (help) {
    PrintFleetUsage(argv[0]);
    return 0;
  }
  ConsoleKeysStart();  // Ctrl+C, SIGTERM (or F12) end the run early, with the report
  FleetResult result;
  bool ok = RunFleet(options, &StopRequested, &result);
  ConsoleKeysStop();
  return ok && result.stayed == result.bots ? 0 : 1;
}
