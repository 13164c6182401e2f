// The client half of the connection handshake: request, resend every second, take the
// "USEPORT %i" reply, re-connect to the port it names and register the socket with the core.
#include "net/cnclient.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

// sizeof counts the NUL, so SendRequest sends all 7 bytes.
const char kRequest[] = "WANTIN";  // sent with its NUL: 7 bytes
// Replies are read into this many bytes; the socket layer's recvfrom refuses a longer datagram
// with an error.
constexpr int kReplySize = 16;

}  // namespace

CNClient::CNClient(int port) : CNCore("CNClient"), localPort(port) {}

CNClient::~CNClient() { CloseSocket(); }

void CNClient::CloseSocket() {
  if (sock != ws::INVALID_SOCKET) ws::closesocket(sock);
  sock = ws::INVALID_SOCKET;
}

// Goes to whatever address the socket is connected to, which during the handshake is the server's
// listening port.
bool CNClient::SendRequest() { return ws::send(sock, kRequest, sizeof kRequest, 0) != ws::SOCKET_ERROR; }

bool CNClient::ConnectToServer(const char* host, int port) {
  if (!initialised) return false;
  // A finished handshake is kept; only a client that is idle or still connecting gets a new
  // socket.
  if (connected) return true;
  CloseSocket();  // a handshake already under way starts over
  connecting = false;
  sock = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (sock == ws::INVALID_SOCKET) {
    std::printf("CNClient: ConnectToServer/socket INVALID_SOCKET\n");
    return false;
  }
  // Binds localPort on every interface before connecting, so the request leaves from a fixed port
  // unless localPort is 0.
  sockaddr_in local = ws::MakeAddress(htonl(INADDR_ANY), localPort);
  if (ws::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == ws::SOCKET_ERROR) {
    std::printf("CNClient: ConnectToServer/bind SOCKET_ERROR\n");
    PrintWinsockError();
    CloseSocket();
    return false;
  }
  sockaddr_in server = ws::MakeAddress(ws::inet_addr(host), port);
  if (ws::connect(sock, reinterpret_cast<sockaddr*>(&server), sizeof server) == ws::SOCKET_ERROR) {
    std::printf("CNClient: ConnectToServer/connect SOCKET_ERROR\n");
    PrintWinsockError();
    CloseSocket();
    return false;
  }
  if (!SendRequest()) {
    std::printf("CNClient: ConnectToServer/send SOCKET_ERROR\n");
    PrintWinsockError();
    CloseSocket();
    return false;
  }
  std::printf("CNClient: ConnectToServer initiated (host: %s:%i)\n", host, port);
  // From here Poll drives the handshake; the first resend comes retryInterval ms (1000 by default)
  // after this request.
  connecting = true;
  retryAt = now + static_cast<uint32_t>(retryInterval);
  return true;
}

// The handshake socket is not registered until the reply arrives, so the core's Poll does not read
// from it and TakeReply gets the reply.
void CNClient::Poll() {
  CNCore::Poll();
  if (!connecting) return;
  if (IsReadable(sock)) {
    TakeReply();
    return;
  }
  // TimeDiff keeps the deadline test correct across the 32-bit millisecond wrap.
  if (TimeDiff(now, retryAt) >= 0) {
    std::printf("CNClient: Connection timeout, retry\n");
    if (!SendRequest()) {
      std::printf("CNClient: ConnectToServer/send SOCKET_ERROR\n");
      PrintWinsockError();
    }
    retryAt = now + static_cast<uint32_t>(retryInterval);
  }
}

void CNClient::TakeReply() {
  char reply[kReplySize] = {};
  sockaddr_in from{};
  int fromLength = sizeof from;
  if (ws::recvfrom(sock, reply, kReplySize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) ==
      ws::SOCKET_ERROR) {
    std::printf("CNClient: recvfrom SOCKET_ERROR\n");
    PrintWinsockError();
    return;
  }
  // Forcing the last byte to zero limits the text sscanf reads to 15 characters, whatever the
  // reply held.
  reply[kReplySize - 1] = 0;
  int port = 0;
  // %i also takes hex and octal forms. Text that does not match leaves port 0, so the connect
  // below fails.
  if (std::sscanf(reply, "USEPORT %i", &port) != 1) port = 0;
  std::printf("CNClient: Using port %i\n", port);
  // A port outside 1..65535 is no port: connecting to port 0 fails like any bad address.
  from.sin_port = htons(static_cast<uint16_t>(port >= 1 && port <= 65535 ? port : 0));
  // from still holds the replying host's address, so only the port changes. On failure, connecting
  // stays true and Poll keeps resending the request.
  if (ws::connect(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) == ws::SOCKET_ERROR) {
    std::printf("CNClient: connect SOCKET_ERROR\n");
    PrintWinsockError();
    return;
  }
  // From here the core's Poll sends and receives batches on this socket.
  RegisterSocket(sock);
  std::printf("CNClient: Fully connected to server (port %i)\n", port);
  connecting = false;
  connected = true;
}
