// DirectDraw Surface files: the top-level surface of DXT1, DXT3 or DXT5 block data, or of
// uncompressed 24- or 32-bit RGB(A) with byte-aligned masks. Everything else is refused.
#include <string.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

// Turns a DDS file held in memory into pixels of four bytes each, in R, G, B, A order. DDS_Decode
// checks the header and the data size, allocates the pixels and hands them to one of two decoders
// chosen by the FOURCC flag: one walks 4x4 blocks, the other padded rows. The block path expands
// each block into a 64-byte scratch tile, then copies the part that lies inside the image. A
// decoder that refuses the data returns 0, and the arena is wound back to where it stood before
// the allocation.
void DDS_DecodeColorBlock(const u8 block[8], u8 out[64], b32 allow_transparent);
void DDS_DecodeAlphaBlock(const u8 block[8], u8 out[16]);
void DDS_StoreBlock(u8 *pixels, u32 width, u32 height, u32 block_x, u32 block_y, const u8 block[64]);

#define DDS_HEADER_END 128
#define DDS_FLAG_ALPHA 0x1u
#define DDS_FLAG_FOURCC 0x4u
#define DDS_FLAG_RGB 0x40u

// The size test comes first because the fixed header offsets lie in the first 128 bytes. Sides of
// 1 to 65535 keep the later divisors above zero and width + 3 from wrapping.
b32 DDS_HasMagic(Str8 bytes) {
  if (bytes.size < DDS_HEADER_END || !Bytes_MatchLit(bytes, 0, "DDS ")) return 0;
  u32 height = Bytes_U32LE(bytes, 12), width = Bytes_U32LE(bytes, 16);
  return Bytes_U32LE(bytes, 4) == 124 && height >= 1 && height <= 65535 && width >= 1 && width <= 65535 &&
         Bytes_U32LE(bytes, 76) == 32;
}

void DDS_DecodeColorBlock(const u8 block[8], u8 out[64], b32 allow_transparent) {
  u16 c0 = LoadU16LE(block), c1 = LoadU16LE(block + 2);
  u8 colors[4][4];
  const u16 packed[2] = {c0, c1};
  for (u32 i = 0; i < 2; i += 1) {
    // A packed colour has 5 red bits at the top, then 6 green and 5 blue. Adding about half the
    // divisor rounds to the nearest value: r5 = 16 gives 4095 / 31 = 132, where plain truncation
    // would give 131.
    u32 r5 = packed[i] >> 11, g6 = (packed[i] >> 5) & 63, b5 = packed[i] & 31;
    colors[i][0] = (u8)((r5 * 255 + 15) / 31);
    colors[i][1] = (u8)((g6 * 255 + 31) / 63);
    colors[i][2] = (u8)((b5 * 255 + 15) / 31);
    colors[i][3] = 255;
  }
  // The order of the two endpoints selects the palette: c0 > c1 gives four opaque colours,
  // otherwise three and a transparent black. Callers with separate alpha data pass 0 and get four
  // colours whatever the order.
  if (c0 > c1 || !allow_transparent) {
    for (u32 c = 0; c < 3; c += 1) {
      colors[2][c] = (u8)((2 * colors[0][c] + colors[1][c]) / 3);
      colors[3][c] = (u8)((colors[0][c] + 2 * colors[1][c]) / 3);
    }
    colors[3][3] = 255;
  } else {
    for (u32 c = 0; c < 3; c += 1) {
      colors[2][c] = (u8)((colors[0][c] + colors[1][c]) / 2);
      colors[3][c] = 0;
    }
    colors[3][3] = 0;
  }
  colors[2][3] = 255;
  u32 indices = LoadU32LE(block + 4);
  // Each pixel takes two bits, lowest first, row by row from the top left: pixel 5 uses bits 10
  // and 11.
  for (u32 i = 0; i < 16; i += 1) memcpy(out + i * 4, colors[(indices >> (2 * i)) & 3], 4);
}

