// Game messages: every message client and server exchange once connected, built and read at their
// exact offsets. Both programs link this file. All fields little-endian, unaligned.
//
// Header of every message:   0 int32 tick | 4 uint8 id | 5 uint8 type
//
// Client -> server, reliable, 40 bytes:
//   Join       type 0   12: nickname, NUL-terminated (at most 27 characters)
//   Part       type 1
//   Shot       type 2   6: 0 (serial on relay) | 8 int16 x | 10 int16 y | 12 int16 vx*256 | 14 int16 vy*256
//   KeepAlive  type 6
// Server -> client, reliable, 48 bytes:
//   Join          type 0   6 int16 x | 8 int16 y | 10 int16 score | 12 name, NUL-terminated (<= 31)
//   Part          type 1   id = the player who left
//   Shot          type 2   the shooter's report with 6: uint8 shot serial
//   ShotEnd       type 3   id = boat hit (flag 1) | 6 uint8 serial | 12 uint8 flag (1 boat, 0 land)
//   Respawn       type 4   6 int16 x | 8 int16 y
//   SelfInfo      type 5   6 int16 x | 8 int16 y
//   PlayerStatus  type 7   6 int32 score | 10 int32 health
//   Bump          type 8   6 int16 vx*256 | 8 int16 vy*256 | 10 int16 kind (0 boat, 1 land)
//   Winner        type 9   id = the winner
//   PowerUp       type 10  6 int16 x | 8 int16 y
//   PowerUpTaken  type 11  6 int32 score | 10 int32 health
// Unreliable, 20 bytes (told apart by id; 255 is ClockSync, the type byte is not read):
//   BoatState  6 int16 thrust*256 | 8 int16 x | 10 int16 y | 12 int16 vx*256 | 14 int16 vy*256 |
//              16 int16 heading*16 | 18 int16 turn*256
//   ClockSync  id 255
//
// Fixed point: int16 = value * scale rounded to nearest, ties to even, saturated to the int16 range.
// Builders zero every byte of the message they return; readers check the length first and never
// read past it, so a short message is refused rather than read from stale buffer bytes.
#pragma once
#include <cstdint>

enum EDataType : uint8_t {
  EData_Join = 0,
  EData_Part = 1,
  EData_Shot = 2,
  EData_ShotEnd = 3,
  EData_Respawn = 4,
  EData_SelfInfo = 5,
  EData_KeepAlive = 6,
  EData_PlayerStatus = 7,
  EData_Bump = 8,
  EData_Winner = 9,
  EData_PowerUp = 10,
  EData_PowerUpTaken = 11,
};

constexpr uint8_t kClockSyncId = 255;     // id byte of EData_ClockSync
constexpr int kHeaderLen = 6;
constexpr int kClientMsgLen = 40;         // every reliable client message
constexpr int kServerMsgLen = 48;         // every reliable server message
constexpr int kStateMsgLen = 20;          // EData_BoatState, EData_ClockSync
constexpr int kMsgBufLen = 256;           // a receive buffer: the batch's largest entry is 255 bytes
constexpr int kNameLen = 32;              // name field: 31 characters and the NUL
constexpr int kJoinRequestNameMax = 27;   // the client's join request holds 27 characters
constexpr float kVelScale = 256.0f;       // velocities, turn rate, thrust
constexpr float kHeadingScale = 16.0f;    // heading

// Rounds to nearest, ties to even; NaN gives 0, values beyond int32 saturate.
int32_t RoundEven(float value);
// value * scale as a wire int16 (rounded to nearest even, saturated). A heading too large for the
// field is first reduced by whole turns, which keeps its direction.
int16_t ToFixed(float value, float scale);
int16_t HeadingToFixed(float heading);
inline float FromFixed(int16_t value, float scale) { return static_cast<float>(value) / scale; }

// Raw little-endian access at a byte offset, no alignment needed.
void PutI16(uint8_t* p, int16_t v);
void PutI32(uint8_t* p, int32_t v);
int16_t GetI16(const uint8_t* p);
int32_t GetI32(const uint8_t* p);

struct MsgHeader {
  int32_t tick;
  uint8_t id;
  uint8_t type;
};

