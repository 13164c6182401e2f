// The installed broadcast sink and the three sending operations that go through it.
#include "server/broadcast.h"

namespace {
struct BroadcastState {
  BroadcastSink sink;
};
// One sink per process. It starts zeroed, so all three operations send nothing until
// SetBroadcastSink installs one.
BroadcastState g_broadcast{};
}  // namespace

void SetBroadcastSink(const BroadcastSink* sink) {
  // The sink is copied, so the caller's struct need not outlive the call.
  g_broadcast.sink = sink != nullptr ? *sink : BroadcastSink{};
}

// Each operation checks only its own pointer, so a sink may provide just some of the three.
void BroadcastReliable(int exceptId, const uint8_t* data, int length) {
  if (g_broadcast.sink.reliable != nullptr) g_broadcast.sink.reliable(g_broadcast.sink.ctx, exceptId, data, length);
}

void BroadcastUnreliable(int exceptId, const uint8_t* data, int length) {
  if (g_broadcast.sink.unreliable != nullptr)
    g_broadcast.sink.unreliable(g_broadcast.sink.ctx, exceptId, data, length);
}

void SendReliableTo(int cnid, const uint8_t* data, int length) {
  if (g_broadcast.sink.reliableTo != nullptr) g_broadcast.sink.reliableTo(g_broadcast.sink.ctx, cnid, data, length);
}
