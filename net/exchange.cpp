// The datagram exchange of the messaging core: Poll receives every waiting datagram into the
// incoming batches, acknowledges reliable ones, sends the outgoing batches, resends a reliable
// datagram whose deadline has passed (giving up after 10 resends) and keeps the traffic rates.
// Reliable delivery is stop-and-wait: one reliable datagram per socket in flight at a time.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/cncore.h"
#include "platform/clock.h"

namespace {

// Datagrams read from one socket in one pass at most, so a flooding peer cannot hold Poll;
// the rest wait in the socket for the next pass.
constexpr int kMaxReceivesPerPass = 512;

uint32_t ResendDeadline(uint32_t now, int resendDelay, int retries, float rtt) {
  return now + static_cast<uint32_t>(resendDelay + 5 * retries * retries + std::lround(1.5f * rtt));
}

}  // namespace

void CNCore::PrintWinsockError() {
  int code = ws::WSAGetLastError();
  const char* text = nullptr;
  switch (code) {
    case ws::WSAEFAULT: text = "WSAEFAULT"; break;
    case ws::WSAEINVAL: text = "WSAEINVAL"; break;
    case ws::WSAEWOULDBLOCK: text = "WSAEWOULDBLOCK"; break;
    case ws::WSAEDESTADDRREQ: text = "WSAEDESTADDRREQ"; break;
    case ws::WSAEAFNOSUPPORT: text = "WSAEAFNOSUPPORT"; break;
    case ws::WSAEADDRNOTAVAIL: text = "WSAEADDRNOTAVAIL"; break;
    case ws::WSAENETUNREACH: text = "WSAENETUNREACH"; break;
    case ws::WSAECONNRESET: text = "WSAECONNRESET (other side crashed?)"; break;
    case ws::WSAEISCONN: text = "WSAEISCONN"; break;
    case ws::WSAEHOSTUNREACH: text = "WSAEHOSTUNREACH"; break;
  }
  if (text)
    std::printf("Winsock error: %s\n", text);
  else
    std::printf("Winsock error code %i\n", code);
}

bool CNCore::IsReadable(ws::SOCKET s) {
  int r = ws::SelectReadable(s);
  if (r == ws::SOCKET_ERROR) {
    std::printf("CNCore: select: SOCKET_ERROR\n");
    PrintWinsockError();
    return false;
  }
  return r > 0;
}

bool CNCore::SendDatagram(ws::SOCKET s, const void* bytes, int length) {
  int sent = ws::send(s, bytes, length, 0);
  if (sent == ws::SOCKET_ERROR) {
    std::printf("CNCore: send: SOCKET_ERROR\n");
    PrintWinsockError();
    return false;
  }
  if (sent < length) {
    std::printf("CNCore: send: not all bytes sent\n");
    return false;
  }
  bytesOut += length + kHeaderAllowance;
  return true;
}

void CNCore::Poll() {
  if (!initialised) return;
  now = timeGetTime();
  for (CNSocket* s : slots) {
    if (!s) continue;
    BatchClear(s->inUnreliable.batch);
    BatchClear(s->inReliable.batch);
    s->inUnreliablePos = s->inReliablePos = 0;
    ReceiveDatagrams(*s);
    SendUnreliable(*s);
    SendReliable(*s);
    ResendReliable(*s);
  }
  UpdateRates();
}

void CNCore::ReceiveDatagrams(CNSocket& s) {
  for (int i = 0; i < kMaxReceivesPerPass && IsReadable(s.sock); i++) {
    int n = ws::recv(s.sock, recvBuffer, kBatchSize, 0);
    if (n == ws::SOCKET_ERROR) {
      std::printf("CNCore: recv: SOCKET_ERROR\n");
      PrintWinsockError();
      std::printf("CNCore: Received zero bytes?\n");
      continue;
    }
    bytesIn += n + kHeaderAllowance;
    if (n == 0) {
      std::printf("CNCore: Received zero bytes?\n");
      continue;
    }
    HandleDatagram(s, recvBuffer, n);
  }
}

