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
// schedule among those of the step that failed.
b32 Jxl_DecodeSectionsOnLanes(JxlState *s, JxlStages *st);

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
