// Message batches: a 4096-byte area holding a run of entries and a terminator.
// Layout: each entry is one length byte L (1..255) followed by the L bytes of one message;
// a single zero byte ends the run. An empty batch is a lone zero byte. Entries keep their order.
// Outgoing batches stay within kMaxOutBatch bytes (terminator included) so that their datagram,
// a 4-byte header plus the batch, fits the peer's 4096-byte receive buffer.
#pragma once
#include <cstdint>

constexpr int kBatchSize = 4096;
constexpr int kMaxOutBatch = kBatchSize - 4;
constexpr int kMaxMessage = 255;

// Makes the batch empty.
inline void BatchClear(uint8_t* batch) { batch[0] = 0; }
inline bool BatchEmpty(const uint8_t* batch) { return batch[0] == 0; }

// Offset of the terminator of a batch this program built (walk bounded by kBatchSize;
// kBatchSize when there is no terminator inside it).
int BatchEnd(const uint8_t* batch);

// Appends one message of 1..255 bytes so that the batch, terminator included, stays within
// limit bytes. Yields the offset of the new terminator, or 0 when the message is out of range
// or does not fit (the batch is then unchanged).
int BatchPut(uint8_t* batch, int limit, const void* data, int length);

// Takes the message at pos into out (room for 255 bytes) and advances pos past it.
// Yields its length, or 0 (pos unchanged) at the terminator or when pos is out of range.
int BatchGet(const uint8_t* batch, int& pos, void* out);

// Length of a received batch, terminator included, walking only the given bytes.
// -1 when an entry runs past them or no terminator lies inside them.
int BatchMeasure(const uint8_t* src, int available);

enum class AppendResult { Ok, Malformed, NoRoom };

// Appends all entries of a received batch of `available` bytes, and its terminator, to dest.
// A malformed source, or one that would not fit dest's kBatchSize bytes, leaves dest unchanged.
AppendResult AppendBatch(uint8_t* dest, const uint8_t* src, int available);
