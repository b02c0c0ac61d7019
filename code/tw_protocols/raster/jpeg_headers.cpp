// JPEG marker segments: the walk from SOI to the first scan and between scans, the frame, scan,
// quantisation, Huffman and arithmetic-conditioning segments, the component planes, and the
// helpers that complete a decoded image (black fallback, result fields, Exif).
#include "tw_protocols/raster/jpeg_decoder.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/raster_formats.h"

////////////////////////////////
// Segment walk

// Result of reading the marker at a position: the marker code and the position after it.
struct JpegMarkerAt {
  b32 ok;
  u8 marker;
  u64 after;
};

// The byte at `pos` must be FF; fill FFs are skipped; the next byte is the marker.
static JpegMarkerAt JpegHdr_MarkerAt(const u8 *data, u64 size, u64 pos) {
  JpegMarkerAt result = {};
  if (pos >= size || data[pos] != 0xFF) return result;
  while (pos < size && data[pos] == 0xFF) pos++;
  if (pos >= size) return result;
  result.ok = 1;
  result.marker = data[pos];
  result.after = pos + 1;
  return result;
}

static b32 JpegHdr_IsRst(u8 marker) { return marker >= JpegMarker_RST0 && marker <= JpegMarker_RST7; }

static b32 JpegHdr_IsSof(u8 marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != JpegMarker_DHT && marker != 0xC8 && marker != JpegMarker_DAC;
}

// The payload of the segment whose length field starts at `pos`; fails when the length is below 2
// or the segment runs past the input.
static b32 JpegHdr_Segment(const u8 *data, u64 size, u64 pos, const u8 **out_payload, u64 *out_length) {
  if (!Bytes_RangeOk(size, pos, 2)) return 0;
  u64 length = LoadU16BE(data + pos);
  if (length < 2 || !Bytes_RangeOk(size, pos, length)) return 0;
  *out_payload = data + pos + 2;
  *out_length = length - 2;
  return 1;
}

static b32 JpegHdr_ReadAdobe(JpegDecoder *decoder, const u8 *payload, u64 length) {
  if (length >= 12 && memcmp(payload, "Adobe", 5) == 0) decoder->adobe_transform = payload[11];
  return 1;
}

// Walks the later scan headers of a progressive frame on a copy of the decoder, before any plane
// or coefficient is pushed: 0 when one breaks the scan count or band rules. The walk only looks
// for markers in the entropy-coded data, so it costs one pass over the bytes; damage it meets
// is left to the decode, which keeps the scans before it.
static b32 JpegHdr_LaterScansAllowed(const JpegDecoder *decoder) {
  TempArena scratch = ScratchBegin((Arena **)&decoder->arena, 1);
  JpegDecoder *copy = PushStruct(scratch.arena, JpegDecoder);
  *copy = *decoder;
  const u8 *data = decoder->data;
  u64 size = decoder->size;
  u64 pos = decoder->scan_data_pos;
  b32 allowed = 1;
  while (pos < size) {
    const u8 *hit = (const u8 *)memchr(data + pos, 0xFF, size - pos);
    if (!hit) break;
    u64 q = (u64)(hit - data);
    while (q < size && data[q] == 0xFF) q++;
    if (q >= size) break;
    u8 marker = data[q];
    pos = q + 1;
    if (marker == 0x00 || JpegHdr_IsRst(marker)) continue;
    u64 next = 0;
    i32 found = JPEG_NextScanHeader(copy, marker, pos, &next);
    if (found <= 0) {
      allowed = !copy->scans_refused;
      break;
    }
    pos = next;
  }
  ScratchEnd(scratch);
  return allowed;
}

