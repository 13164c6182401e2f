// The server program's settings: the two-line file server.txt and the command line.
//
// server.txt (text, read with these fixed patterns; a missing file or line keeps the defaults):
//   Listen on port <n>
//   Max score <n>
// The numbers are C integers: decimal, hexadecimal with 0x, octal with a leading 0.
#pragma once
#include <cstdint>

constexpr int kDefaultMaxScore = 10;
constexpr uint32_t kDefaultClientTimeout = 3000;  // ms of silence before a client is removed

struct ServerConfig {
  int port = 4020;
  int maxScore = kDefaultMaxScore;
};

// Reads path into config. A missing file is not reported; a line that does not match keeps its
// default (as does every line after it). A port outside 1..65535 is reported and not used.
void ReadServerConfig(const char* path, ServerConfig* config);

// Parses the text of a settings file (the part of ReadServerConfig after opening it).
void ParseServerConfig(const char* text, ServerConfig* config);

struct ServerOptions {
  bool help = false;
  int clientPort = 0;                        // first per-client port; 0: the listening port + 1
  uint32_t clientTimeout = kDefaultClientTimeout;
};

// Reads the command line. False, with a line on standard error, for an unknown option or a bad
// value.
bool ParseServerOptions(int argc, char** argv, ServerOptions* options);

void PrintServerUsage(const char* program);

// The first per-client port: the option's, or the one after the listening port.
int FirstClientPort(const ServerOptions& options, int listenPort);
