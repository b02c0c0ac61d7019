// The JPEG XL input: a source of callbacks, the container reader that maps codestream offsets
// to file offsets (bare codestream, "jxlc", "jxlp" parts), the buffered input that feeds the
// bit reader, and section readers over a codestream range.
#pragma once

#include "tw_protocols/jxl/jxl_decoder.h"

// The memory source: user data is the first byte of the file, the source's size its length.
i32 MemorySource_Read(void *dst, i64 pos, i64 count, i64 *out_read, void *user);
JxlSource JxlSource_Memory(const u8 *bytes, i64 size);

u32 Source_Read(JxlState *s, void *dst, i64 minimum, i64 maximum, i64 *out_got);
u32 Source_Seek(JxlState *s, i64 file_position);

#define JXL_PAYLOAD_TO_END I64Max
// Reads the next box header at the source position: payload size -1 at the end of the file,
// JXL_PAYLOAD_TO_END for a box that runs to the end of the file.
u32 Container_ReadBoxHeader(JxlState *s, u8 type[4], i64 *out_payload);
u32 Container_ParseBoxes(JxlState *s, i64 wanted);
u32 Codestream_FileOffset(JxlState *s, i64 offset, i64 *out_file);
u32 Input_Refill(JxlState *s);

// A section reader: its own state and buffer over [offset, offset + size) of the codestream.
struct JxlSection {
  JxlState state;
  JxlInputBuffer input;
};
u32 InputBuffer_Init(JxlState *s, JxlInputBuffer *input, i64 start, i64 limit);
// Starts a section reader; *current then designates the section's state.
u32 Section_Open(JxlState **current, JxlSection *section, i64 offset, i64 size);
// Ends a section reader: carries its error to the parent, frees its buffer, and points *current
// back at the parent.
u32 Section_Close(JxlState **current, JxlSection *section);
