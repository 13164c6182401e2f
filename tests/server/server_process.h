// Helpers for tests that run the real server program: a temporary working folder with the land map
// and a server.txt, the server as a child process with its console going to a log file, and
// scripted peers that speak the game protocol through CNClient.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "net/cnclient.h"
#include "net/sockets.h"
#include "platform/clock.h"
#include "server/protocol.h"
#include "tests/test_ports.h"

namespace srvtest {

namespace fs = std::filesystem;


using testports::PortFree;

// The server tests' ports: 12000..20000, apart from the messaging tests'.
inline int FreePorts(int n) { return testports::FreePorts(n, 12000, 20000); }

inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A working folder under the system's temporary folder: data/landmap.png (a copy of the generated
// one unless told otherwise) and server.txt. Removed at the end.
struct WorkDir {
  fs::path path;
  explicit WorkDir(bool withLandMap = true) {
    char templ[] = "/tmp/tidewake-server-test-XXXXXX";
    const char* made = mkdtemp(templ);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/tmp";
    fs::create_directories(path / "data");
    if (withLandMap) fs::copy_file(fs::path(TW_DATA_DIR) / "landmap.png", path / "data" / "landmap.png");
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void WriteConfig(int port, int maxScore = 10) const {
    std::ofstream f(path / "server.txt");
    f << "Listen on port " << port << "\nMax score " << maxScore << "\n";
  }
  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream f(path / name, std::ios::binary);
    f << text;
  }
};

enum class Stdin { DevNull, Closed, Fd };

// The server program as a child process in a working folder; its console goes to server.log there.
// Also runs other programs of the build (the bot) the same way.
struct ServerProcess {
  pid_t pid = -1;
  fs::path log;
  int status = 0;
  bool exited = false;
  std::string program = TW_SERVER_PATH;
  std::string logName = "server.log";

