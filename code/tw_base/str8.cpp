// Length-counted strings on arenas: pushes and lists, UTF-8/16/32 conversion, matching and
// search, path normalisation and globs, byte-size text, key names and small numeric helpers.
#include "tw_base/str8.h"

#include <math.h>

#include "tw_base/intrinsics.h"

////////////////////////////////
// Making and pushing

u8 *PushStr8Buffer(Arena *arena, u64 byte_count) {
  // One byte more than asked for is reserved for the zero terminator, which the callers write
  // themselves once the text is in place.
  u64 alloc_size = 0;
  Assert(!AddU64Overflow(byte_count, 1, &alloc_size));
  return (u8 *)ArenaPush(arena, alloc_size, 8, 0);
}

Str8 PushStr8Copy(Arena *arena, Str8 s) {
  u8 *buffer = PushStr8Buffer(arena, s.size);
  MemoryCopy(buffer, s.str, s.size);
  buffer[s.size] = 0;
  return Str8{buffer, s.size};
}

Str8 PushStr8Cat(Arena *arena, Str8 s1, Str8 s2) {
  Str8 str = {};
  Assert(!AddU64Overflow(s1.size, s2.size, &str.size));
  str.str = PushStr8Buffer(arena, str.size);
  MemoryCopy(str.str, s1.str, s1.size);
  MemoryCopy(str.str + s1.size, s2.str, s2.size);
  str.str[str.size] = 0;
  return str;
}

Str8Node *Str8ListPush(Arena *arena, Str8List *list, Str8 s) {
  Str8Node *node = PushArrayNoZero(arena, Str8Node, 1);
  // The node keeps a view of the string, not its bytes, so these must stay alive as long as the
  // list is used; Str8ListCopy is the variant that duplicates them.
  node->string = s;
  SLLQueuePush(list->first, list->last, node);
  list->node_count += 1;
  // The running total lets Str8ListJoin size its result without a first pass over the nodes.
  list->total_size += s.size;
  return node;
}

Str8List Str8ListCopy(Arena *arena, Str8List *list) {
  Str8List result = {};
  for (Str8Node *node = list->first; node; node = node->next) {
    Str8ListPush(arena, &result, PushStr8Copy(arena, node->string));
  }
  return result;
}

Str8 Str8ListJoin(Arena *arena, Str8List *list, Str8JoinParams *params) {
  Str8JoinParams join = {};
  if (params) join = *params;
  // Three nodes need two separators. The test keeps an empty list from wrapping to a huge count;
  // such a list joins to just the pre and post texts.
  u64 separators = list->node_count > 0 ? list->node_count - 1 : 0;
  Str8 result = {};
  result.size = join.pre.size + list->total_size + separators * join.sep.size + join.post.size;
  result.str = PushStr8Buffer(arena, result.size);
  u8 *at = result.str;
  MemoryCopy(at, join.pre.str, join.pre.size);
  at += join.pre.size;
  for (Str8Node *node = list->first; node; node = node->next) {
    MemoryCopy(at, node->string.str, node->string.size);
    at += node->string.size;
    if (node->next) {
      MemoryCopy(at, join.sep.str, join.sep.size);
      at += join.sep.size;
    }
  }
  MemoryCopy(at, join.post.str, join.post.size);
  at += join.post.size;
  *at = 0;
  return result;
}

////////////////////////////////
// Unicode

// Sequence length by the first byte's top five bits; 0 for continuation and invalid bytes.
static const u8 utf8_length_by_top_bits[32] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00-0x7F
    0, 0, 0, 0, 0, 0, 0, 0,                          // 0x80-0xBF continuation
    2, 2, 2, 2,                                      // 0xC0-0xDF
    3, 3,                                            // 0xE0-0xEF
    4,                                               // 0xF0-0xF7
    0,                                               // 0xF8-0xFF
};

