// The JPEG XL decoder object shared by every stage: the error codes, the constant limits, the
// reading state each operation takes, and the heap memory that every allocation of a decode
// draws from under one working-memory budget.
#pragma once

#include "tw_base/base_core.h"

// Four characters as one code, most significant byte first ("!jxl" is 0x216a786c).
#define JXL_CODE(s) (((u32)(u8)(s)[0] << 24) | ((u32)(u8)(s)[1] << 16) | ((u32)(u8)(s)[2] << 8) | (u32)(u8)(s)[3])

#define JXL_HANDLE_WORD 0x4a584c48u   // "JXLH"
#define JXL_DECODER_WORD 0x4a584c44u  // "JXLD"

struct JxlLimits {
  i64 max_pixels;
  i32 max_width;
  i32 max_height;
  i64 max_icc_bytes;
  i32 max_bits_per_sample;
  i32 accept_black_channel;
  i32 max_extra_channels;
  i32 require_16_bit_buffers;
  i32 max_modular_transforms;
  i32 max_modular_channels;
  i32 max_tree_depth;
};
extern const JxlLimits jxl_limits;

// A sample plane. type: low 5 bits the log2 of the element size, high 3 bits the kind ('A' i16,
// 'B' i32, 'b' f32, ' ' bytes); 0 and 0xE0 hold no pixels.
struct JxlPlane {
  u8 type;
  u8 align_offset;
  u8 shift[2];
  i32 width;
  i32 height;
  i32 stride;
  u8 *pixels;
};
#define JXL_PLANE_I16 'A'
#define JXL_PLANE_I32 'B'
#define JXL_PLANE_F32 'b'
#define JXL_PLANE_BYTES ' '
#define JXL_PLANE_EMPTY 0xE0
// align_offset of a plane that views part of another plane's pixels: freeing it frees nothing.
#define JXL_PLANE_BORROWED 0xFF
inline b32 JxlPlane_HasPixels(const JxlPlane *p) { return (((p->type + 0x20) & 0xDF) & 0xFF) != 0; }

struct JxlState;
// Reads up to `count` bytes at file position `pos` into dst; 0 on success.
typedef i32 JxlReadFn(void *dst, i64 pos, i64 count, i64 *out_read, void *user);
typedef i32 JxlSeekFn(i64 pos, void *user);
typedef void JxlCloseFn(void *user);

struct JxlSource {
  JxlReadFn *read;
  JxlSeekFn *seek;
  JxlCloseFn *close;
  void *user;
  i64 position;
  i64 size;
};

struct JxlCodestreamPair {
  i64 cs;
  i64 file;
};

#define JXL_MAP_SIGNATURE 1u
#define JXL_MAP_LEVEL 2u
#define JXL_MAP_INDEX 4u
#define JXL_MAP_WHOLE 8u
#define JXL_MAP_PARTIAL 16u
#define JXL_MAP_COMPLETE 32u
#define JXL_MAP_OPEN_END 64u
#define JXL_MAP_LIST_ENDED 128u

struct JxlCodestreamMap {
  u32 flags;
  JxlCodestreamPair *pairs;
  i32 count;
  i32 capacity;
};

// Bit-reader state saved at a suspension point.
struct JxlBitState {
  i32 bit_count;
  u64 bit_buffer;
  u8 *cursor;
  u8 *end;
};

struct JxlInputBuffer {
  u8 *buffer;
  i64 filled;
  i64 capacity;
  i64 end_offset;  // codestream offset of the byte after the last filled byte
  i64 limit;       // codestream offset the buffer never reads past
  JxlBitState saved;
};

struct JxlExtraChannelInfo {
  i32 type;
  i32 bits_per_sample;
  i32 exp_bits;
  i32 dim_shift;
  i32 name_length;
  u8 *name;
  u32 alpha_associated;
  f32 spot[4];
  i32 cfa_channel;
};

struct JxlImageHeader {
  i32 width;
  i32 height;
  i32 orientation;
  i32 intrinsic_width;
  i32 intrinsic_height;
  i32 bits_per_sample;
  i32 exp_bits;
  u32 have_animation;
  i32 tps_numerator;
  i32 tps_denominator;
  u64 num_loops;
  u32 have_timecodes;
  i32 colour_space;  // 'c' RGB, 'g' grey, 'x' XYB
  f32 white_point[2];
  f32 primaries[6];
  i32 transfer;  // > 0 gamma in 1e-7 units; < 0 the negated transfer-function enumeration
  i32 rendering_intent;
  f32 intensity_target;
  f32 min_nits;
  f32 linear_below;
  u32 modular_16_bit_buffers;
  i32 num_extra_channels;
  JxlExtraChannelInfo *extra_channels;
  u32 xyb_encoded;
  f32 opsin_inverse[9];
  f32 opsin_bias[3];
  f32 quant_bias[3];
  f32 quant_bias_numerator;
  u32 want_icc;
  // The decoded ICC stream: bytes of the encoded (predicted) profile, and the profile's size.
  u8 *icc;
  i64 icc_size;
  u64 icc_output_size;
  u32 icc_used_ans;
  u32 icc_used_lz77;
};

