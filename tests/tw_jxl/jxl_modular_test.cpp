// Modular decoding on hand-built streams: MA tree limits, predictors and sample ranges on
// one-leaf trees over a constant residual, reference-channel properties, squeeze channel lists,
// the tendency function and palette colours.
#include "tw_jxl/jxl_test_support.h"

using namespace jxl_test;

namespace {

// Entropy code header: one cluster for every context, prefix-coded, literals below 16. With
// two symbols each token is one bit (0 or 1); with one symbol every token is 0 and takes none.
void WriteCode(BitWriter &w, i32 num_dist, b32 two_symbols) {
  w.Put(0, 1);  // no LZ77
  if (num_dist > 1) {
    w.Put(1, 1);  // simple context map
    w.Put(0, 2);  // 0 bits per entry: all in cluster 0
  }
  w.Put(1, 1);  // prefix codes
  w.Put(4, 4);  // split exponent 4
  w.Put(0, 3);  // msb in token
  w.Put(0, 3);  // lsb in token
  if (two_symbols) {
    w.Put(1, 1);  // alphabet 1 + 2^0 + 0 = 2
    w.Put(0, 4);
    w.Put(1, 2);  // simple prefix code
    w.Put(1, 2);  // two symbols
    w.Put(0, 1);
    w.Put(1, 1);
  } else {
    w.Put(0, 1);  // alphabet of one symbol
  }
}

// A tree whose levels 1 .. depth - 1 hold a decision and a leaf, and whose last level two leaves.
std::string ChainTree(i32 depth) {
  BitWriter w;
  WriteCode(w, 6, 1);
  auto decision = [&] { w.Put(1, 1), w.Put(0, 1); };  // property 0 (coded 1), split 0
  auto leaf = [&] { w.Put(0, 5); };                  // predictor 0, offset 0, multiplier 1
  decision();
  for (i32 d = 1; d < depth; d += 1) decision(), leaf();
  leaf(), leaf();
  WriteCode(w, depth + 1, 0);  // the pixel stream: one distribution per leaf
  w.PadToByte();
  w.Put(0, 64);
  return w.Str();
}

TEST(JxlModular, TreeDepthAndNodeLimits) {
  struct Case {
    i32 depth;
    i64 max_nodes;
    const char *code;
  } cases[] = {{1, 100, "none"}, {64, 1000, "none"}, {65, 1000, "tlim"}, {3, 6, "tlim"}, {3, 7, "none"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    MemoryDecoder m(ChainTree(c.depth));
    JxlState s = RawState(m);
    JxlMaTreeNode *tree = 0;
    i32 count = 0;
    JxlEntropyCode code = {};
    MaTree_Read(&s, c.max_nodes, &tree, &count, &code);
    EXPECT_EQ(CodeText(s.error_code), c.code);
    if (!s.error_code) {
      EXPECT_EQ(count, 2 * c.depth + 1);
      EXPECT_EQ(code.num_dist, c.depth + 1);
      EXPECT_EQ(tree[0].a, -1);             // a decision on property 0
      EXPECT_EQ(tree[count - 1].a, c.depth);  // the last leaf's context
    }
    Jxl_Free(tree);
    EntropyCode_Free(&code);
  }
}

// Decodes a width x height channel (after `extra` earlier channels of the same size holding
// 7s) with the given tree; every residual is 0.
struct ChannelRun {
  u32 code;
  std::vector<i32> samples;
};
ChannelRun RunTree(const std::vector<JxlMaTreeNode> &tree, i32 width, i32 height, i32 extra = 0) {
  BitWriter w;
  i32 leaves = 0;
  for (const JxlMaTreeNode &n : tree) leaves += n.a >= 0;
  WriteCode(w, leaves, 0);
  w.Put(0, 64);
  MemoryDecoder m(w.Str());
  JxlState s = RawState(m);
  JxlModularImage image = {};
  image.use_global_tree = 1;  // the tree is the caller's
  image.tree = (JxlMaTreeNode *)tree.data();
  image.tree_count = (i32)tree.size();
  EntropyCode_Read(&s, leaves, &image.code);
  image.reader.code = &image.code;
  static const u8 kWp[11] = {16, 10, 7, 7, 7, 0, 0, 13, 12, 12, 12};
  memcpy(image.wp, kWp, 11);
  image.nb_channels = extra + 1;
  image.channels = (JxlPlane *)Jxl_AllocZero(&s, sizeof(JxlPlane) * (extra + 1));
  for (i32 c = 0; c <= extra; c += 1) image.channels[c].width = width, image.channels[c].height = height;
  ModularImage_AllocPlanes(&s, &image);
  for (i32 c = 0; c < extra; c += 1) {
    for (i32 y = 0; y < height; y += 1) {
      for (i32 x = 0; x < width; x += 1) ((i16 *)(image.channels[c].pixels + y * image.channels[c].stride))[x] = 7;
    }
  }
  ChannelRun r;
  r.code = ModularImage_DecodeChannel16(&s, &image, extra, 0);
  const JxlPlane &p = image.channels[extra];
  if (!r.code) {
    for (i32 y = 0; y < height; y += 1) {
      for (i32 x = 0; x < width; x += 1) r.samples.push_back(((const i16 *)(p.pixels + y * p.stride))[x]);
    }
  }
  EntropyCode_Free(&image.code);
  image.tree = 0;
  ModularImage_Free(&image);
  return r;
}

TEST(JxlModular, OneLeafPredictorsAndOffsets) {
  struct Case {
    i32 predictor, offset;
    std::vector<i32> expect;  // 3 x 2
  } cases[] = {
      {0, 5, {5, 5, 5, 5, 5, 5}},
      {1, 5, {5, 10, 15, 10, 15, 20}},   // W; at x = 0 W is N
      {2, 5, {5, 10, 15, 10, 15, 20}},   // N; in row 0 N is W
      {5, 1, {1, 2, 3, 2, 3, 4}},        // clamped gradient
      {6, 0, {0, 0, 0, 0, 0, 0}},        // the weighted predictor on zeros predicts 0
      {13, 16, {16, 32, 47, 37, 54, 65}},  // (6N - 2NN + 7W + WW + NEE + 3NE + 8) / 16, worked by hand
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.predictor);
    ChannelRun r = RunTree({{0, c.predictor, c.offset, 1}}, 3, 2);
    ASSERT_EQ(CodeText(r.code), "none");
    EXPECT_EQ(r.samples, c.expect);
  }
}

TEST(JxlModular, SampleRangeAndBadTrees) {
  EXPECT_EQ(RunTree({{0, 0, 32767, 1}}, 2, 1).samples, std::vector<i32>({32767, 32767}));
  EXPECT_EQ(CodeText(RunTree({{0, 1, 32767, 1}}, 2, 1).code), "povf");  // 32767 + 32767
  EXPECT_EQ(CodeText(RunTree({{0, 14, 0, 1}}, 2, 1).code), "pred");
  // Property 16 (a reference channel) on the first channel has no reference.
  std::vector<JxlMaTreeNode> ref = {{-17, 3, 1, 2}, {0, 0, 1, 1}, {1, 0, 2, 1}};
  EXPECT_EQ(CodeText(RunTree(ref, 2, 2).code), "trec");
  // With an earlier channel of 7s: |7| > 3 takes the first child (offset 1).
  EXPECT_EQ(RunTree(ref, 2, 1, 1).samples, std::vector<i32>({1, 1}));
  // Property 8 at x = 0 is W, here N = 9 from the row above.
  std::vector<JxlMaTreeNode> grad = {{-3, 0, 1, 2}, {0, 0, 9, 1}, {1, 0, 0, 1}};  // y > 0 ?
  EXPECT_EQ(RunTree(grad, 1, 2).samples, std::vector<i32>({0, 9}));
}

TEST(JxlModular, SqueezeChannelListAndTendency) {
  MemoryDecoder m(std::string(16, '\0'));
  JxlState s = RawState(m);
  i32 count = 1, meta = 0, capacity = 1;
  JxlPlane *list = (JxlPlane *)Jxl_AllocZero(&s, sizeof(JxlPlane));
  list[0].width = 5;
  list[0].height = 4;
  JxlTransform step = {JXL_XFM_SQUEEZE, 0, 1, 1, 0, 1};
  ASSERT_EQ(Squeeze_UpdateChannelList(&s, &list, &count, &meta, &capacity, &step), 0u);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].width, 3);
  EXPECT_EQ(list[1].width, 2);
  EXPECT_EQ(list[1].height, 4);
  EXPECT_EQ(list[0].shift[1], 1);
  JxlTransform bad = {JXL_XFM_SQUEEZE, 0, 1, 1, 1, 5};
  EXPECT_EQ(CodeText(Squeeze_UpdateChannelList(&s, &list, &count, &meta, &capacity, &bad)), "sqz?");
  Jxl_Free(list);
  EXPECT_EQ(Squeeze_Tendency(10, 5, 0), 3);
  EXPECT_EQ(Squeeze_Tendency(9, 9, 0), 1);
  EXPECT_EQ(Squeeze_Tendency(0, 5, 10), -3);
  EXPECT_EQ(Squeeze_Tendency(5, 0, 5), 0);
}

