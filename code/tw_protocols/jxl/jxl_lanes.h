// The sections of a JPEG XL frame decoded on the lanes of a group: lane 0 runs the stage driver
// and, when a frame's sections are all in memory, hands the group its LF groups and then each
// pass's groups, which are independent of each other by design; the other lanes wait for those
// pieces of work until lane 0 releases them.
#pragma once

#include "tw_protocols/jxl/jxl_stages.h"

// On lane 0 of a group (decoder->lane_group set): decodes the frame's sections on the lanes
// and returns 1, with any failure in s; 0 when the frame suits no sharing (the caller decodes
// its sections one after another). The sections' outcome does not depend on the lane count;
// with a damaged frame the failure reported is the one of the first failing section in the
// schedule among those of the step that failed. Lanes that find no LF group left write into
// every page of the frame's RGBA8 output meanwhile, so the pass groups render into memory the
// system has already backed.
b32 Jxl_DecodeSectionsOnLanes(JxlState *s, JxlStages *st);

// The output memory [start, start + size) in pieces that end at JXL_TOUCH_STEP boundaries of the
// address space: their count, and one piece touched (a byte written in each JXL_PAGE_STEP page
// of it; the render overwrites them).
#define JXL_TOUCH_STEP (2ull << 20)
#define JXL_PAGE_STEP 4096ull
u32 Jxl_TouchPieceCount(const u8 *start, u64 size);
void Jxl_TouchPiece(u8 *start, u64 size, u32 piece);

typedef void JxlLaneWorkFn(void *arg);
// Whether the decoder runs on lane 0 of a group that shares its work.
b32 Jxl_LanesShared(const JxlDecoder *decoder);
// On lane 0 of a sharing group: runs work(arg) on every lane of the group, lane 0 included, and
// returns once all have returned from it; without a sharing group, on the calling thread alone.
void Jxl_LanesRun(const JxlDecoder *decoder, JxlLaneWorkFn *work, void *arg);

// The other lanes of the group: take lane 0's pieces of work until it calls Jxl_LanesRelease.
void Jxl_LanesFollow(void);
// Lane 0, once its decode is over: lets the group's other lanes leave Jxl_LanesFollow.
void Jxl_LanesRelease(void);
