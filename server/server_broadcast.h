// The world's sending operations implemented over the server's CNServer: BroadcastReliable and
// BroadcastUnreliable reach every active client (connected, not parted: its boat's respawn count
// is below 1000) except one, in slot order; SendReliableTo reaches one client. The broadcasts run
// inside the loop's own iteration over the clients, so they keep the CNServer cursor as they found it.
#pragma once

class CNServer;

// Installs the broadcasts over server as the world's sink; null removes them.
void InstallServerBroadcasts(CNServer* server);

// The broadcasts themselves (also reached through the world's BroadcastReliable and
// BroadcastUnreliable once installed). exceptId -1 excludes nobody.
void ServerBroadcastReliable(CNServer& server, int exceptId, const void* data, int length);
void ServerBroadcastUnreliable(CNServer& server, int exceptId, const void* data, int length);

// A client that receives broadcasts: a known player slot whose boat is not marked inactive.
bool ClientActive(int cnid);
