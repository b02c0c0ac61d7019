// The JPEG XL decoder on arbitrary bytes: the container, image header with the ICC stream and the
// modular frames (patches, reference slots, compositing) decoded to RGBA8, and,
// from the same bytes read as a bare bit stream, one entropy-coded stream decoded to its end.
#include "fuzz_driver.h"

#include "tw_protocols/jxl/jxl_inc.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  (void)arena;
  // A small budget keeps hostile streams from spending the process's memory.
  JxlDecoder *d = JxlDecoder_Create(JxlSource_Memory(bytes.str, (i64)bytes.size), MB(64));
  if (!d) return;
  if (JxlDecoder_ReadHeaders(d) == 0) {
    Assert(d->header.width > 0 && d->header.width <= 16384 && d->header.height <= 16384);
    Assert(!d->header.want_icc || d->header.icc_output_size <= (1u << 22));
    // On to the frames: header, TOC, modular sections, transforms, patches, compositing and the
    // RGBA output; the frames' memory is released again whether the decode succeeds or not.
    u64 before = d->memory_in_use;
    JxlPlane out = {};
    if (JxlDecoder_DecodeRgba8(d, 0, &out) == 0) {
      Assert(out.width == d->header.width * 4 && out.height == d->header.height);
    }
    JxlPlane_Free(&out);
    Assert(d->memory_in_use <= before + (u64)d->input.capacity);
  }
  JxlDecoder_Free(d);

  if (bytes.size < 2) return;
  d = JxlDecoder_Create(JxlSource_Memory(bytes.str + 1, (i64)bytes.size - 1), MB(64));
  if (!d) return;
  d->map.flags = JXL_MAP_SIGNATURE | JXL_MAP_OPEN_END;
  JxlState s = JxlDecoder_State(d);
  i32 num_dist = 1 + bytes.str[0] % 16;
  JxlEntropyCode code = {};
  if (EntropyCode_Read(&s, num_dist, &code) == 0) {
    JxlEntropyReader reader = {};
    reader.code = &code;
    for (u32 i = 0; i < 4096 && !s.error_code; i += 1) {
      EntropyReader_DecodeInt(&s, i % (u32)num_dist, (i & 1) ? 0 : 64, &reader);
    }
    EntropyReader_Finish(&s, &reader);
    EntropyCode_Free(&code);
  }
  Assert(code.clusters == 0 && code.context_map == 0);
  Jxl_FreeNull(d->input.buffer);
  Assert(d->memory_in_use == (u64)d->map.capacity * sizeof(JxlCodestreamPair));
  JxlDecoder_Free(d);
}
