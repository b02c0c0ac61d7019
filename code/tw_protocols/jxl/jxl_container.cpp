// JPEG XL container boxes, the codestream map and the buffered input.
#include "tw_protocols/jxl/jxl_container.h"

#include <errno.h>
#include <string.h>

#include "tw_base/byte_reader.h"

// Turns codestream offsets into file reads and keeps the bit reader's byte buffer filled.
// Input_Refill looks up each stretch in the codestream map, has Container_ParseBoxes extend the
// map when the offset lies beyond it, then seeks and reads through the source callbacks. Section
// readers share the map and the source with their parent but have their own buffer.
// Codestream_FileOffset, and so Section_Open, only consults the map: parsing must already have
// reached the offset.
#define JXL_INPUT_CHUNK 65536

i32 MemorySource_Read(void *dst, i64 pos, i64 count, i64 *out_read, void *user) {
  memcpy(dst, (const u8 *)user + pos, (size_t)count);
  *out_read = count;
  return 0;
}

// Keeps the pointer without copying, so the bytes must outlive the source. seek stays null, which
// leaves Source_Seek with only the position to set.
JxlSource JxlSource_Memory(const u8 *bytes, i64 size) {
  JxlSource src = {};
  src.read = MemorySource_Read;
  src.user = (void *)bytes;
  src.size = size;
  return src;
}

// Repeats the callback until maximum bytes are in or it reports 0. Fewer than maximum is a success
// once minimum is met, so callers must look at *out_got.
u32 Source_Read(JxlState *s, void *dst, i64 minimum, i64 maximum, i64 *out_got) {
  *out_got = 0;
  if (s->error_code) return s->error_code;
  JxlSource *src = s->source;
  i64 left = src->size - src->position;
  // At position 95 of 100 a request for 8 shrinks to 5: with minimum 8 it fails before reading,
  // with minimum 0 it delivers up to 5.
  if (maximum > left) maximum = left;
  if (minimum > maximum) return Jxl_FailSoft(s, JXL_CODE("shrt"));
  if (maximum < 1) return minimum <= 0 ? 0 : Jxl_FailSoft(s, JXL_CODE("shrt"));
  i64 done = 0;
  for (;;) {
    i64 n = 0;
    int saved = errno;
    // Cleared so that os_error holds only what this callback set; the caller's errno is put back
    // on both paths.
    errno = 0;
    if (src->read((u8 *)dst + done, src->position, maximum - done, &n, src->user) != 0) {
      s->os_error = errno;
      errno = saved;
      return Jxl_Fail(s, JXL_CODE("read"));
    }
    errno = saved;
    if (n == 0) {
      *out_got = done;
      return done >= minimum ? 0 : Jxl_FailSoft(s, JXL_CODE("shrt"));
    }
    if (n < 0 || n > maximum - done || src->position > I64Max - n) return Jxl_Fail(s, JXL_CODE("flen"));
    src->position += n;
    done += n;
    if (done >= maximum) {
      *out_got = done;
      return done >= minimum ? 0 : Jxl_FailSoft(s, JXL_CODE("shrt"));
    }
  }
}

u32 Source_Seek(JxlState *s, i64 target) {
  if (s->error_code) return s->error_code;
  JxlSource *src = s->source;
  if (target == src->position) return 0;
  if (target > src->size) target = src->size;
  if (target < 0) target = 0;
  if (src->seek) {
    int saved = errno;
    errno = 0;
    if (src->seek(target, src->user) != 0) {
      s->os_error = errno;
      errno = saved;
      return Jxl_Fail(s, JXL_CODE("seek"));
    }
    errno = saved;
  }
  src->position = target;
  return 0;
}