// A sequential Huffman scan that cannot reach the end of its first MCU row is refused before
// any plane is pushed: each block takes at least two bits (a DC code and an end-of-block code).
static b32 JpegHdr_FirstRowCovered(const JpegDecoder *decoder) {
  const JpegDecoder *d = decoder;
  const JpegScanHeader *scan = &d->scan;
  u64 blocks = 0;
  if (scan->component_count == 1) {
    const JpegComponent *c = &d->components[scan->component_index[0]];
    u64 comp_width = ((u64)d->width * c->h + d->hmax - 1) / d->hmax;
    blocks = (comp_width + 7) / 8;
  } else {
    u64 mcus_across = ((u64)d->width + 8 * d->hmax - 1) / (8 * d->hmax);
    for (u32 i = 0; i < scan->component_count; i++) {
      const JpegComponent *c = &d->components[scan->component_index[i]];
      blocks += mcus_across * c->h * c->v;
    }
  }
  u64 available = d->size > d->scan_data_pos ? d->size - d->scan_data_pos : 0;
  return available >= (2 * blocks + 7) / 8;
}

static i32 JpegHdr_ReadDHT(JpegDecoder *decoder, const u8 *payload, u64 length, b32 build);

i32 JPEG_ReadHeaders(JpegDecoder *decoder) {
  const u8 *data = decoder->data;
  u64 size = decoder->size;
  if (data == 0 || size < 4 || data[0] != 0xFF || data[1] != JpegMarker_SOI) return 0;
  b32 frame_seen = 0;
  u64 pos = 2;
  for (;;) {
    JpegMarkerAt at = JpegHdr_MarkerAt(data, size, pos);
    if (!at.ok || at.marker == 0x00 || at.marker == JpegMarker_EOI) return 0;
    if (JpegHdr_IsRst(at.marker)) {
      pos = at.after;
      continue;
    }
    const u8 *payload;
    u64 length;
    if (!JpegHdr_Segment(data, size, at.after, &payload, &length)) return 0;
    u64 next = at.after + 2 + length;
    u8 marker = at.marker;
    if (marker == JpegMarker_SOS) {
      if (!JPEG_ReadSOS(decoder, payload, length)) return 0;
      decoder->scan_data_pos = next;
      break;
    }
    if (marker == JpegMarker_DQT) {
      if (!JPEG_ReadDQT(decoder, payload, length)) return 0;
    } else if (marker == JpegMarker_DHT) {
      if (!JpegHdr_ReadDHT(decoder, payload, length, 0)) return 0;
      decoder->huffman_tables_seen = 1;
    } else if (marker == JpegMarker_DAC) {
      if (!JPEG_ReadDAC(decoder, payload, length)) return 0;
    } else if (marker == JpegMarker_DRI) {
      if (length < 2) return 0;
      decoder->restart_interval = LoadU16BE(payload);
    } else if (marker == JpegMarker_APP14) {
      JpegHdr_ReadAdobe(decoder, payload, length);
    } else if (JpegHdr_IsSof(marker)) {
      if (!JPEG_ReadSOF(decoder, marker, payload, length)) return 0;
      frame_seen = 1;
    }
    pos = next;
  }
  if (!frame_seen || !decoder->scan_parsed) return 0;
  if (!decoder->lossless) {
    for (u32 i = 0; i < decoder->component_count; i++) {
      if (!decoder->quant_defined[decoder->components[i].tq]) return 0;
    }
  }
  if (decoder->progressive && !JpegHdr_LaterScansAllowed(decoder)) return 0;
  if (!decoder->progressive && !decoder->arithmetic && !decoder->lossless && !JpegHdr_FirstRowCovered(decoder)) return 0;
  return 1;
}

