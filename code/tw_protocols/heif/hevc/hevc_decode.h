// The HEVC intra picture decoder: slice segment data of every chroma format (ITU-T H.265 clause
// 7.3.8 with the decoding of clause 8.4 and 8.6) into the picture's planes, without in-loop
// filters. Pictures using range-extension tools that x265 never writes are refused.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_protocols/heif/hevc/hevc_cabac.h"
#include "tw_protocols/heif/hevc/hevc_picture.h"

enum HevcDecodeFailure : u32 {
  HevcDecodeFailure_None = 0,
  HevcDecodeFailure_Input,       // no picture, no memory
  HevcDecodeFailure_Tool,        // a range-extension tool that is not built
  HevcDecodeFailure_Header,      // the slice segment header was refused
  HevcDecodeFailure_Data,        // the slice data ended early or broke a bound of the standard
  HevcDecodeFailure_Cancelled,
};

// What stopped a slice segment's data (failure HevcDecodeFailure_Data).
enum HevcDataFault : u32 {
  HevcDataFault_None = 0,
  HevcDataFault_Truncated,     // the substream's bytes ran out, or no CTB was left to decode
  HevcDataFault_EntryPoint,    // a substream starts outside the slice data
  HevcDataFault_QpDelta,       // CuQpDeltaVal outside -26..25
  HevcDataFault_Pcm,           // PCM samples past the data, or PCM bit depths above 8
  HevcDataFault_Level,         // a coefficient level far beyond 16 bits
  HevcDataFault_LastPosition,  // the last significant position outside the block
  HevcDataFault_Partition,     // a split below the smallest transform size
  HevcDataFault_Overlap,       // a CTB that an earlier slice segment already decoded
};

// The picture-wide state that slice segments share: tile layout, per-CTB slice membership and
// the per-4x4 maps that neighbours read (decoded, intra mode, coding-tree depth, QpY).
struct HevcDecoder {
  HevcPicture *picture;
  u32 *cancel;  // polled between CTB rows when set; non-zero ends the decode
  u32 width_in_4, height_in_4;
  u32 ctb_count;
  u32 col_bd[HEVC_MAX_TILE_SPLITS + 1];
  u32 row_bd[HEVC_MAX_TILE_SPLITS + 1];
  u32 *rs_to_ts, *ts_to_rs;
  u16 *tile_id;      // by raster address
  u32 *ctb_slice;    // SliceAddrRs + 1 of the slice that decoded the CTB, 0 when none did
  u8 *decoded;       // 4x4 luma blocks reconstructed
  u8 *intra_mode;    // IntraPredModeY (DC for PCM)
  u8 *ct_depth;
  i8 *qp_y;
  u32 slice_addr_rs;  // of the current slice (a dependent segment keeps its slice's)
  i32 last_qp_y;      // QpY of the last coding unit, qPY_PREV
  u8 wpp_contexts[HEVC_CONTEXT_COUNT];
  u8 ds_contexts[HEVC_CONTEXT_COUNT];  // after the last slice segment, for dependent ones
  u32 ctbs_decoded;
  HevcDecodeFailure failure;
  HevcDataFault data_fault;
};

// Sets up the maps for a picture made by HEVC_PictureInit or HEVC_PictureInitDeferred, on arena. 0 with failure set when a
// tool is refused or memory runs out.
i32 HEVC_DecoderInit(HevcDecoder *d, HevcPicture *picture, Arena *arena);
// Decodes one slice segment NAL unit (with its 2-byte header) from its slice_segment_address.
// Its RBSP copy lives in the thread's scratch arena during the call. 1 when it decoded every
// CTB up to its end_of_slice_segment_flag; 0 with failure set otherwise (the CTBs decoded before
// the fault stay in the planes).
i32 HEVC_DecodeSliceSegment(HevcDecoder *d, const u8 *nal, u64 count);
// Decodes every slice segment NAL unit (TRAIL_R, IDR_W_RADL, IDR_N_LP) of the coded bytes
// (HEVC_NextNalUnit framing); other units are skipped, and a failed segment leaves its CTBs from
// the fault on at the initial grey. 1 when at least one CTB was decoded and no cancel came; the
// planes of a deferred picture are complete then.
// Called by every lane of a group with the same arguments, the rows of wavefront segments go on
// the lanes; the outcome is the same as on one lane, and only lane 0 reads d afterwards.
i32 HEVC_DecodePictureUnits(HevcDecoder *d, const u8 *data, u64 count, u32 length_size);
