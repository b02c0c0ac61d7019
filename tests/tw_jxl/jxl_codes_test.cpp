// Prefix-code and ANS-distribution edge cases written bit by bit, and the alias table checked
// against its defining property: every symbol owns exactly its count of the 4096 state slots.
#include <functional>

#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

// Indexed by the code length 0 to 5, each entry holds the value and the number of bits that write
// that length. Length 2, for example, goes out as the value 3 in 3 bits.
const u8 kClCode[6][2] = {{0, 2}, {7, 4}, {3, 3}, {2, 2}, {1, 2}, {15, 4}};
// Lengths are written in this symbol order, not by symbol value, so the writer and the reader must
// walk the same sequence.
const u8 kClOrder[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A complex code's code-length code where every listed symbol has length `len` (the rest 0).
void ClLengths(BitWriter &w, std::vector<std::pair<u8, u8>> lengths) {
  w.Put(0, 2);  // hskip 0
  // Counts the filled code space in units of 1/32, where a length l takes 32 >> l.
  u32 space = 0;
  for (u8 sym : kClOrder) {
    u8 l = 0;
    for (auto [s, len] : lengths)
      if (s == sym) l = len;
    w.Put(kClCode[l][0], kClCode[l][1]);
    if (l) space += 32 >> l;
    // A full code ends the list, because the reader stops there too and would take further lengths
    // for data. With lengths 2, 2 and 1 for symbols 1, 2 and 3 the sum is 8 + 8 + 16 = 32, so
    // nothing is written from symbol 4 on. An empty list never fills the space and writes all 18
    // zeros.
    if (space >= 32) break;
  }
}

// Each row writes one prefix code by hand and names the code its read must end with. The row that
// expects "none" is the completed twin of a refused one, which shows that the refusal comes from
// the missing length alone.
TEST(JxlPrefixCodes, RefusalsTable) {
  const struct {
    const char *name;
    u32 alphabet;
    std::function<void(BitWriter &)> write;
    const char *code;
  } cases[] = {
      {"simple repeated symbol", 10, [](BitWriter &w) { w.Put(1, 2), w.Put(1, 2), w.Put(3, 4), w.Put(3, 4); }, "hufd"},
      {"simple symbol outside", 10, [](BitWriter &w) { w.Put(1, 2), w.Put(0, 2), w.Put(12, 4); }, "rnge"},
      {"empty code-length code", 10, [](BitWriter &w) { ClLengths(w, {}); }, "hufd"},
      {"incomplete code-length code", 10,
       [](BitWriter &w) {
         // ClLengths is bypassed to spell out all 18 lengths. Only symbols 1 and 2 get length 2,
         // which fills 8 + 8 = 16 of the 32 units.
         w.Put(0, 2);
         for (u8 sym : kClOrder) w.Put(sym == 1 || sym == 2 ? kClCode[2][0] : 0, sym == 1 || sym == 2 ? 3 : 2);
       },
       "hufd"},
      {"lengths 1, 2, 3 only", 3,
       [](BitWriter &w) {
         ClLengths(w, {{1, 2}, {2, 2}, {3, 1}});  // codes: 3 -> 0, 1 -> 01, 2 -> 11
         // Symbol lengths 1, 2 and 3 cover 1/2 + 1/4 + 1/8 = 7/8 of the code space, so the code is
         // incomplete.
         w.Put(1, 2), w.Put(3, 2), w.Put(0, 1);
       },
       "hufd"},
      {"lengths 1, 2, 3, 3", 4,
       [](BitWriter &w) {
         ClLengths(w, {{1, 2}, {2, 2}, {3, 1}});
         // The second length 3 adds the last 1/8 and completes the code.
         w.Put(1, 2), w.Put(3, 2), w.Put(0, 1), w.Put(0, 1);
       },
       "none"},
      {"zero run past the alphabet", 5,
       [](BitWriter &w) {
         ClLengths(w, {{1, 1}, {17, 1}});  // 1 -> 0, 17 -> 1
         w.Put(1, 1), w.Put(4, 3);         // 17 with run 3 + 4 = 7 > 5
       },
       "hufd"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.write(w);
    // Zero padding keeps the reader from running out of input, so a refusal shows its own code and
    // not "shrt".
    w.Put(0, 64);
    MemoryDecoder m(w.bytes);
    JxlState s = RawState(m);
    u16 fast = 0, max = 0;
    u32 *table = 0;
    EXPECT_EQ(CodeText(PrefixCode_Read(&s, c.alphabet, &fast, &max, &table)), c.code);
    // A table is handed out only on success; after a refusal the pointer is still null.
    EXPECT_EQ(table != 0, std::string(c.code) == "none");
    Jxl_Free(table);
  }
}

// The alphabet size is 1 + 2^n + extra. The first row gives 1 + 16384 + 16383 = 32768, the largest
// size accepted, and the second gives 32769, one too many.
TEST(JxlPrefixCodes, AlphabetSizes) {
  const struct {
    u32 n, extra;
    const char *code;
  } cases[] = {{14, 16383, "none"}, {15, 0, "hufd"}, {15, 32767, "hufd"}};
  for (const auto &c : cases) {
    BitWriter w;
    w.Put(0, 1), w.Put(1, 1);  // no LZ77, one distribution: prefix codes
    w.Put(15, 4);              // split exponent 15: no msb/lsb bits
    w.Put(1, 1), w.Put(c.n, 4), w.Put(c.extra, c.n);
    // The symbol takes 15 bits because an alphabet of 32768 needs that many to name any member.
    w.Put(1, 2), w.Put(0, 2), w.Put(32767, 15);  // a simple code of one symbol, 32767
    w.Put(0, 64);
    MemoryDecoder m(w.bytes);
    JxlState s = RawState(m);
    JxlEntropyCode code = {};
    EXPECT_EQ(CodeText(EntropyCode_Read(&s, 1, &code)), c.code) << c.n << " " << c.extra;
    if (!s.error_code) {
      EXPECT_EQ(code.clusters[0].alphabet_size, 32768u);
      JxlEntropyReader r = {};
      r.code = &code;
      i64 before = Bits_Position(&s);
      // With split exponent 15, tokens below 32768 stand for themselves, so the token 32767 comes
      // back as the value with no extra bits.
      EXPECT_EQ(EntropyReader_DecodeInt(&s, 0, 0, &r), 32767u);
      EXPECT_EQ(Bits_Position(&s), before);  // a one-symbol code reads no bits
    }
    EntropyCode_Free(&code);
  }
}

// Returns the whole table of 1 << log_alpha counts, including the zeros past the alphabet, or an
// empty vector when the read hands out no table. The outcome goes to `code` in both cases.
std::vector<u16> ReadDistribution(const std::function<void(BitWriter &)> &write, u32 log_alpha, std::string *code) {
  BitWriter w;
  write(w);
  w.Put(0, 64);
  MemoryDecoder m(w.bytes);
  JxlState s = RawState(m);
  u16 *f = 0;
  *code = CodeText(AnsDistribution_Read(&s, log_alpha, &f));
  std::vector<u16> out;
  if (f) out.assign(f, f + (1u << log_alpha));
  Jxl_Free(f);
  return out;
}

void PutU8(BitWriter &w, u32 v) {
  // Zero must leave here, since __builtin_clz is undefined for it.
  if (!v) return w.Put(0, 1);
  u32 n = 31 - __builtin_clz(v);
  // The exponent has 3 bits, so v can be at most 255. For v = 9, n is 3 and the low part is 9 - 8
  // = 1, which makes 1 + 3 + 3 = 7 bits.
  w.Put(1, 1), w.Put(n, 3), w.Put(v - (1u << n), n);
}
// Value and bit count for each log count 0 to 12; entry 13 is the repeat marker, which PutU8
// follows with the run length.
const u8 kLogCount[14][2] = {{17, 5}, {11, 4}, {15, 4}, {3, 4}, {9, 4},  {7, 4}, {4, 3},
                             {2, 3},  {5, 3},  {6, 3},  {0, 3}, {33, 6}, {1, 7}, {65, 7}};
// A general distribution with shift 13 over the log counts; runs are {13, repeat count}.
void General(BitWriter &w, u32 alphabet, std::vector<std::pair<u32, u32>> logs,
             std::vector<std::pair<u32, u32>> extras) {
  // The shift is the 3-bit field plus 2^3 - 1, so a field of 7 would make 14, the value refused
  // further down.
  w.Put(0, 2), w.Put(7, 3), w.Put(6, 3);  // kind 0; len 3; shift 6 + 7 = 13
  PutU8(w, alphabet - 3);
  for (auto [lc, run] : logs) {
    w.Put(kLogCount[lc][0], kLogCount[lc][1]);
    if (lc == 13) PutU8(w, run - 4);
  }
  // Extra bits follow only after all log counts, in symbol order. The omitted symbol has none,
  // because its count is whatever the others leave of 4096.
  for (auto [v, n] : extras) w.Put(v, n);
}

TEST(JxlAns, DistributionsTable) {
  std::string code;
  // The kind 2 is a flat distribution over 2 + 1 = 3 symbols. 4096 is 3 * 1365 + 1, and the odd
  // slot goes to the first symbol.
  std::vector<u16> f = ReadDistribution([](BitWriter &w) { w.Put(2, 2), PutU8(w, 2); }, 5, &code);
  ASSERT_EQ(code, "none");
  EXPECT_EQ(std::vector<u16>(f.begin(), f.begin() + 4), (std::vector<u16>{1366, 1365, 1365, 0}));
  // Two symbols, with the first one's count in 12 bits. A count of 0 is allowed and leaves all
  // 4096 slots to the second.
  f = ReadDistribution([](BitWriter &w) { w.Put(3, 2), PutU8(w, 4), PutU8(w, 9), w.Put(0, 12); }, 5, &code);
  EXPECT_EQ(f[4], 0);
  EXPECT_EQ(f[9], 4096);
  // Runs: 12 (omitted), 3 (extra 2: 6), run of 4 repeating 6, then 1.
  f = ReadDistribution([](BitWriter &w) { General(w, 7, {{12, 0}, {3, 0}, {13, 4}, {1, 0}}, {{2, 2}}); }, 5, &code);
  ASSERT_EQ(code, "none");
  EXPECT_EQ(std::vector<u16>(f.begin(), f.begin() + 8), (std::vector<u16>{4096 - 31, 6, 6, 6, 6, 6, 1, 0}));
  // An alphabet past the table: counts beyond position 31 are ignored.
  f = ReadDistribution([](BitWriter &w) { General(w, 40, {{12, 0}, {1, 0}, {13, 38}}, {}); }, 5, &code);
  ASSERT_EQ(code, "none");
  // Only the 31 ones at positions 1 to 31 are subtracted; the eight at 32 to 39 must not reduce
  // the omitted count.
  EXPECT_EQ(f[0], 4096 - 31);
  EXPECT_EQ(f[31], 1);

  const struct {
    const char *name;
    std::function<void(BitWriter &)> write;
  } refusals[] = {
      {"one symbol outside", [](BitWriter &w) { w.Put(1, 2), PutU8(w, 32); }},
      {"two equal symbols", [](BitWriter &w) { w.Put(3, 2), PutU8(w, 4), PutU8(w, 4), w.Put(7, 12); }},
      {"flat over 33", [](BitWriter &w) { w.Put(2, 2), PutU8(w, 32); }},
      {"shift 14", [](BitWriter &w) { w.Put(0, 2), w.Put(7, 3), w.Put(7, 3); }},
      {"runs past the alphabet",
       [](BitWriter &w) {
         // One count and a run of 4 make 5 positions in an alphabet of 3.
         General(w, 3, {{5, 0}, {13, 4}}, {});
       }},
      {"run after the omitted",
       [](BitWriter &w) {
         // The positions fit, 1 + 4 = 5, but the only log count is the largest and so the omitted
         // one, which leaves the run no known count to repeat.
         General(w, 5, {{5, 0}, {13, 4}}, {});
       }},
      {"largest beyond the table",
       [](BitWriter &w) {
         // The largest log count sits at position 1 + 34 = 35, outside the 32 entries that could
         // hold the remainder.
         General(w, 36, {{1, 0}, {13, 34}, {12, 0}}, {});
       }},
      {"only runs",
       [](BitWriter &w) {
         General(w, 4, {{13, 4}}, {});
       }},
      {"counts above 4096",
       [](BitWriter &w) {
         // The first 12 is the omitted symbol. The others are 2048 + 2047 = 4095 each, 12285
         // together, so no remainder is left for it.
         General(w, 4, {{12, 0}, {12, 0}, {12, 0}, {12, 0}}, {{2047, 11}, {2047, 11}, {2047, 11}});
       }},
  };
  for (const auto &c : refusals) {
    ReadDistribution(c.write, 5, &code);
    EXPECT_EQ(code, "ansd") << c.name;
  }
}

TEST(JxlAns, AliasTableOwnsEachCountOfSlots) {
  std::vector<std::pair<u32, std::vector<u16>>> dists = {{5, {1366, 1365, 1365}}, {5, {0, 4096}}, {8, {4000, 96}},
                                                         {6, {1, 1, 1, 4093}},    {7, {}},        {8, {}}};
  for (u32 i = 0; i < 128; i += 1) dists[4].second.push_back(32);
  // 96 * 21 + 104 * 20 = 4096, with the last 56 symbols left at zero.
  for (u32 i = 0; i < 200; i += 1) dists[5].second.push_back(i < 96 ? 21 : 20);
  for (auto &[log_alpha, counts] : dists) {
    counts.resize(1u << log_alpha, 0);
    u32 sum = 0;
    for (u16 c : counts) sum += c;
    ASSERT_EQ(sum, 4096u);
    MemoryDecoder m(std::string(64, '\0'));
    JxlState s = RawState(m);
    JxlAliasEntry *table = 0;
    ASSERT_EQ(AliasTable_Build(&s, counts.data(), log_alpha, &table), 0u);
    std::vector<std::vector<u8>> seen(counts.size());
    for (u32 i = 0; i < counts.size(); i += 1) seen[i].assign(counts[i], 0);
    for (u32 slot = 0; slot < 4096; slot += 1) {
      // The low 12 bits select the slot. The part above them is 1 << 19, so even a count of 1
      // leaves a state far above the 1 << 16 at which ANS would take in more bits, and the new
      // state can be checked exactly.
      u32 state = (1u << 31) | slot;
      u32 sym = Ans_DecodeSymbol(&s, &state, 12 - log_alpha, counts.data(), table);
      ASSERT_LT(sym, counts.size());
      // Decoding gives count * (state >> 12) + offset, so this subtraction leaves the offset
      // within the symbol. A wrong symbol can wrap the unsigned result to a huge value, which the
      // next check catches.
      u32 k = state - counts[sym] * (1u << 19);
      ASSERT_LT(k, counts[sym]) << "slot " << slot;
      // No offset may come up twice. As 4096 slots meet 4096 possible pairs of symbol and offset,
      // no repeats also means none is missing.
      EXPECT_EQ(seen[sym][k]++, 0) << "slot " << slot;
    }
    Jxl_Free(table);
  }
  // One symbol: the state is unchanged by every decode, with no renormalisation.
  std::vector<u16> one(32, 0);
  one[7] = 4096;
  MemoryDecoder m(std::string(8, '\0'));
  JxlState s = RawState(m);
  JxlAliasEntry *table = 0;
  ASSERT_EQ(AliasTable_Build(&s, one.data(), 5, &table), 0u);
  // With a count of 4096 the step is 4096 * 0x130 + 0xABC, which is the same state again.
  u32 state = 0x130000 | 0xABC;
  for (int i = 0; i < 5; i += 1) EXPECT_EQ(Ans_DecodeSymbol(&s, &state, 7, one.data(), table), 7u);
  EXPECT_EQ(state, 0x130ABCu);
  Jxl_Free(table);
}

}  // namespace
