// JPEG XL modular channels: the decoding of one channel into its 16-bit plane, through the MA
// tree specialised to the channel where its shape allows (one leaf, decisions on one property
// read as a table, or a smaller walk), else per sample through the whole tree.
#include "tw_protocols/jxl/jxl_modular.h"
#include "tw_protocols/jxl/jxl_predict.h"

#include <string.h>

static inline i64 McUnpackSigned(u32 u) { return (u & 1) ? -(i64)((u >> 1) + 1) : (i64)(u >> 1); }

static b32 Tree_UsesWp(const JxlMaTreeNode *tree, i32 count) {
  for (i32 i = 0; i < count; i += 1) {
    if (tree[i].a < 0 && -tree[i].a - 1 == 15) return 1;
    if (tree[i].a >= 0 && tree[i].b == 6) return 1;
  }
  return 0;
}


////////////////////////////////
// Channels through the tree specialised to them

// A failed channel holds no pixels; its record keeps its size and shifts for the transforms.
static void Channel_Discard(JxlPlane *plane) {
  u8 v = plane->shift[0], h = plane->shift[1];
  i32 w = plane->width, ht = plane->height;
  JxlPlane_Free(plane);
  plane->type = JXL_PLANE_EMPTY;
  plane->shift[0] = v;
  plane->shift[1] = h;
  plane->width = w;
  plane->height = ht;
}

enum JxlTreeShape {
  kTreeLeaf,   // one leaf: no property at all
  kTreeTable,  // decisions on one property only: a table from its value to the leaf
  kTreeWalk,   // anything else the specialisation takes: the walk over the smaller tree
};

#define JXL_TREE_TABLE_MAX 4096

// The tree as the samples of one channel see it: the decisions on the channel and the stream
// index (properties 0 and 1) taken once, for every sample.
struct JxlChannelTree {
  JxlMaTreeNode *nodes;  // breadth first, children after their parent, as the reader's trees
  i32 count;
  i32 shape;
  b32 uses_wp;
  i32 property;  // kTreeTable: the one property decided on
  i64 low, high;  // kTreeTable: the lowest and highest split; values beyond read the end entries
  i32 *table;     // kTreeTable: the leaf's node per value from low to high + 1
};

static void ChannelTree_Free(JxlChannelTree *t) {
  Jxl_FreeNull(t->nodes);
  Jxl_FreeNull(t->table);
}

// 1 with the specialised tree, 0 where the per-sample walk must decide: a child outside the
// tree, a property of earlier channels, a predictor above 13 (each fails there, or not, as the
// samples reach it), or memory short.
static b32 ChannelTree_Build(JxlState *s, const JxlMaTreeNode *tree, i32 count, i64 channel, i64 stream,
                             JxlChannelTree *t) {
  memset(t, 0, sizeof(*t));
  JxlState quiet = *s;  // a refusal here is no failure of the decode
  quiet.error_code = 0;
  t->nodes = (JxlMaTreeNode *)Jxl_Alloc(&quiet, (u64)count * sizeof(JxlMaTreeNode));
  i32 *source = (i32 *)Jxl_Alloc(&quiet, (u64)count * sizeof(i32));
  b32 ok = t->nodes && source;
  i32 placed = ok ? 1 : 0;
  if (ok) source[0] = 0;
  for (i32 i = 0; ok && i < placed; i += 1) {
    i64 at = source[i];
    // Decisions on the channel and the stream index are the same for every sample.
    while (tree[at].a < 0 && (-tree[at].a - 1 == 0 || -tree[at].a - 1 == 1)) {
      i64 v = -tree[at].a - 1 == 0 ? channel : stream;
      i64 next = at + (v > tree[at].b ? tree[at].c : tree[at].d);
      if (next >= count) {
        ok = 0;
        break;
      }
      at = next;
    }
    if (!ok) break;
    JxlMaTreeNode node = tree[at];
    if (node.a < 0) {
      i64 greater = at + node.c, other = at + node.d;
      if (-node.a - 1 >= 16 || greater >= count || other >= count || placed + 2 > count) {
        ok = 0;
        break;
      }
      source[placed] = (i32)greater;
      source[placed + 1] = (i32)other;
      node.c = placed - i;
      node.d = placed + 1 - i;
      placed += 2;
      if (-node.a - 1 == 15) t->uses_wp = 1;
    } else {
      if ((u32)node.b > 13) ok = 0;
      if (node.b == 6) t->uses_wp = 1;
    }
    t->nodes[i] = node;
  }
  Jxl_Free(source);
  if (!ok) {
    ChannelTree_Free(t);
    return 0;
  }
  t->count = placed;
  t->shape = placed == 1 ? kTreeLeaf : kTreeTable;
  t->low = 0x7FFFFFFF;  // splits are 32-bit
  t->high = -0x80000000ll;
  for (i32 i = 0; i < placed && t->shape == kTreeTable; i += 1) {
    const JxlMaTreeNode *n = &t->nodes[i];
    if (n->a >= 0) continue;
    i32 property = -n->a - 1;
    if (i == 0) t->property = property;
    if (property != t->property) t->shape = kTreeWalk;
    t->low = Min(t->low, (i64)n->b);
    t->high = Max(t->high, (i64)n->b);
  }
  if (t->shape == kTreeTable && t->high - t->low + 2 > JXL_TREE_TABLE_MAX) t->shape = kTreeWalk;
  if (t->shape == kTreeTable) {
    i64 span = t->high - t->low + 2;
    t->table = (i32 *)Jxl_Alloc(&quiet, (u64)span * sizeof(i32));
    if (!t->table) {
      t->shape = kTreeWalk;
    } else {
      for (i64 k = 0; k < span; k += 1) {
        i64 v = t->low + k;
        i32 at = 0;
        while (t->nodes[at].a < 0) at += v > t->nodes[at].b ? t->nodes[at].c : t->nodes[at].d;
        t->table[k] = at;
      }
    }
  }
  return 1;
}

