// Camera raw probe and preview: the signatures and TIFF markers of raw files, the ranking of
// their directories, the CFA and Sony-compressed developments, and the embedded JPEG search.
#include "tw_protocols/raster/raw.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/tiff.h"

namespace {

b32 RawStartsJpeg(Str8 bytes, u64 at) { return Bytes_MatchLit(bytes, at, "\xFF\xD8\xFF"); }

b32 RawIsJpegCompression(u32 c) { return c == 6 || c == 7 || c == 34892; }

b32 RawHasStrips(const TiffPageInfo *p) { return p->strip_count > 0; }

b32 RawIsSonyCfa(const TiffPageInfo *p) {
  return p->photometric == 32803 && p->compression == 32767 && p->width && p->height && RawHasStrips(p) &&
         (p->bits_per_sample == 8 || p->bits_per_sample == 12) && p->strip_byte_counts[0] == (u64)p->width * p->height;
}

const i64 raw_band_sony = 5000000000ll;
const i64 raw_band_cfa = 4500000000ll;
const i64 raw_band_jpeg = 3000000000ll;
const i64 raw_band_plain = 2000000000ll;

}  // namespace

////////////////////////////////
// Probe

b32 Raw_HasSignature(Str8 bytes) {
  if (bytes.size >= 12 && Bytes_MatchLit(bytes, 4, "ftyp") &&
      (Bytes_MatchLit(bytes, 8, "crx ") || Bytes_MatchLit(bytes, 8, "cr3 "))) {
    return 1;
  }
  if (bytes.size < 4) return 0;
  return Bytes_MatchLit(bytes, 0, "IIRS") || Bytes_MatchLit(bytes, 0, "IIU\x00") ||
         Bytes_MatchLit(bytes, 0, "FUJIFILM");
}

b32 Raw_IsTiffRaw(Str8 bytes, const TiffHeaderInfo *h) {
  if (!h->valid) return 0;
  if (Bytes_MatchLit(bytes, 8, "CR")) return 1;
  i64 entry_count = TIFF_EntryCount(bytes, h, h->first_ifd);
  if (entry_count >= 1) {
    u64 dir = h->base + h->first_ifd + (h->big ? 8 : 2), entry_size = h->big ? 20 : 12;
    for (u64 i = 0; i < (u64)entry_count; i++) {
      TiffEntry entry;
      TIFF_ReadEntry(bytes, h, dir + i * entry_size, &entry);
      if ((entry.tag >= 50706 && entry.tag <= 50708) || entry.tag == 33421 || entry.tag == 33422) return 1;
    }
  }
  TiffPageInfo pages[TIFF_MAX_WALK];
  u64 visited[TIFF_MAX_WALK];
  u32 page_count = 0, visited_count = 0;
  TIFF_WalkPages(bytes, h, h->first_ifd, pages, &page_count, TIFF_MAX_WALK, visited, &visited_count);
  for (u32 i = 0; i < page_count; i++) {
    u32 compression = pages[i].compression;
    if (pages[i].photometric == 32803 || compression == 34713 || compression == 34892 || compression == 34895) return 1;
  }
  return 0;
}

b32 Raw_Probe(Str8 bytes) {
  if (!bytes.str || bytes.size < 8) return 0;
  if (Raw_HasSignature(bytes)) return 1;
  if (!TIFF_HasMagic(bytes)) return 0;
  TiffHeaderInfo header;
  if (TIFF_ReadHeaderAt(bytes, 0, &header)) return Raw_IsTiffRaw(bytes, &header);
  return TIFF_FindHeader(bytes, 8192, &header);
}

////////////////////////////////
// Candidates

