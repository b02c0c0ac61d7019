// The lossless WebP encoder: one VP8L bitstream per frame with fixed prefix codes, a 16-entry
// colour cache and a greedy hash-chain LZ77, in the simple file layout or the extended one
// (VP8X, ICC, animation frames, Exif, XMP).
#include "tw_protocols/raster/webp.h"

// Compresses RGBA8 frames losslessly and wraps them in a WebP file. WebP_Encode has
// WebP_EncodeVP8LFrame build one bitstream per frame in scratch memory, adds up the exact file
// size, then writes the chunks into one buffer on the caller's arena. A frame's stream is its
// header, five prefix codes, then pixels as literals, cache hits or copies. All bits pass through
// VP8L_WriteBits, which holds unfinished bytes in the writer, so calls must come in stream order.
void VP8L_WriteBits(VP8L_BitWriter *w, u32 value, u32 count) {
  // value must have no bits set above count, or they would corrupt the next field. At most 7 bits
  // wait between calls, so a count of up to 25 fits the accumulator.
  w->accumulator |= value << w->bit_count;
  w->bit_count += count;
  while (w->bit_count >= 8) {
    if (w->position < w->capacity) {
      w->buffer[w->position++] = (u8)w->accumulator;
    } else {
      // The flag is never cleared here; later bytes are dropped, and the frame encoder checks it.
      w->overflow = 1;
    }
    w->accumulator >>= 8;
    w->bit_count -= 8;
  }
}

void VP8L_FixedCodeLengths(u32 alphabet_size, u8 *lengths) {
  // The general formula would give a lone symbol length 0, which means unused.
  if (alphabet_size == 1) {
    lengths[0] = 1;
    return;
  }
  u32 k = 0;
  while ((1u << k) < alphabet_size) k++;
  // Giving the spare slots to shorter codes makes the code complete. For 40 symbols k is 6, so 24
  // symbols get 5 bits and 16 get 6: 24/32 + 16/64 = 1.
  u32 short_count = (1u << k) - alphabet_size;
  for (u32 s = 0; s < alphabet_size; s++) lengths[s] = (u8)(s < short_count ? k - 1 : k);
}

// Shorter codes come first, and equal lengths follow symbol order: lengths 2, 1, 2 give codes 10,
// 0, 11 in binary. Lengths must not exceed 15.
void VP8L_CanonicalCodes(u32 alphabet_size, const u8 *lengths, u16 *codes) {
  u32 count[16] = {};
  for (u32 s = 0; s < alphabet_size; s++) count[lengths[s] & 15]++;
  // Unused symbols must not take up code space, or the first real code would be shifted.
  count[0] = 0;
  u32 next[16] = {};
  u32 code = 0;
  for (u32 length = 1; length < 16; length++) {
    code = (code + count[length - 1]) << 1;
    next[length] = code;
  }
  for (u32 s = 0; s < alphabet_size; s++) codes[s] = lengths[s] ? (u16)next[lengths[s]]++ : 0;
}

namespace {

// A decoder reads the code-length lengths in this fixed order, so changing it breaks the stream.
const u8 kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Codes are canonical most significant bit first; the stream is read least significant first.
inline void WriteCode(VP8L_BitWriter *w, u32 code, u32 length) {
  // Binary 110 of length 3 becomes 011, so its top bit is written first.
  u32 reversed = 0;
  for (u32 i = 0; i < length; i++) reversed |= ((code >> i) & 1) << (length - 1 - i);
  VP8L_WriteBits(w, reversed, length);
}

}  // namespace