// Properties 2 to 15 of a sample.
static inline i64 Sample_Property(i32 property, const JxlNeighbours *n, i64 x, i64 y, i64 prev_grad, i64 grad,
                                  i64 max_error) {
  switch (property) {
    case 2: return y;
    case 3: return x;
    case 4: return JxlAbs(n->N);
    case 5: return JxlAbs(n->W);
    case 6: return n->N;
    case 7: return n->W;
    case 8: return n->W - prev_grad;
    case 9: return grad;
    case 10: return n->W - n->NW;
    case 11: return n->NW - n->N;
    case 12: return n->N - n->NE;
    case 13: return n->N - n->NN;
    case 14: return n->W - n->WW;
    default: return max_error;
  }
}

// The samples of a channel in the order of the per-sample loop, with the same arithmetic; inner
// samples read their neighbours without the edge tests.
template <i32 kShape, b32 kWp, i32 kPredictor>
static b32 Channel_DecodeRows(JxlState *s, JxlModularImage *image, JxlPlane *plane, const JxlChannelTree *t,
                              JxlWpState *wp) {
  i64 width = plane->width;
  const JxlMaTreeNode *nodes = t->nodes;
  u32 dist_multiplier = (u32)image->dist_multiplier;
  for (i64 y = 0; y < plane->height; y += 1) {
    i16 *row = JxlRow16(plane, y);
    const i16 *up = y > 0 ? JxlRow16(plane, y - 1) : 0;
    const i16 *up2 = y > 1 ? JxlRow16(plane, y - 2) : 0;
    i64 prev_grad = 0;
    for (i64 x = 0; x < width; x += 1) {
      JxlNeighbours n;
      if (y > 1 && x > 1 && x + 2 < width) {
        n.W = row[x - 1];
        n.N = up[x];
        n.NW = up[x - 1];
        n.NE = up[x + 1];
        n.NN = up2[x];
        n.WW = row[x - 2];
        n.NEE = up[x + 2];
      } else {
        Neighbours_Get(plane, x, y, &n);
      }
      i64 wp_pred = kWp ? Wp_Predict(wp, x, y, n.N, n.W, n.NE, n.NW, n.NN) : 0;
      i64 grad = n.W + n.N - n.NW;
      const JxlMaTreeNode *node = nodes;
      if (kShape == kTreeTable) {
        i64 v = Sample_Property(t->property, &n, x, y, prev_grad, grad, kWp ? wp->max_error : 0);
        v = v < t->low ? t->low : v > t->high ? t->high + 1 : v;
        node = &nodes[t->table[v - t->low]];
      } else if (kShape == kTreeWalk) {
        while (node->a < 0) {
          i64 v = Sample_Property(-node->a - 1, &n, x, y, prev_grad, grad, kWp ? wp->max_error : 0);
          node += v > node->b ? node->c : node->d;
        }
      }
      i64 residual = McUnpackSigned(EntropyReader_DecodeInt(s, (u32)node->a, dist_multiplier, &image->reader));
      if (s->error_code) return 0;
      i64 prediction = 0;
      // A predictor shared by every leaf is known here: no choice per sample.
      Predict(kPredictor >= 0 ? kPredictor : node->b, &n, wp_pred, &prediction);
      i64 sample = (i64)node->c + (i64)node->d * residual + prediction;
      if (sample < -32768 || sample > 32767) {
        Jxl_Fail(s, JXL_CODE("povf"));
        return 0;
      }
      row[x] = (i16)sample;
      if (kWp) Wp_Update(wp, sample, x, y);
      prev_grad = grad;
    }
  }
  return 1;
}