TEST(JxlModular, PaletteImplicitAndDeltaColours) {
  MemoryDecoder m(std::string(16, '\0'));
  m.decoder->header.bits_per_sample = 8;
  JxlState s = RawState(m);
  JxlModularImage image = {};
  image.use_global_tree = 1;
  image.nb_channels = 2;
  image.nb_meta_channels = 1;
  image.channels = (JxlPlane *)Jxl_AllocZero(&s, 2 * sizeof(JxlPlane));
  image.channels[0].width = 1, image.channels[0].height = 3;  // one colour, (10, 20, 30)
  image.channels[1].width = 4, image.channels[1].height = 1;
  ASSERT_EQ(ModularImage_AllocPlanes(&s, &image), 0u);
  for (i32 c = 0; c < 3; c += 1) ((i16 *)(image.channels[0].pixels + c * image.channels[0].stride))[0] = (i16)(10 * (c + 1));
  i16 *idx = (i16 *)image.channels[1].pixels;
  idx[0] = 0, idx[1] = 1, idx[2] = 6, idx[3] = -3;  // entry, cube 0, cube 5, delta -(4, 4, 4)
  JxlTransform t = {JXL_XFM_PALETTE, 0, 3, 1, 0, 0};
  image.transforms = (JxlTransform *)Jxl_Alloc(&s, sizeof(JxlTransform));
  image.transforms[0] = t;
  image.nb_transforms = 1;
  ASSERT_EQ(ModularImage_InverseTransforms(&s, &image), 0u);
  ASSERT_EQ(image.nb_channels, 3);
  const i32 expect[3][4] = {{10, 32, 95, -4}, {20, 32, 95, -4}, {30, 32, 32, -4}};
  for (i32 c = 0; c < 3; c += 1) {
    for (i32 x = 0; x < 4; x += 1) EXPECT_EQ(((i16 *)image.channels[c].pixels)[x], expect[c][x]) << c << " " << x;
  }
  ModularImage_Free(&image);
}

}  // namespace

