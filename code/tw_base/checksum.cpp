// CRC-32C on the SSE4.2 crc32 instruction in three interleaved lanes, CRC-32 by slice-by-8
// over compile-time tables, and the XXH3 wrappers.
#define XXH_STATIC_LINKING_ONLY  // exposes XXH3_state_t's layout for the arena push
#include "tw_base/checksum.h"

#include <nmmintrin.h>

////////////////////////////////
// CRC-32C
//
// One crc32 instruction has a latency of three cycles and a throughput of one per cycle, so
// a buffer is cut into three adjacent lanes hashed side by side. The lane states are joined
// by the identity crc(A || B) = shift(crc(A), |B|) ^ crc(B with initial state 0), where
// shift advances a raw state over |B| zero bytes; shift is linear, so it is four table
// lookups per byte of the state.

#define CRC32C_POLY 0x82F63B78u

struct Crc32CShiftTable {
  u32 table[4][256];
};

// Each entry of a 32x32 GF(2) matrix is the image of one state bit.
struct Crc32CMatrix {
  u32 column[32];
};

static constexpr u32 Crc32CMatrixTimes(const Crc32CMatrix &m, u32 vector) {
  u32 result = 0;
  for (u32 bit = 0; vector != 0; bit += 1, vector >>= 1) {
    if (vector & 1) result ^= m.column[bit];
  }
  return result;
}

// The table that advances a raw state over lane_size zero bytes (lane_size a power of two).
static constexpr Crc32CShiftTable Crc32CShiftTableMake(u64 lane_size) {
  Crc32CMatrix m = {};
  m.column[0] = CRC32C_POLY;  // one zero bit
  for (u32 bit = 1; bit < 32; bit += 1) m.column[bit] = 1u << (bit - 1);
  for (u64 bits = 1; bits < lane_size * 8; bits *= 2) {
    Crc32CMatrix squared = {};
    for (u32 bit = 0; bit < 32; bit += 1) squared.column[bit] = Crc32CMatrixTimes(m, m.column[bit]);
    m = squared;
  }
  Crc32CShiftTable result = {};
  for (u32 byte_index = 0; byte_index < 4; byte_index += 1) {
    for (u32 value = 0; value < 256; value += 1) {
      result.table[byte_index][value] = Crc32CMatrixTimes(m, value << (8 * byte_index));
    }
  }
  return result;
}

#define CRC32C_LONG_LANE 4096
#define CRC32C_SHORT_LANE 256
static constexpr Crc32CShiftTable crc32c_shift_long = Crc32CShiftTableMake(CRC32C_LONG_LANE);
static constexpr Crc32CShiftTable crc32c_shift_short = Crc32CShiftTableMake(CRC32C_SHORT_LANE);

static inline u64 Crc32CShift(const Crc32CShiftTable *shift, u64 state) {
  return shift->table[0][state & 0xFF] ^ shift->table[1][(state >> 8) & 0xFF] ^
         shift->table[2][(state >> 16) & 0xFF] ^ shift->table[3][(state >> 24) & 0xFF];
}

static inline u64 Crc32CLoad64(const u8 *p) {
  u64 value;
  memcpy(&value, p, 8);
  return value;
}

__attribute__((target("sse4.2"))) static u64 Crc32CLanes(u64 state, const u8 **cursor, u64 *remaining,
                                                         u64 lane_size, const Crc32CShiftTable *shift) {
  const u8 *p = *cursor;
  u64 size = *remaining;
  while (size >= 3 * lane_size) {
    const u8 *lane_b = p + lane_size;
    const u8 *lane_c = p + 2 * lane_size;
    u64 state_b = 0;
    u64 state_c = 0;
    for (u64 i = 0; i < lane_size; i += 8) {
      state = _mm_crc32_u64(state, Crc32CLoad64(p + i));
      state_b = _mm_crc32_u64(state_b, Crc32CLoad64(lane_b + i));
      state_c = _mm_crc32_u64(state_c, Crc32CLoad64(lane_c + i));
    }
    state = Crc32CShift(shift, state) ^ state_b;
    state = Crc32CShift(shift, state) ^ state_c;
    p += 3 * lane_size;
    size -= 3 * lane_size;
  }
  *cursor = p;
  *remaining = size;
  return state;
}

__attribute__((target("sse4.2"))) u32 HashCrc32C(const void *bytes, u64 size) {
  if (size == 0) return 0;
  const u8 *p = (const u8 *)bytes;
  u64 state = 0xFFFFFFFFu;
  state = Crc32CLanes(state, &p, &size, CRC32C_LONG_LANE, &crc32c_shift_long);
  state = Crc32CLanes(state, &p, &size, CRC32C_SHORT_LANE, &crc32c_shift_short);
  for (; size >= 8; p += 8, size -= 8) state = _mm_crc32_u64(state, Crc32CLoad64(p));
  u32 state32 = (u32)state;
  for (; size > 0; p += 1, size -= 1) state32 = _mm_crc32_u8(state32, *p);
  return ~state32;
}

////////////////////////////////
// CRC-32

static constexpr Crc32Tables Crc32TablesMake(void) {
  Crc32Tables result = {};
  for (u32 value = 0; value < 256; value += 1) {
    u32 crc = value;
    for (u32 bit = 0; bit < 8; bit += 1) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    result.table[0][value] = crc;
  }
  for (u32 k = 1; k < 8; k += 1) {
    for (u32 value = 0; value < 256; value += 1) {
      u32 prev = result.table[k - 1][value];
      result.table[k][value] = (prev >> 8) ^ result.table[0][prev & 0xFF];
    }
  }
  return result;
}

constinit const Crc32Tables crc32_tables = Crc32TablesMake();

void Crc32InitTables(void) {}

u32 Crc32Update(u32 crc, const u8 *bytes, u64 size) {
  if (bytes == 0) return 0;
  const u32(*t)[256] = crc32_tables.table;
  crc = ~crc;
  for (; size >= 8; bytes += 8, size -= 8) {
    u32 low, high;
    memcpy(&low, bytes, 4);
    memcpy(&high, bytes + 4, 4);
    low ^= crc;
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; size > 0; bytes += 1, size -= 1) crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF];
  return ~crc;
}

////////////////////////////////
// XXH3

XXH3_state_t *XXH3StatePush(Arena *arena, u64 seed) {
  if (arena == 0) return 0;
  XXH3_state_t *state = (XXH3_state_t *)ArenaPush(arena, sizeof(XXH3_state_t), 64, 1);
  XXH3_64bits_reset_withSeed(state, seed);
  return state;
}

u64 HashXXH3_64(const void *data, u64 size, u64 seed) { return XXH3_64bits_withSeed(data, size, seed); }

U128 HashXXH3_128(const void *data, u64 size) {
  XXH128_hash_t hash = XXH3_128bits(data, size);
  return U128{{hash.low64, hash.high64}};
}
