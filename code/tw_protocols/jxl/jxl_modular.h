// JPEG XL modular images: the sub-bitstream header with its transform list, the MA tree, the
// predictors with the self-correcting weighted predictor, channel decoding into 16-bit planes,
// and the inverse transforms (RCT, palette, squeeze).
#pragma once

#include "tw_protocols/jxl/jxl_entropy.h"

struct JxlTransform {
  i32 kind;  // 0 RCT, 1 palette, 2 squeeze step
  i32 a, b, c, d, e;
};
#define JXL_XFM_RCT 0
#define JXL_XFM_PALETTE 1
#define JXL_XFM_SQUEEZE 2

// Decision node: property < 0 (-(p + 1)), split, offsets of the children (greater, otherwise).
// Leaf: context >= 0, predictor, offset, multiplier.
struct JxlMaTreeNode {
  i32 a, b, c, d;
};

struct JxlModularImage {
  u32 use_global_tree;
  u8 wp[11];  // p1C p2C p3Ca p3Cb p3Cc p3Cd p3Ce w0 w1 w2 w3
  i32 nb_transforms;
  JxlTransform *transforms;
  JxlMaTreeNode *tree;
  i32 tree_count;
  JxlEntropyCode code;
  JxlEntropyReader reader;
  i32 nb_channels;
  i32 nb_meta_channels;
  JxlPlane *channels;
  i32 dist_multiplier;
};

u32 MaTree_Read(JxlState *s, i64 max_nodes, JxlMaTreeNode **tree_out, i32 *count_out, JxlEntropyCode *code);
u32 ModularImage_ReadHeader(JxlState *s, const JxlMaTreeNode *global_tree, i32 global_count,
                            const JxlEntropyCode *global_code, JxlModularImage *image);
u32 Squeeze_UpdateChannelList(JxlState *s, JxlPlane **channels, i32 *nb_channels, i32 *nb_meta, i32 *capacity,
                              const JxlTransform *step);
// Allocates an 'A' plane for every channel record that has none.
u32 ModularImage_AllocPlanes(JxlState *s, JxlModularImage *image);
u32 ModularImage_DecodeChannel16(JxlState *s, JxlModularImage *image, i32 channel_index, i32 stream_index);
u32 ModularImage_InverseTransforms(JxlState *s, JxlModularImage *image);
void ModularImage_Free(JxlModularImage *image);
i32 Squeeze_Tendency(i32 a, i32 b, i32 c);
void Rct_Inverse16(JxlModularImage *image, const JxlTransform *t);

extern const i16 jxl_delta_palette[72][3];
