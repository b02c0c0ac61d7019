// The JPEG XL decoder object: error convention, limits, creation and release, and the heap
// blocks of a decode counted against its working-memory budget.
#include "tw_protocols/jxl/jxl_decoder.h"

#include <stdlib.h>
#include <string.h>

#include "tw_base/atomics.h"
#include "tw_protocols/jxl/jxl_stages.h"
#include "tw_protocols/raster/raster_image.h"

const JxlLimits jxl_limits = {
    268435456,  // max pixels (2^28)
    262144,     // max width (2^18)
    262144,     // max height
    4194304,    // max ICC profile bytes (2^22)
    16,         // max bits per sample
    0,          // black channels refused
    4,          // max extra channels
    1,          // 16-bit modular buffers required
    8,          // max modular transforms
    256,        // max modular channels
    64,         // max MA tree depth
};

u32 Jxl_Fail(JxlState *s, u32 code) {
  if (s->error_code == 0) {
    s->error_code = code;
    s->fatal = 1;
  }
  return s->error_code;
}

u32 Jxl_FailSoft(JxlState *s, u32 code) {
  if (s->error_code == 0) {
    s->error_code = code;
    s->fatal = 0;
  }
  return s->error_code;
}

JxlCodeText Jxl_CodeText(u32 code) {
  JxlCodeText t;
  for (int i = 0; i < 4; i += 1) {
    u8 c = (u8)(code >> (24 - 8 * i));
    t.text[i] = (c >= 0x20 && c < 0x7F) ? (char)c : '?';
  }
  t.text[4] = 0;
  if (code == 0) memcpy(t.text, "none", 5);
  return t;
}

////////////////////////////////
// Budgeted heap blocks

// Every block starts with this header so that a release can credit the decoder it came from;
// 16 bytes keep the heap's own alignment for what follows.
struct JxlBlockHeader {
  JxlDecoder *owner;
  u64 size;
};

u64 Jxl_DefaultBudget(void) {
  u64 budget = Raster_PixelLimits.max_bytes;
  return budget ? budget : GB(2);
}