// The predictor of every leaf when they share one, else -1.
static i32 ChannelTree_Predictor(const JxlChannelTree *t) {
  i32 shared = -1;
  for (i32 i = 0; i < t->count; i += 1) {
    if (t->nodes[i].a < 0) continue;
    if (shared >= 0 && t->nodes[i].b != shared) return -1;
    shared = t->nodes[i].b;
  }
  return shared;
}

template <i32 kShape, b32 kWp>
static b32 Channel_DecodeShape(JxlState *s, JxlModularImage *image, JxlPlane *plane, const JxlChannelTree *t,
                               JxlWpState *wp) {
  // The predictors encoders choose most; the others go through the choice per sample.
  switch (ChannelTree_Predictor(t)) {
    case 0: return Channel_DecodeRows<kShape, kWp, 0>(s, image, plane, t, wp);
    case 1: return Channel_DecodeRows<kShape, kWp, 1>(s, image, plane, t, wp);
    case 2: return Channel_DecodeRows<kShape, kWp, 2>(s, image, plane, t, wp);
    case 5: return Channel_DecodeRows<kShape, kWp, 5>(s, image, plane, t, wp);
    case 6: return Channel_DecodeRows<kShape, kWp, 6>(s, image, plane, t, wp);
    default: return Channel_DecodeRows<kShape, kWp, -1>(s, image, plane, t, wp);
  }
}

static b32 Channel_DecodeDispatch(JxlState *s, JxlModularImage *image, JxlPlane *plane, const JxlChannelTree *t,
                                  JxlWpState *wp) {
  switch (t->shape * 2 + (t->uses_wp ? 1 : 0)) {
    case kTreeLeaf * 2: return Channel_DecodeShape<kTreeLeaf, 0>(s, image, plane, t, wp);
    case kTreeLeaf * 2 + 1: return Channel_DecodeShape<kTreeLeaf, 1>(s, image, plane, t, wp);
    case kTreeTable * 2: return Channel_DecodeShape<kTreeTable, 0>(s, image, plane, t, wp);
    case kTreeTable * 2 + 1: return Channel_DecodeShape<kTreeTable, 1>(s, image, plane, t, wp);
    case kTreeWalk * 2: return Channel_DecodeShape<kTreeWalk, 0>(s, image, plane, t, wp);
    default: return Channel_DecodeShape<kTreeWalk, 1>(s, image, plane, t, wp);
  }
}

// 1 when the channel was decoded through its specialised tree, -1 when that failed (the plane is
// discarded, the error in s), 0 when the tree needs the per-sample walk.
static i32 Channel_DecodeSpecialised(JxlState *s, JxlModularImage *image, i32 channel_index, i32 stream_index) {
  JxlPlane *plane = &image->channels[channel_index];
  JxlChannelTree t;
  if (!ChannelTree_Build(s, image->tree, image->tree_count, channel_index, stream_index, &t)) return 0;
  JxlWpState wp = {};
  b32 ok = (!t.uses_wp || Wp_Init(s, &wp, plane->width, image->wp)) && Channel_DecodeDispatch(s, image, plane, &t, &wp);
  Wp_Free(&wp);
  ChannelTree_Free(&t);
  if (ok) return 1;
  Channel_Discard(plane);
  return -1;
}