// The 32-bit size counts the 8 header bytes, so 20 means a payload of 12. Size 1 announces a
// 64-bit size that counts 16, size 0 a box to the end of the file. type is left unset when no
// header remains.
u32 Container_ReadBoxHeader(JxlState *s, u8 type[4], i64 *out_payload) {
  *out_payload = -1;
  u8 header[16];
  i64 got = 0;
  // Minimum 0 lets a clean end (0 bytes) be told from a cut header (1 to 7).
  if (Source_Read(s, header, 0, 8, &got)) return s->error_code;
  if (got == 0) return 0;
  if (got < 8) return Jxl_FailSoft(s, JXL_CODE("shrt"));
  u32 size = LoadU32BE(header);
  memcpy(type, header + 4, 4);
  if (size == 0) {
    *out_payload = JXL_PAYLOAD_TO_END;
  } else if (size == 1) {
    if (Source_Read(s, header + 8, 8, 8, &got)) return s->error_code;
    u64 large = LoadU64BE(header + 8);
    if (large >> 63) return Jxl_Fail(s, JXL_CODE("flen"));
    if (large < 16) return Jxl_Fail(s, JXL_CODE("boxx"));
    *out_payload = (i64)large - 16;
  } else if (size < 8) {
    return Jxl_Fail(s, JXL_CODE("boxx"));
  } else {
    *out_payload = (i64)size - 8;
  }
  return 0;
}

// Compared in two pieces, the first 12 bytes and the other 20, each with its own error.
static const u8 jxl_container_start[32] = {0x00, 0x00, 0x00, 0x0C, 'J',  'X',  'L', ' ', 0x0D, 0x0A, 0x87,
                                           0x0A, 0x00, 0x00, 0x00, 0x14, 'f',  't', 'y', 'p',  'j',  'x',
                                           'l',  ' ',  0x00, 0x00, 0x00, 0x00, 'j', 'x', 'l',  ' '};

// Only makes room for one more pair; the caller writes it and raises count. The array may move, so
// pointers into it must be taken again afterwards.
static u32 Container_AppendPair(JxlState *s, JxlCodestreamMap *map) {
  if (map->count < map->capacity) return 0;
  if (map->capacity >= 0x3FFFFFFF) return Jxl_Fail(s, JXL_CODE("!mem"));
  i32 capacity = map->capacity ? map->capacity * 2 : 8;
  JxlCodestreamPair *pairs = (JxlCodestreamPair *)Jxl_Resize(s, map->pairs, (u64)capacity * sizeof(JxlCodestreamPair));
  if (!pairs) return s->error_code;
  map->pairs = pairs;
  map->capacity = capacity;
  return 0;
}

static b32 Container_TypeIs(const u8 type[4], const char *name) { return memcmp(type, name, 4) == 0; }