UnicodeDecode UTF8Decode(const u8 *str, u64 available, b32 strict) {
  // The strict value is not a codepoint, so a strict caller can tell malformed input from a U+FFFD
  // really present in the text.
  u32 replacement = strict ? 0xFFFFFFFFu : 0xFFFDu;
  // Nothing is consumed here, so a loop over the text has to stop by itself when no bytes are
  // left.
  if (available == 0) return UnicodeDecode{replacement, 0};
  u8 lead = str[0];
  u32 length = utf8_length_by_top_bits[lead >> 3];
  if (length == 0) return UnicodeDecode{replacement, 1};
  if (length == 1) return UnicodeDecode{lead, 1};
  // Each malformed case consumes a single byte, so decoding resumes at the very next one and a
  // valid character behind a broken lead byte is not lost.
  if (available < length) return UnicodeDecode{replacement, 1};
  static const u8 lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  static const u32 smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  u32 value = lead & lead_mask[length];
  for (u32 i = 1; i < length; i += 1) {
    if ((str[i] & 0xC0) != 0x80) return UnicodeDecode{replacement, 1};
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    value = (value << 6) | (str[i] & 0x3F);
  }
  // Refuses values beyond Unicode, surrogates, and overlong forms: C0 80 would decode to 0, which
  // is below the 0x80 that a two-byte sequence must reach.
  if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF) || value < smallest[length]) {
    return UnicodeDecode{replacement, 1};
  }
  return UnicodeDecode{value, length};
}

// The caller must provide room for up to four bytes; no terminator is written. Surrogate values
// are not singled out and come out as three bytes.
u32 UTF8Encode(u8 *dst, u32 codepoint) {
  if (codepoint < 0x80) {
    dst[0] = (u8)codepoint;
    return 1;
  }
  if (codepoint < 0x800) {
    dst[0] = (u8)(0xC0 | (codepoint >> 6));
    dst[1] = (u8)(0x80 | (codepoint & 0x3F));
    return 2;
  }
  if (codepoint < 0x10000) {
    dst[0] = (u8)(0xE0 | (codepoint >> 12));
    dst[1] = (u8)(0x80 | ((codepoint >> 6) & 0x3F));
    dst[2] = (u8)(0x80 | (codepoint & 0x3F));
    return 3;
  }
  if (codepoint <= 0x10FFFF) {
    dst[0] = (u8)(0xF0 | (codepoint >> 18));
    dst[1] = (u8)(0x80 | ((codepoint >> 12) & 0x3F));
    dst[2] = (u8)(0x80 | ((codepoint >> 6) & 0x3F));
    dst[3] = (u8)(0x80 | (codepoint & 0x3F));
    return 4;
  }
  // Values above 0x10FFFF become a question mark, so the caller always gets at least one byte.
  dst[0] = '?';
  return 1;
}

// Gives back the tail of the newest push that the conversion did not use.
static void Str8_ReturnUnused(Arena *arena, u64 unused_bytes) {
  ArenaPopTo(arena, ArenaPos(arena) - unused_bytes);
}

Str16 Str16FromStr8(Arena *arena, Str8 s) {
  if (s.size == 0) return Str16{};
  // Two units per input byte is more than enough: a malformed byte gives one unit, and a pair
  // takes four bytes of input. The extra unit is the terminator.
  u64 capacity = s.size * 2 + 1;
  u16 *units = PushArray(arena, u16, capacity);
  u64 count = 0;
  for (u64 i = 0; i < s.size;) {
    UnicodeDecode decode = UTF8Decode(s.str + i, s.size - i, 0);
    u32 cp = decode.codepoint;
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair. U+1F600 leaves 0xF600, whose top ten bits give
      // 0xD83D and whose low ten bits give 0xDE00.
      cp -= 0x10000;
      units[count + 0] = (u16)(0xD800 | (cp >> 10));
      units[count + 1] = (u16)(0xDC00 | (cp & 0x3FF));
      count += 2;
    } else {
      units[count] = (u16)cp;
      count += 1;
    }
    i += decode.inc;
  }
  units[count] = 0;
  // Must directly follow the conversion, with nothing pushed in between, because it moves the
  // arena's end back to just behind the terminator.
  Str8_ReturnUnused(arena, (capacity - (count + 1)) * sizeof(u16));
  return Str16{units, count};
}