i32 JPEG_NextScanHeader(JpegDecoder *decoder, u8 marker, u64 position, u64 *out_position) {
  const u8 *data = decoder->data;
  u64 size = decoder->size;
  u64 pos = position;
  for (b32 first = 1;; first = 0) {
    if (!first) {
      JpegMarkerAt at = JpegHdr_MarkerAt(data, size, pos);
      if (!at.ok) return -1;
      marker = at.marker;
      pos = at.after;
    }
    if (marker == 0x00) return -1;
    if (marker == JpegMarker_EOI) return 0;
    if (JpegHdr_IsRst(marker)) continue;
    const u8 *payload;
    u64 length;
    if (!JpegHdr_Segment(data, size, pos, &payload, &length)) return -1;
    u64 next = pos + 2 + length;
    switch (marker) {
      case JpegMarker_SOS:
        if (!JPEG_ReadSOS(decoder, payload, length)) return -1;
        *out_position = next;
        return 1;
      case JpegMarker_DQT:
        if (!JPEG_ReadDQT(decoder, payload, length)) return -1;
        break;
      case JpegMarker_DHT:
        if (!JpegHdr_ReadDHT(decoder, payload, length, 0)) return -1;
        decoder->huffman_tables_seen = 1;
        break;
      case JpegMarker_DAC:
        if (!JPEG_ReadDAC(decoder, payload, length)) return -1;
        break;
      case JpegMarker_DRI:
        if (length < 2) return -1;
        decoder->restart_interval = LoadU16BE(payload);
        break;
      case JpegMarker_DNL:
        // The frame header never allows a height of 0, so the line count never applies.
        if (length < 2) return -1;
        break;
      case JpegMarker_APP14:
        JpegHdr_ReadAdobe(decoder, payload, length);
        break;
      default:
        break;
    }
    pos = next;
  }
}

////////////////////////////////
// Frame and scan headers

i32 JPEG_ReadSOF(JpegDecoder *decoder, u8 marker, const u8 *payload, u64 length) {
  if (length < 8) return 0;
  decoder->progressive = 0;
  decoder->lossless = 0;
  decoder->arithmetic = 0;
  decoder->hierarchical = 0;
  u8 kind = marker & 0x0F;  // C0..CF without C4, C8, CC
  if (kind == 2 || kind == 6 || kind == 10 || kind == 14) decoder->progressive = 1;
  if (kind == 3 || kind == 7 || kind == 11 || kind == 15) decoder->lossless = 1;
  if (kind >= 9) decoder->arithmetic = 1;
  if (kind == 5 || kind == 6 || kind == 7 || kind >= 13) decoder->hierarchical = 1;

  u8 precision = payload[0];
  u32 height = LoadU16BE(payload + 1);
  u32 width = LoadU16BE(payload + 3);
  u32 count = payload[5];
  if (width == 0 || height == 0 || count < 1 || count > 4) return 0;
  if (!Raster_DimensionsOk(width, height, 4)) return 0;
  if (decoder->lossless) {
    if (precision < 1 || precision > 16) return 0;
  } else if (precision != 8 && precision != 12) {
    return 0;
  }
  if (length < 3 * count + 6) return 0;
  JpegComponent components[4] = {};
  u8 hmax = 1, vmax = 1;
  for (u32 i = 0; i < count; i++) {
    const u8 *c = payload + 6 + 3 * i;
    u8 h = c[1] >> 4, v = c[1] & 15, tq = c[2];
    if (h < 1 || h > 4 || v < 1 || v > 4 || tq > 3) return 0;
    components[i].id = c[0];
    components[i].h = h;
    components[i].v = v;
    components[i].tq = tq;
    hmax = Max(hmax, h);
    vmax = Max(vmax, v);
  }
  // The whole working set must pass the byte limit before anything is pushed: the RGBA output,
  // each component's plane of whole blocks, the coefficients that progressive and arithmetic
  // frames keep (64 x i32 per block) and the 16-bit samples of lossless frames.
  u64 mcus_across = ((u64)width + 8 * hmax - 1) / (8 * hmax);
  u64 mcu_rows = ((u64)height + 8 * vmax - 1) / (8 * vmax);
  u64 working = 0;
  b32 sized = Raster_AddBytes(&working, (u64)width * height, 4);
  for (u32 i = 0; i < count && sized; i++) {
    u64 blocks = (u64)components[i].h * mcus_across * components[i].v * mcu_rows;
    if (decoder->lossless) {
      sized = Raster_AddBytes(&working, (u64)width * height, 2 + 1);
    } else {
      sized = Raster_AddBytes(&working, blocks, 64) &&
              (!(decoder->progressive || decoder->arithmetic) || Raster_AddBytes(&working, blocks, 64 * sizeof(i32)));
    }
  }
  if (!sized || !Raster_WorkingSetOk(working)) return 0;

  decoder->precision = precision;
  decoder->width = (i32)width;
  decoder->height = (i32)height;
  decoder->component_count = (u8)count;
  decoder->hmax = hmax;
  decoder->vmax = vmax;
  MemoryCopy(decoder->components, components, sizeof(components));
  return 1;
}

