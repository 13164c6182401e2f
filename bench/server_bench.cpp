// The server under load: tidewake-server runs as a child process in a temporary folder while a fleet
// of bots (the tidewake-bot code, in this process) plays on it over loopback.
//   cpu_share       the server process's CPU time over the run, as a share of one core
//   step_rate       server world steps per second, from the clock syncs bot 1 received (62.5 nominal)
//   relay_median_ms, relay_p99_ms
//                   delay from a bot's boat state leaving its socket to its relay arriving at
//                   another bot (loopback; includes both programs' 1 ms loop sleeps)
// Run: build/bench/server_bench (the run lengths are fixed; the machine is shared, so quote medians
// of one run and ratios, not absolute promises).
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "tools/bot/fleet.h"

namespace {

namespace fs = std::filesystem;

struct ChildServer {
  fs::path dir;
  pid_t pid = -1;
  int port = 0;

  bool Start(int listenPort) {
    char templ[] = "/tmp/tidewake-bench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    dir = templ;
    fs::create_directories(dir / "data");
    fs::copy_file(fs::path(TW_DATA_DIR) / "landmap.png", dir / "data" / "landmap.png");
    std::ofstream(dir / "server.txt") << "Listen on port " << listenPort << "\nMax score 10\n";
    port = listenPort;
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int out = open("server.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int nul = open("/dev/null", O_RDONLY);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      dup2(nul, STDIN_FILENO);
      execl(TW_SERVER_PATH, TW_SERVER_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    Sleep(300);  // listening well before the bots knock
    return pid > 0;
  }
  // CPU seconds (user + system) the process has used so far.
  double CpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  ~ChildServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

int PortBase() { return 27000 + static_cast<int>(getpid() % 1000) * 3; }

void RunServerWithBots(benchmark::State& state, int bots, int seconds) {
  for (auto _ : state) {
    ChildServer server;
    if (!server.Start(PortBase())) {
      state.SkipWithError("could not start tidewake-server");
      return;
    }
    double cpu0 = server.CpuSeconds();
    uint32_t t0 = timeGetTime();
    FleetResult result{};
    if (bots > 0) {
      FleetOptions o;
      o.port = server.port;
      o.bots = bots;
      o.durationSeconds = seconds;
      o.basePort = server.port + 200;
      std::string land = (server.dir / "data" / "landmap.png").string();
      o.landmapPath = land.c_str();
      RunFleet(o, nullptr, &result);
    } else {
      Sleep(static_cast<uint32_t>(seconds) * 1000u);
    }
    double wall = static_cast<double>(timeGetTime() - t0) / 1000.0;
    state.SetIterationTime(wall);
    state.counters["cpu_share"] = (server.CpuSeconds() - cpu0) / wall;
    if (bots > 0) {
      state.counters["bots_stayed"] = result.stayed;
      state.counters["step_rate"] = result.stepRate;
      state.counters["relay_median_ms"] = result.latencyMedianMs;
      state.counters["relay_p99_ms"] = result.latencyP99Ms;
      state.counters["relay_samples"] = result.latencySamples;
    }
  }
}

void BM_ServerIdle(benchmark::State& state) { RunServerWithBots(state, 0, 5); }
void BM_ServerWith31Bots(benchmark::State& state) { RunServerWithBots(state, 31, 20); }

BENCHMARK(BM_ServerIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ServerWith31Bots)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