Str8 Str8FromStr16(Arena *arena, Str16 s) {
  // A single unit needs at most three bytes, and a surrogate pair needs four where six are
  // reserved.
  u64 capacity = s.size * 3 + 1;
  u8 *bytes = PushArray(arena, u8, capacity);
  u64 size = 0;
  for (u64 i = 0; i < s.size;) {
    u32 cp = s.str[i];
    u64 used = 1;
    // Only a high surrogate directly followed by a low one is combined. A lone one goes to
    // UTF8Encode as it stands and takes up one unit.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size && s.str[i + 1] >= 0xDC00 && s.str[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s.str[i + 1] - 0xDC00);
      used = 2;
    }
    size += UTF8Encode(bytes + size, cp);
    i += used;
  }
  bytes[size] = 0;
  Str8_ReturnUnused(arena, capacity - (size + 1));
  return Str8{bytes, size};
}

Str8 Str8FromStr32(Arena *arena, Str32 s) {
  u64 capacity = s.size * 4 + 1;
  // PushStr8Buffer adds the terminator's byte itself, hence the capacity less one.
  u8 *bytes = PushStr8Buffer(arena, capacity - 1);
  u64 size = 0;
  for (u64 i = 0; i < s.size; i += 1) size += UTF8Encode(bytes + size, s.str[i]);
  bytes[size] = 0;
  Str8_ReturnUnused(arena, capacity - (size + 1));
  return Str8{bytes, size};
}

u64 Str8StepCodepoint(Str8 s, u64 cursor, i32 direction) {
  if (direction == 0) return cursor;
  // Cursors count from 1: cursor 1 stands before the first byte and size + 1 after the last.
  // Cursor 0 is treated as 1, and one past the end is pulled back to it.
  u64 i = cursor > 0 ? Min(cursor - 1, s.size) : 0;
  if (direction > 0) {
    if (i >= s.size) return s.size + 1;
    UnicodeDecode decode = UTF8Decode(s.str + i, s.size - i, 0);
    // For the bytes C3 A9 61, stepping forward from cursor 1 decodes two bytes and gives 3. The
    // minimum of one guarantees that the cursor moves.
    return i + Max(decode.inc, 1u) + 1;
  }
  if (i <= 1) return 1;
  // Walks back over continuation bytes to the lead byte: from cursor 3 in C3 A9 61 it passes A9,
  // stops at C3 and returns 1.
  u64 at = i - 1;
  while (at > 0 && (s.str[at] & 0xC0) == 0x80) at -= 1;
  return at + 1;
}

Str8 Str8PrefixUtf8(Str8 s, u64 n) {
  // Beyond this line byte n exists and may be inspected. If it is a continuation byte, the cut
  // would split a character and moves back: C3 A9 cut at 1 becomes empty.
  if (s.size <= n) return s;
  while (n > 0 && (s.str[n] & 0xC0) == 0x80) n -= 1;
  return Str8Make(s.str, n);
}

////////////////////////////////
// Comparison and search

static inline u8 Str8_UpperAscii(u8 c) { return (c >= 'a' && c <= 'z') ? (u8)(c - 32) : c; }