i32 JPEG_ReadSOS(JpegDecoder *decoder, const u8 *payload, u64 length) {
  if (length < 3 || decoder->component_count == 0) return 0;
  if (++decoder->scan_count > JPEG_MAX_SCANS) {
    decoder->scans_refused = 1;
    return 0;
  }
  u32 ns = payload[0];
  if (ns < 1 || ns > 4 || length < 2 * ns + 4) return 0;
  JpegScanHeader scan = {};
  scan.component_count = (u8)ns;
  u8 td[4], ta[4];
  for (u32 i = 0; i < ns; i++) {
    u8 cs = payload[1 + 2 * i];
    td[i] = payload[2 + 2 * i] >> 4;
    ta[i] = payload[2 + 2 * i] & 15;
    if (td[i] >= 4 || ta[i] >= 4) return 0;
    u32 found = 4;
    for (u32 c = 0; c < decoder->component_count; c++) {
      if (decoder->components[c].id == cs) {
        found = c;
        break;
      }
    }
    if (found == 4) return 0;
    // Each component at most once in a scan: a repeat leaves another without data.
    for (u32 k = 0; k < i; k++) {
      if (scan.component_index[k] == found) return 0;
    }
    scan.component_index[i] = (u8)found;
  }
  const u8 *tail = payload + 1 + 2 * ns;
  scan.ss = tail[0];
  scan.se = tail[1];
  scan.ah = tail[2] >> 4;
  scan.al = tail[2] & 15;
  if (decoder->lossless) {
    if (scan.se != 0 || scan.ah != 0 || scan.ss > 7 || scan.al >= decoder->precision) return 0;
    // Interleaved lossless scans are decoded only when no component is subsampled.
    if (ns >= 2) {
      for (u32 i = 0; i < ns; i++) {
        const JpegComponent *c = &decoder->components[scan.component_index[i]];
        if (c->h != decoder->hmax || c->v != decoder->vmax) return 0;
      }
    }
  } else {
    if (!decoder->progressive && scan.se == 0) scan.se = 63;
    if (scan.ss > scan.se || scan.se > 63) return 0;
    if (ns > 1 && scan.ss != 0) return 0;
    if (scan.ah > 13 || scan.al > 13) return 0;
    if (decoder->progressive) {
      if (scan.ss == 0 && scan.se != 0) return 0;
      if (scan.ah != 0 && scan.ah != scan.al + 1) return 0;
      // A band's first coding comes once, and each refinement must follow the bit the last scan
      // of those coefficients stopped at; a repeated band only makes a file re-walk its blocks.
      for (u32 i = 0; i < ns; i++) {
        u8 *state = decoder->coef_state[scan.component_index[i]];
        for (u32 k = scan.ss; k <= scan.se; k++) {
          if (scan.ah == 0 ? state[k] != 0 : state[k] != scan.ah + 1) {
            decoder->scans_refused = 1;
            return 0;
          }
        }
      }
      for (u32 i = 0; i < ns; i++) {
        u8 *state = decoder->coef_state[scan.component_index[i]];
        for (u32 k = scan.ss; k <= scan.se; k++) state[k] = (u8)(scan.al + 1);
      }
    } else if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0) {
      return 0;
    }
  }
  for (u32 i = 0; i < ns; i++) {
    JpegComponent *c = &decoder->components[scan.component_index[i]];
    c->td = td[i];
    c->ta = ta[i];
    JpegHuffTable *named[2] = {&decoder->dc_tables[td[i]], &decoder->ac_tables[ta[i]]};
    for (JpegHuffTable *table : named) {
      if (table->defined && !table->built) JPEG_BuildHuffLookup(table);
    }
  }
  decoder->scan = scan;
  decoder->scan_parsed = 1;
  return 1;
}