// Atomic: the lanes that decode a frame's sections side by side charge the same decoder.
static b32 Jxl_Charge(JxlDecoder *d, u64 size) {
  if (!d) return 1;
  if (size > d->memory_budget) return 0;
  u64 seen = __atomic_load_n(&d->memory_in_use, __ATOMIC_RELAXED);
  do {
    if (seen > d->memory_budget - size) return 0;
  } while (!__atomic_compare_exchange_n(&d->memory_in_use, &seen, seen + size, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
  AtomicRaiseU64(&d->memory_peak, seen + size);
  return 1;
}

static void Jxl_Credit(JxlDecoder *d, u64 size) {
  if (d) __atomic_sub_fetch(&d->memory_in_use, size, __ATOMIC_RELAXED);
}

static void *Jxl_AllocCommon(JxlState *s, u64 size, b32 zero) {
  if (s->error_code) return 0;
  if (size > I64Max - sizeof(JxlBlockHeader) || !Jxl_Charge(s->decoder, size)) {
    Jxl_Fail(s, JXL_CODE("!mem"));
    return 0;
  }
  u64 total = size + sizeof(JxlBlockHeader);
  JxlBlockHeader *h = (JxlBlockHeader *)(zero ? calloc(1, total) : malloc(total));
  if (!h) {
    Jxl_Credit(s->decoder, size);
    Jxl_Fail(s, JXL_CODE("!mem"));
    return 0;
  }
  h->owner = s->decoder;
  h->size = size;
  return h + 1;
}

void *Jxl_Alloc(JxlState *s, u64 size) { return Jxl_AllocCommon(s, size, 0); }
void *Jxl_AllocZero(JxlState *s, u64 size) { return Jxl_AllocCommon(s, size, 1); }

void *Jxl_Resize(JxlState *s, void *block, u64 size) {
  if (!block) return Jxl_Alloc(s, size);
  if (s->error_code) return 0;
  JxlBlockHeader *h = (JxlBlockHeader *)block - 1;
  JxlDecoder *d = h->owner;
  u64 old_size = h->size;
  if (size > old_size) {
    if (size > I64Max - sizeof(JxlBlockHeader) || !Jxl_Charge(d, size - old_size)) {
      Jxl_Fail(s, JXL_CODE("!mem"));
      return 0;
    }
  }
  JxlBlockHeader *moved = (JxlBlockHeader *)realloc(h, size + sizeof(JxlBlockHeader));
  if (!moved) {
    if (size > old_size) Jxl_Credit(d, size - old_size);
    Jxl_Fail(s, JXL_CODE("!mem"));
    return 0;
  }
  if (size < old_size) Jxl_Credit(d, old_size - size);
  moved->size = size;
  return moved + 1;
}

void Jxl_Free(void *block) {
  if (!block) return;
  JxlBlockHeader *h = (JxlBlockHeader *)block - 1;
  Jxl_Credit(h->owner, h->size);
  free(h);
}

////////////////////////////////
// Release helpers

void JxlPlane_Free(JxlPlane *plane) {
  if (JxlPlane_HasPixels(plane) && plane->pixels && plane->align_offset != JXL_PLANE_BORROWED) {
    Jxl_Free(plane->pixels - plane->align_offset);
  }
  memset(plane, 0, sizeof(*plane));
}

void JxlImageHeader_Free(JxlImageHeader *header) {
  if (header->extra_channels) {
    for (i32 i = 0; i < header->num_extra_channels; i += 1) Jxl_FreeNull(header->extra_channels[i].name);
  }
  Jxl_FreeNull(header->extra_channels);
  header->num_extra_channels = 0;
  Jxl_FreeNull(header->icc);
  header->icc_size = 0;
}

////////////////////////////////
// Decoder object

JxlDecoder *JxlDecoder_Create(JxlSource source, u64 budget) {
  // The object itself is the one block outside the budget: it holds the budget's counters.
  JxlDecoder *d = (JxlDecoder *)calloc(1, sizeof(JxlDecoder));
  if (!d) return 0;
  d->tag = JXL_DECODER_WORD;
  d->source = source;
  d->memory_budget = budget ? budget : Jxl_DefaultBudget();
  d->input.limit = I64Max;
  return d;
}

JxlHandle JxlDecoder_Handle(JxlDecoder *decoder) {
  JxlHandle h = {};
  if (decoder && decoder->tag == JXL_DECODER_WORD) {
    h.magic = JXL_HANDLE_WORD;
    h.decoder = decoder;
  }
  return h;
}

JxlDecoder *JxlHandle_Decoder(JxlHandle handle) {
  if (handle.magic != JXL_HANDLE_WORD || !handle.decoder || handle.decoder->tag != JXL_DECODER_WORD) return 0;
  return handle.decoder;
}

void JxlDecoder_Free(JxlDecoder *d) {
  if (!d) return;
  if (d->source.close) d->source.close(d->source.user);
  memset(&d->source, 0, sizeof(d->source));
  Jxl_FreeNull(d->map.pairs);
  d->map.count = d->map.capacity = 0;
  Jxl_FreeNull(d->input.buffer);
  JxlImageHeader_Free(&d->header);
  JxlStages_Free(d);
  JxlPlane_Free(&d->output);
  d->tag = 0;
  free(d);
}

JxlState JxlDecoder_State(JxlDecoder *d) {
  JxlState s = {};
  s.error_code = d->error_code;
  s.os_error = d->os_error;
  s.fatal = d->fatal;
  s.bit_count = d->input.saved.bit_count;
  s.bit_buffer = d->input.saved.bit_buffer;
  s.cursor = d->input.saved.cursor;
  s.end = d->input.saved.end;
  s.decoder = d;
  s.source = &d->source;
  s.map = &d->map;
  s.input = &d->input;
  s.header = &d->header;
  s.limits = &jxl_limits;
  return s;
}

void JxlDecoder_Save(JxlDecoder *d, const JxlState *s) {
  if (s->error_code && !d->error_code) {
    d->error_code = s->error_code;
    d->os_error = s->os_error;
    d->fatal = s->fatal;
    d->error_origin = 5;
  }
  d->input.saved.bit_count = s->bit_count;
  d->input.saved.bit_buffer = s->bit_buffer;
  d->input.saved.cursor = s->cursor;
  d->input.saved.end = s->end;
}