u64 Raw_EstimatePixels(Str8 bytes, const RawCandidate *candidate) {
  const TiffPageInfo *p = &candidate->page;
  if (!RawHasStrips(p) || p->strip_offsets[0] >= bytes.size) return 0;
  if (p->strip_byte_counts[0] > bytes.size - p->strip_offsets[0]) return 0;
  if (p->width && p->height) return (u64)p->width * p->height;
  u64 at = p->strip_offsets[0];
  b32 jpeg_start = RawStartsJpeg(bytes, at);
  if (jpeg_start || RawIsJpegCompression(p->compression)) {
    u64 span = Min(Min(p->strip_byte_counts[0], bytes.size - at), (u64)65536);
    for (u64 i = 0; span >= 10 && i + 10 <= span; i++) {
      const u8 *m = bytes.str + at + i;
      if (m[0] != 0xFF) continue;
      u8 n = m[1];
      b32 frame = (n >= 0xC0 && n <= 0xC3) || (n >= 0xC5 && n <= 0xC7) || (n >= 0xC9 && n <= 0xCB) || n >= 0xCD;
      if (!frame || n > 0xCF) continue;
      u64 height = LoadU16BE(m + 5), width = LoadU16BE(m + 7);
      if (height && width) return height * width;
    }
  }
  return jpeg_start ? p->strip_byte_counts[0] : 0;
}

i64 Raw_ScoreCandidate(Str8 bytes, const RawCandidate *candidate) {
  const TiffPageInfo *p = &candidate->page;
  u64 estimate = Raw_EstimatePixels(bytes, candidate);
  if (estimate == 0) return -1;
  i64 px = (i64)Min(estimate, (u64)1000000000);
  if (RawIsSonyCfa(p)) return raw_band_sony + px;
  if (p->photometric == 32803 && p->width && p->height && RawHasStrips(p) &&
      (p->compression == 1 || p->compression == 32767)) {
    return raw_band_cfa + px;
  }
  b32 first_in_file = Bytes_Has(bytes, p->strip_offsets[0], p->strip_byte_counts[0]);
  if ((first_in_file && RawStartsJpeg(bytes, p->strip_offsets[0])) || RawIsJpegCompression(p->compression)) {
    return raw_band_jpeg + px;
  }
  if (TIFF_PageIsUncompressed8(bytes, p)) return raw_band_plain + px;
  return -1;
}

u32 Raw_CollectCandidateIfds(Str8 bytes, const TiffHeaderInfo *header, RawCandidate *out, u32 max) {
  u64 offsets[TIFF_MAX_WALK], visited[TIFF_MAX_WALK];
  u32 count = 0, visited_count = 0, kept = 0;
  TIFF_WalkIFDs(bytes, header, header->first_ifd, offsets, &count, Min(max, (u32)TIFF_MAX_WALK), visited,
                &visited_count);
  for (u32 i = 0; i < count && kept < max; i++) {
    RawCandidate c = {};
    c.offset = offsets[i];
    if (!TIFF_ParsePage(bytes, header, offsets[i], &c.page)) continue;
    b32 sized = c.page.width && c.page.height && RawHasStrips(&c.page);
    b32 jpeg = RawHasStrips(&c.page) && RawStartsJpeg(bytes, c.page.strip_offsets[0]);
    if (sized || jpeg) out[kept++] = c;
  }
  return kept;
}

void Raw_SortCandidates(Str8 bytes, RawCandidate *candidates, u32 count) {
  for (u32 i = 0; i < count; i++) {
    for (u32 j = i + 1; j < count; j++) {
      if (Raw_ScoreCandidate(bytes, &candidates[j]) > Raw_ScoreCandidate(bytes, &candidates[i])) {
        RawCandidate t = candidates[i];
        candidates[i] = candidates[j];
        candidates[j] = t;
      }
    }
  }
}

////////////////////////////////
// Colour filter arrays