////////////////////////////////
// Table segments

i32 JPEG_ReadDQT(JpegDecoder *decoder, const u8 *payload, u64 length) {
  u64 pos = 0;
  while (pos < length) {
    u8 pq_tq = payload[pos++];
    if (pq_tq & 0x0C) return 0;
    u8 tq = pq_tq & 3;
    b32 wide = pq_tq >= 16;
    u64 bytes = wide ? 128 : 64;
    if (!Bytes_RangeOk(length, pos, bytes)) return 0;
    u16 table[64];
    for (u32 k = 0; k < 64; k++) {
      u16 value = wide ? LoadU16BE(payload + pos + 2 * k) : payload[pos + k];
      if (value == 0) return 0;
      table[jpeg_zigzag_to_natural[k]] = value;
    }
    MemoryCopy(decoder->quant[tq], table, sizeof(table));
    decoder->quant_defined[tq] = 1;
    pos += bytes;
  }
  return 1;
}

b32 JPEG_HuffCountsFit(const u8 counts[16]) {
  u32 code = 0;
  for (u32 l = 1; l <= 16; l++) {
    code += counts[l - 1];
    if (code > (1u << l)) return 0;
    code <<= 1;
  }
  return 1;
}

// build 0 leaves the tables for the scan that names them (JPEG_ReadSOS): the header walkers
// pass it, since a file may define tables thousands of times and use none.
static i32 JpegHdr_ReadDHT(JpegDecoder *decoder, const u8 *payload, u64 length, b32 build) {
  u64 pos = 0;
  while (length - pos >= 17) {
    u8 tc_th = payload[pos];
    u8 tc = tc_th >> 4, th = tc_th & 15;
    if (th > 3 || tc > 1) return 0;
    u32 total = 0;
    for (u32 i = 0; i < 16; i++) total += payload[pos + 1 + i];
    if (total > 256 || !Bytes_RangeOk(length, pos + 17, total)) return 0;
    // A table whose codes overflow the code space would index past its lookup tables.
    if (!JPEG_HuffCountsFit(payload + pos + 1)) return 0;
    JpegHuffTable *table = tc ? &decoder->ac_tables[th] : &decoder->dc_tables[th];
    u8 symbols[256] = {};
    MemoryCopy(symbols, payload + pos + 17, total);
    // The same codes again keep the lookup already built for them.
    b32 same = table->defined && memcmp(table->counts, payload + pos + 1, 16) == 0 &&
               memcmp(table->symbols, symbols, sizeof(symbols)) == 0;
    if (!same) {
      MemoryCopy(table->counts, payload + pos + 1, 16);
      MemoryCopy(table->symbols, symbols, sizeof(symbols));
      table->defined = 1;
      table->built = 0;
    }
    if (build && !table->built) JPEG_BuildHuffLookup(table);
    pos += 17 + total;
  }
  return pos == length;
}

i32 JPEG_ReadDHT(JpegDecoder *decoder, const u8 *payload, u64 length) {
  return JpegHdr_ReadDHT(decoder, payload, length, 1);
}

