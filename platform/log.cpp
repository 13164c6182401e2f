// The client log. No lock: the name is set once before other threads log, the enabled flag is an
// atomic byte, and each entry is formatted on the caller's stack and written with a single
// append-mode write(), which the kernel keeps whole, so lines from two threads never interleave.
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct LogModule {
  char fileName[256] = {};
  std::atomic<bool> enabled{false};
};

LogModule g_log;

void AppendLine(const char* text, size_t len) {
  int fd = open(g_log.fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, text, len);
  (void)written;
  close(fd);
}

}  // namespace

void OpenLog(const char* name) {
  snprintf(g_log.fileName, sizeof g_log.fileName, "%s", name);
  FILE* f = fopen(g_log.fileName, "w");
  if (f) fclose(f);
  g_log.enabled.store(true);
}

void Log(const char* format, ...) {
  if (!g_log.enabled.load(std::memory_order_relaxed) || g_log.fileName[0] == 0) return;
  // 1024 bytes of entry plus the newline, formatted in one buffer so one write() carries the line.
  char line[1024 + 1];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, 1024, format, args);
  va_end(args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < 1023 ? static_cast<size_t>(n) : 1023;
  line[len++] = '\n';
  AppendLine(line, len);
}

void DisableLog() {
  Log("Log disabled");
  g_log.enabled.store(false);
}

void EnableLog() {
  Log("Log enabled");
  g_log.enabled.store(true);
}

void ResetLogForTest() {
  g_log.enabled.store(false);
  g_log.fileName[0] = 0;
}
