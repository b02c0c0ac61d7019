// The JPEG bit reader over entropy-coded data (no zero padding: running out of data or meeting
// a marker where bits are needed is an error) and Huffman symbol decoding.
#include "tw_protocols/raster/jpeg_bits.h"

i32 JPEG_BitsEnsure(JpegBitReader *reader, u32 n) {
  JpegBitReader *r = reader;
  while (r->bit_count < n) {
    if (r->marker || r->pos >= r->size) return 0;
    u8 byte = r->data[r->pos++];
    if (byte == 0xFF) {
      u64 q = r->pos;
      while (q < r->size && r->data[q] == 0xFF) q++;
      if (q >= r->size) {
        r->pos = q;
        return 0;
      }
      r->pos = q + 1;
      if (r->data[q] != 0x00) {
        r->marker = r->data[q];
        return 0;
      }
    }
    JpegBits_Append(r, byte);
  }
  JpegBits_Fill(r);
  return 1;
}

i32 JPEG_BitsGet(JpegBitReader *reader, u32 n, u32 *out_value) {
  *out_value = 0;
  if (n == 0) return 1;
  if (n > 32 || !JPEG_BitsEnsure(reader, n)) return 0;
  *out_value = (u32)(reader->bits >> (64 - n));
  reader->bits = n == 64 ? 0 : reader->bits << n;
  reader->bit_count -= n;
  return 1;
}

i32 JPEG_HuffDecode(JpegBitReader *reader, const JpegHuffTable *table, i32 *out_found) {
  *out_found = 0;
  if (!table->defined) return -1;
  if (JPEG_BitsEnsure(reader, 12)) {
    u32 peek = (u32)(reader->bits >> 52);
    u32 l = table->lookup_length[peek];
    if (l) {
      reader->bits <<= l;
      reader->bit_count -= l;
      *out_found = 1;
      return table->lookup_symbol[peek];
    }
  }
  // Near the end of a scan fewer than 12 bits may remain: decode only the bits that exist.
  u32 code = 0;
  for (u32 l = 1; l <= 16; l++) {
    u32 bit;
    if (!JPEG_BitsGet(reader, 1, &bit)) return -1;
    code = code * 2 + bit;
    if (table->last_code[l] != 0xFFFF && code >= table->first_code[l] && code <= table->last_code[l]) {
      u32 index = (u16)(table->first_index[l] + code - table->first_code[l]);
      if (index >= 256) return -1;
      *out_found = 1;
      return table->symbols[index];
    }
  }
  return -1;
}