// Each code fills the lookup entries that start with it: a fuzzed file builds tables for every
// scan, and entry by entry the build cost more than the decode.
void JPEG_BuildHuffLookup(JpegHuffTable *table) {
  u8 *derived = (u8 *)&table->first_code;
  MemoryZero(derived, (u64)((u8 *)(table + 1) - derived));
  u32 code = 0;
  u32 index = 0;
  for (u32 l = 1; l <= 16; l++) {
    u32 count = table->counts[l - 1];
    table->first_index[l] = (u16)index;
    if (count == 0) {
      table->first_code[l] = 0;
      table->last_code[l] = 0xFFFF;
    } else {
      table->first_code[l] = (u16)code;
      table->last_code[l] = (u16)(code + count - 1);
    }
    for (u32 i = 0; i < count && index < 256; i++, index++) {
      u32 c = code + i;
      if (c >= (1u << l)) continue;  // outside the code space: left out
      u8 symbol = table->symbols[index];
      table->code[symbol] = c;
      table->length[symbol] = (u8)l;
      table->code_length[symbol] = ((u64)l << 32) | c;
      if (l > 12) continue;
      u32 first = c << (12 - l);
      u32 span = 1u << (12 - l);
      memset(table->lookup_length + first, (int)l, span);
      memset(table->lookup_symbol + first, symbol, span);
      if (l <= 10) {
        u32 packed = ((l + (symbol & 15)) << 16) | (l << 8) | symbol;
        u32 *slot = table->lookup_packed + (c << (10 - l));
        for (u32 j = 0; j < (1u << (10 - l)); j++) slot[j] = packed;
      }
    }
    code = (code + count) << 1;
  }
  table->last_code[17] = 0xFFFF;
  table->defined = 1;
  table->built = 1;
}

static void JpegHdr_InstallTable(JpegHuffTable *table, const u8 *counts, const u8 *symbols, u32 symbol_count) {
  if (table->defined) return;
  MemoryZeroStruct(table);
  MemoryCopy(table->counts, counts, 16);
  MemoryCopy(table->symbols, symbols, symbol_count);
  JPEG_BuildHuffLookup(table);
}

void JPEG_InstallDefaultHuffman(JpegDecoder *decoder) {
  JpegHdr_InstallTable(&decoder->dc_tables[0], jpeg_default_dc_luma_counts, jpeg_default_dc_luma_symbols, 12);
  JpegHdr_InstallTable(&decoder->dc_tables[1], jpeg_default_dc_chroma_counts, jpeg_default_dc_chroma_symbols, 12);
  JpegHdr_InstallTable(&decoder->ac_tables[0], jpeg_default_ac_luma_counts, jpeg_default_ac_luma_symbols, 162);
  JpegHdr_InstallTable(&decoder->ac_tables[1], jpeg_default_ac_chroma_counts, jpeg_default_ac_chroma_symbols, 162);
}

i32 JPEG_ReadDAC(JpegDecoder *decoder, const u8 *payload, u64 length) {
  if (length % 2) return 0;
  for (u64 pos = 0; pos < length; pos += 2) {
    u8 tc = payload[pos] >> 4, tb = payload[pos] & 15;
    u8 value = payload[pos + 1];
    if (tb > 3 || tc > 1) return 0;
    if (tc == 0) {
      decoder->dac_dc_l[tb] = value & 15;
      decoder->dac_dc_u[tb] = value >> 4;
      decoder->dac_defined |= (u8)(1u << tb);
    } else {
      decoder->dac_ac_kx[tb] = value;
      decoder->dac_defined |= (u8)(16u << tb);
    }
  }
  return 1;
}

////////////////////////////////
// Component planes

