// The symbol decoder against a transcription of the standard's bit-serial decoding process
// (init_symbol, read_symbol with its renormalisation and CDF update), over random tiles and
// CDFs, and the edge cases: a one-byte tile, disabled adaptation, counter saturation, Golomb.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tw_protocols/av1/av1_symbol.h"

namespace {

// The standard's process, in its own terms: SymbolValue, SymbolRange, SymbolMaxBits, f(n)
// reading the tile bits MSB first, CDFs in cumulative form with N + 1 entries (the last the
// counter).
struct StandardDecoder {
  const std::vector<u8> *data;
  u64 bit_pos = 0;
  i64 value = 0, range = 0, max_bits = 0;
  u32 disable_update = 0;

  u32 F(u32 n) {
    u32 x = 0;
    for (u32 i = 0; i < n; i += 1) {
      u64 byte = bit_pos >> 3;
      u32 bit = byte < data->size() ? ((*data)[byte] >> (7 - (bit_pos & 7))) & 1 : 0;
      bit_pos += 1;
      x = (x << 1) | bit;
    }
    return x;
  }
  void Init(const std::vector<u8> *tile, u32 disable) {
    data = tile;
    disable_update = disable;
    i64 sz = (i64)tile->size();
    u32 num_bits = (u32)std::min<i64>(sz * 8, 15);
    i64 buf = F(num_bits);
    i64 padded = buf << (15 - num_bits);
    value = ((1 << 15) - 1) ^ padded;
    range = 1 << 15;
    max_bits = 8 * sz - 15;
  }
  u32 Symbol(std::vector<u16> &cdf) {
    u32 n = (u32)cdf.size() - 1;
    i64 cur = range, prev;
    i32 symbol = -1;
    do {
      symbol += 1;
      prev = cur;
      i64 f = (1 << 15) - cdf[symbol];
      cur = ((range >> 8) * (f >> 6) >> 1) + 4 * (n - symbol - 1);
    } while (value < cur);
    range = prev - cur;
    value -= cur;
    u32 bits = 0;
    while ((range << bits) < 32768) bits += 1;
    range <<= bits;
    u32 num_bits = (u32)std::min<i64>(bits, std::max<i64>(0, max_bits));
    i64 new_data = F(num_bits);
    i64 padded = new_data << (bits - num_bits);
    value = padded ^ (((value + 1) << bits) - 1);
    max_bits -= bits;
    if (!disable_update) {
      u32 rate = 3 + (cdf[n] > 15) + (cdf[n] > 31) + std::min<u32>(n >= 4 ? 2 : n >= 2 ? 1 : 0, 2);
      u32 tmp = 0;
      for (u32 i = 0; i < n - 1; i += 1) {
        tmp = (i == (u32)symbol) ? (1 << 15) : tmp;
        if (tmp < cdf[i]) {
          cdf[i] -= (u16)((cdf[i] - tmp) >> rate);
        } else {
          cdf[i] += (u16)((tmp - cdf[i]) >> rate);
        }
      }
      cdf[n] += cdf[n] < 32;
    }
    return (u32)symbol;
  }
};

// A random cumulative CDF of n symbols (strictly rising, ending at 32768) and counter 0.
std::vector<u16> RandomCdf(std::mt19937 &rng, u32 n) {
  std::vector<u32> cuts;
  while (cuts.size() < n - 1) {
    u32 c = 1 + rng() % 32767;
    if (std::find(cuts.begin(), cuts.end(), c) == cuts.end()) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<u16> cdf(cuts.begin(), cuts.end());
  cdf.push_back(32768);
  cdf.push_back(0);
  return cdf;
}

std::vector<u16> Inverted(const std::vector<u16> &cdf) {
  std::vector<u16> out;
  for (size_t i = 0; i + 2 < cdf.size(); i += 1) out.push_back((u16)(32768 - cdf[i]));
  out.push_back(cdf.back());
  return out;
}

TEST(Av1Symbol, EqualsTheStandardProcess) {
  std::mt19937 rng(49);
  for (u32 trial = 0; trial < 300; trial += 1) {
    u32 size = 1 + rng() % (trial % 3 == 0 ? 4 : 64);
    std::vector<u8> tile(size);
    for (u8 &b : tile) b = (u8)rng();
    u32 disable = trial % 5 == 0;
    StandardDecoder standard;
    standard.Init(&tile, disable);
    Av1SymbolDecoder d;
    AV1_SymbolInit(&d, tile.data(), tile.size(), disable);
    std::vector<std::vector<u16>> cdfs, inverted;
    for (u32 n = 2; n <= 16; n += 1) {
      cdfs.push_back(RandomCdf(rng, n));
      inverted.push_back(Inverted(cdfs.back()));
    }
    // Far past the end of short tiles: the standard reads zero bits there.
    for (u32 i = 0; i < 400; i += 1) {
      u32 which = rng() % (u32)cdfs.size();
      u32 n = which + 2;
      u32 want = standard.Symbol(cdfs[which]);
      u32 got = n == 2 && i % 2 ? AV1_ReadBoolAdapt(&d, inverted[which].data())
                                : AV1_ReadSymbol(&d, inverted[which].data(), n);
      ASSERT_EQ(got, want) << "trial " << trial << " read " << i << " n " << n;
      ASSERT_EQ(Inverted(cdfs[which]), inverted[which]) << "adaptation, trial " << trial << " read " << i;
    }
  }
}

TEST(Av1Symbol, EquiprobableBoolsAndLiterals) {
  std::mt19937 rng(7);
  for (u32 trial = 0; trial < 50; trial += 1) {
    std::vector<u8> tile(1 + rng() % 16);
    for (u8 &b : tile) b = (u8)rng();
    StandardDecoder standard;
    standard.Init(&tile, 1);
    Av1SymbolDecoder d;
    AV1_SymbolInit(&d, tile.data(), tile.size(), 0);
    for (u32 i = 0; i < 100; i += 1) {
      std::vector<u16> half = {16384, 32768, 0};
      u32 bits = 1 + rng() % 8;
      u32 want = 0;
      for (u32 b = 0; b < bits; b += 1) want = (want << 1) | standard.Symbol(half);
      ASSERT_EQ(AV1_ReadLiteral(&d, (i32)bits), want);
    }
  }
  Av1SymbolDecoder d;
  u8 byte = 0;
  AV1_SymbolInit(&d, &byte, 1, 0);
  EXPECT_EQ(AV1_ReadLiteral(&d, 0), 0u);
  EXPECT_EQ(AV1_ReadLiteral(&d, -3), 0u);
}

// A tile of one byte reads on as if zero bytes followed, without touching memory past it.
TEST(Av1Symbol, OneByteTile) {
  std::mt19937 rng(3);
  for (u32 b = 0; b < 256; b += 1) {
    std::vector<u8> one(1, (u8)b);
    std::vector<u8> padded(64, 0);
    padded[0] = (u8)b;
    Av1SymbolDecoder a, z;
    AV1_SymbolInit(&a, one.data(), 1, 0);
    AV1_SymbolInit(&z, padded.data(), padded.size(), 0);
    std::vector<u16> cdf_a = Inverted(RandomCdf(rng, 8)), cdf_z = cdf_a;
    for (u32 i = 0; i < 200; i += 1) {
      ASSERT_EQ(AV1_ReadSymbol(&a, cdf_a.data(), 8), AV1_ReadSymbol(&z, cdf_z.data(), 8)) << b << " " << i;
      ASSERT_EQ(AV1_ReadBool(&a, 128), AV1_ReadBool(&z, 128));
    }
    EXPECT_EQ(a.next, 1u);
  }
  // An empty tile and a null tile read zeros likewise.
  Av1SymbolDecoder empty;
  AV1_SymbolInit(&empty, nullptr, 5, 0);
  EXPECT_EQ(empty.size, 0u);
  std::vector<u16> cdf = Inverted(RandomCdf(rng, 4));
  for (u32 i = 0; i < 50; i += 1) AV1_ReadSymbol(&empty, cdf.data(), 4);
  EXPECT_EQ(AV1_ReadSymbol(nullptr, cdf.data(), 4), 0u);
  EXPECT_EQ(AV1_ReadSymbol(&empty, nullptr, 4), 0u);
  EXPECT_EQ(AV1_ReadSymbol(&empty, cdf.data(), 1), 0u);
}

TEST(Av1Symbol, AdaptationSwitchAndCounter) {
  std::mt19937 rng(11);
  std::vector<u8> tile(256);
  for (u8 &b : tile) b = (u8)rng();
  // disable_cdf_update: no table changes.
  Av1SymbolDecoder d;
  AV1_SymbolInit(&d, tile.data(), tile.size(), 1);
  std::vector<u16> cdf = Inverted(RandomCdf(rng, 6)), before = cdf;
  std::vector<u16> bin = {16000, 0}, bin_before = bin;
  for (u32 i = 0; i < 100; i += 1) {
    AV1_ReadSymbol(&d, cdf.data(), 6);
    AV1_ReadBoolAdapt(&d, bin.data());
  }
  EXPECT_EQ(cdf, before);
  EXPECT_EQ(bin, bin_before);
  // The counter stops at 32, where the rate is 6 for a binary CDF and 7 above 3 symbols.
  struct Case {
    u32 n, rate;
  };
  for (Case c : {Case{2, 6}, Case{3, 6}, Case{4, 7}, Case{16, 7}}) {
    AV1_SymbolInit(&d, tile.data(), tile.size(), 0);
    std::vector<u16> f = Inverted(RandomCdf(rng, c.n));
    for (u32 i = 0; i < 40; i += 1) AV1_ReadSymbol(&d, f.data(), c.n);
    ASSERT_EQ(f[c.n - 1], 32u);
    std::vector<u16> prior = f;
    u32 s = AV1_ReadSymbol(&d, f.data(), c.n);
    EXPECT_EQ(f[c.n - 1], 32u);
    for (u32 i = 0; i + 1 < c.n; i += 1) {
      u16 want = i < s ? (u16)(prior[i] + ((32768 - prior[i]) >> c.rate)) : (u16)(prior[i] - (prior[i] >> c.rate));
      EXPECT_EQ(f[i], want) << "n " << c.n << " entry " << i;
    }
  }
}

// The vector CDF update equals the scalar one for every row length, symbol and counter, and
// writes only the row's n entries (guards on both sides stay).
TEST(Av1Symbol, VectorCdfUpdateEqualsScalar) {
  std::mt19937 rng(17);
  constexpr u16 kGuard = 0xBEEF;
  for (u32 n = 2; n <= 16; n += 1) {
    for (u32 counter : {0u, 1u, 15u, 16u, 31u, 32u}) {
      for (u32 symbol = 0; symbol < n; symbol += 1) {
        for (u32 trial = 0; trial < 8; trial += 1) {
          std::vector<u16> row = Inverted(RandomCdf(rng, n));
          row[n - 1] = (u16)counter;
          // Extremes the adaptation can meet: entries at 0 and at 32768.
          if (trial == 0) row[0] = 32768;
          if (trial == 1 && n > 2) row[n - 2] = 0;
          std::vector<u16> vector_form(n + 32, kGuard), scalar_form = row;
          // Every alignment of the row within its 32-bit pairs.
          u32 at = 8 + trial % 2;
          std::copy(row.begin(), row.end(), vector_form.begin() + at);
          AV1_CdfAdapt(vector_form.data() + at, n, symbol);
          AV1_CdfAdaptScalar(scalar_form.data(), n, symbol);
          for (u32 i = 0; i < n; i += 1)
            ASSERT_EQ(vector_form[at + i], scalar_form[i]) << "n " << n << " symbol " << symbol << " entry " << i;
          for (u32 i = 0; i < at; i += 1) ASSERT_EQ(vector_form[i], kGuard) << "n " << n;
          for (u32 i = at + n; i < vector_form.size(); i += 1) ASSERT_EQ(vector_form[i], kGuard) << "n " << n;
        }
      }
    }
  }
}

// Fixed tables read the same in either orientation.
TEST(Av1Symbol, FixedTableOrientation) {
  std::mt19937 rng(5);
  for (u32 trial = 0; trial < 50; trial += 1) {
    std::vector<u8> tile(32);
    for (u8 &b : tile) b = (u8)rng();
    u32 n = 3 + rng() % 10;
    std::vector<u16> cumulative = RandomCdf(rng, n);
    std::vector<u16> standard_form(cumulative.begin(), cumulative.end() - 1);  // n entries, 32768 last
    std::vector<u16> inverted = Inverted(cumulative);
    Av1SymbolDecoder a, b;
    AV1_SymbolInit(&a, tile.data(), tile.size(), 0);
    AV1_SymbolInit(&b, tile.data(), tile.size(), 0);
    for (u32 i = 0; i < 40; i += 1) {
      ASSERT_EQ(AV1_ReadSymbolFixed(&a, standard_form.data(), n), AV1_ReadSymbolFixed(&b, inverted.data(), n));
    }
  }
}

// Bytes whose first equiprobable bools are the wanted ones, found by search.
std::vector<u8> TileStartingWith(const std::vector<u32> &bools) {
  for (u32 v = 0; v < 65536; v += 1) {
    std::vector<u8> tile = {(u8)(v >> 8), (u8)v};
    Av1SymbolDecoder d;
    AV1_SymbolInit(&d, tile.data(), tile.size(), 0);
    b32 match = 1;
    for (u32 b : bools) match = match && AV1_ReadBool(&d, 128) == b;
    if (match) return tile;
  }
  return {};
}

TEST(Av1Symbol, Golomb) {
  struct Case {
    std::vector<u32> bools;
    u32 value;
  };
  const Case cases[] = {{{1}, 0}, {{0, 1, 1}, 2}, {{0, 1, 0}, 1}, {{0, 0, 1, 1, 0}, 5}, {{0, 0, 0, 1, 0, 0, 0}, 7}};
  for (const Case &c : cases) {
    std::vector<u8> tile = TileStartingWith(c.bools);
    ASSERT_FALSE(tile.empty());
    Av1SymbolDecoder d;
    AV1_SymbolInit(&d, tile.data(), tile.size(), 0);
    EXPECT_EQ(AV1_ReadGolomb(&d), c.value);
  }
}

TEST(Av1Symbol, CoeffBaseRangeAndSubexp) {
  std::mt19937 rng(13);
  for (u32 trial = 0; trial < 100; trial += 1) {
    std::vector<u8> tile(16);
    for (u8 &b : tile) b = (u8)rng();
    std::vector<u16> cdf = Inverted(RandomCdf(rng, 4));
    std::vector<u16> copy = cdf;
    Av1SymbolDecoder a, b;
    AV1_SymbolInit(&a, tile.data(), tile.size(), 0);
    AV1_SymbolInit(&b, tile.data(), tile.size(), 0);
    u32 got = AV1_ReadCoeffBaseRange(&a, cdf.data());
    u32 want = 3;
    for (u32 i = 0; i < 4; i += 1) {
      u32 br = AV1_ReadSymbol(&b, copy.data(), 4);
      want += br;
      if (br < 3) break;
    }
    EXPECT_EQ(got, want);
    EXPECT_GE(got, 3u);
    EXPECT_LE(got, 15u);
    // Sub-exponential values stay below their bound and recentre on the reference.
    u32 k = 1 + rng() % 4, mx = 8u << k, ref = rng() % mx;
    EXPECT_LT(AV1_ReadSubexpWithRef(&a, ref, mx, k), mx);
  }
}

}  // namespace
