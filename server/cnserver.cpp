// The server half of the connection handshake and the table of accepted clients: listening,
// accepting a request onto a fresh per-client socket, adding, finding, iterating and removing clients.
#include "server/cnserver.h"

#include <cstdio>
#include <cstring>

namespace {

// recvfrom reads at most this many bytes of a request; the reply is always sent at its full size.
constexpr int kRequestSize = 16;
constexpr int kReplySize = 16;
// Ports tried per request when the next one is held by another program.
constexpr int kBindAttempts = 16;

}  // namespace

CNServer::CNServer(int firstClientPort) : CNCore("CNServer"), firstPort(firstClientPort), nextPort(firstClientPort) {}

// The records are owned since AddClient, so each socket is closed and each record deleted here.
CNServer::~CNServer() {
  for (ClientRecord*& r : clients) {
    if (!r) continue;
    ws::closesocket(r->sock);
    delete r;
    r = nullptr;
  }
  if (listenSock != ws::INVALID_SOCKET) ws::closesocket(listenSock);
  listenSock = ws::INVALID_SOCKET;
}

bool CNServer::StartListen(int port) {
  // Needs the core to have started; otherwise no socket is made.
  if (!initialised) return false;
  ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == ws::INVALID_SOCKET) {
    std::printf("CNServer: StartListen/socket INVALID_SOCKET\n");
    return false;
  }
  sockaddr_in local = ws::MakeAddress(htonl(INADDR_ANY), port);
  if (ws::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == ws::SOCKET_ERROR) {
    std::printf("CNServer: StartListen/bind SOCKET_ERROR\n");
    ws::closesocket(s);
    return false;
  }
  int length = sizeof local;
  // A getsockname failure is only printed; the socket still listens.
  if (ws::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == ws::SOCKET_ERROR) {
    std::printf("CNServer: StartListen/getsockname SOCKET_ERROR\n");
    PrintWinsockError();
  }
  // The old listening socket is closed only once the new one is bound, so a failed StartListen
  // keeps the old one.
  if (listenSock != ws::INVALID_SOCKET) ws::closesocket(listenSock);
  listenSock = s;
  std::printf("CNServer: Listening for connections on port %i\n", port);
  return true;
}

ClientRecord* CNServer::FindByAddress(const sockaddr_in& from) {
  for (ClientRecord* r : clients)
    if (r && r->address.sin_addr.s_addr == from.sin_addr.s_addr && r->address.sin_port == from.sin_port) return r;
  return nullptr;
}

void CNServer::SendReply(const ClientRecord& record) {
  char reply[kReplySize] = {};
  // The buffer starts zeroed, so the text is padded with zero bytes to exactly 16: port 4021 gives
  // "USEPORT 4021" followed by four zeros.
  std::snprintf(reply, sizeof reply, "USEPORT %i", record.port);
  ws::sendto(listenSock, reply, kReplySize, 0, reinterpret_cast<const sockaddr*>(&record.address),
             sizeof record.address);
}

bool CNServer::BindNextFreePort(ws::SOCKET s) {
  // Each failed bind advances nextPort, so a port that could not be bound is not tried first by
  // the next request.
  for (int attempt = 0; attempt < kBindAttempts; attempt++) {
    sockaddr_in local = ws::MakeAddress(htonl(INADDR_ANY), nextPort);
    if (ws::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != ws::SOCKET_ERROR) return true;
    // Held by another program (or, after the wrap, by a client still connected): skip it.
    std::printf("CNServer: AcceptConnection/bind SOCKET_ERROR\n");
    PrintWinsockError();
    AdvancePort();
  }
  return false;
}

// Counts up to 65535, then wraps back to firstPort (for example 4021), never to ports below it.
void CNServer::AdvancePort() { nextPort = nextPort >= 65535 ? firstPort : nextPort + 1; }

