// A private X server for tests and benchmarks that need a display: starts Xvfb on a free display
// number (Xvfb picks it and reports it through -displayfd), so several can run at once.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct XvfbServer {
  pid_t pid = -1;
  std::string display;  // ":N"
};

inline bool XvfbInstalled() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts Xvfb with one screen of the given geometry ("1280x1024x24"); on failure returns false
// with the reason in *why.
inline bool StartXvfb(XvfbServer* server, const char* screen, std::string* why) {
  if (!XvfbInstalled()) {
    *why = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "pipe failed";
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    char fdText[16];
    snprintf(fdText, sizeof fdText, "%d", fds[1]);
    // -noreset: without it Xvfb resets whenever its last client leaves, refusing connections meanwhile.
    execlp("Xvfb", "Xvfb", "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
           (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  bool done = false;
  while (!done) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0) break;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') done = true; else number += c;
  }
  close(fds[0]);
  if (!done || number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    *why = "Xvfb did not start";
    return false;
  }
  server->pid = pid;
  server->display = ":" + number;
  return true;
}

inline void StopXvfb(XvfbServer* server) {
  if (server->pid <= 0) return;
  kill(server->pid, SIGTERM);
  waitpid(server->pid, nullptr, 0);
  server->pid = -1;
  server->display.clear();
}