namespace {

// Modular headers over a channel list of `count` channels of w x h, with the global tree.
u32 ReadHeader(const BitWriter &bits, i32 count, i32 w, i32 h, i32 *out_channels = 0) {
  MemoryDecoder m(bits.Str() + std::string(64, '\0'));
  JxlState s = RawState(m);
  JxlModularImage image = {};
  image.channels = (JxlPlane *)Jxl_AllocZero(&s, sizeof(JxlPlane) * count);
  image.nb_channels = count;
  for (i32 c = 0; c < count; c += 1) image.channels[c].width = w, image.channels[c].height = h;
  JxlMaTreeNode tree[1] = {{0, 0, 0, 1}};
  JxlEntropyCode code = {};
  u32 r = ModularImage_ReadHeader(&s, tree, 1, &code, &image);
  if (out_channels) *out_channels = image.nb_channels;
  image.tree = 0;
  ModularImage_Free(&image);
  return r;
}

BitWriter HeaderStart(u32 selector, u32 extra, u32 n) {
  BitWriter w;
  w.Put(1, 1);  // global tree
  w.Put(1, 1);  // default weighted-predictor parameters
  w.U32(selector, extra, n);
  return w;
}

TEST(JxlModular, HeaderLimits) {
  // Nine coded transforms.
  EXPECT_EQ(CodeText(ReadHeader(HeaderStart(2, 7, 4), 3, 8, 8)), "xlim");
  // A palette over 8000 channels of a 3-channel image (its meta channel would be 70000 x 8000).
  BitWriter pal = HeaderStart(1, 0, 0);
  pal.Put(1, 2);           // palette
  pal.U32(0, 0, 3);        // begin 0
  pal.U32(3, 7999, 13);    // 8000 channels
  pal.U32(3, 64624, 16);   // 70000 colours
  pal.U32(0, 0, 0);        // no deltas
  pal.Put(0, 4);
  EXPECT_EQ(CodeText(ReadHeader(pal, 3, 8, 8)), "palc");
  // A palette of 3 channels leaves the meta channel and the index channel.
  BitWriter pal3 = HeaderStart(1, 0, 0);
  pal3.Put(1, 2);
  pal3.U32(0, 0, 3);
  pal3.U32(1, 0, 0);  // 3 channels
  pal3.U32(0, 5, 8);
  pal3.U32(0, 0, 0);
  pal3.Put(0, 4);
  i32 channels = 0;
  EXPECT_EQ(ReadHeader(pal3, 3, 8, 8, &channels), 0u);
  EXPECT_EQ(channels, 2);
  // A section's palettes hold at most its own samples plus 1024: 3 x 8 x 8 + 1024 = 1216
  // colours of one channel fit, 1217 do not, nor do 70,911 in a 16 x 16 group.
  struct PaletteCase {
    u32 selector, extra, bits;
    i32 size;
    const char *code;
  } sizes[] = {{1, 1216 - 256, 10, 8, "none"}, {1, 1217 - 256, 10, 8, "pals"}, {3, 65535, 16, 16, "pals"}};
  for (const PaletteCase &c : sizes) {
    SCOPED_TRACE(c.extra);
    BitWriter big = HeaderStart(1, 0, 0);
    big.Put(1, 2);
    big.U32(0, 0, 3);  // begin 0
    big.U32(0, 0, 0);  // one channel
    big.U32(c.selector, c.extra, c.bits);
    big.U32(0, 0, 0);
    big.Put(0, 4);
    EXPECT_EQ(CodeText(ReadHeader(big, 3, c.size, c.size)), c.code);
  }
  // Fourteen squeeze steps over 19 channels grow the list past 256 channels.
  BitWriter sq = HeaderStart(1, 0, 0);
  sq.Put(2, 2);
  sq.U32(1, 13, 4);  // 14 steps
  for (i32 i = 0; i < 14; i += 1) {
    sq.Put(i & 1, 1);   // alternating direction
    sq.Put(1, 1);       // in place
    sq.U32(0, 0, 3);    // begin 0
    sq.U32(3, 15, 4);   // 19 channels
  }
  EXPECT_EQ(CodeText(ReadHeader(sq, 20, 64, 64)), "xlim");
  // Default squeeze of a 16 x 16 three-channel image: four steps, 3 + 2 * 2 + 3 + 3 channels.
  BitWriter def = HeaderStart(1, 0, 0);
  def.Put(2, 2);
  def.U32(0, 0, 0);
  EXPECT_EQ(ReadHeader(def, 3, 16, 16, &channels), 0u);
  EXPECT_EQ(channels, 3 + 2 + 2 + 3 + 3);
  // Transform kind 3 and an RCT type of 42.
  BitWriter bad = HeaderStart(1, 0, 0);
  bad.Put(3, 2);
  EXPECT_EQ(CodeText(ReadHeader(bad, 3, 8, 8)), "xfm?");
  BitWriter rct = HeaderStart(1, 0, 0);
  rct.Put(0, 2);
  rct.U32(0, 0, 3);
  rct.U32(3, 32, 6);  // 10 + 32
  EXPECT_EQ(CodeText(ReadHeader(rct, 3, 8, 8)), "rctt");
}

}  // namespace