i32 JPEG_AllocComponentPlanes(JpegDecoder *decoder) {
  if (decoder->component_count < 1 || decoder->component_count > 4 || decoder->width < 1 || decoder->height < 1) {
    return 0;
  }
  i64 mcus_across = ((i64)decoder->width + 8 * decoder->hmax - 1) / (8 * decoder->hmax);
  i64 mcu_rows = ((i64)decoder->height + 8 * decoder->vmax - 1) / (8 * decoder->vmax);
  b32 keep_coefficients = decoder->progressive || decoder->arithmetic;
  b32 narrow = decoder->narrow_coefficients && decoder->progressive && !decoder->arithmetic && !decoder->lossless;
  b32 ring = decoder->plane_ring_allowed && JPEG_RowsConvertDuringScan(decoder);
  decoder->plane_ring_used = 0;
  for (u32 i = 0; i < decoder->component_count; i++) {
    JpegComponent *c = &decoder->components[i];
    i64 blocks_per_row = c->h * mcus_across;
    i64 block_rows = c->v * mcu_rows;
    // The frame size passed the pixel limits, so these stay far inside i32.
    if (blocks_per_row < 1 || block_rows < 1 || blocks_per_row * 8 > 0x7FFFFFFF || block_rows * 8 > 0x7FFFFFFF) {
      return 0;
    }
    c->blocks_per_row = (i32)blocks_per_row;
    c->block_rows = (i32)block_rows;
    c->plane_width = (i32)(blocks_per_row * 8);
    c->plane_height = (i32)(block_rows * 8);
    c->dc_predictor = 0;
    u64 block_count = (u64)blocks_per_row * (u64)block_rows;
    b32 zero = !decoder->clear_on_lanes;
    c->coefficients = 0;
    c->narrow_coefficients = 0;
    if (keep_coefficients && narrow) {
      u64 bytes = PushArraySize_(sizeof(i16), PushArraySize_(64, block_count));
      c->narrow_coefficients = (i16 *)ArenaPush(decoder->arena, bytes, 64, zero);
    } else if (keep_coefficients) {
      u64 bytes = PushArraySize_(sizeof(i32), PushArraySize_(64, block_count));
      c->coefficients = (i32 *)ArenaPush(decoder->arena, bytes, alignof(i32), zero);
    }
    // Cleared even for sequential frames: blocks a damaged scan never reaches show as zero
    // samples instead of stale arena bytes.
    // A ring of three MCU rows: rows convert at most one MCU row after they are decoded.
    i64 ring_rows = decoder->plane_ring_mcu_rows ? 8 * (i64)decoder->plane_ring_mcu_rows * c->v : ring ? 24 * (i64)c->v : 0;
    c->plane_ring_rows = ring_rows < c->plane_height ? (i32)ring_rows : 0;
    if (c->plane_ring_rows) decoder->plane_ring_used = 1;
    i64 rows = c->plane_ring_rows ? c->plane_ring_rows : c->plane_height;
    u64 plane_bytes = PushArraySize_((u64)c->plane_width, (u64)rows);
    c->plane = (u8 *)ArenaPush(decoder->arena, plane_bytes, 1, !decoder->planes_written_whole && !decoder->clear_on_lanes);
  }
  return 1;
}

////////////////////////////////
// Completing an image

void JPEG_FillImage(const JpegDecoder *decoder, RasterImage *out, u8 *pixels) {
  Raster_SetStillImage(out, pixels, (u64)decoder->width * (u64)decoder->height * 4,
      (u32)decoder->width, (u32)decoder->height, (u8)decoder->component_count, RasterFormat_Jpeg);
}

i32 JPEG_BlackImage(JpegDecoder *decoder, RasterImage *out) {
  if (decoder->width < 1 || decoder->height < 1) return 0;
  Arena *arena = decoder->output_arena ? decoder->output_arena : decoder->arena;
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, (u64)decoder->width, (u64)decoder->height, 4, &size);
  if (!pixels) return 0;
  for (u64 i = 3; i < size; i += 4) pixels[i] = 255;
  JPEG_FillImage(decoder, out, pixels);
  return 1;
}

void JPEG_AttachExif(Arena *arena, RasterImage *image, Str8 bytes) {
  if (!arena || !image || !image->pixels || image->metadata) return;
  const u8 *data = bytes.str;
  u64 size = bytes.size;
  if (size < 4 || data[0] != 0xFF || data[1] != JpegMarker_SOI) return;
  u64 pos = 2;
  for (;;) {
    JpegMarkerAt at = JpegHdr_MarkerAt(data, size, pos);
    if (!at.ok || at.marker == 0x00 || at.marker == JpegMarker_EOI || at.marker == JpegMarker_SOS) return;
    if (JpegHdr_IsRst(at.marker)) {
      pos = at.after;
      continue;
    }
    const u8 *payload;
    u64 length;
    if (!JpegHdr_Segment(data, size, at.after, &payload, &length)) return;
    if (at.marker == JpegMarker_APP1 && length >= 8 && memcmp(payload, "Exif\0\0", 6) == 0) {
      image->metadata = EXIF_ParseBlock(arena, Str8Make(payload, length));
      return;
    }
    pos = at.after + 2 + length;
  }
}