void CNCore::HandleDatagram(CNSocket& s, const uint8_t* data, int length) {
  uint8_t kind = data[0];
  if (!(kind & 0x80)) return;  // not a core datagram (a late handshake reply)
  bool isAck = (kind & 0x40) && (kind & 0x20);
  // An acknowledgement is the 4-byte header; a batch datagram needs at least its terminator.
  if (length < (isAck ? 4 : 5)) {
    std::printf("CNCore: malformed datagram (%i bytes), dropped\n", length);
    return;
  }
  uint16_t seq = static_cast<uint16_t>(data[2] | (data[3] << 8));
  if (isAck) {
    HandleAck(s, seq);
    return;
  }
  const uint8_t* batch = data + 4;
  int available = length - 4;
  if (BatchMeasure(batch, available) < 0) {
    // Not acknowledged either: the sender resends it and, if it stays broken, gives it up
    // and says so, rather than believing it delivered.
    std::printf("CNCore: malformed datagram (%i bytes), dropped\n", length);
    return;
  }
  if (!(kind & 0x40)) {
    if (!SeqAccepted(seq, s.inUnreliableSeq)) return;  // late or duplicate
    if (AppendBatch(s.inUnreliable.batch, batch, available) != AppendResult::Ok) {
      std::printf("CNCore: incoming unreliable batch full, datagram dropped\n");
      return;
    }
    s.inUnreliableSeq = static_cast<uint16_t>(seq + 1);
    return;
  }
  bool isNew = SeqAccepted(seq, s.inReliableSeq);
  if (isNew && BatchEnd(s.inReliable.batch) + BatchMeasure(batch, available) > kBatchSize) {
    // No room this pass: left unacknowledged, so the sender resends it to a later pass.
    std::printf("CNCore: incoming reliable batch full, datagram deferred\n");
    return;
  }
  const uint8_t ack[4] = {kKindAck, 0, static_cast<uint8_t>(seq & 0xFF), static_cast<uint8_t>(seq >> 8)};
  SendDatagram(s.sock, ack, 4);
  if (!isNew) return;  // a duplicate whose acknowledgement was lost
  AppendBatch(s.inReliable.batch, batch, available);
  s.inReliableSeq = static_cast<uint16_t>(seq + 1);
}

void CNCore::HandleAck(CNSocket& s, uint16_t seq) {
  if (!s.awaitingAck || seq != s.outReliableSeq) return;
  float sample = static_cast<float>(now - s.sentAt);
  if (s.firstSample) {
    s.rtt = sample;
    s.firstSample = false;
  } else {
    s.rtt = 0.8f * s.rtt + 0.2f * sample;
  }
  s.awaitingAck = false;
  s.outReliableSeq++;
}

void CNCore::SendUnreliable(CNSocket& s) {
  if (BatchEmpty(s.outUnreliable.batch)) return;
  s.outUnreliable.kind = kKindUnreliable;
  s.outUnreliable.unused = 0;
  s.outUnreliable.seq = s.outUnreliableSeq++;
  SendDatagram(s.sock, &s.outUnreliable, 4 + BatchEnd(s.outUnreliable.batch) + 1);
  BatchClear(s.outUnreliable.batch);
  s.nextUnreliableSend = now + static_cast<uint32_t>(unreliableInterval);
}

void CNCore::SendReliable(CNSocket& s) {
  if (s.awaitingAck || BatchEmpty(s.outReliable.batch)) return;
  s.outReliable.kind = kKindReliable;
  s.outReliable.unused = 0;
  s.outReliable.seq = s.outReliableSeq;
  int length = 4 + BatchEnd(s.outReliable.batch) + 1;
  SendDatagram(s.sock, &s.outReliable, length);
  std::memcpy(&s.sentReliable, &s.outReliable, static_cast<size_t>(length));
  s.sentLength = length;
  BatchClear(s.outReliable.batch);
  if (s.waitingCount > 0) {  // the oldest waiting batch is next
    const uint8_t* next = s.waiting[s.waitingHead];
    std::memcpy(s.outReliable.batch, next, static_cast<size_t>(BatchEnd(next) + 1));
    s.waitingHead = (s.waitingHead + 1) % kReliableQueue;
    s.waitingCount--;
  }
  s.awaitingAck = true;
  s.resendAt = ResendDeadline(now, resendDelay, 0, s.rtt);
  s.sentAt = now;
  s.retries = 0;
}

void CNCore::ResendReliable(CNSocket& s) {
  if (!s.awaitingAck || !TimeAfter(now, s.resendAt)) return;
  s.retries++;
  if (s.retries > kResendLimit) {
    std::printf("CNCore: Giving up on msg %i (no ACK after 10 retries)\n", s.outReliableSeq);
    s.outReliableSeq++;
    s.awaitingAck = false;
    givenUp++;
    return;
  }
  SendDatagram(s.sock, &s.sentReliable, s.sentLength);
  s.sentAt = now;
  s.resendAt = ResendDeadline(now, resendDelay, s.retries, s.rtt);
}

void CNCore::UpdateRates() {
  int32_t elapsed = TimeDiff(now, lastTrafficTime);
  if (elapsed <= kRateInterval) return;
  float factor = 1.0f / (static_cast<float>(elapsed) * 0.001f);
  lastTrafficTime = now;
  downRate = static_cast<float>(bytesIn) * factor / 2048.0f + 0.5f * downRate;
  bytesIn = 0;
  upRate = static_cast<float>(bytesOut) * factor / 2048.0f + 0.5f * upRate;
  bytesOut = 0;
}
