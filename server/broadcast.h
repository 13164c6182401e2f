// How the world's decisions leave the server: three sending operations that the rules call and the
// server program implements over its CNServer (the world never touches sockets). The program
// installs a sink at start-up; tests install one that records every message and its recipients.
// With no sink installed the operations send nothing.
#pragma once
#include <cstdint>

struct BroadcastSink {
  // Reliably to every active client whose CNID differs from exceptId (-1 excludes nobody).
  void (*reliable)(void* ctx, int exceptId, const uint8_t* data, int length);
  // Into the unreliable batch of every active client whose CNID differs from exceptId.
  void (*unreliable)(void* ctx, int exceptId, const uint8_t* data, int length);
  // Reliably to the one client with this CNID.
  void (*reliableTo)(void* ctx, int cnid, const uint8_t* data, int length);
  void* ctx;
};

// Installs the sink (copied); null or a zeroed sink removes it.
void SetBroadcastSink(const BroadcastSink* sink);

void BroadcastReliable(int exceptId, const uint8_t* data, int length);
void BroadcastUnreliable(int exceptId, const uint8_t* data, int length);
void SendReliableTo(int cnid, const uint8_t* data, int length);