// Join: the client's request (x, y, score 0) and the server's announcement.
struct JoinMsg {
  int32_t tick;
  uint8_t id;
  int16_t x, y, score;
  char name[kNameLen];   // always NUL-terminated
};

// Shot: the client's report and the server's relay (serial is 0 in a report).
struct ShotMsg {
  int32_t tick;
  uint8_t id;
  uint8_t serial;
  float x, y, vx, vy;
};

struct ShotEndMsg {
  int32_t tick;
  uint8_t id;      // the boat hit; meaningless when flag is 0
  uint8_t serial;
  uint8_t flag;    // 1 hit a boat, 0 hit land
};

// Respawn, SelfInfo and PowerUp: an id and a position.
struct PositionMsg {
  int32_t tick;
  uint8_t id;
  int16_t x, y;
};

// PlayerStatus and PowerUpTaken.
struct StatusMsg {
  int32_t tick;
  uint8_t id;
  int32_t score, health;
};

struct BumpMsg {
  int32_t tick;
  uint8_t id;
  float vx, vy;
  int16_t kind;    // 0 bumped by a boat, 1 crashed into land
};

struct BoatStateMsg {
  int32_t tick;
  uint8_t id;
  float thrust, x, y, vx, vy, heading, turn;
};

// Readers: false (and *out untouched) when the message is shorter than the fields read.
bool ReadHeader(const uint8_t* msg, int len, MsgHeader* out);
bool ReadJoin(const uint8_t* msg, int len, JoinMsg* out);   // name ends at its NUL, 31 chars or msg end
bool ReadShot(const uint8_t* msg, int len, ShotMsg* out);
bool ReadShotEnd(const uint8_t* msg, int len, ShotEndMsg* out);
bool ReadPosition(const uint8_t* msg, int len, PositionMsg* out);
bool ReadStatus(const uint8_t* msg, int len, StatusMsg* out);
bool ReadBump(const uint8_t* msg, int len, BumpMsg* out);
bool ReadBoatState(const uint8_t* msg, int len, BoatStateMsg* out);
// True for an unreliable message that is an EData_ClockSync (id 255).
bool IsClockSync(const uint8_t* msg, int len);

// Builders write into out (room for kServerMsgLen bytes) and return the message length.
// Client -> server (40 bytes; the join request keeps at most 27 characters of the name).
int BuildJoinRequest(uint8_t* out, const char* name);
int BuildPartRequest(uint8_t* out, int32_t tick);
int BuildKeepAlive(uint8_t* out, int32_t tick);
int BuildShotReport(uint8_t* out, int32_t tick, float x, float y, float vx, float vy);
// Unreliable (20 bytes).
int BuildBoatState(uint8_t* out, const BoatStateMsg& state);
int BuildClockSync(uint8_t* out, int32_t tick);
// Server -> client (48 bytes; the join keeps at most 31 characters of the name).
int BuildJoin(uint8_t* out, int32_t tick, uint8_t id, int16_t x, int16_t y, int16_t score, const char* name);
int BuildPart(uint8_t* out, int32_t tick, uint8_t id);
int BuildShotEnd(uint8_t* out, int32_t tick, uint8_t id, uint8_t serial, uint8_t flag);
int BuildRespawn(uint8_t* out, int32_t tick, uint8_t id, int16_t x, int16_t y);
int BuildSelfInfo(uint8_t* out, int32_t tick, uint8_t id, int16_t x, int16_t y);
int BuildPlayerStatus(uint8_t* out, int32_t tick, uint8_t id, int32_t score, int32_t health);
int BuildBump(uint8_t* out, int32_t tick, uint8_t id, float vx, float vy, int16_t kind);
int BuildWinner(uint8_t* out, int32_t tick, uint8_t id);
int BuildPowerUp(uint8_t* out, int32_t tick, int16_t x, int16_t y);
int BuildPowerUpTaken(uint8_t* out, int32_t tick, uint8_t id, int32_t score, int32_t health);
// The relay of a shot report: the report's first bytes as sent (at most 48, the rest zero) with
// the serial at offset 6 (and 0 at 7). Returns 48, or 0 when the report is too short to be a shot.
int BuildShotRelay(uint8_t* out, const uint8_t* report, int len, uint8_t serial);