// Walks boxes until codestream offset wanted is mapped or the boxes run out; a later call resumes
// there. The final pair is the frontier: cs counts the codestream bytes mapped, file is the next
// box header. A jxlp box of 112 bytes at file 32 has its data at 44 (8 header, 4 index), so the
// pairs become {0, 44} and {100, 144}.
u32 Container_ParseBoxes(JxlState *s, i64 wanted) {
  if (s->error_code) return s->error_code;
  JxlCodestreamMap *map = s->map;
  if (!map->pairs) {
    if (Container_AppendPair(s, map)) return s->error_code;
    map->pairs[0] = JxlCodestreamPair{0, 0};
    map->count = 1;
  }
  JxlCodestreamPair *last = &map->pairs[map->count - 1];
  if ((map->flags & (JXL_MAP_OPEN_END | JXL_MAP_LIST_ENDED)) || wanted < last->cs) return 0;
  if (!(map->flags & JXL_MAP_SIGNATURE)) {
    u8 start[32];
    i64 got = 0;
    if (Source_Seek(s, 0) || Source_Read(s, start, 2, 2, &got)) return s->error_code;
    // Two bytes decide for a bare codestream before more are demanded. The pair {0, 0} with an
    // open end then maps offsets to themselves.
    if (start[0] == 0xFF && start[1] == 0x0A) {
      map->flags |= JXL_MAP_SIGNATURE | JXL_MAP_OPEN_END;
      return 0;
    }
    if (start[0] != 0 || start[1] != 0) return Jxl_Fail(s, JXL_CODE("!jxl"));
    if (Source_Read(s, start + 2, 30, 30, &got)) return s->error_code;
    if (memcmp(start, jxl_container_start, 12) != 0) return Jxl_Fail(s, JXL_CODE("!jxl"));
    if (memcmp(start + 12, jxl_container_start + 12, 20) != 0) return Jxl_Fail(s, JXL_CODE("ftyp"));
    map->flags |= JXL_MAP_SIGNATURE;
    last->file = 32;
  } else if (Source_Seek(s, last->file)) {
    return s->error_code;
  }
  for (;;) {
    u8 type[4];
    i64 payload = -1;
    if (Container_ReadBoxHeader(s, type, &payload)) return s->error_code;
    // End of file without JXL_MAP_LIST_ENDED: the frontier stays put, so a later call looks for a
    // header at the same place again.
    if (payload < 0) return 0;
    i64 payload_start = s->source->position;
    b32 whole = Container_TypeIs(type, "jxlc");
    b32 partial = Container_TypeIs(type, "jxlp");
    if (whole) {
      if (map->flags & (JXL_MAP_WHOLE | JXL_MAP_PARTIAL)) return Jxl_Fail(s, JXL_CODE("box?"));
      map->flags |= JXL_MAP_WHOLE | JXL_MAP_COMPLETE;
    } else if (partial) {
      if (map->flags & (JXL_MAP_WHOLE | JXL_MAP_COMPLETE)) return Jxl_Fail(s, JXL_CODE("box?"));
      if (payload < 4) return Jxl_Fail(s, JXL_CODE("jxlp"));
      u8 index[4];
      i64 got = 0;
      if (Source_Read(s, index, 4, 4, &got)) return s->error_code;
      if (index[0] & 0x80) map->flags |= JXL_MAP_COMPLETE;
      map->flags |= JXL_MAP_PARTIAL;
      payload_start += 4;
      // The marker for an unbounded box must survive for the test below.
      if (payload != JXL_PAYLOAD_TO_END) payload -= 4;
    } else if (Container_TypeIs(type, "jxll")) {
      if (map->flags & JXL_MAP_LEVEL) return Jxl_Fail(s, JXL_CODE("box?"));
      map->flags |= JXL_MAP_LEVEL;
    } else if (Container_TypeIs(type, "jxli")) {
      if (map->flags & JXL_MAP_INDEX) return Jxl_Fail(s, JXL_CODE("box?"));
      map->flags |= JXL_MAP_INDEX;
    } else if (Container_TypeIs(type, "brob")) {
      if (payload < 5) return Jxl_Fail(s, JXL_CODE("brot"));
      u8 inner[4];
      i64 got = 0;
      if (Source_Read(s, inner, 4, 4, &got)) return s->error_code;
      if (Container_TypeIs(inner, "brob") || memcmp(inner, "jxl", 3) == 0) return Jxl_Fail(s, JXL_CODE("brot"));
    }
    last = &map->pairs[map->count - 1];
    if (payload == JXL_PAYLOAD_TO_END) {
      if (whole || partial) {
        last->file = payload_start;
        map->flags |= JXL_MAP_OPEN_END | JXL_MAP_COMPLETE;
      }
      map->flags |= JXL_MAP_LIST_ENDED;
      if (!(map->flags & (JXL_MAP_WHOLE | JXL_MAP_PARTIAL))) return Jxl_FailSoft(s, JXL_CODE("shrt"));
      return 0;
    }
    if (payload_start > I64Max - payload) return Jxl_Fail(s, JXL_CODE("flen"));
    if (whole || partial) {
      if (Container_AppendPair(s, map)) return s->error_code;
      last = &map->pairs[map->count - 1];
      if (last->cs > I64Max - payload) return Jxl_Fail(s, JXL_CODE("flen"));
      // The frontier pair turns into this part, and a new frontier starts where its data ends.
      last->file = payload_start;
      map->pairs[map->count] = JxlCodestreamPair{last->cs + payload, 0};
      map->count += 1;
      last = &map->pairs[map->count - 1];
    }
    last->file = payload_start + payload;
    if (Source_Seek(s, last->file)) return s->error_code;
    if (wanted < last->cs) return 0;
  }
}

