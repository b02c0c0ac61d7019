// PNG chunk walk: header, palette, transparency and image-data pieces checked against the file
// and the pixel limits; the inflated size of every layout; the image data inflated from the
// pieces in place in the file bytes.
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/inflate.h"
#include "tw_protocols/raster/png.h"
#include "tw_protocols/raster/raster_sniff.h"

// Fields are start column, start row, column step, row step, in the order the passes' rows follow
// each other in the stream. On an 8x8 image the passes hold 1, 1, 2, 4, 8, 16 and 32 pixels, 64
// together, so each pixel is sent once.
const PngPass png_adam7_passes[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

b32 PNG_IsValidColorDepth(u32 color_type, u32 bit_depth) {
  switch (color_type) {
    case 0: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16;
    case 3: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8;
    case 2:
    case 4:
    case 6: return bit_depth == 8 || bit_depth == 16;
    default: return 0;
  }
}

u32 PNG_ChannelCount(u32 color_type) {
  switch (color_type) {
    // A palette pixel is one sample, the index; its colours count only in PNG_SourceChannels.
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    // The 0 carries through PNG_RowBytes and PNG_RawSize, which then answer 0 for an unknown
    // colour type too.
    default: return 0;
  }
}

u8 PNG_SourceChannels(u32 color_type, const PngTransparency *transparency) {
  b32 colour = color_type == 2 || color_type == 3 || color_type == 6;
  // Both fields are needed: the chunk walk sets `present` for colour types 0 and 2 only, and a
  // palette's tRNS shows just in palette_alphas.
  b32 alpha = color_type == 4 || color_type == 6 || transparency->present || transparency->palette_alphas;
  return Raster_SourceChannels(colour, alpha);
}

u64 PNG_RowBytes(u64 width, u32 color_type, u32 bit_depth) {
  u64 bits;
  if (MulU64Overflow(width, (u64)PNG_ChannelCount(color_type) * bit_depth, &bits)) return 0;
  // Rounds up without adding 7 first, which could wrap near the top of u64. Five 2-bit grey pixels
  // are 10 bits: 1 + 1 = 2 bytes.
  return bits / 8 + (bits % 8 != 0);
}


u64 PNG_RawSize(u64 width, u64 height, u32 color_type, u32 bit_depth, u32 interlace) {
  if (width == 0 || height == 0) return 0;
  if (!interlace) {
    u64 row = PNG_RowBytes(width, color_type, bit_depth), total;
    if (row == 0 || MulU64Overflow(row + 1, height, &total)) return 0;
    return total;
  }
  u64 total = 0;
  // A 3x3 image of 8-bit grey has no pixels in passes 2 and 3; the other five take 2, 2, 3, 4 and
  // 4 bytes with their filter bytes, 15 in all, against 12 when not interlaced.
  for (const PngPass &pass : png_adam7_passes) {
    u64 pass_width = PNG_PassExtent(width, pass.start_column, pass.column_step);
    u64 pass_height = PNG_PassExtent(height, pass.start_row, pass.row_step);
    // An empty pass has no filter bytes either. It must be skipped before the row size is taken,
    // since a 0 there means failure.
    if (pass_width == 0 || pass_height == 0) continue;
    u64 row = PNG_RowBytes(pass_width, color_type, bit_depth), bytes;
    if (row == 0 || MulU64Overflow(row + 1, pass_height, &bytes) || AddU64Overflow(total, bytes, &total)) return 0;
  }
  return total;
}

b32 PNG_InflateIdat(const PngIdatList *list, u8 *output, u64 output_size) {
  if (!list || !list->first || !output || output_size == 0) return 0;
  if (list->count == 1) return Inflate_ToBuffer(output, output_size, list->first->data, list->first->size);
  InflateState state;
  Inflate_Begin(&state, output, output_size);
  for (PngIdatPiece *piece = list->first; piece; piece = piece->next) {
    // The last argument says whether more input follows, so a code split between two pieces is
    // carried on rather than taken for a cut-off stream.
    i32 r = Inflate_Decode(&state, piece->data, piece->size, piece->next != 0);
    if (r < 0) return 0;
    if (r == 1) break;  // pieces after the stream's end are ignored
    // The last piece is used up and the stream has not ended.
    if (!piece->next) return 0;
  }
  // A stream that ends early fails too, so the caller never gets a partly filled buffer as a
  // success.
  return state.output_pos == output_size;
}

static inline b32 PngTypeIs(const u8 *type, const char *name) { return memcmp(type, name, 4) == 0; }

b32 PNG_ParseChunks(Arena *arena, Arena *list_arena, Str8 bytes, PngDecodeState *state, PngIdatList *idat_out,
                    b32 zero_pixels, Arena *filtered_arena) {
  MemoryZeroStruct(state);
  MemoryZeroStruct(idat_out);
  if (!arena || !list_arena || Raster_SniffFormat(bytes) != RasterFormat_Png) return 0;
  if (!Bytes_MatchLit(bytes, 0, PNG_SIGNATURE)) return 0;
  // A limit of 0 means no limit.
  u64 max_bytes = Raster_PixelLimits.max_bytes ? Raster_PixelLimits.max_bytes : U64Max;

  PngIdatList idat = {};
  b32 seen_ihdr = 0, seen_iend = 0, ok = 1;
  u64 at = 8;
  // 12 bytes is a chunk without data: length, type and CRC. If the file runs out before IEND the
  // loop just ends, and the seen_iend check below refuses it.
  while (ok && !seen_iend && Bytes_Has(bytes, at, 12)) {
    u64 length = LoadU32BE(bytes.str + at);
    const u8 *type = bytes.str + at + 4;
    // Bytes_Has comes first so that the subtraction can't wrap. An IHDR at 8 has data from 16 to
    // 29, so the file must have at least 33 bytes.
    if (!Bytes_Has(bytes, at + 8, length) || bytes.size - (at + 8) - length < 4) {
      ok = 0;
      break;
    }
    const u8 *data = bytes.str + at + 8;
    if (PngTypeIs(type, "IHDR")) {
      if (seen_ihdr || length != 13) {
        ok = 0;
      } else {
        seen_ihdr = 1;
        state->width = LoadU32BE(data);
        state->height = LoadU32BE(data + 4);
        state->bit_depth = data[8];
        state->color_type = data[9];
        state->compression_method = data[10];
        state->filter_method = data[11];
        state->interlace_method = data[12];
        ok = Raster_DimensionsOk(state->width, state->height, 4);
      }
    } else if (PngTypeIs(type, "PLTE")) {
      if (length % 3 != 0) {
        ok = 0;
      } else {
        // An empty PLTE leaves a null palette and a count of 0, which is refused below for colour
        // type 3 only.
        state->palette = length ? (u8 *)ArenaPush(arena, length, 1, 0) : 0;
        MemoryCopy(state->palette, data, length);
        state->palette_count = (u32)(length / 3);
      }
    } else if (PngTypeIs(type, "tRNS")) {
      PngTransparency *t = &state->transparency;
      // The chunk's layout depends on the colour type, so the header must have been read.
      if (!seen_ihdr) {
        ok = 0;
      } else if (state->color_type == 0) {
        ok = length == 2;
        // Read before the length result is acted on: even for an empty chunk these two bytes lie
        // in the file, as four CRC bytes were found after the data.
        t->grey_key = LoadU16BE(data);
        t->present = ok;
      } else if (state->color_type == 2) {
        ok = length == 6;
        if (ok) {
          t->red_key = LoadU16BE(data);
          t->green_key = LoadU16BE(data + 2);
          t->blue_key = LoadU16BE(data + 4);
          t->present = 1;
        }
      } else if (state->color_type == 3) {
        t->palette_alphas = length ? (u8 *)ArenaPush(arena, length, 1, 0) : 0;
        MemoryCopy(t->palette_alphas, data, length);
        t->palette_alpha_count = (u32)Min(length, (u64)U32Max);
      }
      // Colour types 4 and 6 carry their own alpha; a tRNS there is ignored at every depth.
    } else if (PngTypeIs(type, "IDAT")) {
      if (!seen_ihdr) {
        ok = 0;
      } else if (length > 0) {
        // The compressed total is held to the limit as it grows; the inflated size is checked
        // against the same limit after the walk.
        if (AddU64Overflow(idat.total_size, length, &idat.total_size) || idat.total_size > max_bytes) {
          ok = 0;
        } else {
          // The piece points into the file bytes, so these must outlive the list. An empty IDAT
          // adds no piece, so every listed one has data.
          PngIdatPiece *piece = PushStruct(list_arena, PngIdatPiece);
          piece->data = data;
          piece->size = length;
          if (idat.last) idat.last->next = piece;
          else idat.first = piece;
          idat.last = piece;
          idat.count++;
        }
      }
    } else if (PngTypeIs(type, "IEND")) {
      if (length != 0) ok = 0;
      seen_iend = 1;
    }
    at += 12 + length;
  }

  // Run after the walk, because `ok` must also cover chunks that never came.
  ok = ok && seen_ihdr && seen_iend && idat.total_size > 0;
  ok = ok && state->compression_method == 0 && state->filter_method == 0 && state->interlace_method <= 1;
  ok = ok && PNG_IsValidColorDepth(state->color_type, state->bit_depth);
  if (ok && state->color_type == 3) ok = state->palette_count >= 1 && state->palette_count <= 256;
  if (ok) {
    // Set even when no filtered buffer is made: the banded decode takes it as the exact length the
    // stream must have.
    state->filtered_size =
        PNG_RawSize(state->width, state->height, state->color_type, state->bit_depth, state->interlace_method);
    ok = state->filtered_size > 0 && state->filtered_size <= max_bytes;
  }
  if (!ok) return 0;
  if (filtered_arena) state->filtered = (u8 *)ArenaPush(filtered_arena, state->filtered_size, 8, 0);
  // Widened before multiplying: 65536 x 65536 would be 0 in 32 bits.
  state->pixel_size = (u64)state->width * state->height * 4;
  state->pixels = (u8 *)ArenaPush(arena, state->pixel_size, 16, zero_pixels);
  *idat_out = idat;
  return 1;
}

b32 PNG_ReadChunks(Arena *arena, Str8 bytes, PngDecodeState *state, Arena *filtered_arena) {
  // The scratch arena must be neither of these, or ScratchEnd would release the pixels or filtered
  // rows along with the piece list.
  Arena *conflicts[2] = {arena, filtered_arena ? filtered_arena : arena};
  TempArena scratch = ScratchBegin(conflicts, 2);
  PngIdatList idat;
  // The pieces are needed only until the inflate returns, so they go on scratch. On failure, what
  // was already pushed on the caller's arenas stays there.
  b32 ok = PNG_ParseChunks(arena, scratch.arena, bytes, state, &idat, 1, filtered_arena ? filtered_arena : arena) &&
           PNG_InflateIdat(&idat, state->filtered, state->filtered_size);
  ScratchEnd(scratch);
  return ok;
}