// Each distinct length gets a one-bit code, so the table may hold at most two different lengths
// and no zero among them. Tables from VP8L_FixedCodeLengths meet this: 296 symbols use lengths 8
// and 9, and 256 symbols use only 8.
void WebP_WriteHuffmanCode(VP8L_BitWriter *w, const u8 *lengths, u32 alphabet_size) {
  u8 code_length_lengths[19] = {};
  u32 distinct = 0;
  for (u32 s = 0; s < alphabet_size; s++) {
    if (lengths[s] && !code_length_lengths[lengths[s]]) {
      code_length_lengths[lengths[s]] = 1;
      distinct++;
    }
  }
  // A code-length code of one symbol would be incomplete; symbol 18 completes it unused.
  if (distinct == 0) code_length_lengths[8] = 1;
  if (distinct <= 1) code_length_lengths[18] = 1;
  // At least four entries are stored, as the field holds count - 4. For lengths 8 and 9 the last
  // entry needed is at index 12, so count is 13 and 9 is written.
  u32 count = 4;
  for (u32 i = 0; i < 19; i++) {
    if (code_length_lengths[kCodeLengthOrder[i]]) count = Max(count, i + 1);
  }
  // A 0 selects the normal code form rather than the simple one.
  VP8L_WriteBits(w, 0, 1);
  VP8L_WriteBits(w, count - 4, 4);
  for (u32 i = 0; i < count; i++) VP8L_WriteBits(w, code_length_lengths[kCodeLengthOrder[i]], 3);
  // A 0 here says that lengths follow for the whole alphabet, with no shorter symbol limit.
  VP8L_WriteBits(w, 0, 1);
  u16 code_length_codes[19];
  VP8L_CanonicalCodes(19, code_length_lengths, code_length_codes);
  for (u32 s = 0; s < alphabet_size; s++) {
    WriteCode(w, code_length_codes[lengths[s]], code_length_lengths[lengths[s]]);
  }
}

namespace {

// The first alphabet holds 256 green literals, 24 length prefixes and 16 cache slots; the 16 must
// stay equal to 1 << kCacheBits.
constexpr u32 kGreenAlphabet = 256 + 24 + 16;
constexpr u32 kCacheBits = 4;
constexpr u32 kChainLength = 64;
// The longest copy that the 24 length prefixes can express: PrefixOf(4096) gives symbol 23.
constexpr u32 kMaxLength = 4096;
// Adding the 120 offset reaches at most 2^20, whose prefix symbol is 39, the last of the 40
// distance symbols.
constexpr u32 kMaxDistance = (1u << 20) - 120;
constexpr u32 kNone = 0xFFFFFFFFu;

// The result indexes the 4096 chain heads. Different colours can share a chain, so the search
// still compares pixels.
inline u32 ChainHash(u32 p) { return (((p * 0x1E35A7BDu) >> 28) ^ (p >> 16)) & 0xFFF; }
// The decoder computes the same slot, so the multiplier and shift are part of the format.
inline u32 CacheSlot(u32 p) { return (p * 0x1E35A7BDu) >> (32 - kCacheBits); }

// Prefix symbol and extra bits of a length or distance value v >= 1.
struct PrefixCode {
  u32 symbol;
  u32 extra_bits;
  u32 extra_value;
};
// Values 1 to 4 are their own symbols. For v = 10, n is 9 and high is 3, giving symbol 6 with 2
// extra bits of value 1.
inline PrefixCode PrefixOf(u32 v) {
  if (v <= 4) return PrefixCode{v - 1, 0, 0};
  u32 n = v - 1;
  u32 high = 31 - (u32)__builtin_clz(n);
  u32 second = (n >> (high - 1)) & 1;
  return PrefixCode{2 * high + second, high - 1, n & ((1u << (high - 1)) - 1)};
}

// Tables are in stream order: green with lengths and cache, red, blue, alpha, distance. Each row
// is sized for the largest alphabet.
struct FrameCodes {
  u8 lengths[5][kGreenAlphabet];
  u16 codes[5][kGreenAlphabet];
};

inline void WriteSymbol(VP8L_BitWriter *w, const FrameCodes *c, u32 code, u32 symbol) {
  WriteCode(w, c->codes[code][symbol], c->lengths[code][symbol]);
}

}  // namespace