namespace {

// An entropy code of one cluster whose prefix code has the two tokens sym0 and sym1 (one bit
// each, 0 for the smaller) in an alphabet of 33, with the given split exponent.
void WriteTwoTokenCode(BitWriter &w, i32 num_dist, u32 split, u32 sym0, u32 sym1) {
  w.Put(0, 1);  // no LZ77
  if (num_dist > 1) {
    w.Put(1, 1);  // simple context map, all in cluster 0
    w.Put(0, 2);
  }
  w.Put(1, 1);  // prefix codes
  w.Put(split, 4);
  u32 bits = split ? 32 - __builtin_clz(split) : 0;  // bounded by split: msb, then lsb
  w.Put(0, bits);
  w.Put(0, bits);
  w.Put(1, 1);  // alphabet 1 + 2^5 + 0 = 33
  w.Put(5, 4);
  w.Put(0, 5);
  w.Put(1, 2);  // simple prefix code of two symbols, 6 bits each
  w.Put(1, 2);
  w.Put(sym0, 6);
  w.Put(sym1, 6);
}

TEST(JxlModular, LargeMultipliersAndResiduals) {
  // A leaf whose multiplier exponent is 31: refused while the tree is read.
  {
    BitWriter w;
    WriteTwoTokenCode(w, 6, 5, 0, 31);
    w.Put(0b01000, 5);  // leaf: property 0, predictor 0, offset 0, exponent 31, mantissa 0
    w.Put(0, 64);
    MemoryDecoder m(w.Str());
    JxlState s = RawState(m);
    JxlMaTreeNode *tree = 0;
    i32 count = 0;
    JxlEntropyCode code = {};
    MaTree_Read(&s, 100, &tree, &count, &code);
    EXPECT_EQ(CodeText(s.error_code), "tree");
    Jxl_Free(tree);
    EntropyCode_Free(&code);
  }
  // Exponent 30: a multiplier of 2^30 over residuals near -2^29 (token 30 of split 0 carries 29
  // raw bits, all ones). The products exceed 32 and nearly 64 bits: refused as out of range,
  // with no overflow on the way (UBSan watches).
  for (b32 large : {0, 1}) {
    SCOPED_TRACE(large);
    BitWriter w;
    WriteTwoTokenCode(w, 6, 5, 0, 30);
    w.Put(0b01000, 5);
    WriteTwoTokenCode(w, 1, 0, 0, large ? 30 : 1);  // the pixel stream
    for (i32 i = 0; i < 16; i += 1) w.Put(0xFFFFFFFFu, 32);
    MemoryDecoder m(w.Str());
    JxlState s = RawState(m);
    JxlModularImage image = {};
    ASSERT_EQ(MaTree_Read(&s, 100, &image.tree, &image.tree_count, &image.code), 0u) << CodeText(s.error_code);
    ASSERT_EQ(image.tree_count, 1);
    EXPECT_EQ(image.tree[0].d, 1 << 30);
    image.reader.code = &image.code;
    static const u8 kWp[11] = {16, 10, 7, 7, 7, 0, 0, 13, 12, 12, 12};
    memcpy(image.wp, kWp, 11);
    image.dist_multiplier = 4;
    image.nb_channels = 1;
    image.channels = (JxlPlane *)Jxl_AllocZero(&s, sizeof(JxlPlane));
    image.channels[0].width = 4;
    image.channels[0].height = 2;
    ASSERT_EQ(ModularImage_AllocPlanes(&s, &image), 0u);
    EXPECT_EQ(CodeText(ModularImage_DecodeChannel16(&s, &image, 0, 0)), "povf");
    ModularImage_Free(&image);
  }
}

}  // namespace
