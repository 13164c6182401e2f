// The messaging core shared by both programs: a table of up to 32 connected UDP sockets, each with
// four message batches (incoming and outgoing, reliable and unreliable) and the state of reliable
// delivery, and Poll, which moves the batches over the wire.
//
// Datagram on the wire (little-endian):
//   offset 0  uint8   kind: 128 unreliable batch, 192 reliable batch, 224 acknowledgement
//                     (bit 7 core datagram, bit 6 reliable, bit 5 acknowledgement)
//   offset 1  uint8   unused
//   offset 2  uint16  seq: sequence number; in an acknowledgement, the one acknowledged
//   offset 4  ...     the batch with its terminator (absent in an acknowledgement)
// A datagram whose first byte has bit 7 clear (a plain-text handshake reply) is ignored.
#pragma once
#include <bit>
#include <cstdint>

#include "net/batch.h"
#include "net/sockets.h"

constexpr int kMaxSockets = 32;
// Outgoing reliable batches that can wait behind the one being filled, while a reliable
// datagram is in flight and the game keeps putting more than one datagram holds.
constexpr int kReliableQueue = 15;
constexpr int kResendLimit = 10;
constexpr int kHeaderAllowance = 28;  // IP and UDP header bytes counted per datagram
constexpr int kRateInterval = 2000;   // ms between traffic-rate updates

constexpr uint8_t kKindUnreliable = 0x80;
constexpr uint8_t kKindReliable = 0xC0;
constexpr uint8_t kKindAck = 0xE0;

static_assert(std::endian::native == std::endian::little, "the wire header is stored as little-endian memory");

struct Datagram {
  uint8_t kind;
  uint8_t unused;
  uint16_t seq;
  uint8_t batch[kBatchSize];
};
static_assert(sizeof(Datagram) == 4 + kBatchSize, "Datagram is the wire header followed by the batch");

// One registered socket.
struct CNSocket {
  ws::SOCKET sock;
  uint32_t nextUnreliableSend;  // the game puts no new periodic state before this time
  uint16_t inUnreliableSeq;     // next expected unreliable sequence number
  Datagram inUnreliable;        // unreliable messages received in the current pass
  int32_t inUnreliablePos;
  uint16_t outUnreliableSeq;
  Datagram outUnreliable;       // filled by the game, sent by the next Poll
  uint16_t inReliableSeq;       // next expected reliable sequence number
  Datagram inReliable;          // reliable messages received in the current pass
  int32_t inReliablePos;
  uint16_t outReliableSeq;      // sequence number of the datagram in flight, or of the next one
  Datagram outReliable;         // filled by the game, sent when nothing is in flight
  Datagram sentReliable;        // the datagram in flight, for resending
  int32_t sentLength;           // its length in bytes
  bool awaitingAck;
  uint32_t resendAt;
  int32_t retries;
  float rtt;                    // smoothed round trip, ms
  bool firstSample;
  uint32_t sentAt;              // time of the last send or resend of the datagram in flight
  // Reliable messages that did not fit outReliable, oldest batch first; each moves up into
  // outReliable when the batch before it leaves.
  uint8_t waiting[kReliableQueue][kBatchSize];
  int32_t waitingHead;
  int32_t waitingCount;
};

class CNCore {
 public:
  // name is the component that Init prints ("CNClient", "CNServer").
  explicit CNCore(const char* name);
  ~CNCore();
  CNCore(const CNCore&) = delete;
  CNCore& operator=(const CNCore&) = delete;

  // Prints "<name>: Init()" and starts the socket layer once.
  void Init();

  void RegisterSocket(ws::SOCKET s);
  void RemoveSocket(ws::SOCKET s);
  CNSocket* FindSocket(ws::SOCKET s);

  // Append one message (1..255 bytes) to the outgoing batch. Yield the offset of the new
  // terminator in the batch that took it, or 0 when the message was dropped (with a console line).
  // A reliable message that does not fit waits in a following batch, in order.
  int PutReliable(CNSocket* s, const void* data, int length);
  int PutUnreliable(CNSocket* s, const void* data, int length);
  // Take the next incoming message into buf (room for 255 bytes); yield its length or 0.
  int GetReliable(CNSocket* s, void* buf);
  int GetUnreliable(CNSocket* s, void* buf);
  // Smoothed round trip of a registered socket in whole ms; 0 when unknown.
  int GetRTT(ws::SOCKET s);

  // Receives, acknowledges, sends, resends and updates the traffic rates. Never blocks.
  void Poll();
  bool IsReadable(ws::SOCKET s);
  bool SendDatagram(ws::SOCKET s, const void* bytes, int length);
  // Prints the text of the calling thread's last socket error.
  static void PrintWinsockError();

  ws::WSAData wsaData{};
  bool initialised = false;
  CNSocket* slots[kMaxSockets] = {};
  uint32_t now;
  int32_t unreliableInterval = 50;
  int32_t resendDelay = 25;
  uint32_t lastTrafficTime;
  int32_t bytesOut = 0;
  int32_t bytesIn = 0;
  float downRate = 0;
  float upRate = 0;
  int32_t givenUp = 0;  // reliable batches given up since start

 protected:
  const char* name;

 private:
  void ReceiveDatagrams(CNSocket& s);
  void HandleDatagram(CNSocket& s, const uint8_t* data, int length);
  void HandleAck(CNSocket& s, uint16_t seq);
  void SendUnreliable(CNSocket& s);
  void SendReliable(CNSocket& s);
  void ResendReliable(CNSocket& s);
  void UpdateRates();

  uint8_t recvBuffer[kBatchSize];
};

// True when seq is the expected number or ahead of it on the wrapping 16-bit sequence.
inline bool SeqAccepted(uint16_t seq, uint16_t expected) { return static_cast<int16_t>(seq - expected) >= 0; }