// The stage driver's per-frame state (frame header, TOC, LF groups, reference slots, canvas);
// jxl_stages.h.
struct JxlStages;
struct JxlFrameHeader;
struct JxlRefSlot;

struct JxlDecoder {
  u32 tag;
  u32 error_origin;
  u32 error_code;
  i32 os_error;
  u32 fatal;
  i32 resume_point;
  JxlSource source;
  JxlCodestreamMap map;
  JxlInputBuffer input;
  JxlImageHeader header;
  // Working-memory budget: every heap block of this decode counts here until freed.
  u64 memory_budget;
  u64 memory_in_use;
  u64 memory_peak;
  JxlStages *stages;
  u32 rendered;
  JxlPlane output;  // the rendered RGBA8 plane, owned by the decoder unless borrowed
  // Caller memory for the RGBA8 output, asked for once when the output is about to be rendered:
  // the image's size in rows of *stride bytes, or null. The image is rendered there rather than
  // into a plane of the decoder's own and then copied: `output` is then a borrowed view of it.
  u8 *(*output_target)(void *user, i32 width, i32 height, i64 *stride);
  void *output_target_user;
  // Polled between sections and frames; a set word ends the decode with "cncl".
  const volatile u32 *cancel;
  // Renders a last VarDCT frame through its planes even where it could go straight to RGBA8:
  // tests compare the two.
  u32 render_through_planes;
  // Set on lane 0 of a lane group whose other lanes wait in Jxl_LanesFollow: the sections of a
  // frame are then shared with them (jxl_lanes.h).
  u32 lane_group;
  // Tests: every modular channel through the per-sample walk of the whole tree, the reference
  // of the specialised loops.
  u32 modular_reference;
};

struct JxlHandle {
  u32 magic;
  JxlDecoder *decoder;
};

// The record every reading operation takes; it lives on the caller's stack.
struct JxlState {
  u32 error_code;
  i32 os_error;
  u32 fatal;
  i32 bit_count;
  u64 bit_buffer;
  u8 *cursor;
  u8 *end;
  JxlDecoder *decoder;
  JxlSource *source;
  JxlCodestreamMap *map;
  JxlInputBuffer *input;
  JxlImageHeader *header;
  const JxlLimits *limits;
  JxlState *parent;  // set for a section reader
  JxlFrameHeader *frame;   // the frame being decoded, when the stage driver runs
  JxlRefSlot *ref_slots;   // the four reference slots, when the stage driver runs
};

////////////////////////////////
// Errors

// Stores `code` when no error is stored yet (the first error wins) and returns the stored one.
u32 Jxl_Fail(JxlState *s, u32 code);
// As Jxl_Fail, but "shrt" where more input could still arrive: not fatal.
u32 Jxl_FailSoft(JxlState *s, u32 code);
// The code as its four characters and a zero, for messages and tests.
struct JxlCodeText {
  char text[5];
};
JxlCodeText Jxl_CodeText(u32 code);

////////////////////////////////
// Decoder object and memory

// The default working-memory budget: the raster core's byte limit (2 GiB).
u64 Jxl_DefaultBudget(void);
// A zeroed decoder from the heap over the source, or null. budget 0 takes the default.
JxlDecoder *JxlDecoder_Create(JxlSource source, u64 budget);
JxlHandle JxlDecoder_Handle(JxlDecoder *decoder);
// The decoder of a live handle, else null.
JxlDecoder *JxlHandle_Decoder(JxlHandle handle);
// Closes the source, frees everything the decoder holds and then the decoder; null is harmless.
void JxlDecoder_Free(JxlDecoder *decoder);
// A fresh reading state over the decoder's main input (copying its saved bit state).
JxlState JxlDecoder_State(JxlDecoder *decoder);
// Writes the state's bit position and error back into the decoder (a suspension point).
void JxlDecoder_Save(JxlDecoder *decoder, const JxlState *s);

// Heap blocks charged to the state's decoder. Each refuses with "!mem" (null result) when the
// block would take the decoder past its budget or the heap refuses; nothing is allocated then.
void *Jxl_Alloc(JxlState *s, u64 size);
void *Jxl_AllocZero(JxlState *s, u64 size);
// Resizes a block from Jxl_Alloc (null allocates); on failure the old block stays valid.
void *Jxl_Resize(JxlState *s, void *block, u64 size);
// Frees a block from Jxl_Alloc and credits its decoder; null is harmless.
void Jxl_Free(void *block);
// Frees *block and nulls it.
#define Jxl_FreeNull(p) (Jxl_Free((void *)(p)), (p) = 0)

void JxlPlane_Free(JxlPlane *plane);
void JxlImageHeader_Free(JxlImageHeader *header);