b32 Raw_UnpackCfaStrips(Arena *arena, Str8 bytes, const TiffHeaderInfo *header, const RawCandidate *candidate,
                        u16 **out_samples, u32 *out_width, u32 *out_height) {
  const TiffPageInfo *p = &candidate->page;
  if (p->photometric != 32803 || p->compression != 1 || !p->width || !p->height || !RawHasStrips(p)) return 0;
  if (!Raster_DimensionsOk(p->width, p->height, 4)) return 0;
  u64 sample_bytes = p->bits_per_sample == 8 ? 1 : 2;
  u64 row_bytes = (u64)p->width * sample_bytes;
  u32 rows_per_strip = p->rows_per_strip ? p->rows_per_strip : p->height;
  u16 *samples = PushArray(arena, u16, (u64)p->width * p->height);
  u32 y = 0;
  for (u32 s = 0; s < p->strip_count && y < p->height; s++) {
    if (!Bytes_Has(bytes, p->strip_offsets[s], p->strip_byte_counts[s])) return 0;
    u32 rows = Min(rows_per_strip, p->height - y);
    if ((u64)rows * row_bytes > p->strip_byte_counts[s]) return 0;
    const u8 *strip = bytes.str + p->strip_offsets[s];
    for (u32 r = 0; r < rows; r++) {
      const u8 *row = strip + r * row_bytes;
      u16 *to = samples + (u64)(y + r) * p->width;
      for (u32 x = 0; x < p->width; x++) {
        // Deeper samples follow the file's byte order.
        to[x] = sample_bytes == 1 ? (u16)(row[x] * 16)
                                  : (header->little_endian ? LoadU16LE(row + 2 * x) : LoadU16BE(row + 2 * x));
      }
    }
    y += rows;
  }
  if (y != p->height) return 0;
  *out_samples = samples;
  *out_width = p->width;
  *out_height = p->height;
  return 1;
}

void Raw_BuildSonyCurve(u16 *table) {
  for (u32 i = 0; i < 65536; i++) table[i] = (u16)Min(i / 2, 16383u);
}

b32 Raw_UnpackSonyArw2(Arena *arena, Str8 bytes, const RawCandidate *candidate, u16 **out_samples, u32 *out_width,
                       u32 *out_height) {
  const TiffPageInfo *p = &candidate->page;
  if (!RawIsSonyCfa(p) || !Bytes_Has(bytes, p->strip_offsets[0], p->strip_byte_counts[0])) return 0;
  if (!Raster_DimensionsOk(p->width, p->height, 4)) return 0;
  u16 *curve = PushArrayNoZero(arena, u16, 65536);
  Raw_BuildSonyCurve(curve);
  u64 width = p->width;
  u16 *samples = PushArray(arena, u16, width * p->height);
  const u8 *strip = bytes.str + p->strip_offsets[0];
  for (u64 y = 0; y < p->height; y++) {
    const u8 *row = strip + y * width;
    if (width < 31) continue;
    // Blocks alternate between the even and the odd columns of each 32-column span, so a row's
    // width bytes fill every column.
    for (u64 b = 0; (b + 1) * 16 <= width; b++) {
      u64 column = (b / 2) * 32 + (b & 1);
      if (column + 30 >= width) break;
      const u8 *block = row + b * 16;
      u32 head = LoadU32LE(block);
      u32 max = head & 0x7FF, min = (head >> 11) & 0x7FF, imax = (head >> 22) & 15, imin = (head >> 26) & 15;
      u32 spread = max > min ? max - min : 0;
      u32 shift = spread < 128 ? 0 : spread < 256 ? 1 : spread < 512 ? 2 : spread < 1024 ? 3 : 4;
      u32 bit = 30;
      for (u32 i = 0; i < 16; i++) {
        u32 v;
        if (i == imax) {
          v = max;
        } else if (i == imin) {
          v = min;
        } else {
          u32 at = bit >> 3;
          u32 pair = block[at] | (at + 1 < 16 ? (u32)block[at + 1] << 8 : 0);
          v = Min(((pair >> (bit & 7)) & 0x7F) << shift, 0xFFFFu) + min;
          v = Min(v, 2047u);
          bit += 7;
        }
        samples[y * width + column + 2 * i] = curve[Min(2 * v, 65535u)];
      }
    }
  }
  *out_samples = samples;
  *out_width = p->width;
  *out_height = p->height;
  return 1;
}