void DDS_DecodeAlphaBlock(const u8 block[8], u8 out[16]) {
  u32 a0 = block[0], a1 = block[1];
  u8 alphas[8] = {(u8)a0, (u8)a1};
  // The endpoint order also picks the alpha table: six steps between the ends, or four steps plus
  // fixed 0 and 255. With a0 = 200 and a1 = 60 the first step is (6 * 200 + 60) / 7 = 180.
  if (a0 > a1) {
    for (u32 k = 1; k <= 6; k += 1) alphas[k + 1] = (u8)(((7 - k) * a0 + k * a1) / 7);
  } else {
    for (u32 k = 1; k <= 4; k += 1) alphas[k + 1] = (u8)(((5 - k) * a0 + k * a1) / 5);
    alphas[6] = 0;
    alphas[7] = 255;
  }
  // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so the six bytes are joined
  // into one number before any index is taken.
  u64 bits = 0;
  for (u32 i = 0; i < 6; i += 1) bits |= (u64)block[2 + i] << (8 * i);
  for (u32 i = 0; i < 16; i += 1) out[i] = alphas[(bits >> (3 * i)) & 7];
}

void DDS_StoreBlock(u8 *pixels, u32 width, u32 height, u32 block_x, u32 block_y, const u8 block[64]) {
  for (u32 y = 0; y < 4; y += 1) {
    u64 py = (u64)block_y * 4 + y;
    // Blocks at the right and bottom edges may reach past the image. At width 5 the second block
    // of a row contributes only its first column.
    if (py >= height) break;
    for (u32 x = 0; x < 4; x += 1) {
      u64 px = (u64)block_x * 4 + x;
      if (px >= width) break;
      memcpy(pixels + (py * width + px) * 4, block + (y * 4 + x) * 4, 4);
    }
  }
}

namespace {

b32 DdsDecodeUncompressed(Str8 bytes, Str8 data, u8 *pixels, u32 width, u32 height) {
  u32 flags = Bytes_U32LE(bytes, 80), bits = Bytes_U32LE(bytes, 88);
  if (!(flags & DDS_FLAG_RGB) || (bits != 24 && bits != 32)) return 0;
  u32 red = Bytes_U32LE(bytes, 92), green = Bytes_U32LE(bytes, 96), blue = Bytes_U32LE(bytes, 100);
  b32 red_high = red == 0x00FF0000u;
  if (red_high ? (green != 0x0000FF00u || blue != 0x000000FFu)
               : (red != 0x000000FFu || green != 0x0000FF00u || blue != 0x00FF0000u)) {
    return 0;
  }
  // The flag and a nonzero mask are both needed. DDS_Decode repeats this test when it reports the
  // channels, so the two must change together.
  b32 has_alpha = (flags & DDS_FLAG_ALPHA) && Bytes_U32LE(bytes, 104) != 0;
  u32 bytes_per_pixel = bits / 8;
  // Rows are padded to a multiple of 4 bytes: five 24-bit pixels take 16 bytes, not 15. The last
  // row must have its padding too.
  u64 row_size = ((u64)bytes_per_pixel * width + 3) & ~(u64)3;
  if (data.size / row_size < height) return 0;
  u32 red_shift = red_high ? 16 : 0, blue_shift = red_high ? 0 : 16;
  for (u32 y = 0; y < height; y += 1) {
    const u8 *src = data.str + (u64)y * row_size;
    u8 *dst = pixels + (u64)y * width * 4;
    for (u32 x = 0; x < width; x += 1) {
      const u8 *p = src + (u64)x * bytes_per_pixel;
      u32 v = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | (bits == 32 ? (u32)p[3] << 24 : 0);
      dst[x * 4 + 0] = (u8)(v >> red_shift);
      dst[x * 4 + 1] = (u8)(v >> 8);
      dst[x * 4 + 2] = (u8)(v >> blue_shift);
      dst[x * 4 + 3] = has_alpha ? (u8)(v >> 24) : 255;
    }
  }
  return 1;
}

b32 DdsDecodeBlocks(Str8 bytes, Str8 data, u8 *pixels, u32 width, u32 height) {
  u32 kind = 0;
  if (Bytes_MatchLit(bytes, 84, "DXT1")) kind = 1;
  else if (Bytes_MatchLit(bytes, 84, "DXT3")) kind = 3;
  else if (Bytes_MatchLit(bytes, 84, "DXT5")) kind = 5;
  else return 0;
  u64 block_size = kind == 1 ? 8 : 16;
  u32 across = (width + 3) / 4, down = (height + 3) / 4;
  // Only whole blocks count. A 5x5 DXT5 surface needs 2 * 2 blocks of 16 bytes, so 64 bytes.
  if (data.size / block_size / across < down) return 0;
  const u8 *src = data.str;
  u8 block[64];
  u8 alpha[16];
  for (u32 by = 0; by < down; by += 1) {
    for (u32 bx = 0; bx < across; bx += 1) {
      if (kind == 1) {
        DDS_DecodeColorBlock(src, block, 1);
      } else {
        // In a 16-byte block the alpha half comes first and the colour half starts at byte 8.
        DDS_DecodeColorBlock(src + 8, block, 0);
        if (kind == 3) {
          // DXT3 stores 4 bits of alpha a pixel, low half of the byte first; times 17 spreads
          // 0..15 over 0..255, so 8 becomes 136.
          for (u32 i = 0; i < 16; i += 1) alpha[i] = (u8)(((src[i / 2] >> (4 * (i & 1))) & 15) * 17);
        } else {
          DDS_DecodeAlphaBlock(src, alpha);
        }
        for (u32 i = 0; i < 16; i += 1) block[i * 4 + 3] = alpha[i];
      }
      DDS_StoreBlock(pixels, width, height, bx, by, block);
      src += block_size;
    }
  }
  return 1;
}

}  // namespace

