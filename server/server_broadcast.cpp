// Broadcasts over CNServer: the selection of active clients and the two kinds of put.
#include "server/server_broadcast.h"

#include <cstdio>

#include "server/broadcast.h"
#include "server/cnserver.h"
#include "server/world.h"

namespace {

void PutUnreliableTo(CNServer& server, int cnid, const void* data, int length) {
  // The client is looked up before the initialised check, so an unknown id is logged even on a
  // server that is not yet initialised; an uninitialised server drops the message silently.
  ClientRecord* r = server.FindClient(cnid);
  if (!r) {
    std::printf("CNServer: Unknown client\n");
    return;
  }
  if (!server.initialised) return;
  CNSocket* s = server.FindSocket(r->sock);
  if (!s) {
    std::printf("CNCore: invalid socket\n");
    return;
  }
  server.PutUnreliable(s, data, length);
}

// Calls put for every active client but exceptId, in slot order, keeping the server's cursor.
template <typename Put>
void ForEachActive(CNServer& server, int exceptId, Put put) {
  // Saving the cursor and restarting at 0 lets a broadcast walk every client, then hand the
  // enclosing iteration back its position. Without that, the loop calling it would skip or repeat
  // clients.
  server.SaveCursor();
  server.cursor = 0;
  // NextClient returning 0 ends the walk.
  for (int cnid = server.NextClient(); cnid != 0; cnid = server.NextClient()) {
    if (cnid != exceptId && ClientActive(cnid)) put(cnid);
  }
  server.RestoreCursor();
}

void SinkReliable(void* ctx, int exceptId, const uint8_t* data, int length) {
  ServerBroadcastReliable(*static_cast<CNServer*>(ctx), exceptId, data, length);
}

void SinkUnreliable(void* ctx, int exceptId, const uint8_t* data, int length) {
  ServerBroadcastUnreliable(*static_cast<CNServer*>(ctx), exceptId, data, length);
}

void SinkReliableTo(void* ctx, int cnid, const uint8_t* data, int length) {
  static_cast<CNServer*>(ctx)->PutReliableTo(cnid, data, length);
}

}  // namespace

// A respawn count at or above kRespawnInactive marks a parted boat, so its client stops receiving
// broadcasts.
bool ClientActive(int cnid) { return ValidPlayerId(cnid) && g_world.boats[cnid].respawn < kRespawnInactive; }

void ServerBroadcastReliable(CNServer& server, int exceptId, const void* data, int length) {
  ForEachActive(server, exceptId, [&](int cnid) { server.PutReliableTo(cnid, data, length); });
}

void ServerBroadcastUnreliable(CNServer& server, int exceptId, const void* data, int length) {
  ForEachActive(server, exceptId, [&](int cnid) { PutUnreliableTo(server, cnid, data, length); });
}

void InstallServerBroadcasts(CNServer* server) {
  if (!server) {
    SetBroadcastSink(nullptr);
    return;
  }
  // The server pointer travels as the sink context, and each Sink function casts it back to
  // CNServer.
  BroadcastSink sink{&SinkReliable, &SinkUnreliable, &SinkReliableTo, server};
  SetBroadcastSink(&sink);
}