b32 Str8Match(Str8 a, Str8 b, u32 flags) {
  if (a.size == b.size && flags == 0) return MemoryMatch(a.str, b.str, a.size);
  if (a.size == b.size && flags == StringMatchFlag_CaseInsensitive) {
    return MemoryCompareCaseInsensitive(a.str, b.str, a.size) == 0;
  }
  // With the sloppy flag only the shorter length is compared, whichever side is longer, so "ab"
  // matches "abc" and an empty string matches everything.
  if (a.size != b.size && !(flags & StringMatchFlag_RightSideSloppy)) return 0;
  u64 size = Min(a.size, b.size);
  b32 fold_case = (flags & StringMatchFlag_CaseInsensitive) != 0;
  b32 fold_slash = (flags & StringMatchFlag_SlashInsensitive) != 0;
  for (u64 i = 0; i < size; i += 1) {
    u8 x = a.str[i], y = b.str[i];
    if (fold_case) {
      x = Str8_UpperAscii(x);
      y = Str8_UpperAscii(y);
    }
    if (fold_slash) {
      if (x == '\\') x = '/';
      if (y == '\\') y = '/';
    }
    if (x != y) return 0;
  }
  return 1;
}

b32 Str8EndsWith(Str8 s, Str8 ending, u32 flags) {
  // The size test has to come first, or the skip distance would wrap for an ending longer than the
  // string.
  return s.size >= ending.size && Str8Match(Str8Skip(s, s.size - ending.size), ending, flags);
}

u64 Str8FindNeedle(Str8 haystack, u64 start, Str8 needle, u32 flags) {
  // An empty needle is found at start itself, held to the end of the haystack. A miss is reported
  // as haystack.size, so callers compare with that and not with a negative value.
  if (needle.size == 0) return Min(start, haystack.size);
  if (start >= haystack.size || needle.size > haystack.size - start) return haystack.size;
  if (flags == 0) {
    // Exact search: the vector kernels by the number of candidate positions.
    const u8 *from = haystack.str + start;
    u64 size = haystack.size - start;
    // The number of places where the needle could begin: 40 bytes and a needle of 8 give 33, just
    // enough for the 32-position kernel.
    u64 positions = size - needle.size + 1;
    // Preset to a miss: added to start, it yields haystack.size.
    u64 found = size;
    if (needle.size >= 2 && positions >= 256 && tw_intrinsics_caps.has_avx512f && tw_intrinsics_caps.has_avx512bw) {
      found = FindSubstringAVX512(from, size, needle.str, needle.size);
    } else if (needle.size >= 2 && positions >= 32) {
      found = FindSubstring(from, size, needle.str, needle.size);
    } else if (needle.size == 1) {
      const u8 *hit = (const u8 *)memchr(from, needle.str[0], size);
      if (hit) found = (u64)(hit - from);
    } else {
      found = FindSubstringScalar(from, positions, needle.str, needle.size, 0);
      // The scalar search is given positions rather than bytes, and its miss value is that count,
      // so it is turned into the one used here.
      if (found == positions) found = size;
    }
    return start + found;
  }
  b32 fold_case = (flags & StringMatchFlag_CaseInsensitive) != 0;
  u8 first = fold_case ? Str8_UpperAscii(needle.str[0]) : needle.str[0];
  Str8 needle_rest = Str8Skip(needle, 1);
  u32 rest_flags = flags | StringMatchFlag_RightSideSloppy;
  for (u64 p = start; p + needle.size <= haystack.size; p += 1) {
    u8 c = fold_case ? Str8_UpperAscii(haystack.str[p]) : haystack.str[p];
    // Comparing the first byte here spares a full match at most positions that cannot succeed.
    if (c != first) continue;
    if (Str8Match(Str8Make(haystack.str + p + 1, needle_rest.size), needle_rest, rest_flags)) return p;
  }
  return haystack.size;
}

// start counts bytes back from the end, and the result is the position just after the match, which
// leaves 0 free to mean none. Searching "abcabc" for "bc" gives 6 with start 0 and 3 with start 3.
u64 Str8FindNeedleReverse(Str8 haystack, u64 start, Str8 needle, u32 flags) {
  if (needle.size > haystack.size) return 0;
  u64 last = haystack.size - needle.size;
  if (start > last) return 0;
  // The test happens before the decrement, so position 0 is still tried and the unsigned counter
  // does not wrap inside the loop.
  for (u64 p = last - start + 1; p-- > 0;) {
    if (Str8Match(Str8Make(haystack.str + p, needle.size), needle, flags)) return p + needle.size;
  }
  return 0;
}

