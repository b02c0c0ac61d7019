// PNG writing: RGBA rows behind filter byte 0, their zlib stream from zlib's deflate into a
// buffer sized beforehand, chunk framing with CRC-32, the lane worker that compresses APNG
// frames in parallel, and the PNG encoder itself, which packs and compresses a block of rows at a
// time and can be given up between blocks.
#include <zlib.h>

#include "tw_base/async.h"
#include "tw_base/checksum.h"
#include "tw_protocols/raster/png.h"

void PNG_PackRowsFilterNone(u8 *destination, const u8 *pixels, u32 width, u32 height) {
  u64 row_bytes = (u64)width * 4;
  for (u64 y = 0; y < height; y++) {
    u8 *row = destination + y * (row_bytes + 1);
    row[0] = 0;
    MemoryCopy(row + 1, pixels + y * row_bytes, row_bytes);
  }
}

u64 PNG_CompressBound(u64 raw_size) {
  return Max(raw_size + 5 * (raw_size / 31744) + 133, raw_size * 110 / 100 + 128);
}

u64 PNG_CompressRows(u8 *output, u64 capacity, const u8 *packed_rows, u64 packed_size, i32 level) {
  if (!output || capacity == 0 || packed_size > U32Max || capacity > U32Max) return 0;
  level = Min(Max(level, 1), 9);
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_in = (Bytef *)packed_rows;
  z.avail_in = (uInt)packed_size;
  z.next_out = output;
  z.avail_out = (uInt)capacity;
  int r = deflate(&z, Z_FINISH);
  u64 size = z.total_out;
  deflateEnd(&z);
  return r == Z_STREAM_END ? size : 0;
}

// Height rows of 4 x width + 1 bytes, when that and width x height x 4 fit 32 bits.
static b32 PngPackedSize(i32 width, i32 height, u64 *image_bytes, u64 *packed_size) {
  if (width < 1 || height < 1) return 0;
  u64 bytes, packed;
  if (MulU64Overflow((u64)width * 4, (u64)height, &bytes) || AddU64Overflow(bytes, (u64)height, &packed)) return 0;
  if (packed > U32Max) return 0;
  *image_bytes = bytes;
  *packed_size = packed;
  return 1;
}

void PNG_DeflateImage(u8 **out_data, u64 *out_size, Arena *arena, const u8 *pixels, i32 width, i32 height,
                      u64 pixel_bytes, i32 level) {
  *out_data = 0;
  *out_size = 0;
  u64 image_bytes, packed_size;
  if (!arena || !pixels || !PngPackedSize(width, height, &image_bytes, &packed_size)) return;
  if (pixel_bytes < image_bytes) return;
  u64 capacity = PNG_CompressBound(packed_size);
  u8 *output = (u8 *)ArenaPush(arena, capacity, 8, 0);
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *packed = (u8 *)ArenaPush(scratch.arena, packed_size, 16, 0);
  PNG_PackRowsFilterNone(packed, pixels, (u32)width, (u32)height);
  u64 size = PNG_CompressRows(output, capacity, packed, packed_size, level);
  ScratchEnd(scratch);
  if (size == 0) return;
  *out_data = output;
  *out_size = size;
}

u8 *PNG_WriteChunk(u8 *destination, const char *type, const u8 *data, u32 length) {
  u8 *p = destination;
  p[0] = (u8)(length >> 24), p[1] = (u8)(length >> 16), p[2] = (u8)(length >> 8), p[3] = (u8)length;
  memcpy(p + 4, type, 4);
  MemoryCopy(p + 8, data, length);
  u32 crc = Crc32Update(0, p + 4, 4);
  if (length) crc = Crc32Update(crc, data, length);  // a null pointer would reset it
  u8 *end = p + 8 + length;
  end[0] = (u8)(crc >> 24), end[1] = (u8)(crc >> 16), end[2] = (u8)(crc >> 8), end[3] = (u8)crc;
  return end + 4;
}