// The part of the map holding codestream offset x: the last pair i (below the final one) with
// pairs[i].cs <= x when x lies before pairs[i + 1].cs, else -1. By binary search: a file of
// thousands of 1-byte jxlp parts made a linear scan per part and section quadratic.
static i32 Map_PartAt(const JxlCodestreamMap *map, i64 x) {
  i32 low = 0, high = map->count - 1;  // the answer lies in [low, high), pairs below the final
  if (high <= 0 || map->pairs[0].cs > x) return -1;
  // With starts 0, 100, 250 and x = 120, middle 1 gives low = 1, and 120 < 250 confirms part 1. Of
  // equal starts the last wins, so empty parts are passed over.
  while (high - low > 1) {
    i32 middle = low + (high - low) / 2;
    if (map->pairs[middle].cs <= x) low = middle;
    else high = middle;
  }
  return x < map->pairs[low + 1].cs ? low : -1;
}

u32 Codestream_FileOffset(JxlState *s, i64 x, i64 *out_file) {
  *out_file = 0;
  if (s->error_code) return s->error_code;
  JxlCodestreamMap *map = s->map;
  if (map->count == 0) return Jxl_FailSoft(s, JXL_CODE("shrt"));
  i32 part = Map_PartAt(map, x);
  if (part >= 0) {
    *out_file = map->pairs[part].file - map->pairs[part].cs + x;
    return 0;
  }
  JxlCodestreamPair last = map->pairs[map->count - 1];
  if (map->flags & JXL_MAP_OPEN_END) {
    if (x < last.cs || x - last.cs > I64Max - last.file) return Jxl_Fail(s, JXL_CODE("flen"));
    *out_file = x - last.cs + last.file;
    return 0;
  }
  if (map->flags & JXL_MAP_COMPLETE) {
    // The exact end is still a valid place, as for an empty section; beyond it the failure is
    // hard, because a complete map gains no more codestream.
    if (x == last.cs) {
      *out_file = last.file;
      return 0;
    }
    return Jxl_Fail(s, JXL_CODE("shrt"));
  }
  return Jxl_FailSoft(s, JXL_CODE("shrt"));
}

// Drops consumed bytes, grows the buffer if it is still full, then reads up to its free space.
// Success with end_offset unchanged is how Bits_Refill learns that the input is exhausted.
u32 Input_Refill(JxlState *s) {
  if (s->error_code) return s->error_code;
  JxlInputBuffer *in = s->input;
  // Bytes from the checkpoint on stay buffered: a resumed stage restarts from there. Without a
  // saved checkpoint the bytes already moved into the bit buffer are no longer needed.
  if (in->buffer) {
    u8 *checkpoint = in->saved.cursor ? in->saved.cursor : s->cursor;
    if (checkpoint > s->cursor) checkpoint = s->cursor;
    // With 65536 bytes filled and 60000 consumed, 5536 move to the front. end_offset stays: filled
    // and cursor fall together, so Bits_Position is unchanged.
    i64 drop = checkpoint - in->buffer;
    if (drop > 0) {
      memmove(in->buffer, checkpoint, (size_t)(in->filled - drop));
      in->filled -= drop;
      s->cursor -= drop;
      s->end -= drop;
      if (in->saved.cursor) {
        in->saved.cursor -= drop;
        in->saved.end -= drop;
      }
    }
  }
  if (!in->buffer || in->filled == in->capacity) {
    i64 capacity = in->buffer ? (in->capacity > I64Max / 2 ? I64Max : in->capacity * 2) : JXL_INPUT_CHUNK;
    if (capacity < JXL_INPUT_CHUNK) capacity = JXL_INPUT_CHUNK;
    u8 *old = in->buffer;
    u8 *grown = (u8 *)Jxl_Resize(s, in->buffer, (u64)capacity);
    if (!grown) return s->error_code;
    // The block may have moved, so the cursors are rebuilt from their distance to the old start.
    if (old) {
      s->cursor = grown + (s->cursor - old);
      s->end = grown + (s->end - old);
      if (in->saved.cursor) {
        in->saved.cursor = grown + (in->saved.cursor - old);
        in->saved.end = grown + (in->saved.end - old);
      }
    } else {
      s->cursor = s->end = grown;
    }
    in->buffer = grown;
    in->capacity = capacity;
  }
  i64 free_space = in->capacity - in->filled;
  i64 target = in->end_offset > in->limit - free_space ? in->limit : in->end_offset + free_space;
  JxlCodestreamMap *map = s->map;
  if (map->count == 0 && Container_ParseBoxes(s, target - 1)) return s->error_code;
  while (in->end_offset < target) {
    i64 at = in->end_offset;
    i64 file = 0;
    i64 want = 0;
    i32 part = Map_PartAt(map, at);
    if (part >= 0) {
      i64 part_end = map->pairs[part + 1].cs;
      // One read never crosses a part, since the next part lies elsewhere in the file. With pairs
      // {0, 44} and {100, 144}, at = 30 reads up to 70 bytes from file 74.
      want = Min(target, part_end) - at;
      file = map->pairs[part].file - map->pairs[part].cs + at;
    } else if (!(map->flags & JXL_MAP_OPEN_END)) {
      i32 before = map->count;
      if (Container_ParseBoxes(s, target - 1)) return s->error_code;
      // No new pair and no open end means no progress is possible now; without this test the loop
      // would spin.
      if (map->count == before && !(map->flags & JXL_MAP_OPEN_END)) break;
      continue;
    } else {
      JxlCodestreamPair last = map->pairs[map->count - 1];
      if (at < last.cs || at - last.cs > I64Max - last.file) return Jxl_Fail(s, JXL_CODE("flen"));
      file = at - last.cs + last.file;
      want = target - at;
    }
    i64 got = 0;
    // The seek is needed each time because box parsing and other readers move the shared position.
    // Minimum 0 makes a short read acceptable.
    if (Source_Seek(s, file) || Source_Read(s, in->buffer + in->filled, 0, want, &got)) return s->error_code;
    if (got == 0) break;
    in->filled += got;
    in->end_offset += got;
    s->end = in->buffer + in->filled;
  }
  return 0;
}