// The new socket is made before the request is read. Every path that returns false closes it, and
// only the success path stores it in record.
bool CNServer::AcceptConnection(ClientRecord* record) {
  if (!record) return false;
  ws::SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == ws::INVALID_SOCKET) {
    std::printf("CNServer: AcceptConnection/socket INVALID_SOCKET\n");
    return false;
  }
  char request[kRequestSize];
  sockaddr_in from{};
  int fromLength = sizeof from;
  if (ws::recvfrom(listenSock, request, kRequestSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) ==
      ws::SOCKET_ERROR) {
    std::printf("CNServer: AcceptConnection/recvfrom SOCKET_ERROR\n");
    PrintWinsockError();
    ws::closesocket(s);
    return false;
  }
  // A request from an address already in the table (its reply was lost) gets the same reply again;
  // no second socket is bound.
  if (ClientRecord* known = FindByAddress(from)) {
    std::printf("CNServer: Resending reply to client\n");
    SendReply(*known);
    ws::closesocket(s);
    return false;
  }
  // Answer only a client that can be added: a reply naming a port that is closed again at once
  // would leave the client talking to nobody.
  if (!HasRoom()) {
    std::printf("CNServer: Failed to add client (max number reached?)\n");
    ws::closesocket(s);
    return false;
  }
  if (!BindNextFreePort(s)) {
    ws::closesocket(s);
    return false;
  }
  // Connecting fixes the peer, so the per-client socket exchanges datagrams with that one address
  // only.
  if (ws::connect(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == ws::SOCKET_ERROR) {
    std::printf("CNServer: AcceptConnection/connect SOCKET_ERROR\n");
    ws::closesocket(s);
    return false;
  }
  sockaddr_in local{};
  int localLength = sizeof local;
  if (ws::getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) == ws::SOCKET_ERROR) {
    std::printf("CNServer: AcceptConnection/getsockname SOCKET_ERROR\n");
    PrintWinsockError();
  }
  record->address = from;
  record->sock = s;
  // Read before AdvancePort, so the port in the reply is the one s is bound to.
  record->port = nextPort;
  std::printf("CNServer: Bound and connected socket, sending reply to client\n");
  SendReply(*record);
  AdvancePort();
  return true;
}

// Scans 1..31 against every slot and returns the lowest CNID no record holds; 0 when all 31 are
// taken.
int CNServer::NextCNID() const {
  for (int cnid = 1; cnid <= kMaxCNID; cnid++) {
    bool held = false;
    for (const ClientRecord* r : clients) held = held || (r && r->cnid == cnid);
    if (!held) return cnid;
  }
  return 0;
}

bool CNServer::HasRoom() const {
  bool freeSlot = false;
  for (const ClientRecord* r : clients) freeSlot = freeSlot || !r;
  // Both are needed: there are 32 slots but only 31 CNIDs, so at most 31 clients are ever held.
  return freeSlot && NextCNID() != 0;
}

bool CNServer::AddClient(ClientRecord* record) {
  int slot = 0;
  while (slot < kMaxClients && clients[slot]) slot++;
  int cnid = NextCNID();
  if (!record || slot == kMaxClients || cnid == 0) {
    std::printf("CNServer: Failed to add client (max number reached?)\n");
    return false;
  }
  std::printf("CNServer: Adding client %i with CNID %i\n", slot, cnid);
  clients[slot] = record;
  record->cnid = cnid;
  // Registering lets FindSocket find the socket when messages for this CNID are read or sent.
  RegisterSocket(record->sock);
  return true;
}

void CNServer::RemoveClient(int cnid) {
  for (ClientRecord*& r : clients) {
    // Only the first record with this CNID is removed; its socket is closed, unregistered and the
    // record freed.
    if (!r || r->cnid != cnid) continue;
    ws::closesocket(r->sock);
    RemoveSocket(r->sock);
    delete r;
    r = nullptr;
    return;
  }
  std::printf("CNServer: Tried to remove non-existing client %i\n", cnid);
}

ClientRecord* CNServer::FindClient(int cnid) {
  for (ClientRecord* r : clients)
    if (r && r->cnid == cnid) return r;
  return nullptr;
}

int CNServer::NextClient() {
  // A negative cursor is treated as 0.
  if (cursor < 0) cursor = 0;
  while (cursor < kMaxClients) {
    // The cursor moves past the slot it returns, so the next call continues after it; since 0 is
    // never a CNID, 0 marks the end.
    ClientRecord* r = clients[cursor++];
    if (r) return r->cnid;
  }
  return 0;
}

void CNServer::PutReliableTo(int cnid, const void* data, int length) {
  ClientRecord* r = FindClient(cnid);
  if (!r) {
    std::printf("CNServer: Unknown client\n");
    return;
  }
  // An unknown CNID is reported before the core is checked; with the core not started nothing is
  // sent.
  if (!initialised) return;
  CNSocket* s = FindSocket(r->sock);
  if (!s) {
    std::printf("CNCore: invalid socket\n");
    return;
  }
  PutReliable(s, data, length);
}

void CNServer::SaveCursor() {
  // Nesting deeper than 8 is still counted but not stored, so pushes and pops stay paired;
  // RestoreCursor then leaves cursor as it is for those levels.
  if (savedDepth < kMaxSavedCursors) savedCursors[savedDepth] = cursor;
  savedDepth++;
}

void CNServer::RestoreCursor() {
  // A restore without a matching save is ignored.
  if (savedDepth == 0) return;
  savedDepth--;
  if (savedDepth < kMaxSavedCursors) cursor = savedCursors[savedDepth];
}