void DDS_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!bytes.str || !DDS_HasMagic(bytes)) return;
  u32 height = Bytes_U32LE(bytes, 12), width = Bytes_U32LE(bytes, 16);
  if (!Raster_DimensionsOk(width, height, 4)) return;
  Str8 data = Str8Make(bytes.str + DDS_HEADER_END, bytes.size - DDS_HEADER_END);
  u32 flags = Bytes_U32LE(bytes, 80);

  // The data is checked against the surface's size before the pixels are pushed: at least
  // 1/2 byte a pixel for DXT1 blocks, 3 for 24-bit rows.
  u64 least = 0;
  u64 blocks = (u64)((width + 3) / 4) * ((height + 3) / 4);
  if (flags & DDS_FLAG_FOURCC) {
    // Eight bytes is the smallest block. DXT3 and DXT5 need twice that, which DdsDecodeBlocks
    // checks after the allocation.
    least = blocks * 8;
  } else {
    least = (((u64)3 * width + 3) & ~(u64)3) * height;
  }
  if (data.size < least) return;

  u64 arena_pos = ArenaPos(arena);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, width, height, 4, &size);
  if (!pixels) return;
  b32 ok = (flags & DDS_FLAG_FOURCC) ? DdsDecodeBlocks(bytes, data, pixels, width, height)
                                     : DdsDecodeUncompressed(bytes, data, pixels, width, height);
  if (!ok) {
    ArenaPopTo(arena, arena_pos);
    return;
  }
  // Compressed blocks carry alpha (DXT1 its punch-through bit); uncompressed rows when the pixel
  // format names an alpha mask.
  b32 alpha = (flags & DDS_FLAG_FOURCC) || ((flags & DDS_FLAG_ALPHA) && Bytes_U32LE(bytes, 104) != 0);
  Raster_SetStillImage(out, pixels, size, width, height, Raster_SourceChannels(1, alpha), RasterFormat_Dds);
}
