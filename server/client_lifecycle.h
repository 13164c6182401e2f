// The life of one client on the server, from accepted to removed: its incoming messages (boat
// states, join, part, shot reports), the join with its roster and self information, the part,
// and the join-request and time-out check. The player table it keeps is g_world.players, indexed
// by CNID:
//   GHOST (id -2) -> accepted and seen by the loop: joining (id -1, "Client %i requests to join")
//   -> join message: joined (id = CNID) -> part message: parted ("ZOMBIE", boat respawn 9999)
//   -> silence: removed (back to GHOST). A silent joining or joined client is removed directly.
#pragma once
#include <cstdint>

class CNServer;

// A CNID was handed out (again): its player and boat slots start clean.
void ClientAccepted(int cnid);

// Takes client a's messages, unreliable and reliable alternately, until both batches are
// exhausted, and handles each one. now refreshes the client's lastHeard.
void HandleClientMessages(CNServer& server, int a, uint32_t now);

// The handlers of the reliable messages (msg is the receive buffer, room for 256 bytes, which the
// handlers reuse to build their replies; len is the received length).
void HandleJoin(CNServer& server, int a, uint8_t* msg, int len);
void HandlePart(CNServer& server, int a, uint8_t* msg, int len);

// After client a's messages: a client seen for the first time becomes "joining"; a client silent
// for more than timeout ms is removed (the others are told when it had joined and not parted).
void CheckJoinAndTimeout(CNServer& server, int a, uint32_t now, uint32_t timeout);

// Replaces every character a terminal could take as a control (below 32, 127 and above) with '?',
// so a nickname cannot drive the operator's console.
void SanitiseName(char* name);