b32 WebP_EncodeVP8LFrame(Arena *arena, const u8 *pixels, u32 width, u32 height, u8 **out_data, u64 *out_size) {
  if (!arena || !pixels || !out_data || !out_size) return 0;
  // The header stores each side less one in 14 bits, hence 16384.
  if (width < 1 || width > 16384 || height < 1 || height > 16384) return 0;
  u64 total = (u64)width * height;
  // A literal costs at most 9 + 3 x 8 = 33 bits, which 5 bytes cover; the constant leaves room for
  // the header and code tables.
  u64 capacity = 5 * total + 65536;
  VP8L_BitWriter w = {};
  u64 start = ArenaPos(arena);
  w.buffer = PushArrayNoZero(arena, u8, capacity);
  // The stream's position, which a chained arena may have moved to a fresh block past `start`.
  u64 stream_pos = ArenaPos(arena) - capacity;
  w.capacity = capacity;
  u32 *argb = PushArrayNoZero(arena, u32, total);
  u32 *links = PushArrayNoZero(arena, u32, total);
  b32 has_alpha = 0;
  for (u64 i = 0; i < total; i++) {
    const u8 *p = pixels + 4 * i;
    argb[i] = ((u32)p[3] << 24) | ((u32)p[0] << 16) | ((u32)p[1] << 8) | p[2];
    has_alpha |= p[3] < 255;
    links[i] = kNone;
  }
  // head holds the newest pixel index for each hash and links the one before it, so chains run
  // from near to far.
  u32 head[4096];
  for (u32 &h : head) h = kNone;
  u32 cache[1u << kCacheBits] = {};

  VP8L_WriteBits(&w, 0x2F, 8);
  VP8L_WriteBits(&w, width - 1, 14);
  VP8L_WriteBits(&w, height - 1, 14);
  VP8L_WriteBits(&w, has_alpha, 1);
  VP8L_WriteBits(&w, 0, 3);           // version
  VP8L_WriteBits(&w, 0, 1);           // no transform
  VP8L_WriteBits(&w, 1, 1);           // colour cache
  VP8L_WriteBits(&w, kCacheBits, 4);
  VP8L_WriteBits(&w, 0, 1);           // no meta prefix codes
  TempArena codes_temp = TempArenaBegin(arena);
  FrameCodes *codes = PushStruct(arena, FrameCodes);
  const u32 alphabets[5] = {kGreenAlphabet, 256, 256, 256, 40};
  for (u32 i = 0; i < 5; i++) {
    VP8L_FixedCodeLengths(alphabets[i], codes->lengths[i]);
    VP8L_CanonicalCodes(alphabets[i], codes->lengths[i], codes->codes[i]);
    WebP_WriteHuffmanCode(&w, codes->lengths[i], alphabets[i]);
  }

  u64 cached = 0;
  auto join_chain = [&](u64 i) {
    u32 h = ChainHash(argb[i]);
    links[i] = head[h];
    head[h] = (u32)i;
  };
  for (u64 i = 0; i < total && !w.overflow;) {
    u32 p = argb[i];
    // The cache must hold every pixel before i, those covered by copies included, because the
    // decoder fills its own that way. Pixel i itself must not be in it yet.
    for (; cached < i; cached++) cache[CacheSlot(argb[cached])] = argb[cached];
    u32 max_length = (u32)Min(total - i, (u64)kMaxLength);
    u32 best_length = 0, best_distance = 0;
    // Counting starts at 1 because the callers have already compared the first pixel. The source
    // may overlap the target, so distance 1 can express a whole flat run.
    auto match_length = [&](u64 from) {
      u32 length = 1;
      while (length < max_length && argb[from + length] == argb[i + length]) length++;
      return length;
    };
    if (max_length >= 2) {
      u32 candidate = head[ChainHash(p)];
      for (u32 step = 0; step < kChainLength && candidate != kNone; step++, candidate = links[candidate]) {
        u64 distance = i - candidate;
        // Distances only grow along a chain, so nothing further on can be in range.
        if (distance > kMaxDistance) break;
        if (argb[candidate] != p) continue;
        u32 length = match_length(candidate);
        // The strict comparison keeps the nearest of equally long matches.
        if (length > best_length) {
          best_length = length;
          best_distance = (u32)distance;
          if (length == max_length) break;
        }
      }
      // The pixels above and to the left are tried directly, since the step limit may end the
      // chain search before it reaches them.
      if (i >= width && argb[i - width] == p) {
        u32 length = match_length(i - width);
        if (length > best_length) {
          best_length = length;
          best_distance = width;
        }
      }
      if (i > 0 && argb[i - 1] == p) {
        u32 length = match_length(i - 1);
        if (length > best_length) {
          best_length = length;
          best_distance = 1;
        }
      }
    }
    // A run of 4 or more is a copy; shorter ones fall to the cache, then to a literal. Trying
    // the cache first would spend a symbol on every pixel of a flat area.
    u32 slot = CacheSlot(p);
    if (best_length < 4 && cache[slot] == p) {
      WriteSymbol(&w, codes, 0, 256 + 24 + slot);
      join_chain(i);
      i++;
      continue;
    }
    if (best_length < 4) {
      // Green goes first because its alphabet also holds lengths and cache slots, so this symbol
      // tells the decoder what follows.
      WriteSymbol(&w, codes, 0, (p >> 8) & 0xFF);
      WriteSymbol(&w, codes, 1, (p >> 16) & 0xFF);
      WriteSymbol(&w, codes, 2, p & 0xFF);
      WriteSymbol(&w, codes, 3, p >> 24);
      join_chain(i);
      i++;
      continue;
    }
    PrefixCode length_code = PrefixOf(best_length);
    // A copy of 10 pixels writes symbol 262, then 2 extra bits of value 1.
    WriteSymbol(&w, codes, 0, 256 + length_code.symbol);
    VP8L_WriteBits(&w, length_code.extra_value, length_code.extra_bits);
    // Distances go past the 120 neighbourhood codes.
    PrefixCode distance_code = PrefixOf(best_distance + 120);
    // Distance 1 is coded as 121: symbol 13 with 5 extra bits of value 24.
    WriteSymbol(&w, codes, 4, distance_code.symbol);
    VP8L_WriteBits(&w, distance_code.extra_value, distance_code.extra_bits);
    // Every copied pixel joins its chain, so later matches may start inside the copy. This comes
    // after the search, or a pixel could find itself.
    for (u32 k = 0; k < best_length; k++) join_chain(i + k);
    i += best_length;
  }
  TempArenaEnd(codes_temp);
  // The last partial byte is filled up with zero bits.
  if (w.bit_count) VP8L_WriteBits(&w, 0, 8 - w.bit_count);
  // The room check covers the 8 zero bytes that are added below and counted in the stream size.
  if (w.overflow || w.position == 0 || w.position + 8 > w.capacity) {
    ArenaPopTo(arena, start);
    return 0;
  }
  MemoryZero(w.buffer + w.position, 8);
  *out_data = w.buffer;
  *out_size = w.position + 8;
  // The stream sits at the bottom of what this call pushed: the pixel copy, the match links
  // and the worst-case tail of the stream buffer (about 13 bytes a pixel) go back at once, so
  // an animation keeps only its finished streams while the next frame is encoded.
  ArenaPopTo(arena, stream_pos + *out_size);
  return 1;
}