u32 Raw_BayerSample(const u16 *samples, u32 width, u32 height, u32 x, u32 y, u32 colour, u32 pattern) {
  auto colour_at = [&](i64 cx, i64 cy) -> u32 {
    b32 column_red = (u32)(cx & 1) == (pattern & 1);
    b32 row_red = (u32)(cy & 1) == ((pattern >> 8) & 1);
    if (column_red && row_red) return 0;
    if (!column_red && !row_red) return 2;
    return 1;
  };
  auto sample_at = [&](i64 cx, i64 cy) -> u32 {
    if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0;
    return samples[(u64)cy * width + cx];
  };
  if (colour_at(x, y) == colour) return sample_at(x, y);
  u32 sum = 0, count = 0;
  for (i64 dy = -1; dy <= 1; dy++) {
    for (i64 dx = -1; dx <= 1; dx++) {
      if ((dx || dy) && colour_at((i64)x + dx, (i64)y + dy) == colour) {
        sum += sample_at((i64)x + dx, (i64)y + dy);
        count++;
      }
    }
  }
  return count ? sum / count : sample_at(x, y);
}

void Raw_Develop(RasterImage *out, Arena *arena, const u16 *samples, u32 width, u32 height) {
  MemoryZeroStruct(out);
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, 0);
  if (!pixels) return;
  u32 max = 0;
  for (u64 i = 0; i < (u64)width * height; i++) max = Max(max, (u32)samples[i]);
  if (max < 256) max = 4095;
  f32 scale = 255.0f / (f32)max;
  for (u32 y = 0; y < height; y++) {
    for (u32 x = 0; x < width; x++) {
      u8 *o = pixels + ((u64)y * width + x) * 4;
      for (u32 c = 0; c < 3; c++) {
        f32 v = (f32)Raw_BayerSample(samples, width, height, x, y, c, 0) * scale;
        o[c] = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      o[3] = 255;
    }
  }
  // The colour filter's samples develop into colour without alpha.
  Raster_SetStillImage(out, pixels, (u64)width * height * 4, width, height, Raster_SourceChannels(1, 0),
                       RasterFormat_Raw);
}

void Raw_DecodeCandidate(RasterImage *out, Arena *arena, Str8 bytes, const TiffHeaderInfo *header,
                         const RawCandidate *candidate) {
  MemoryZeroStruct(out);
  const TiffPageInfo *p = &candidate->page;
  u16 *samples = 0;
  u32 width = 0, height = 0;
  if (p->photometric == 32803) {
    TempArena temp = TempArenaBegin(arena);
    b32 unpacked = RawIsSonyCfa(p) ? Raw_UnpackSonyArw2(arena, bytes, candidate, &samples, &width, &height)
                   : p->compression == 1
                       ? Raw_UnpackCfaStrips(arena, bytes, header, candidate, &samples, &width, &height)
                       : 0;
    if (unpacked) {
      Raw_Develop(out, arena, samples, width, height);
      if (Raster_ImageIsValid(out)) return;
    }
    TempArenaEnd(temp);
  }
  if (RawHasStrips(p) && (RawStartsJpeg(bytes, p->strip_offsets[0]) || RawIsJpegCompression(p->compression))) {
    TIFF_DecodePage(out, arena, bytes, p, RasterFormat_Raw);
  } else {
    TIFF_DecodeBestImage(out, arena, bytes, header, candidate->offset, RasterFormat_Raw);
  }
  if (Raster_ImageIsValid(out)) out->format = RasterFormat_Raw;
}

void Raw_DecodeTiffImage(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  TiffHeaderInfo header;
  if (!TIFF_FindHeader(bytes, 8192, &header)) return;
  RawCandidate candidates[RAW_MAX_CANDIDATES];
  u32 count = Raw_CollectCandidateIfds(bytes, &header, candidates, RAW_MAX_CANDIDATES);
  Raw_SortCandidates(bytes, candidates, count);
  for (u32 i = 0; i < count; i++) {
    Raw_DecodeCandidate(out, arena, bytes, &header, &candidates[i]);
    if (Raster_ImageIsValid(out)) return;
  }
  MemoryZeroStruct(out);
}

////////////////////////////////
// Embedded JPEG streams

b32 Raw_WantsJpegScan(Str8 bytes, b32 header_found) {
  if (!header_found) return 1;
  return Bytes_MatchLit(bytes, 0, "IIRS") || Bytes_MatchLit(bytes, 0, "FUJIFILM") ||
         (bytes.size >= 12 && Bytes_MatchLit(bytes, 4, "ftyp")) || Bytes_MatchLit(bytes, 0, "IIU\x00");
}

