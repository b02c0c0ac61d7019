// Inline parts of the JPEG bit reader shared by the entropy decoders: the read-ahead that fills
// the bit buffer without ever consuming a marker, and the EXTEND rule of T.81.
#pragma once

#include "tw_protocols/raster/jpeg_decoder.h"
#include "tw_base/byte_reader.h"

// 0x80 in every byte of w that is 0xFF, 0 elsewhere (exact: no borrow between bytes).
inline u64 JpegBits_FFBytes(u64 w) {
  u64 t = ~w;
  return ~(((t & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | t | 0x7F7F7F7F7F7F7F7Full);
}

inline void JpegBits_Append(JpegBitReader *r, u8 byte) {
  r->bits |= (u64)byte << (56 - r->bit_count);
  r->bit_count += 8;
}

// Reads ahead while at least 8 bits of room remain: plain bytes eight at a time, a stuffed FF 00
// as a data byte FF. Stops without consuming anything at a marker, at the end of the data, and
// once a marker was met; a marker is recorded only when bits are needed (JPEG_BitsEnsure).
inline void JpegBits_Fill(JpegBitReader *r) {
  if (r->marker) return;
  const u8 *data = r->data;
  u64 size = r->size;
  while (r->bit_count <= 56) {
    u64 pos = r->pos;
    if (pos + 8 <= size) {
      u64 w = LoadU64BE(data + pos);
      u64 ff = JpegBits_FFBytes(w);
      u32 room = (64 - r->bit_count) >> 3;
      u32 clean = ff ? (u32)__builtin_clzll(ff) >> 3 : 8;
      u32 take = Min(room, clean);
      if (take) {
        u64 keep = ~0ull << (64 - 8 * take);
        r->bits |= (w & keep) >> r->bit_count;
        r->bit_count += 8 * take;
        r->pos = pos + take;
        if (take == room) return;
        continue;
      }
    } else if (pos >= size) {
      return;
    }
    u8 byte = data[pos];
    if (byte != 0xFF) {
      JpegBits_Append(r, byte);
      r->pos = pos + 1;
      continue;
    }
    u64 q = pos + 1;
    while (q < size && data[q] == 0xFF) q++;
    if (q >= size || data[q] != 0x00) return;
    JpegBits_Append(r, 0xFF);
    r->pos = q + 1;
  }
}

// The same read-ahead without stuffed bytes: used once a scan's last MCU is decoded, so the
// reader stops at the first FF after the entropy-coded data.
inline void JpegBits_FillPlain(JpegBitReader *r) {
  if (r->marker) return;
  while (r->bit_count <= 56 && r->pos < r->size && r->data[r->pos] != 0xFF) {
    JpegBits_Append(r, r->data[r->pos]);
    r->pos++;
  }
}

// T.81 EXTEND: the signed value of an s-bit magnitude field (s >= 1).
inline i32 JpegBits_Extend(u32 v, u32 s) {
  return v < (1u << (s - 1)) ? (i32)v - (i32)(1u << s) + 1 : (i32)v;
}

// Takes n (<= 16) bits when buffered, else through JPEG_BitsGet.
inline b32 JpegBits_Take(JpegBitReader *r, u32 n, u32 *out) {
  if (n == 0) {
    *out = 0;
    return 1;
  }
  if (r->bit_count < n) {
    JpegBits_Fill(r);
    if (r->bit_count < n) return JPEG_BitsGet(r, n, out);
  }
  *out = (u32)(r->bits >> (64 - n));
  r->bits <<= n;
  r->bit_count -= n;
  return 1;
}

// Decodes one symbol: the 12-bit lookup when 16 bits are buffered, then the codes of 13 to 16
// bits from the same peek; otherwise bit by bit. -1 when no symbol decodes.
inline i32 JpegBits_Symbol(JpegBitReader *r, const JpegHuffTable *table) {
  if (!table->defined) return -1;
  if (r->bit_count < 16) JpegBits_Fill(r);
  if (r->bit_count >= 16) {
    u32 peek = (u32)(r->bits >> 48);
    u32 l = table->lookup_length[peek >> 4];
    if (l) {
      r->bits <<= l;
      r->bit_count -= l;
      return table->lookup_symbol[peek >> 4];
    }
    for (l = 13; l <= 16; l++) {
      u32 code = peek >> (16 - l);
      if (table->last_code[l] != 0xFFFF && code >= table->first_code[l] && code <= table->last_code[l]) {
        u32 index = (u16)(table->first_index[l] + code - table->first_code[l]);
        if (index >= 256) return -1;
        r->bits <<= l;
        r->bit_count -= l;
        return table->symbols[index];
      }
    }
    return -1;
  }
  i32 found = 0;
  return JPEG_HuffDecode(r, table, &found);
}