namespace {

inline u8 *Put32(u8 *at, u32 v) {
  at[0] = (u8)v;
  at[1] = (u8)(v >> 8);
  at[2] = (u8)(v >> 16);
  at[3] = (u8)(v >> 24);
  return at + 4;
}
inline u8 *Put24(u8 *at, u32 v) {
  at[0] = (u8)v;
  at[1] = (u8)(v >> 8);
  at[2] = (u8)(v >> 16);
  return at + 3;
}
inline u64 Padded(u64 size) { return size + (size & 1); }

// The size field leaves out the pad byte: 5 bytes of data advance the pointer by 14. The caller
// must have room for 8 + Padded(size).
u8 *PutChunk(u8 *at, const char *tag, const u8 *data, u64 size) {
  memcpy(at, tag, 4);
  at = Put32(at + 4, (u32)size);
  if (size) memcpy(at, data, size);
  at += size;
  if (size & 1) *at++ = 0;
  return at;
}

}  // namespace

void WebP_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  (void)options;
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels) return;
  u32 width = source->width, height = source->height;
  if (width < 1 || width > 16384 || height < 1 || height > 16384) return;
  u32 frame_count = source->frame_count <= 1 ? 1 : source->frame_count;
  if (frame_count > WEBP_MAX_FRAMES) return;
  u64 frame_bytes = (u64)width * height * 4, all_bytes = 0;
  // The source must hold all the frames back to back, as they are read at multiples of
  // frame_bytes.
  if (MulU64Overflow(frame_bytes, frame_count, &all_bytes) || all_bytes > source->size) return;

  TempArena scratch = ScratchBegin(&arena, 1);
  u8 **streams = PushArray(scratch.arena, u8 *, frame_count);
  u64 *stream_sizes = PushArray(scratch.arena, u64, frame_count);
  b32 ok = 1;
  for (u32 i = 0; i < frame_count && ok; i++) {
    ok = WebP_EncodeVP8LFrame(scratch.arena, source->pixels + i * frame_bytes, width, height, &streams[i],
                              &stream_sizes[i]);
  }
  if (!ok) {
    ScratchEnd(scratch);
    return;
  }
  b32 has_alpha = 0;
  for (u64 i = 3; i < all_bytes && !has_alpha; i += 4) has_alpha = source->pixels[i] < 255;
  Str8 icc = Str8Zero(), exif = Str8Zero(), xmp = Str8Zero();
  // format_extra is untyped, so it is read as WebPMetadata only when the source is marked as WebP.
  if (source->format == RasterFormat_WebP && source->format_extra) {
    const WebPMetadata *metadata = (const WebPMetadata *)source->format_extra;
    if (metadata->icc.str && metadata->icc.size) icc = metadata->icc;
    if (metadata->exif.str && metadata->exif.size) exif = metadata->exif;
    if (metadata->xmp.str && metadata->xmp.size) xmp = metadata->xmp;
  }
  b32 animated = frame_count > 1;
  b32 extended = animated || icc.size || exif.size || xmp.size;

  // This sum must mirror the writes below chunk by chunk, as the buffer is pushed at exactly this
  // size.
  u64 total = 12;
  if (extended) {
    total += 8 + 10;
    if (icc.size) total += 8 + Padded(icc.size);
    if (exif.size) total += 8 + Padded(exif.size);
    if (xmp.size) total += 8 + Padded(xmp.size);
  }
  if (animated) {
    total += 8 + 6;
    // Per frame: the ANMF chunk header, the 16-byte frame header and the VP8L chunk header.
    for (u32 i = 0; i < frame_count; i++) total += 8 + 16 + 8 + Padded(stream_sizes[i]);
  } else {
    total += 8 + Padded(stream_sizes[0]);
  }
  // The RIFF size field has 32 bits and leaves out the first 8 bytes.
  if (total - 8 > U32Max) {
    ScratchEnd(scratch);
    return;
  }
  // Nothing is pushed on the caller's arena before this point, so the earlier returns leave it
  // unchanged.
  u8 *data = PushArrayNoZero(arena, u8, total);
  u8 *at = data;
  memcpy(at, "RIFF", 4);
  at = Put32(at + 4, (u32)(total - 8));
  memcpy(at, "WEBP", 4);
  at += 4;
  if (extended) {
    u8 vp8x[10] = {};
    vp8x[0] = (u8)((icc.size ? 0x20 : 0) | (has_alpha ? 0x10 : 0) | (exif.size ? 0x08 : 0) | (xmp.size ? 0x04 : 0) |
                   (animated ? 0x02 : 0));
    Put24(vp8x + 4, width - 1);
    Put24(vp8x + 7, height - 1);
    at = PutChunk(at, "VP8X", vp8x, 10);
    if (icc.size) at = PutChunk(at, "ICCP", icc.str, icc.size);
  }
  if (animated) {
    u8 anim[6] = {};  // transparent background, loop for ever
    at = PutChunk(at, "ANIM", anim, 6);
    for (u32 i = 0; i < frame_count; i++) {
      // The frame's sub-chunk is whole, pad byte included, inside the frame's payload.
      u64 anmf_size = 16 + 8 + Padded(stream_sizes[i]);
      memcpy(at, "ANMF", 4);
      at = Put32(at + 4, (u32)anmf_size);
      // Each frame covers the whole canvas, so its offsets are zero.
      at = Put24(at, 0);
      at = Put24(at, 0);
      at = Put24(at, width - 1);
      at = Put24(at, height - 1);
      // Durations arrive in centiseconds: 0 is raised to 1, written as 10 ms, and a missing table
      // gives 100 ms. The cap keeps the value within 24 bits.
      u64 centiseconds = source->frame_durations ? Max(source->frame_durations[i], 1u) : 10;
      at = Put24(at, (u32)Min(centiseconds * 10, (u64)0xFFFFFF));
      *at++ = 0x02;  // overwrite, keep
      at = PutChunk(at, "VP8L", streams[i], stream_sizes[i]);
    }
  } else {
    at = PutChunk(at, "VP8L", streams[0], stream_sizes[0]);
  }
  if (exif.size) at = PutChunk(at, "EXIF", exif.str, exif.size);
  if (xmp.size) at = PutChunk(at, "XMP ", xmp.str, xmp.size);
  // The streams live in scratch memory, so it is released only after they have been copied.
  ScratchEnd(scratch);
  Assert((u64)(at - data) == total);
  out->data = data;
  out->size = total;
  out->format = RasterFormat_WebP;
}
