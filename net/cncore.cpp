// The messaging core's socket table and the game's side of the batches: start-up and teardown,
// registering and finding sockets, putting and getting messages, the round-trip estimate.
#include "net/cncore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "platform/clock.h"

// Seeds rand from the wall clock, and starts both now and the traffic-rate window at the current
// millisecond time.
CNCore::CNCore(const char* componentName) : name(componentName) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  now = timeGetTime();
  lastTrafficTime = now;
}

// WSACleanup is only called when Init succeeded, matching its single WSAStartup.
CNCore::~CNCore() {
  if (initialised && ws::WSACleanup() == 0) initialised = false;
  // The records are this object's memory whatever the socket layer says.
  for (CNSocket*& s : slots) {
    delete s;
    s = nullptr;
  }
}

// initialised guards the call, so repeated Init calls start the layer only once per object.
void CNCore::Init() {
  std::printf("%s: Init()\n", name);
  if (!initialised && ws::WSAStartup(ws::MakeWord(2, 2), &wsaData) == 0) initialised = true;
}

// Takes the first free slot. With all 32 in use, or when the record cannot be allocated, it prints
// the failure and registers nothing. Nothing checks whether the socket is already in the table.
void CNCore::RegisterSocket(ws::SOCKET s) {
  if (!initialised) return;
  for (int i = 0; i < kMaxSockets; i++) {
    if (slots[i]) continue;
    CNSocket* r = new (std::nothrow) CNSocket;
    if (!r) break;
    r->sock = s;
    r->nextUnreliableSend = now;
    // Sequence numbers start at 0, so the first datagrams from a peer whose record also starts at
    // 0 are accepted as expected.
    r->inUnreliableSeq = r->outUnreliableSeq = r->inReliableSeq = r->outReliableSeq = 0;
    BatchClear(r->inUnreliable.batch);
    BatchClear(r->outUnreliable.batch);
    BatchClear(r->inReliable.batch);
    BatchClear(r->outReliable.batch);
    BatchClear(r->sentReliable.batch);
    r->inUnreliablePos = r->inReliablePos = 0;
    r->sentLength = 0;
    r->awaitingAck = false;
    r->resendAt = now;
    r->retries = 0;
    // The 1000 ms starting estimate sets the first resend deadlines; firstSample makes the first
    // acknowledgement replace it rather than blend with it.
    r->rtt = 1000;
    r->firstSample = true;
    r->sentAt = 0;
    r->waitingHead = r->waitingCount = 0;
    slots[i] = r;
    std::printf("CNCore: registering socket %i\n", i);
    return;
  }
  std::printf("CNCore: failed to register socket (exceeded maximum number?)\n");
}

// Every slot holding s is freed, not just the first.
void CNCore::RemoveSocket(ws::SOCKET s) {
  if (!initialised) return;
  for (int i = 0; i < kMaxSockets; i++) {
    if (slots[i] && slots[i]->sock == s) {
      std::printf("CNCore: removing socket %i\n", i);
      delete slots[i];
      slots[i] = nullptr;
    }
  }
}

// Returns the first match. A miss prints a line and yields null, which each Put and Get turns into
// 0.
CNSocket* CNCore::FindSocket(ws::SOCKET s) {
  for (CNSocket* r : slots)
    if (r && r->sock == s) return r;
  std::printf("CNCore: tried to use unknown socket\n");
  return nullptr;
}

namespace {

bool LengthInRange(int length) {
  if (length >= 1 && length <= kMaxMessage) return true;
  std::printf("CNCore: message length %i out of range (1..255), dropped\n", length);
  return false;
}

// Index of the newest waiting batch; waitingCount must be at least 1. Example: head 14, count 2
// gives (14 + 2 - 1) % 15 = 0.
uint8_t* LastWaiting(CNSocket& s) { return s.waiting[(s.waitingHead + s.waitingCount - 1) % kReliableQueue]; }

}  // namespace

int CNCore::PutReliable(CNSocket* s, const void* data, int length) {
  if (!s || !LengthInRange(length)) return 0;
  // Order is kept: while batches wait, new messages go behind them.
  if (s->waitingCount == 0) {
    if (int term = BatchPut(s->outReliable.batch, kMaxOutBatch, data, length)) return term;
  } else if (int term = BatchPut(LastWaiting(*s), kMaxOutBatch, data, length)) {
    return term;
  }
  if (s->waitingCount == kReliableQueue) {
    std::printf("CNCore: reliable queue full, message dropped\n");
    return 0;
  }
  // A fresh batch always takes one message: 1 + 255 + 1 = 257 bytes is within kMaxOutBatch.
  s->waitingCount++;
  uint8_t* batch = LastWaiting(*s);
  BatchClear(batch);
  return BatchPut(batch, kMaxOutBatch, data, length);
}

// Unreliable messages have no waiting queue, so what does not fit before the next Poll sends the
// batch is lost.
int CNCore::PutUnreliable(CNSocket* s, const void* data, int length) {
  if (!s || !LengthInRange(length)) return 0;
  int term = BatchPut(s->outUnreliable.batch, kMaxOutBatch, data, length);
  if (!term) std::printf("CNCore: unreliable batch full, message dropped\n");
  return term;
}

// Reads the batch that the latest Poll filled. Poll clears it and resets the position at the start
// of each pass, so messages not taken before then are lost.
int CNCore::GetReliable(CNSocket* s, void* buf) { return s ? BatchGet(s->inReliable.batch, s->inReliablePos, buf) : 0; }

int CNCore::GetUnreliable(CNSocket* s, void* buf) {
  return s ? BatchGet(s->inUnreliable.batch, s->inUnreliablePos, buf) : 0;
}

// Before any acknowledgement this yields the 1000 ms starting value.
int CNCore::GetRTT(ws::SOCKET s) {
  if (!initialised) return 0;
  for (CNSocket* r : slots)
    if (r && r->sock == s) return static_cast<int>(std::lround(r->rtt));
  return 0;
}
