// The server program's messaging object: the core plus a listening UDP socket, the table of
// accepted clients and the server half of the connection handshake.
// Handshake: a client sends a datagram of at most 16 bytes ("WANTIN\0") to the listening port;
// the server binds a fresh per-client socket, connects it to the client, and answers from the
// listening socket with exactly 16 bytes holding "USEPORT %i\0" (the per-client port).
#pragma once
#include <cstdint>

#include "net/cncore.h"

constexpr int kDefaultListenPort = 4020;
constexpr int kDefaultFirstClientPort = 4021;
constexpr int kMaxClients = 32;
// CNIDs index the game's 32-entry player tables; 0 marks "none", so 1..31 are handed out.
constexpr int kMaxCNID = 31;
constexpr int kMaxSavedCursors = 8;

struct ClientRecord {
  int32_t cnid = 0;
  ws::SOCKET sock = ws::INVALID_SOCKET;
  sockaddr_in address{};  // where the client's request came from
  int32_t port = 0;       // local port of sock, the number sent in "USEPORT %i"
};

class CNServer : public CNCore {
 public:
  // firstClientPort: the first per-client port; ports count up from it to 65535 and wrap back.
  explicit CNServer(int firstClientPort = kDefaultFirstClientPort);
  ~CNServer();

  bool StartListen(int port);
  // Reads one request from the listening socket. True only when a new client was accepted into
  // record (its socket bound, connected and answered); the caller then adds it with AddClient.
  bool AcceptConnection(ClientRecord* record);
  // Takes ownership of record on success and gives it the lowest free CNID.
  bool AddClient(ClientRecord* record);
  void RemoveClient(int cnid);
  ClientRecord* FindClient(int cnid);
  // Iteration over the clients in slot order: set cursor to 0, then NextClient until it yields 0.
  int NextClient();
  void PutReliableTo(int cnid, const void* data, int length);
  // The broadcasts run inside the loop's own iteration and keep its position with these.
  void SaveCursor();
  void RestoreCursor();

  // The CNID the next AddClient would give; 0 when all are taken.
  int NextCNID() const;
  bool HasRoom() const;

  ws::SOCKET listenSock = ws::INVALID_SOCKET;
  ClientRecord* clients[kMaxClients] = {};
  int32_t firstPort;
  int32_t nextPort;  // local port for the next per-client socket
  int32_t cursor = 0;
  int32_t savedCursors[kMaxSavedCursors] = {};
  int32_t savedDepth = 0;

 private:
  ClientRecord* FindByAddress(const sockaddr_in& from);
  void SendReply(const ClientRecord& record);
  // Binds s to nextPort, skipping ports that cannot be bound (a few per request at most).
  bool BindNextFreePort(ws::SOCKET s);
  void AdvancePort();
};
