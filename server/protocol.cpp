// Game messages: building and reading every message at its byte offsets (layouts in protocol.h).
#include "server/protocol.h"

#include <cmath>
#include <cstring>

namespace {

// One full turn in radians, used to reduce an oversized heading by whole turns.
constexpr float kTwoPi = 6.28318530717958647692f;

// Writes the common header into a zeroed message of len bytes.
int StartMessage(uint8_t* out, int len, int32_t tick, uint8_t id, uint8_t type) {
  // Zeroing the whole message first means every byte a builder does not write goes out as 0, for
  // example bytes 7 to 11 of a ShotEnd.
  std::memset(out, 0, static_cast<size_t>(len));
  PutI32(out, tick);
  out[4] = id;
  out[5] = type;
  return len;
}

// Copies at most max characters of name into the field at dst (which has room for max + 1) and
// terminates it. A null name is empty.
void PutName(uint8_t* dst, const char* name, int max) {
  // Counts up to max characters, stopping early at the name's NUL, so the terminator lands at
  // dst[n] with n at most max. For a server Join that is 12 + 31 + 1 = 44 bytes of 48; for a join
  // request it is 12 + 27 + 1 = 40, exactly the message.
  int n = 0;
  if (name != nullptr) {
    while (n < max && name[n] != '\0') ++n;
    std::memcpy(dst, name, static_cast<size_t>(n));
  }
  dst[n] = 0;
}

}  // namespace

int32_t RoundEven(float value) {
  // NaN is tested first because every comparison with NaN is false. Clamping before the cast keeps
  // an out-of-range float-to-int conversion, which C++ leaves undefined, from ever happening.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  // nearbyint honours the rounding mode, which is round-to-nearest-even unless someone changed it.
  return static_cast<int32_t>(std::nearbyint(value));
}