u32 ModularImage_DecodeChannel16(JxlState *s, JxlModularImage *image, i32 channel_index, i32 stream_index) {
  if (s->error_code) return s->error_code;
  JxlPlane *plane = &image->channels[channel_index];
  if (!JxlPlane_HasPixels(plane) || plane->width < 1 || plane->height < 1) return 0;
  const JxlMaTreeNode *tree = image->tree;
  i32 count = image->tree_count;
  if (!tree || count < 1) return Jxl_Fail(s, JXL_CODE("mtre"));
  if (!(s->decoder && s->decoder->modular_reference)) {
    i32 specialised = Channel_DecodeSpecialised(s, image, channel_index, stream_index);
    if (specialised != 0) return s->error_code;
  }
  JxlWpState wp = {};
  b32 use_wp = Tree_UsesWp(tree, count);
  i32 *refs = 0;
  i32 nb_refs = 0;
  if (use_wp && !Wp_Init(s, &wp, plane->width, image->wp)) goto fail;
  if (channel_index > 0) {
    refs = (i32 *)Jxl_Alloc(s, (u64)channel_index * sizeof(i32));
    if (!refs) goto fail;
    for (i32 j = channel_index - 1; j >= 0; j -= 1) {
      const JxlPlane *r = &image->channels[j];
      if (r->width == plane->width && r->height == plane->height && r->shift[0] == plane->shift[0] &&
          r->shift[1] == plane->shift[1] && JxlPlane_HasPixels(r)) {
        refs[nb_refs++] = j;
      }
    }
  }
  {
    // A single-leaf tree needs no property and no walk.
    const JxlMaTreeNode *only = (count == 1 && tree[0].a >= 0) ? &tree[0] : 0;
    i64 width = plane->width;
    for (i64 y = 0; y < plane->height; y += 1) {
      i16 *row = JxlRow16(plane, y);
      i64 prev_grad = 0;
      for (i64 x = 0; x < width; x += 1) {
        JxlNeighbours n;
        Neighbours_Get(plane, x, y, &n);
        i64 wp_pred = use_wp ? Wp_Predict(&wp, x, y, n.N, n.W, n.NE, n.NW, n.NN) : 0;
        i64 grad = n.W + n.N - n.NW;
        const JxlMaTreeNode *node = only ? only : &tree[0];
        while (node->a < 0) {
          i32 prop = -node->a - 1;
          i64 v = 0;
          switch (prop) {
            case 0: v = channel_index; break;
            case 1: v = stream_index; break;
            case 2: v = y; break;
            case 3: v = x; break;
            case 4: v = JxlAbs(n.N); break;
            case 5: v = JxlAbs(n.W); break;
            case 6: v = n.N; break;
            case 7: v = n.W; break;
            case 8: v = n.W - prev_grad; break;
            case 9: v = grad; break;
            case 10: v = n.W - n.NW; break;
            case 11: v = n.NW - n.N; break;
            case 12: v = n.N - n.NE; break;
            case 13: v = n.N - n.NN; break;
            case 14: v = n.W - n.WW; break;
            case 15: v = wp.max_error; break;
            default: {
              i32 k = (prop - 16) / 4;
              if (k >= nb_refs) {
                Jxl_Fail(s, JXL_CODE("trec"));
                goto fail;
              }
              const JxlPlane *r = &image->channels[refs[k]];
              const i16 *rr = JxlRow16(r, y);
              i64 rv = rr[x];
              i64 rw = x > 0 ? rr[x - 1] : 0;
              i64 rn = y > 0 ? JxlRow16(r, y - 1)[x] : rw;
              i64 rnw = (x > 0 && y > 0) ? JxlRow16(r, y - 1)[x - 1] : rw;
              switch ((prop - 16) & 3) {
                case 0: v = JxlAbs(rv); break;
                case 1: v = rv; break;
                case 2: v = JxlAbs(rv - ClampedGradient(rw, rn, rnw)); break;
                default: v = rv - ClampedGradient(rw, rn, rnw); break;
              }
            }
          }
          i64 next = v > node->b ? node->c : node->d;
          if (node + next >= tree + count) {
            Jxl_Fail(s, JXL_CODE("tree"));
            goto fail;
          }
          node += next;
        }
        i64 residual = McUnpackSigned(EntropyReader_DecodeInt(s, (u32)node->a, (u32)image->dist_multiplier, &image->reader));
        if (s->error_code) goto fail;
        i64 prediction = 0;
        if (!Predict(node->b, &n, wp_pred, &prediction)) {
          Jxl_Fail(s, JXL_CODE("pred"));
          goto fail;
        }
        // 64-bit sum, then range-checked: a tree's multiplier times a large residual overflows 32 bits.
        i64 sample = (i64)node->c + (i64)node->d * residual + prediction;
        if (sample < -32768 || sample > 32767) {
          Jxl_Fail(s, JXL_CODE("povf"));
          goto fail;
        }
        row[x] = (i16)sample;
        if (use_wp) Wp_Update(&wp, sample, x, y);
        prev_grad = grad;
      }
    }
  }
  Wp_Free(&wp);
  Jxl_Free(refs);
  return 0;
fail:
  Wp_Free(&wp);
  Jxl_Free(refs);
  Channel_Discard(plane);
  return s->error_code;
}
