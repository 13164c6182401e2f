// Message batches: order and lengths, the size limits of outgoing batches, and the rejection of
// received batches that run past their datagram.
#include "net/batch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Area {
  uint8_t b[kBatchSize];
  Area() { BatchClear(b); }
};

std::string Get(const uint8_t* batch, int& pos) {
  char buf[256];
  int n = BatchGet(batch, pos, buf);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(Batch, MessagesComeBackInOrderWithTheirLengthsThenNothing) {
  Area a;
  std::string big(255, 'x');
  for (int i = 0; i < 255; i++) big[static_cast<size_t>(i)] = static_cast<char>(i);
  EXPECT_EQ(BatchPut(a.b, kMaxOutBatch, "abc", 3), 4);
  EXPECT_EQ(BatchPut(a.b, kMaxOutBatch, big.data(), 255), 4 + 256);
  EXPECT_EQ(BatchPut(a.b, kMaxOutBatch, "z", 1), 4 + 256 + 2);
  int pos = 0;
  EXPECT_EQ(Get(a.b, pos), "abc");
  EXPECT_EQ(Get(a.b, pos), big);
  EXPECT_EQ(Get(a.b, pos), "z");
  int end = pos;
  for (int i = 0; i < 3; i++) EXPECT_EQ(Get(a.b, pos), "");
  EXPECT_EQ(pos, end);  // the position stays on the terminator
}

TEST(Batch, PutRefusesBadLengthsAndWhatDoesNotFitLeavingTheBatchAlone) {
  Area a;
  // Fill with 255-byte messages (256 bytes each) up to the outgoing limit.
  char msg[255] = {};
  int puts = 0;
  while (BatchPut(a.b, kMaxOutBatch, msg, 255)) puts++;
  EXPECT_EQ(puts, (kMaxOutBatch - 1) / 256);
  int end = BatchEnd(a.b);
  // What is left, terminator included: kMaxOutBatch - end bytes.
  int room = kMaxOutBatch - end;  // the largest message that fits is room - 2
  EXPECT_EQ(BatchPut(a.b, kMaxOutBatch, msg, room - 1), 0);
  EXPECT_EQ(BatchEnd(a.b), end);
  EXPECT_EQ(BatchPut(a.b, kMaxOutBatch, msg, room - 2), kMaxOutBatch - 1);  // exactly full
  EXPECT_EQ(BatchPut(a.b, kMaxOutBatch, msg, 1), 0);

  Area e;
  for (int bad : {0, -1, 256, 1000}) EXPECT_EQ(BatchPut(e.b, kMaxOutBatch, msg, bad), 0) << bad;
  EXPECT_TRUE(BatchEmpty(e.b));
}

TEST(Batch, MeasureWalksOnlyTheBytesReceived) {
  struct Case {
    std::string bytes;
    int expect;
  } cases[] = {
      {std::string("\0", 1), 1},
      {std::string("\2ab\1c\0", 6), 6},
      {std::string("\2ab\0junk", 8), 4},   // bytes after the terminator are not part of it
      {std::string("\5ab", 3), -1},        // entry runs past the end
      {std::string("\2ab\1c", 5), -1},     // no terminator
      {std::string("\2ab\3", 4), -1},      // length byte is the last byte
      {std::string(), -1},                 // nothing at all
  };
  for (const Case& c : cases) {
    // Copy into a larger area with a terminator-looking tail, to show the walk stops at the limit.
    uint8_t area[64] = {};
    std::copy(c.bytes.begin(), c.bytes.end(), area);
    EXPECT_EQ(BatchMeasure(area, static_cast<int>(c.bytes.size())), c.expect) << testing::PrintToString(c.bytes);
  }
}

TEST(Batch, AppendConcatenatesOrLeavesTheDestinationUnchanged) {
  Area d;
  BatchPut(d.b, kBatchSize, "one", 3);
  const uint8_t src[] = {3, 't', 'w', 'o', 0, 9, 9};
  EXPECT_EQ(AppendBatch(d.b, src, 7), AppendResult::Ok);
  int pos = 0;
  EXPECT_EQ(Get(d.b, pos), "one");
  EXPECT_EQ(Get(d.b, pos), "two");
  EXPECT_EQ(Get(d.b, pos), "");

  const uint8_t broken[] = {3, 'x', 'y'};
  EXPECT_EQ(AppendBatch(d.b, broken, 3), AppendResult::Malformed);
  EXPECT_EQ(BatchEnd(d.b), 8);

  // A full-size received batch does not fit behind what is there already.
  uint8_t full[kMaxOutBatch];
  Area f;
  char msg[255] = {};
  while (BatchPut(f.b, kMaxOutBatch, msg, 255)) {
  }
  std::copy(f.b, f.b + kMaxOutBatch, full);
  int fullLength = BatchEnd(f.b) + 1;
  Area g;
  while (BatchPut(g.b, kBatchSize, msg, 255)) {
  }
  int before = BatchEnd(g.b);
  EXPECT_EQ(AppendBatch(g.b, full, fullLength), AppendResult::NoRoom);
  EXPECT_EQ(BatchEnd(g.b), before);
  Area h;
  EXPECT_EQ(AppendBatch(h.b, full, fullLength), AppendResult::Ok);
  EXPECT_EQ(BatchEnd(h.b), fullLength - 1);
}

}  // namespace