////////////////////////////////
// Paths

static inline b32 Str8_IsSlash(u8 c) { return c == '/' || c == '\\'; }

static inline b32 Str8_IsAsciiLetter(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Str8 PathLeafFromStr8(Str8 path) {
  // Only a forward slash separates here, so a path with backslashes comes back whole. A path
  // ending in a slash has an empty leaf.
  u64 start = path.size;
  while (start > 0 && path.str[start - 1] != '/') start -= 1;
  return Str8Skip(path, start);
}

Str8 PathNormalizedFromStr8(Arena *arena, Str8 path) {
  TempArena scratch = ScratchBegin(&arena, 1);
  b32 root_absolute = path.size > 0 && path.str[0] == '/';
  // "C:" and "C:\x" count as drive paths, while "C:x" does not, because a slash must follow the
  // colon.
  b32 drive_absolute = path.size >= 2 && Str8_IsAsciiLetter(path.str[0]) && path.str[1] == ':' &&
                       (path.size == 2 || Str8_IsSlash(path.str[2]));

  // Output parts; those from index fixed_count on are the ones a ".." may remove, newest last
  // (a ".." that stays is only ever kept when nothing before it is removable).
  Str8 *parts = PushArrayNoZero(scratch.arena, Str8, path.size / 2 + 1);
  // The parts array cannot overflow: neighbouring parts have a slash between them, so n bytes hold
  // at most (n + 1) / 2 parts.
  u64 part_count = 0;
  u64 fixed_count = 0;
  b32 first_part = 1;
  for (u64 i = 0; i < path.size;) {
    if (Str8_IsSlash(path.str[i])) {
      i += 1;
      continue;
    }
    u64 end = i;
    while (end < path.size && !Str8_IsSlash(path.str[end])) end += 1;
    Str8 part = Str8Substr(path, i, end);
    i = end;
    if (first_part && drive_absolute) {
      parts[part_count++] = part;
      // Fixing the drive keeps a ".." from removing it: "C:/../a" stays as it is.
      fixed_count = part_count;
    } else if (part.size == 1 && part.str[0] == '.') {
    } else if (part.size == 2 && part.str[0] == '.' && part.str[1] == '.') {
      // For "a/../../b" the first ".." removes "a"; the second finds nothing removable and is
      // kept, giving "../b".
      if (part_count > fixed_count) {
        part_count -= 1;
      } else {
        parts[part_count++] = part;
        fixed_count = part_count;
      }
    } else {
      parts[part_count++] = part;
    }
    first_part = 0;
  }

  u64 size = root_absolute ? 1 : 0;
  // This must count exactly what the loop below writes, a slash between parts but none after the
  // last. A path of "." alone yields an empty string, and "/" stays "/".
  for (u64 i = 0; i < part_count; i += 1) size += parts[i].size + (i > 0 ? 1 : 0);
  u8 *out = PushStr8Buffer(arena, size);
  u64 at = 0;
  if (root_absolute) out[at++] = '/';
  for (u64 i = 0; i < part_count; i += 1) {
    if (i > 0) out[at++] = '/';
    MemoryCopy(out + at, parts[i].str, parts[i].size);
    at += parts[i].size;
  }
  out[at] = 0;
  ScratchEnd(scratch);
  return Str8{out, size};
}

// Applied to pattern and path alike, which makes globs ignore ASCII case and treat both slashes as
// the same character.
static inline u8 Str8_GlobFold(u8 c) {
  if (c >= 'A' && c <= 'Z') return (u8)(c + 32);
  return c == '\\' ? (u8)'/' : c;
}

static b32 Str8_GlobPrefixEqual(Str8 a, Str8 b, u64 size) {
  for (u64 i = 0; i < size; i += 1) {
    if (Str8_GlobFold(a.str[i]) != Str8_GlobFold(b.str[i])) return 0;
  }
  return 1;
}

b32 PathMatchesGlob(Str8 pattern, Str8 path) {
  if (pattern.size == 0 || Str8Match(pattern, Str8Lit("*"), 0) || Str8Match(pattern, Str8Lit("**"), 0)) return 1;

  // "folder/**": the folder itself and everything below it.
  if (pattern.size >= 3 && Str8_GlobPrefixEqual(Str8Skip(pattern, pattern.size - 3), Str8Lit("/**"), 3)) {
    Str8 folder = Str8Prefix(pattern, pattern.size - 3);
    if (folder.size == 0) return path.size == 0 || Str8_IsSlash(path.str[0]);
    if (path.size < folder.size || !Str8_GlobPrefixEqual(path, folder, folder.size)) return 0;
    return path.size == folder.size || Str8_IsSlash(path.str[folder.size]);
  }

  // Greedy wildcard match that backtracks only to the latest star: O(pattern × path) at worst.
  u64 pi = 0, si = 0;
  u64 star_pi = 0, star_si = 0;
  b32 have_star = 0;
  while (si < path.size) {
    if (pi < pattern.size && pattern.str[pi] == '*') {
      while (pi < pattern.size && pattern.str[pi] == '*') pi += 1;
      // The star starts out matching nothing; the saved positions say where to resume if that
      // fails. A star gets no special treatment at slashes, so it runs across folders.
      have_star = 1;
      star_pi = pi;
      star_si = si;
    } else if (pi < pattern.size && Str8_GlobFold(pattern.str[pi]) == Str8_GlobFold(path.str[si])) {
      pi += 1;
      si += 1;
    } else if (have_star) {
      // On a mismatch the latest star takes one byte more and the rest of the pattern is tried
      // again. For "*.c" on "a.b.c" the star grows until it covers "a.b", after which ".c"
      // matches.
      star_si += 1;
      si = star_si;
      pi = star_pi;
    } else {
      return 0;
    }
  }
  while (pi < pattern.size && pattern.str[pi] == '*') pi += 1;
  // Trailing stars may match nothing, but any other pattern text left over means the path was too
  // short.
  return pi == pattern.size;
}

////////////////////////////////
// Other text and numbers

static u64 Str8_WriteDecimal(u8 *out, u64 value, u64 min_digits) {
  // Twenty digits hold the largest u64, so min_digits must not exceed 20 either.
  u8 digits[20];
  u64 count = 0;
  // The body runs once even for 0, which therefore prints as one digit. Digits come out lowest
  // first and are reversed when copied.
  do {
    digits[count++] = (u8)('0' + value % 10);
    value /= 10;
  } while (value);
  while (count < min_digits) digits[count++] = '0';
  for (u64 i = 0; i < count; i += 1) out[i] = digits[count - 1 - i];
  return count;
}

Str8 StringFromMemorySize(Arena *arena, u64 bytes) {
  // The same text as "%llu Bytes" and "%llu.%02llu KiB" (or MiB, GiB, TiB).
  u8 text[64];
  u64 size = 0;
  if (bytes < 1024) {
    size = Str8_WriteDecimal(text, bytes, 1);
    memcpy(text + size, " Bytes", 6);
    size += 6;
  } else {
    static const char *const units[4] = {" KiB", " MiB", " GiB", " TiB"};
    // Picks the largest unit that fits; counts of 1024 TiB and more stay in TiB.
    u32 unit = bytes >= (1ull << 40) ? 3 : bytes >= (1ull << 30) ? 2 : bytes >= (1ull << 20) ? 1 : 0;
    u32 shift = 10 * (unit + 1);
    // 128 bits so that bytes * 100 cannot wrap for the largest counts.
    u64 hundredths = (u64)((((unsigned __int128)bytes * 100) >> shift) % 100);
    // The text is truncated, not rounded: 1536 bytes give 1.50 KiB, and 2047 bytes give 1.99 KiB.
    // The two-digit minimum keeps a fraction such as 05 from reading as 5.
    size = Str8_WriteDecimal(text, bytes >> shift, 1);
    text[size++] = '.';
    size += Str8_WriteDecimal(text + size, hundredths, 2);
    memcpy(text + size, units[unit], 4);
    size += 4;
  }
  // The text was built on the stack, so it has to be copied into the arena before returning.
  return PushStr8Copy(arena, Str8Make(text, size));
}

// OS_KeyName uses the key as the index, so the entries must expand in the order of the key values.
// The size leaves out the literal's terminator.
static const Str8 os_key_names[OS_Key_COUNT] = {
#define OS_KEY_NAME(name) {(u8 *)#name, sizeof(#name) - 1},
    OS_KEY_LIST(OS_KEY_NAME)
#undef OS_KEY_NAME
};

Str8 OS_KeyName(u32 key) {
  if (key >= OS_Key_COUNT) return Str8{};
  return os_key_names[key];
}

void RGBFromHSV(f32 out_rgb[3], const f32 hsv[3]) {
  f32 h = hsv[0], s = hsv[1], v = hsv[2];
  // The hue is given in turns, and the remainder folds whole turns away: 1.25 and 0.25 both become
  // 90 degrees.
  f32 hue = fmodf(360.0f * h, 360.0f);
  // A negative hue is read as the same angle turned forward: -0.25 turns is 0.75 turns.
  if (hue < 0) hue += 360.0f;
  f32 chroma = v * s;
  // The second strongest channel rises and falls within each pair of 60-degree sectors. At hue 90
  // with full saturation and value, 90 / 60 is 1.5 and x is 0.5, so the colour is (0.5, 1, 0).
  f32 x = chroma * (1.0f - fabsf(fmodf(hue / 60.0f, 2.0f) - 1.0f));
  f32 m = v - chroma;
  f32 r = 0, g = 0, b = 0;
  if (hue >= 0 && hue < 60) {
    r = chroma, g = x;
  } else if (hue >= 60 && hue < 120) {
    r = x, g = chroma;
  } else if (hue >= 120 && hue < 180) {
    g = chroma, b = x;
  } else if (hue >= 180 && hue < 240) {
    g = x, b = chroma;
  } else if (hue >= 240 && hue < 300) {
    r = x, b = chroma;
  } else if (hue >= 300 && hue <= 360) {
    r = chroma, b = x;
  }
  out_rgb[0] = r + m;
  out_rgb[1] = g + m;
  out_rgb[2] = b + m;
}

void SrgbFromLinearRgb(f32 out[3], const f32 linear[3]) {
  for (int i = 0; i < 3; i += 1) {
    f32 value = linear[i];
    // Small values, negative ones included, take the straight segment, so powf is not given a
    // negative base. An input of 1 gives 1.055 - 0.055 = 1.
    out[i] = value < 0.00313066844250063f ? value * 12.92f : 1.055f * powf(value, 0.41666666f) - 0.055f;
  }
}

f32 TurnsFromCosF32(f32 x) {
  // Rounding can leave a cosine slightly outside -1 to 1, where acosf returns NaN. The result runs
  // from 0 turns for 1 through 0.25 for 0 to 0.5 for -1.
  if (x < -1.0f) x = -1.0f;
  if (x > 1.0f) x = 1.0f;
  return acosf(x) / 6.2831855f;
}

Vec2F32 Rect2F32Size(Rect2F32 r) {
  f32 width = r.x1 - r.x0, height = r.y1 - r.y0;
  // An inverted side counts as empty: x0 = 5 and x1 = 3 give width 0, not -2, and leave the height
  // untouched.
  return Vec2F32{width > 0 ? width : 0, height > 0 ? height : 0};
}

void NoOp(void) {}