b32 Raw_IsJpegBoxType(const u8 *type) {
  return !memcmp(type, "prvw", 4) || !memcmp(type, "Prvw", 4) || !memcmp(type, "prev", 4) || !memcmp(type, "JPEG", 4) ||
         !memcmp(type, "jpg ", 4);
}

b32 Raw_FindBoxJpeg(Str8 bytes, u64 start, u64 end, u64 *out_offset, u64 *out_length, u32 depth) {
  if (depth > 32) return 0;
  end = Min(end, bytes.size);
  u64 at = start;
  while (at < end && end - at >= 8) {
    u64 size = LoadU32BE(bytes.str + at), header = 8;
    const u8 *type = bytes.str + at + 4;
    if (size == 0) return 0;
    if (size == 1) {
      if (end - at < 16) return 0;
      header = 16;
      size = LoadU32BE(bytes.str + at + 12);
    }
    if (size < header || size > end - at) return 0;
    u64 payload = at + header, payload_length = size - header;
    b32 jpeg_box = Raw_IsJpegBoxType(type);
    if (jpeg_box && payload_length >= 4) {
      u64 span = Min(payload_length, (u64)8388608);
      for (u64 q = 0; q + 4 <= span; q++) {
        if (RawStartsJpeg(bytes, payload + q)) {
          *out_offset = payload + q;
          *out_length = payload_length - q;
          return 1;
        }
      }
    }
    b32 uuid = !memcmp(type, "uuid", 4);
    if (jpeg_box || uuid || !memcmp(type, "moov", 4) || !memcmp(type, "trak", 4) || !memcmp(type, "mdia", 4) ||
        !memcmp(type, "minf", 4) || !memcmp(type, "stbl", 4) || !memcmp(type, "mdat", 4)) {
      // A uuid box's children follow its 16-byte extended type.
      u64 child = uuid ? payload + 16 : payload;
      if (child <= payload + payload_length &&
          Raw_FindBoxJpeg(bytes, child, payload + payload_length, out_offset, out_length, depth + 1)) {
        return 1;
      }
    }
    at += size;
  }
  return 0;
}

void Raw_DecodeEmbeddedJpeg(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (bytes.size < 4) return;
  if (bytes.size >= 12 && Bytes_MatchLit(bytes, 4, "ftyp")) {
    u64 offset = 0, length = 0;
    if (Raw_FindBoxJpeg(bytes, 0, bytes.size, &offset, &length, 0) && offset < bytes.size && length) {
      JPEG_Decode(out, arena, Str8Make(bytes.str + offset, Min(length, bytes.size - offset)));
      if (Raster_ImageIsValid(out)) {
        out->format = RasterFormat_Raw;
        return;
      }
      MemoryZeroStruct(out);
    }
  }
  u64 limit = Min(bytes.size, (u64)524288);
  u32 attempts = 0;
  for (u64 p = 0; p + 4 <= limit && attempts < 8; p++) {
    if (!RawStartsJpeg(bytes, p)) continue;
    JPEG_Decode(out, arena, Str8Make(bytes.str + p, bytes.size - p));
    if (Raster_ImageIsValid(out)) {
      out->format = RasterFormat_Raw;
      return;
    }
    MemoryZeroStruct(out);
    attempts++;
  }
}

void Raw_DecodePreview(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || !bytes.str || bytes.size < 8 || Raster_SniffFormat(bytes) != RasterFormat_Raw) return;
  TiffHeaderInfo header;
  b32 header_found = TIFF_FindHeader(bytes, 8192, &header);
  if (header_found) Raw_DecodeTiffImage(out, arena, bytes);
  if (!Raster_ImageIsValid(out) && Raw_WantsJpegScan(bytes, header_found)) Raw_DecodeEmbeddedJpeg(out, arena, bytes);
  if (!Raster_ImageIsValid(out)) {
    MemoryZeroStruct(out);
    return;
  }
  // The facts of the file itself, not of the preview's own Exif block.
  out->metadata = TIFF_ReadExif(arena, bytes);
  out->format = RasterFormat_Raw;
}
