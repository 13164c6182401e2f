// Test fixture for the world and its rules: a clean world on an in-memory land map, a broadcast
// sink that records every message with its recipients, and helpers to join players and place boats.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/broadcast.h"
#include "server/protocol.h"
#include "server/world.h"

struct SentMessage {
  enum Kind { kAll, kUnreliable, kTo } kind;
  int who;  // the except id (kAll, kUnreliable) or the recipient (kTo)
  std::vector<uint8_t> bytes;
  uint8_t type() const { return bytes.size() > 5 ? bytes[5] : 0xFF; }
  uint8_t id() const { return bytes.size() > 4 ? bytes[4] : 0xFF; }
};

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    land_.assign(1024 * 1024, 0);
    map_ = Image{1024, 1024, nullptr, land_.data(), nullptr};
    ResetWorld(&map_, 10);
    BroadcastSink sink{&RecordAll, &RecordUnreliable, &RecordTo, this};
    SetBroadcastSink(&sink);
    std::srand(1);
  }
  void TearDown() override { SetBroadcastSink(nullptr); }

  // Marks the rectangle [x0, x1) x [y0, y1) as land.
  void SetLand(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) land_[static_cast<size_t>(y) * 1024 + static_cast<size_t>(x)] = 255;
  }

  // A joined player with a fresh, unprotected boat at (x, y).
  Boat& Join(int id, float x, float y) {
    PlayerInfo& p = g_world.players[id];
    p.id = id;
    p.score = 0;
    std::snprintf(p.name, sizeof p.name, "p%d", id);
    p.spawnX = x;
    p.spawnY = y;
    ResetBoat(g_world.boats[id], x, y);
    g_world.boats[id].protect = 0;
    return g_world.boats[id];
  }

  // Runs one world step as the server loop does (the tick advances after it).
  void Step() {
    WorldStep();
    g_world.tick += 1;
  }

  // Messages of one type, in the order sent.
  std::vector<SentMessage> OfType(uint8_t type) const {
    std::vector<SentMessage> out;
    for (const SentMessage& m : sent_)
      if (m.type() == type) out.push_back(m);
    return out;
  }

  std::vector<SentMessage> sent_;
  std::vector<uint8_t> land_;
  Image map_{};

 private:
  static void Record(void* ctx, SentMessage::Kind kind, int who, const uint8_t* data, int length) {
    static_cast<WorldTest*>(ctx)->sent_.push_back({kind, who, std::vector<uint8_t>(data, data + length)});
  }
  static void RecordAll(void* ctx, int except, const uint8_t* d, int n) { Record(ctx, SentMessage::kAll, except, d, n); }
  static void RecordUnreliable(void* ctx, int except, const uint8_t* d, int n) {
    Record(ctx, SentMessage::kUnreliable, except, d, n);
  }
  static void RecordTo(void* ctx, int cnid, const uint8_t* d, int n) { Record(ctx, SentMessage::kTo, cnid, d, n); }
};

// Runs fn with stdout captured and returns what it printed.
template <typename Fn>
std::string CaptureConsole(Fn fn) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}
