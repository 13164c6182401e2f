// Message batches: put, get, measure and append over the length-prefixed entry run.
#include "net/batch.h"

#include <cstring>

// Steps from length byte to length byte until it reaches a zero byte; a walk that lands at or past
// kBatchSize reports kBatchSize, which callers then treat as a full batch.
int BatchEnd(const uint8_t* batch) {
  int pos = 0;
  while (pos < kBatchSize && batch[pos] != 0) pos += batch[pos] + 1;
  return pos < kBatchSize ? pos : kBatchSize;
}

// Example: into an empty batch, a 3-byte message needs 0 + 1 + 3 + 1 = 5 bytes; the length goes at
// 0, the data at 1..3 and the terminator at 4, and the call yields 4. A success is always at least
// 2, so 0 can mean failure.
int BatchPut(uint8_t* batch, int limit, const void* data, int length) {
  if (length < 1 || length > kMaxMessage || !data) return 0;
  if (limit > kBatchSize) limit = kBatchSize;
  int end = BatchEnd(batch);
  if (end + 1 + length + 1 > limit) return 0;
  batch[end] = static_cast<uint8_t>(length);
  std::memcpy(batch + end + 1, data, static_cast<size_t>(length));
  int term = end + 1 + length;
  batch[term] = 0;
  return term;
}

int BatchGet(const uint8_t* batch, int& pos, void* out) {
  if (pos < 0 || pos >= kBatchSize) return 0;
  int length = batch[pos];
  if (length == 0 || pos + 1 + length > kBatchSize) return 0;
  std::memcpy(out, batch + pos + 1, static_cast<size_t>(length));
  pos += 1 + length;
  return length;
}

// Example: the bytes 2, a, b, 0 step from 0 to 3, find the zero there and yield 4.
int BatchMeasure(const uint8_t* src, int available) {
  int pos = 0;
  while (pos < available) {
    if (src[pos] == 0) return pos + 1;
    pos += src[pos] + 1;
  }
  return -1;
}

AppendResult AppendBatch(uint8_t* dest, const uint8_t* src, int available) {
  int length = BatchMeasure(src, available);
  if (length < 0) return AppendResult::Malformed;
  int end = BatchEnd(dest);
  // A dest with no terminator gives end = kBatchSize, so it always reports NoRoom.
  if (end + length > kBatchSize) return AppendResult::NoRoom;
  std::memcpy(dest + end, src, static_cast<size_t>(length));
  return AppendResult::Ok;
}