// Starts empty, with codestream offset start as the next byte and limit exclusive. Setting the
// cursors of s is left to the caller. The saved cursor at the buffer start makes Input_Refill keep
// the bytes from there on.
u32 InputBuffer_Init(JxlState *s, JxlInputBuffer *input, i64 start, i64 limit) {
  memset(input, 0, sizeof(*input));
  input->buffer = (u8 *)Jxl_Alloc(s, JXL_INPUT_CHUNK);
  if (!input->buffer) return s->error_code;
  input->capacity = JXL_INPUT_CHUNK;
  input->end_offset = start;
  input->limit = limit;
  input->saved.cursor = input->saved.end = input->buffer;
  return 0;
}

u32 Section_Open(JxlState **current, JxlSection *section, i64 offset, i64 size) {
  JxlState *parent = *current;
  memset(section, 0, sizeof(*section));
  if (parent->error_code) return parent->error_code;
  if (offset < 0 || size < 0 || offset > I64Max - size) return Jxl_Fail(parent, JXL_CODE("flen"));
  i64 file = 0;
  if (Codestream_FileOffset(parent, offset, &file) || Source_Seek(parent, file)) return parent->error_code;
  // The copy shares the parent's source and map by pointer. Its bits are cleared because they
  // belong to the parent's position; the parent's own cursor and bits stay as they were.
  section->state = *parent;
  section->state.bit_count = 0;
  section->state.bit_buffer = 0;
  section->state.parent = parent;
  section->state.input = &section->input;
  if (InputBuffer_Init(&section->state, &section->input, offset, offset + size)) {
    Jxl_Fail(parent, section->state.error_code);
    return parent->error_code;
  }
  // The section keeps no checkpoint of its own: it is read once, front to back.
  section->input.saved.cursor = section->input.saved.end = 0;
  section->state.cursor = section->state.end = section->input.buffer;
  // The section is the caller's, and Section_Close puts the parent back before its scope ends;
  // once the caller is inlined, GCC's optimiser sees only the store of a local's address.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  *current = &section->state;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  return 0;
}

// An earlier error of the parent wins over the section's. After a Section_Open that stopped before
// linking the parent, the zeroed section has a null parent and *current stays as it was.
u32 Section_Close(JxlState **current, JxlSection *section) {
  JxlState *parent = section->state.parent;
  if (section->state.error_code && parent && !parent->error_code) {
    parent->error_code = section->state.error_code;
    parent->fatal = section->state.fatal;
    parent->os_error = section->state.os_error;
  }
  Jxl_FreeNull(section->input.buffer);
  if (parent) *current = parent;
  return parent ? parent->error_code : section->state.error_code;
}