void PNG_EncodeLaneWorker(void *job_memory) {
  PngEncodeJob *job = (PngEncodeJob *)job_memory;
  u64 lane = LaneIdx();
  if (lane < job->lane_count) {
    u64 image_bytes, packed_size;
    if (!PngPackedSize(job->width, job->height, &image_bytes, &packed_size) || job->frame_stride < image_bytes) {
      __atomic_add_fetch(&job->failures, 1, __ATOMIC_ACQ_REL);
    } else {
      TempArena scratch = ScratchBegin(0, 0);
      u8 *packed = (u8 *)ArenaPush(scratch.arena, packed_size, 16, 0);
      for (u64 frame = lane; frame < job->frame_count; frame += job->lane_count) {
        u8 *output = job->outputs ? job->outputs[frame] : 0;
        PNG_PackRowsFilterNone(packed, job->frames + frame * job->frame_stride, (u32)job->width, (u32)job->height);
        u64 size = output ? PNG_CompressRows(output, job->output_capacity, packed, packed_size, job->level) : 0;
        if (size == 0 || size >= U32Max) {
          __atomic_add_fetch(&job->failures, 1, __ATOMIC_ACQ_REL);
          break;
        }
        job->output_sizes[frame] = size;
      }
      ScratchEnd(scratch);
    }
  }
  // Every lane, working or not, leaves together.
  LaneSync();
}

// Rows packed into one block's buffer this many bytes at most (one row at the least).
#define PNG_ENCODE_BLOCK_BYTES MB(1)

// The image's rows packed and compressed a block at a time into output: the stream one call over
// all packed rows makes, and the options' cancel question before each block. 0 when given up or
// when the stream does not fit.
static u64 PngCompressImage(u8 *output, u64 capacity, Arena *scratch_arena, const u8 *pixels, u32 width, u32 height,
                            i32 level, const RasterEncodeOptions *options) {
  if (!output || capacity == 0 || capacity > U32Max) return 0;
  u64 packed_row = (u64)width * 4 + 1;
  u32 block_rows = (u32)Min((u64)height, Max((u64)1, PNG_ENCODE_BLOCK_BYTES / packed_row));
  u8 *block = (u8 *)ArenaPush(scratch_arena, block_rows * packed_row, 16, 0);
  level = Min(Max(level, 1), 9);
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  z.next_out = output;
  z.avail_out = (uInt)capacity;
  b32 ok = 1;
  for (u32 y = 0; y < height && ok; y += block_rows) {
    if (options && options->cancelled && options->cancelled(options->cancel_user)) {
      ok = 0;
      break;
    }
    u32 rows = Min(block_rows, height - y);
    PNG_PackRowsFilterNone(block, pixels + (u64)y * width * 4, width, rows);
    z.next_in = block;
    z.avail_in = (uInt)(rows * packed_row);
    b32 last = y + rows == height;
    int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    ok = last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0);
  }
  u64 size = z.total_out;
  deflateEnd(&z);
  return ok ? size : 0;
}

void PNG_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  MemoryZeroStruct(out);
  if (!arena || !source || !source->pixels) return;
  i32 width = (i32)source->width, height = (i32)source->height;
  u64 image_bytes, packed_size;
  if (!PngPackedSize(width, height, &image_bytes, &packed_size) || source->size < image_bytes) return;
  // The stream is compressed straight into its place in the file; the unused tail of the
  // worst-case buffer is given back afterwards.
  u64 capacity = PNG_CompressBound(packed_size);
  u8 *data = (u8 *)ArenaPush(arena, capacity + 57, 8, 0);
  u64 end_pos = ArenaPos(arena);
  TempArena scratch = ScratchBegin(&arena, 1);
  i32 level = options && options->compression ? (i32)Min(options->compression, 9u) : 6;
  u64 stream_size =
      PngCompressImage(data + 41, capacity, scratch.arena, source->pixels, (u32)width, (u32)height, level, options);
  ScratchEnd(scratch);
  if (stream_size == 0) {
    ArenaPopTo(arena, end_pos - (capacity + 57));
    return;
  }
  u64 size = stream_size + 57;
  ArenaPopTo(arena, end_pos - (capacity + 57) + size);

  memcpy(data, PNG_SIGNATURE, 8);
  u8 ihdr[13];
  u32 w = (u32)width, h = (u32)height;
  ihdr[0] = (u8)(w >> 24), ihdr[1] = (u8)(w >> 16), ihdr[2] = (u8)(w >> 8), ihdr[3] = (u8)w;
  ihdr[4] = (u8)(h >> 24), ihdr[5] = (u8)(h >> 16), ihdr[6] = (u8)(h >> 8), ihdr[7] = (u8)h;
  ihdr[8] = 8, ihdr[9] = 6, ihdr[10] = 0, ihdr[11] = 0, ihdr[12] = 0;
  u8 *p = PNG_WriteChunk(data + 8, "IHDR", ihdr, 13);
  p = PNG_WriteChunk(p, "IDAT", data + 41, (u32)stream_size);  // the data is already in place
  p = PNG_WriteChunk(p, "IEND", 0, 0);
  Assert((u64)(p - data) == size);
  out->data = data;
  out->size = size;
  out->format = RasterFormat_Png;
}
