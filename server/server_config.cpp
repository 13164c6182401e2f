// Reading server.txt with its fixed line patterns, and the server program's command line.
#include "server/server_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One byte more is reserved in the read buffer for the terminator. Anything past 4096 bytes is
// ignored.
constexpr int kMaxConfigBytes = 4096;  // the file is two short lines; the rest is never read

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Matches a formatted-input pattern made of words and spaces: a space matches any run of white
// space (also none), any other character must match itself.
bool MatchWords(const char*& p, const char* words) {
  // Works on a copy, so p moves only when the whole pattern matched; a failed match leaves p where
  // it was.
  const char* q = p;
  for (const char* w = words; *w; w++) {
    // "Listen on port" therefore also matches "Listen\ton  port" and "Listenonport".
    if (IsSpace(*w)) {
      while (IsSpace(*q)) q++;
    } else if (*q == *w) {
      q++;
    } else {
      return false;
    }
  }
  p = q;
  return true;
}

// A C integer as "%i" reads it (leading white space, sign, 0x or leading 0), then any white space.
bool ReadInteger(const char*& p, long* value) {
  const char* q = p;
  while (IsSpace(*q)) q++;
  // The first non-space character must be a sign or a digit. strtol uses base 0, so "0x10" reads
  // as 16 and "010" as 8.
  if (*q != '+' && *q != '-' && !std::isdigit(static_cast<unsigned char>(*q))) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(q, &end, 0);
  // Values outside int are rejected along with strtol's own overflow.
  if (end == q || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  q = end;
  while (IsSpace(*q)) q++;
  p = q;
  *value = v;
  return true;
}

bool ReadUnsigned(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // The entire text must be a base-10 number within [low, high]. "4020x" fails because end stops
  // at 'x'.
  if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
  *value = v;
  return true;
}

}  // namespace

void ParseServerConfig(const char* text, ServerConfig* config) {
  const char* p = text;
  long v = 0;
  // Any mismatch returns at once, leaving every later field at the value it had. A bad first line
  // therefore also keeps the default max score.
  if (!MatchWords(p, "Listen on port") || !ReadInteger(p, &v)) return;
  if (v >= 1 && v <= 65535) {
    config->port = static_cast<int>(v);
  } else {
    // An out-of-range port is reported, and the earlier value is kept while parsing carries on to
    // the max score.
    std::printf("server.txt: port %li is out of range (1-65535), using %i\n", v, config->port);
  }
  if (!MatchWords(p, "Max score") || !ReadInteger(p, &v)) return;
  config->maxScore = static_cast<int>(v);
}

void ReadServerConfig(const char* path, ServerConfig* config) {
  FILE* f = std::fopen(path, "r");
  // A missing file leaves the config as it was.
  if (!f) return;
  char text[kMaxConfigBytes + 1];
  size_t n = std::fread(text, 1, kMaxConfigBytes, f);
  std::fclose(f);
  // n counts the bytes actually read, so an empty file gives "" and the first match fails.
  text[n] = '\0';
  ParseServerConfig(text, config);
}

bool ParseServerOptions(int argc, char** argv, ServerOptions* options) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    // value is null for the last argument, so an option that needs a value fails there.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long v = 0;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      // --help only sets the flag; the remaining arguments are still checked.
      options->help = true;
    } else if (std::strcmp(arg, "--client-port") == 0) {
      if (!value || !ReadUnsigned(value, 1, 65535, &v)) {
        std::fprintf(stderr, "tidewake-server: --client-port needs a port number (1-65535)\n");
        return false;
      }
      options->clientPort = static_cast<int>(v);
      // The consumed value is skipped so it is not read as an option.
      i++;
    } else if (std::strcmp(arg, "--client-timeout") == 0) {
      if (!value || !ReadUnsigned(value, 100, 600000, &v)) {
        std::fprintf(stderr, "tidewake-server: --client-timeout needs milliseconds (100-600000)\n");
        return false;
      }
      options->clientTimeout = static_cast<uint32_t>(v);
      i++;
    } else {
      std::fprintf(stderr, "tidewake-server: unknown option '%s' (try --help)\n", arg);
      return false;
    }
  }
  return true;
}

void PrintServerUsage(const char* program) {
  std::printf(
      "Usage: %s [options]\n"
      "Runs the Tidewake game server in the current folder: it reads data/landmap.png and\n"
      "server.txt (\"Listen on port <n>\" and \"Max score <n>\"; defaults 4020 and 10) and serves\n"
      "until F12 is pressed on its terminal or it receives SIGINT or SIGTERM.\n"
      "\n"
      "Options:\n"
      "  --client-port N      first port of the per-client sockets (default: listening port + 1)\n"
      "  --client-timeout MS  silence after which a client is removed (default 3000)\n"
      "  --help               this text\n",
      program);
}

int FirstClientPort(const ServerOptions& options, int listenPort) {
  // 0 means no --client-port was given. Listening on 4020 gives 4021; listening on 65535, where no
  // port above exists, gives 64535.
  if (options.clientPort != 0) return options.clientPort;
  return listenPort < 65535 ? listenPort + 1 : listenPort - 1000;
}
