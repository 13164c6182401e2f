// The client program's messaging object: the core plus one UDP socket and the client half of the
// connection handshake. ConnectToServer sends the request "WANTIN\0" (7 bytes) to the server's
// listening port; Poll waits for the 16-byte reply "USEPORT %i\0", resending the request every
// second, then connects the socket to the port named and registers it with the core.
#pragma once
#include <cstdint>

#include "net/cncore.h"

constexpr int kDefaultClientPort = 4019;

class CNClient : public CNCore {
 public:
  // localPort: the local port the client's socket binds (0: any free port).
  explicit CNClient(int localPort = kDefaultClientPort);
  ~CNClient();

  // host: dotted IPv4 text; port: the server's listening port. False (with a console line)
  // when the request could not be sent; the caller may try again.
  bool ConnectToServer(const char* host, int port);
  // The core's Poll, then the handshake while connecting.
  void Poll();

  ws::SOCKET sock = ws::INVALID_SOCKET;
  bool connecting = false;
  bool connected = false;
  uint32_t retryAt = 0;
  int32_t retryInterval = 1000;
  int localPort;

 private:
  bool SendRequest();
  void TakeReply();
  void CloseSocket();
};