  bool Start(const fs::path& dir, std::vector<std::string> args = {}, Stdin in = Stdin::DevNull, int inFd = -1) {
    log = dir / logName;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(127);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      close(out);
      if (in == Stdin::Closed) {
        close(STDIN_FILENO);
      } else if (in == Stdin::Fd) {
        dup2(inFd, STDIN_FILENO);
        setsid();  // the terminal becomes this process's own, and it the terminal's foreground job
        ioctl(STDIN_FILENO, TIOCSCTTY, 0);
      } else {
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, STDIN_FILENO);
        close(nul);
      }
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return true;
  }
  std::string Log() const { return ReadFile(log); }
  // Waits until the log holds text (count times); false after timeoutMs.
  bool WaitForLog(const std::string& text, uint32_t timeoutMs, int count = 1) const {
    uint32_t end = timeGetTime() + timeoutMs;
    while (CountOf(Log(), text) < count) {
      if (TimeDiff(timeGetTime(), end) > 0) return false;
      Sleep(20);
    }
    return true;
  }
  bool Running() {
    if (exited || pid < 0) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      exited = true;
      status = st;
      return false;
    }
    return true;
  }
  // Waits for the exit; true when it came within timeoutMs.
  bool WaitExit(uint32_t timeoutMs) {
    uint32_t end = timeGetTime() + timeoutMs;
    while (Running()) {
      if (TimeDiff(timeGetTime(), end) > 0) return false;
      Sleep(10);
    }
    return exited;
  }
  int ExitCode() const { return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  void Signal(int sig) const {
    if (pid > 0) kill(pid, sig);
  }
  ~ServerProcess() {
    if (Running()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Received {
  std::vector<uint8_t> bytes;
  uint32_t at;
  uint8_t id() const { return bytes.size() > 4 ? bytes[4] : 0xFF; }
  uint8_t type() const { return bytes.size() > 5 ? bytes[5] : 0xFF; }
  int32_t tick() const { return bytes.size() >= 4 ? GetI32(bytes.data()) : 0; }
};

// A scripted player: CNClient on a free local port, and every message it receives, in order.
struct Peer {
  CNClient net{0};
  std::vector<Received> reliable, unreliable;
  int32_t tick = 0;
  uint32_t lastKeepAlive = 0;

  bool Connect(int port, uint32_t timeoutMs = 3000) {
    net.Init();
    if (!net.ConnectToServer("127.0.0.1", port)) return false;
    uint32_t end = timeGetTime() + timeoutMs;
    while (!net.connected) {
      if (TimeDiff(timeGetTime(), end) > 0) return false;
      net.Poll();
      Sleep(1);
    }
    lastKeepAlive = timeGetTime();
    return true;
  }
  CNSocket* Sock() { return net.connected ? net.FindSocket(net.sock) : nullptr; }
  void PutReliable(const uint8_t* msg, int len) {
    if (CNSocket* s = Sock()) net.PutReliable(s, msg, len);
  }
  void PutUnreliable(const uint8_t* msg, int len) {
    if (CNSocket* s = Sock()) net.PutUnreliable(s, msg, len);
  }
  void Join(const char* name) {
    uint8_t msg[kServerMsgLen];
    PutReliable(msg, BuildJoinRequest(msg, name));
  }
  void Part() {
    uint8_t msg[kServerMsgLen];
    PutReliable(msg, BuildPartRequest(msg, tick));
  }
  void SendState(uint8_t id, float x, float y) {
    BoatStateMsg m{tick, id, 0.5f, x, y, 1.0f, -0.5f, 0.25f, 0.0625f};
    uint8_t msg[kStateMsgLen];
    PutUnreliable(msg, BuildBoatState(msg, m));
  }
  // One Poll and everything it brought; a keep-alive every second when asked.
  void PollOnce(bool keepAlive) {
    net.Poll();
    CNSocket* s = Sock();
    if (!s) return;
    uint8_t msg[kMsgBufLen];
    uint32_t now = timeGetTime();
    for (int n; (n = net.GetUnreliable(s, msg)) > 0;) unreliable.push_back({{msg, msg + n}, now});
    for (int n; (n = net.GetReliable(s, msg)) > 0;) reliable.push_back({{msg, msg + n}, now});
    if (keepAlive && TimeDiff(now, lastKeepAlive) >= 1000) {
      lastKeepAlive = now;
      PutReliable(msg, BuildKeepAlive(msg, tick));
    }
  }
  int CountReliable(uint8_t type, int id = -1) const {
    int n = 0;
    for (const Received& r : reliable) n += r.type() == type && (id < 0 || r.id() == id);
    return n;
  }
  int CountSyncs() const {
    int n = 0;
    for (const Received& r : unreliable) n += r.id() == kClockSyncId;
    return n;
  }
  int CountStates(int id) const {
    int n = 0;
    for (const Received& r : unreliable) n += r.id() == id;
    return n;
  }
};

// Polls every peer about once a millisecond for ms milliseconds (keep-alives from all of them).
inline void PumpAll(std::vector<Peer*> peers, uint32_t ms, bool keepAlive = true) {
  uint32_t end = timeGetTime() + ms;
  while (TimeDiff(end, timeGetTime()) > 0) {
    for (Peer* p : peers) p->PollOnce(keepAlive);
    Sleep(1);
  }
}

// Polls until pred() holds or timeoutMs passes; yields pred().
template <typename Pred>
bool PumpUntil(std::vector<Peer*> peers, Pred pred, uint32_t timeoutMs, bool keepAlive = true) {
  uint32_t end = timeGetTime() + timeoutMs;
  while (!pred()) {
    if (TimeDiff(timeGetTime(), end) > 0) return false;
    for (Peer* p : peers) p->PollOnce(keepAlive);
    Sleep(1);
  }
  return true;
}

// A running server in its own folder with its own ports, and a peer factory.
struct ServerFixture : ::testing::Test {
  WorkDir dir;
  ServerProcess server;
  int port = 0;

  void StartServer(std::vector<std::string> args = {}, int ports = 48) {
    port = FreePorts(ports);
    dir.WriteConfig(port);
    ASSERT_TRUE(server.Start(dir.path, args));
    ASSERT_TRUE(server.WaitForLog("Listening for connections on port " + std::to_string(port), 10000))
        << server.Log();
  }
  // A peer that has joined under name and received its self information.
  void JoinPeer(Peer& p, const char* name, std::vector<Peer*> others = {}) {
    ASSERT_TRUE(p.Connect(port)) << server.Log();
    p.Join(name);
    others.push_back(&p);
    ASSERT_TRUE(PumpUntil(others, [&] { return p.CountReliable(EData_SelfInfo) > 0; }, 5000)) << server.Log();
  }
};

}  // namespace srvtest