int16_t ToFixed(float value, float scale) {
  // Example: a velocity of 1.5 with scale 256 gives 384. A value of 200 gives 51200, which is
  // above 32767 and so saturates to INT16_MAX.
  int32_t v = RoundEven(value * scale);
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

int16_t HeadingToFixed(float heading) {
  // Headings are not wrapped by the simulation; one that no longer fits the field is sent as the
  // same direction within one turn. Every other heading goes out unchanged.
  if (std::isfinite(heading) && std::fabs(heading * kHeadingScale) > 32767.0f)
    heading = std::remainder(heading, kTwoPi);
  return ToFixed(heading, kHeadingScale);
}

void PutI16(uint8_t* p, int16_t v) {
  // The cast to unsigned keeps the two's-complement bits, low byte first: -2 is written as 0xFE,
  // 0xFF.
  uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

void PutI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

int16_t GetI16(const uint8_t* p) {
  // 0xFE, 0xFF assemble to 0xFFFE, and the int16 cast reads that back as -2.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int32_t GetI32(const uint8_t* p) {
  // Each byte is widened to uint32 before shifting, so moving a byte into bit 31 cannot overflow a
  // signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

bool ReadHeader(const uint8_t* msg, int len, MsgHeader* out) {
  if (msg == nullptr || len < kHeaderLen) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->type = msg[5];
  return true;
}

bool ReadJoin(const uint8_t* msg, int len, JoinMsg* out) {
  // Twelve bytes cover the fields up to the int16 score at offset 10. The name is optional beyond
  // that.
  if (msg == nullptr || len < 12) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->x = GetI16(msg + 6);
  out->y = GetI16(msg + 8);
  out->score = GetI16(msg + 10);
  // The name runs to its NUL, but never past the message or beyond 31 characters.
  int n = 0;
  // Bounded by both the 31-character field and len, so out->name stays terminated even when the
  // sender left out the NUL.
  while (n < kNameLen - 1 && 12 + n < len && msg[12 + n] != 0) {
    out->name[n] = static_cast<char>(msg[12 + n]);
    ++n;
  }
  out->name[n] = '\0';
  return true;
}

bool ReadShot(const uint8_t* msg, int len, ShotMsg* out) {
  // Sixteen bytes reach the end of vy at offset 14. Byte 7 is skipped, and x and y are whole
  // units, not fixed point.
  if (msg == nullptr || len < 16) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->serial = msg[6];
  out->x = GetI16(msg + 8);
  out->y = GetI16(msg + 10);
  out->vx = FromFixed(GetI16(msg + 12), kVelScale);
  // A wire value of 384 reads back as 1.5.
  out->vy = FromFixed(GetI16(msg + 14), kVelScale);
  return true;
}

bool ReadShotEnd(const uint8_t* msg, int len, ShotEndMsg* out) {
  // Thirteen bytes, because the flag sits alone at offset 12 after the serial at 6.
  if (msg == nullptr || len < 13) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->serial = msg[6];
  out->flag = msg[12];
  return true;
}

bool ReadPosition(const uint8_t* msg, int len, PositionMsg* out) {
  if (msg == nullptr || len < 10) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->x = GetI16(msg + 6);
  out->y = GetI16(msg + 8);
  return true;
}

bool ReadStatus(const uint8_t* msg, int len, StatusMsg* out) {
  // Fourteen bytes: the int32 score at 6 and the int32 health at 10.
  if (msg == nullptr || len < 14) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->score = GetI32(msg + 6);
  out->health = GetI32(msg + 10);
  return true;
}

bool ReadBump(const uint8_t* msg, int len, BumpMsg* out) {
  if (msg == nullptr || len < 12) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->vx = FromFixed(GetI16(msg + 6), kVelScale);
  out->vy = FromFixed(GetI16(msg + 8), kVelScale);
  out->kind = GetI16(msg + 10);
  return true;
}

bool ReadBoatState(const uint8_t* msg, int len, BoatStateMsg* out) {
  // The last field, turn, ends at byte 20. Byte 5 (type) is not read, because these messages are
  // told apart by id.
  if (msg == nullptr || len < kStateMsgLen) return false;
  out->tick = GetI32(msg);
  out->id = msg[4];
  out->thrust = FromFixed(GetI16(msg + 6), kVelScale);
  out->x = GetI16(msg + 8);
  out->y = GetI16(msg + 10);
  out->vx = FromFixed(GetI16(msg + 12), kVelScale);
  out->vy = FromFixed(GetI16(msg + 14), kVelScale);
  out->heading = FromFixed(GetI16(msg + 16), kHeadingScale);
  out->turn = FromFixed(GetI16(msg + 18), kVelScale);
  return true;
}

bool IsClockSync(const uint8_t* msg, int len) {
  // Only the id byte is checked, so any message of at least header length with id 255 counts as a
  // ClockSync.
  return msg != nullptr && len >= kHeaderLen && msg[4] == kClockSyncId;
}

int BuildJoinRequest(uint8_t* out, const char* name) {
  // Tick and id are 0 in a join request; the server assigns both.
  StartMessage(out, kClientMsgLen, 0, 0, EData_Join);
  PutName(out + 12, name, kJoinRequestNameMax);
  return kClientMsgLen;
}

int BuildPartRequest(uint8_t* out, int32_t tick) {
  return StartMessage(out, kClientMsgLen, tick, 0, EData_Part);
}

int BuildKeepAlive(uint8_t* out, int32_t tick) {
  return StartMessage(out, kClientMsgLen, tick, 0, EData_KeepAlive);
}

int BuildShotReport(uint8_t* out, int32_t tick, float x, float y, float vx, float vy) {
  StartMessage(out, kClientMsgLen, tick, 0, EData_Shot);
  // Position is scaled by 1, so it is rounded to whole units. Bytes 6 and 7 stay 0 for the relay's
  // serial.
  PutI16(out + 8, ToFixed(x, 1.0f));
  PutI16(out + 10, ToFixed(y, 1.0f));
  PutI16(out + 12, ToFixed(vx, kVelScale));
  PutI16(out + 14, ToFixed(vy, kVelScale));
  return kClientMsgLen;
}

int BuildBoatState(uint8_t* out, const BoatStateMsg& s) {
  // Type is left 0, because receivers sort unreliable messages by id.
  StartMessage(out, kStateMsgLen, s.tick, s.id, 0);
  PutI16(out + 6, ToFixed(s.thrust, kVelScale));
  PutI16(out + 8, ToFixed(s.x, 1.0f));
  PutI16(out + 10, ToFixed(s.y, 1.0f));
  PutI16(out + 12, ToFixed(s.vx, kVelScale));
  PutI16(out + 14, ToFixed(s.vy, kVelScale));
  PutI16(out + 16, HeadingToFixed(s.heading));
  PutI16(out + 18, ToFixed(s.turn, kVelScale));
  return kStateMsgLen;
}

int BuildClockSync(uint8_t* out, int32_t tick) {
  // Uses the 20-byte unreliable size, with id 255 marking the message.
  return StartMessage(out, kStateMsgLen, tick, kClockSyncId, 0);
}

int BuildJoin(uint8_t* out, int32_t tick, uint8_t id, int16_t x, int16_t y, int16_t score, const char* name) {
  StartMessage(out, kServerMsgLen, tick, id, EData_Join);
  PutI16(out + 6, x);
  PutI16(out + 8, y);
  PutI16(out + 10, score);
  PutName(out + 12, name, kNameLen - 1);
  return kServerMsgLen;
}

int BuildPart(uint8_t* out, int32_t tick, uint8_t id) {
  return StartMessage(out, kServerMsgLen, tick, id, EData_Part);
}

int BuildShotEnd(uint8_t* out, int32_t tick, uint8_t id, uint8_t serial, uint8_t flag) {
  StartMessage(out, kServerMsgLen, tick, id, EData_ShotEnd);
  // The serial goes at 6 and the flag at 12; the bytes between stay zeroed.
  out[6] = serial;
  out[12] = flag;
  return kServerMsgLen;
}

// Shared by Respawn, SelfInfo and PowerUp, which differ only in type and id.
static int BuildPositionMessage(uint8_t* out, int32_t tick, uint8_t id, uint8_t type, int16_t x, int16_t y) {
  StartMessage(out, kServerMsgLen, tick, id, type);
  PutI16(out + 6, x);
  PutI16(out + 8, y);
  return kServerMsgLen;
}

// Shared by PlayerStatus and PowerUpTaken, which differ only in type.
static int BuildStatusMessage(uint8_t* out, int32_t tick, uint8_t id, uint8_t type, int32_t score,
                              int32_t health) {
  StartMessage(out, kServerMsgLen, tick, id, type);
  PutI32(out + 6, score);
  PutI32(out + 10, health);
  return kServerMsgLen;
}

int BuildRespawn(uint8_t* out, int32_t tick, uint8_t id, int16_t x, int16_t y) {
  return BuildPositionMessage(out, tick, id, EData_Respawn, x, y);
}

int BuildSelfInfo(uint8_t* out, int32_t tick, uint8_t id, int16_t x, int16_t y) {
  return BuildPositionMessage(out, tick, id, EData_SelfInfo, x, y);
}

int BuildPowerUp(uint8_t* out, int32_t tick, int16_t x, int16_t y) {
  // The power-up has no owner, so its id is 0.
  return BuildPositionMessage(out, tick, 0, EData_PowerUp, x, y);
}

int BuildPlayerStatus(uint8_t* out, int32_t tick, uint8_t id, int32_t score, int32_t health) {
  return BuildStatusMessage(out, tick, id, EData_PlayerStatus, score, health);
}

int BuildPowerUpTaken(uint8_t* out, int32_t tick, uint8_t id, int32_t score, int32_t health) {
  return BuildStatusMessage(out, tick, id, EData_PowerUpTaken, score, health);
}

int BuildBump(uint8_t* out, int32_t tick, uint8_t id, float vx, float vy, int16_t kind) {
  StartMessage(out, kServerMsgLen, tick, id, EData_Bump);
  PutI16(out + 6, ToFixed(vx, kVelScale));
  PutI16(out + 8, ToFixed(vy, kVelScale));
  PutI16(out + 10, kind);
  return kServerMsgLen;
}

int BuildWinner(uint8_t* out, int32_t tick, uint8_t id) {
  return StartMessage(out, kServerMsgLen, tick, id, EData_Winner);
}

int BuildShotRelay(uint8_t* out, const uint8_t* report, int len, uint8_t serial) {
  // Sixteen bytes are needed to hold vy at offset 14. A 40-byte client report fills bytes 0 to 39,
  // leaving 40 to 47 zero. Tick, id and type are kept as the report had them.
  if (report == nullptr || len < 16) return 0;
  std::memset(out, 0, kServerMsgLen);
  std::memcpy(out, report, static_cast<size_t>(len < kServerMsgLen ? len : kServerMsgLen));
  out[6] = serial;
  out[7] = 0;
  return kServerMsgLen;
}
