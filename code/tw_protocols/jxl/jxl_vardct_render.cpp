// JPEG XL VarDCT reconstruction: adaptive LF smoothing, HF dequantisation with chroma from luma,
// the LLF coefficients and the inverse transform of every varblock, into float X, Y, B planes
// (XYB images) or integer planes of the frame's own colours.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "tw_protocols/jxl/jxl_bits.h"
#include "tw_protocols/jxl/jxl_lanes.h"
#include "tw_protocols/jxl/jxl_modular_xyb.h"
#include "tw_protocols/jxl/jxl_vardct.h"

static b32 Vd_Cancelled(const volatile u32 *cancel) { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE); }

// Smooths the frame's LF planes where neighbouring blocks differ little relative to the LF
// quantisation step; the outermost blocks stay as they are. The whole frame is smoothed at once,
// across LF-group seams: djxl does so (vd_seam shows up to 4 levels if each group stood alone).
void Lf_SmoothRows(JxlVarDct *vd, i32 y0, i32 y1, const f32 *const above[3], const f32 *const below[3], f32 *rows) {
  i32 w = vd->lf_bw;
  f32 inv_step[3];
  for (i32 c = 0; c < 3; c += 1) {
    inv_step[c] = (f32)((f64)vd->global_scale * (f64)vd->quant_lf / 65536.0 / (f64)vd->m_lf[c]);
  }
  // Unsmoothed copies of the previous and the current row of each colour.
  f32 *prev[3], *cur[3];
  for (i32 c = 0; c < 3; c += 1) {
    prev[c] = rows + (2 * c) * w;
    cur[c] = rows + (2 * c + 1) * w;
    memcpy(prev[c], above[c], (u64)w * sizeof(f32));
  }
  const f32 w0 = 0.052262735f, w1 = 0.2034514f, w2 = 0.03348292f;
  for (i32 y = y0; y < y1; y += 1) {
    for (i32 c = 0; c < 3; c += 1) memcpy(cur[c], vd->lf[c] + (i64)y * w, (u64)w * sizeof(f32));
    for (i32 x = 1; x + 1 < w; x += 1) {
      f32 d[3], gap = 0.5f;
      for (i32 c = 0; c < 3; c += 1) {
        const f32 *t = prev[c], *m = cur[c], *b = y + 1 < y1 ? vd->lf[c] + (i64)(y + 1) * w : below[c];
        f32 avg = w0 * m[x] + w1 * (m[x - 1] + m[x + 1] + t[x] + b[x]) + w2 * (t[x - 1] + t[x + 1] + b[x - 1] + b[x + 1]);
        d[c] = avg - m[x];
        gap = fmaxf(gap, fabsf(d[c]) * inv_step[c]);
      }
      f32 f = fmaxf(0.0f, 3.0f - 4.0f * gap);
      for (i32 c = 0; c < 3; c += 1) vd->lf[c][(i64)y * w + x] = cur[c][x] + d[c] * f;
    }
    for (i32 c = 0; c < 3; c += 1) {
      f32 *t = prev[c];
      prev[c] = cur[c];
      cur[c] = t;
    }
  }
}

// Bands of rows, each with unsmoothed copies of the rows just outside it (its neighbours smooth
// those rows in place) and its own row scratch.
struct JxlSmoothJob {
  JxlVarDct *vd;
  i32 band_rows;
  i32 bands;
  f32 *memory;  // per band: above and below rows, then scratch, 12 rows of each colour's width
  u32 next;     // atomic: bands taken
};

static void SmoothJob_Work(void *arg) {
  JxlSmoothJob *job = (JxlSmoothJob *)arg;
  i32 w = job->vd->lf_bw, h = job->vd->lf_bh;
  for (;;) {
    i32 band = (i32)__atomic_fetch_add(&job->next, 1, __ATOMIC_RELAXED);
    if (band >= job->bands) break;
    f32 *m = job->memory + (i64)band * 12 * w;
    const f32 *above[3] = {m, m + w, m + 2 * w}, *below[3] = {m + 3 * w, m + 4 * w, m + 5 * w};
    i32 y0 = 1 + band * job->band_rows;
    Lf_SmoothRows(job->vd, y0, Min(y0 + job->band_rows, h - 1), above, below, m + 6 * w);
  }
}

u32 Lf_AdaptiveSmoothBands(JxlState *s, JxlVarDct *vd, i32 band_rows) {
  i32 w = vd->lf_bw, h = vd->lf_bh;
  if (w < 3 || h < 3) return 0;
  band_rows = Max(band_rows, 1);
  JxlSmoothJob job = {vd, band_rows, (h - 2 + band_rows - 1) / band_rows, 0, 0};
  job.memory = (f32 *)Jxl_Alloc(s, (u64)job.bands * 12 * w * sizeof(f32));
  if (!job.memory) return s->error_code;
  for (i32 band = 0; band < job.bands; band += 1) {
    f32 *m = job.memory + (i64)band * 12 * w;
    i32 y0 = 1 + band * band_rows, y1 = Min(y0 + band_rows, h - 1);
    for (i32 c = 0; c < 3; c += 1) {
      memcpy(m + c * w, vd->lf[c] + (i64)(y0 - 1) * w, (u64)w * sizeof(f32));
      memcpy(m + (3 + c) * w, vd->lf[c] + (i64)y1 * w, (u64)w * sizeof(f32));
    }
  }
  Jxl_LanesRun(s->decoder, SmoothJob_Work, &job);
  Jxl_Free(job.memory);
  return 0;
}

u32 Lf_AdaptiveSmooth(JxlState *s, JxlVarDct *vd) { return Lf_AdaptiveSmoothBands(s, vd, 16); }

// Rounds a sample in [0, 1] to 0..maxval; NaN gives 0.
static inline i16 Quantise(f32 v, f32 maxval) {
  f32 x = v * maxval;
  if (!(x > 0)) return 0;
  if (x >= maxval) return (i16)maxval;
  return (i16)(x + 0.5f);
}

void Varblock_DequantiseScalar(const JxlVbDequant *d, f32 *const out[3]) {
  for (i32 c = 0; c < 3; c += 1) {
    const f32 *q = d->q[c];
    const f32 *w = d->weights + (i64)c * d->size;
    f32 bias = d->bias[c], num = d->bias_numerator, mul = d->mul[c];
    f32 *o = out[c];
    for (i32 k = 0; k < d->size; k += 1) {
      f32 x = q[k], a;
      if (x == 0) a = 0;
      else if (fabsf(x) <= 1.0f) a = x * bias;
      else a = x - num / x;
      o[k] = a * mul * w[k];
    }
  }
  for (i32 k = 0; k < d->size; k += 1) {
    f32 y = out[1][k];
    out[0][k] += d->kx * y;
    out[2][k] += d->kb * y;
  }
}

// Eight coefficients of one channel; zero stays +0 whatever its sign, as in the scalar form.
static inline __m256 Dequantise8(__m256 x, __m256 w, __m256 bias, __m256 num, __m256 mul) {
  __m256 zero = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ);
  __m256 small = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(1.0f), _CMP_LE_OQ);
  __m256 a = _mm256_blendv_ps(_mm256_sub_ps(x, _mm256_div_ps(num, x)), _mm256_mul_ps(x, bias), small);
  a = _mm256_andnot_ps(zero, a);
  return _mm256_mul_ps(_mm256_mul_ps(a, mul), w);
}

void Varblock_Dequantise(const JxlVbDequant *d, f32 *const out[3]) {
  __m256 num = _mm256_set1_ps(d->bias_numerator), kx = _mm256_set1_ps(d->kx), kb = _mm256_set1_ps(d->kb);
  __m256 bias[3], mul[3];
  for (i32 c = 0; c < 3; c += 1) {
    bias[c] = _mm256_set1_ps(d->bias[c]);
    mul[c] = _mm256_set1_ps(d->mul[c]);
  }
  const f32 *w = d->weights;
  i64 n = d->size;
  for (i64 k = 0; k < n; k += 8) {
    __m256 x = Dequantise8(_mm256_loadu_ps(d->q[0] + k), _mm256_loadu_ps(w + k), bias[0], num, mul[0]);
    __m256 y = Dequantise8(_mm256_loadu_ps(d->q[1] + k), _mm256_loadu_ps(w + n + k), bias[1], num, mul[1]);
    __m256 b = Dequantise8(_mm256_loadu_ps(d->q[2] + k), _mm256_loadu_ps(w + 2 * n + k), bias[2], num, mul[2]);
    _mm256_storeu_ps(out[0] + k, _mm256_add_ps(x, _mm256_mul_ps(kx, y)));
    _mm256_storeu_ps(out[1] + k, y);
    _mm256_storeu_ps(out[2] + k, _mm256_add_ps(b, _mm256_mul_ps(kb, y)));
  }
}

// Reconstructs the varblock whose top-left block is (bx, by) of the LF group into the tile, its
// top-left pixel at (tx, ty), from the coefficient planes of its group, and clears its
// coefficients there.
static void Varblock_Render(JxlState *s, JxlFrameHeader *fh, JxlVdLfGroup *g, i32 bx, i32 by, u32 cell,
                            f32 *coeffs, JxlVdScratch *sc, i32 tx, i32 ty) {
  JxlVarDct *vd = fh->vardct;
  const JxlImageHeader *ih = s->header;
  i32 ds = (i32)(cell >> 20) - 2;
  const JxlTransformInfo *t = &jxl_transforms[ds];
  const JxlVarblock *v = &g->varblocks[cell & 0xFFFFF];
  i32 R = 1 << t->log_rows, C = 1 << t->log_cols, rb = R >> 3, cb = C >> 3;
  static const f32 kQmScale[8] = {1.5625f, 1.25f, 1.0f, 0.8f, 0.64f, 0.512f, 0.4096f, 0.32768f};
  f32 m = 65536.0f / (f32)vd->global_scale * v->inv_hf_mul;
  JxlVbDequant dq;
  dq.size = R * C;
  dq.weights = vd->dq[t->kind].values;
  dq.mul[0] = m * kQmScale[fh->x_qm_scale & 7];
  dq.mul[1] = m;
  dq.mul[2] = m * kQmScale[fh->b_qm_scale & 7];
  f32 *q[3];
  for (i32 c = 0; c < 3; c += 1) {
    q[c] = coeffs + c * vd->group_coeffs + v->offset;
    dq.q[c] = q[c];
    dq.bias[c] = ih->quant_bias[c];
  }
  dq.bias_numerator = ih->quant_bias_numerator;
  // Chroma from luma of the varblock's 64 x 64 tile.
  i32 cx = bx >> 3, cy = by >> 3;
  dq.kx = (f32)((const i16 *)(g->x_from_y.pixels + (i64)cy * g->x_from_y.stride))[cx] * vd->inv_colour_factor +
          vd->base_correlation_x;
  dq.kb = (f32)((const i16 *)(g->b_from_y.pixels + (i64)cy * g->b_from_y.stride))[cx] * vd->inv_colour_factor +
          vd->base_correlation_b;
  Varblock_Dequantise(&dq, sc->coef);
  // Cleared while still in the cache: the next group read into these planes adds to zeros.
  for (i32 c = 0; c < 3; c += 1) {
    for (i32 k = 0; k < dq.size; k += 8) _mm256_storeu_ps(q[c] + k, _mm256_setzero_ps());
  }
  // LLF from the (smoothed, colour-correlated) LF values.
  i64 fbx = (g->x0 >> 3) + bx, fby = (g->y0 >> 3) + by;
  for (i32 c = 0; c < 3; c += 1) {
    const f32 *lf = vd->lf[c] + fby * vd->lf_bw + fbx;
    if (rb == 1 && cb == 1) {
      sc->coef[c][0] = lf[0];
    } else {
      for (i32 y = 0; y < rb; y += 1) memcpy(sc->lf + y * cb, lf + (i64)y * vd->lf_bw, (u64)cb * sizeof(f32));
      Llf_FromLf(sc->lf, rb, cb, sc->coef[c], Max(R, C), sc->lf + 1024);
    }
    Varblock_Inverse(ds, sc->coef[c], sc->work);
    for (i32 y = 0; y < R; y += 1) {
      // Rows of whole vectors, mostly of 8: inline rather than a library call per row.
      f32 *to = sc->tile[c] + (i64)(ty + y) * sc->tile_row + tx;
      const f32 *from = sc->coef[c] + y * C;
      for (i32 x = 0; x < C; x += 8) _mm256_storeu_ps(to + x, _mm256_loadu_ps(from + x));
    }
  }
}

// Reconstructs the varblocks of one group (gw x gh blocks from block (bx0, by0) of the LF group)
// into the tile and copies its visible pixels to the planes.
static void Group_Render(JxlState *s, JxlFrameHeader *fh, JxlVdLfGroup *g, i32 bx0, i32 by0, i32 gw, i32 gh,
                         f32 *coeffs, JxlVdScratch *sc, JxlPlane *out) {
  for (i32 by = by0; by < by0 + gh; by += 1) {
    for (i32 bx = bx0; bx < bx0 + gw; bx += 1) {
      u32 cell = g->block_map[by * g->bw + bx];
      if ((cell >> 20) >= 2) Varblock_Render(s, fh, g, bx, by, cell, coeffs, sc, (bx - bx0) * 8, (by - by0) * 8);
    }
  }
  const JxlImageHeader *ih = s->header;
  i32 px0 = g->x0 + bx0 * 8, py0 = g->y0 + by0 * 8;
  i32 vw = Min(gw * 8, fh->width - px0), vh = Min(gh * 8, fh->height - py0);
  if (sc->rgba) {
    for (i32 y = 0; y < vh; y += 1) {
      f32 *X = sc->tile[0] + (i64)y * sc->tile_row, *Y = sc->tile[1] + (i64)y * sc->tile_row;
      f32 *B = sc->tile[2] + (i64)y * sc->tile_row;
      const i16 *a = sc->alpha ? (const i16 *)(sc->alpha->pixels + (i64)(py0 + y) * sc->alpha->stride) + px0 : 0;
      XybRow_ToSrgb(&sc->xyb, X, Y, B, vw);
      FloatRow_ToRgba8(X, Y, B, a, vw, sc->rgba->pixels + (i64)(py0 + y) * sc->rgba->stride + (i64)px0 * 4);
    }
    return;
  }
  f32 maxval = (f32)((1 << ih->bits_per_sample) - 1);
  for (i32 c = 0; c < 3; c += 1) {
    for (i32 y = 0; y < vh; y += 1) {
      const f32 *src = sc->tile[c] + (i64)y * sc->tile_row;
      if (ih->xyb_encoded) {
        // XYB colours stay float X, Y, B: patches and slots saved before the colour transform
        // work on them, and the stage driver converts them to sRGB after both.
        memcpy((f32 *)(out[c].pixels + (i64)(py0 + y) * out[c].stride) + px0, src, (u64)vw * sizeof(f32));
      } else {
        i16 *o = (i16 *)(out[c].pixels + (i64)(py0 + y) * out[c].stride) + px0;
        for (i32 x = 0; x < vw; x += 1) o[x] = Quantise(src[x], maxval);
      }
    }
  }
}
// The render scratch of a workspace: one varblock of up to 256 x 256 per colour, the transform's
// scratch, the LLF scratch and one group's tile per colour, in one block.
static u32 VdScratch_Alloc(JxlState *s, JxlFrameHeader *fh, JxlVdScratch *sc) {
  memset(sc, 0, sizeof(*sc));
  // The tile as wide as the widest group and as tall as the tallest.
  i32 gb = 1 << (fh->log_group_dim - 3);
  i32 gw = Min(gb, fh->vardct->lf_bw), gh = Min(gb, fh->vardct->lf_bh);
  i64 tile = (i64)gw * gh * 64;
  f32 *buffer = (f32 *)Jxl_Alloc(s, (u64)(4 * 65536 + 1024 + 4096 + 3 * tile) * sizeof(f32));
  if (!buffer) return s->error_code;
  for (i32 c = 0; c < 3; c += 1) sc->coef[c] = buffer + c * 65536;
  sc->work = buffer + 3 * 65536;
  sc->lf = buffer + 4 * 65536 + 1024;
  for (i32 c = 0; c < 3; c += 1) sc->tile[c] = buffer + 4 * 65536 + 1024 + 4096 + c * tile;
  sc->tile_row = gw * 8;
  return 0;
}

JxlVdWorkspace *VdWorkspace_Take(JxlState *s, JxlFrameHeader *fh) {
  JxlVarDct *vd = fh->vardct;
  JxlVdWorkspace *w = 0;
  for (i32 i = 0; i < JXL_VD_WORKSPACES && !w; i += 1) {
    u32 free_word = 0;
    if (__atomic_compare_exchange_n(&vd->workspaces[i].busy, &free_word, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      w = &vd->workspaces[i];
    }
  }
  if (!w) {
    w = (JxlVdWorkspace *)Jxl_AllocZero(s, sizeof(JxlVdWorkspace));
    if (!w) return 0;
    w->busy = 1;
    w->on_heap = 1;
  }
  if (!w->coeffs) {
    w->coeffs = (f32 *)Jxl_AllocZero(s, (u64)vd->group_coeffs * 3 * sizeof(f32));
    if (w->coeffs && VdScratch_Alloc(s, fh, &w->scratch)) Jxl_FreeNull(w->coeffs);
    if (!w->coeffs) {
      VdWorkspace_Give(w);
      return 0;
    }
  }
  return w;
}

void VdWorkspace_Give(JxlVdWorkspace *w) {
  if (!w) return;
  if (w->on_heap) {
    VdWorkspace_Free(w);
    Jxl_Free(w);
    return;
  }
  __atomic_store_n(&w->busy, 0, __ATOMIC_RELEASE);
}

void VdWorkspace_Free(JxlVdWorkspace *w) {
  Jxl_FreeNull(w->coeffs);
  Jxl_FreeNull(w->scratch.coef[0]);
  memset(&w->scratch, 0, sizeof(w->scratch));
}

void VarDct_RenderGroup(JxlState *s, JxlFrameHeader *fh, i64 index, f32 *coeffs, JxlVdScratch *sc) {
  JxlVarDct *vd = fh->vardct;
  sc->rgba = vd->rgba;
  sc->alpha = vd->rgba && vd->rgba_alpha >= 0 ? &fh->global.channels[3 + vd->rgba_alpha] : 0;
  if (sc->rgba) JxlXyb_Params(s->header, &sc->xyb);
  i64 gx = index % fh->groups_per_row, gy = index / fh->groups_per_row;
  JxlVdLfGroup *g = &vd->groups[(gy >> 3) * fh->lf_groups_per_row + (gx >> 3)];
  i32 gb = 1 << (fh->log_group_dim - 3);
  i32 bx = (i32)(gx & 7) * gb, by = (i32)(gy & 7) * gb;
  // The colour planes are the frame's first channels once VarDct_RenderFrame has moved them there.
  JxlPlane *out = vd->colour[0].pixels ? vd->colour : fh->global.channels;
  Group_Render(s, fh, g, bx, by, Min(gb, g->bw - bx), Min(gb, g->bh - by), coeffs, sc, out);
}

struct JxlRenderJob {
  const JxlState *base;
  JxlFrameHeader *fh;
  const volatile u32 *cancel;
  u32 next;   // atomic: groups taken
  u32 error;  // atomic: the first failure, 0 while none
};

// Every lane, with a workspace of its own, takes the groups whose coefficients were kept until
// none are left or one lane has failed.
static void RenderJob_Work(void *arg) {
  JxlRenderJob *job = (JxlRenderJob *)arg;
  JxlState lane = *job->base;
  JxlVarDct *vd = job->fh->vardct;
  JxlVdWorkspace *w = VdWorkspace_Take(&lane, job->fh);
  if (w) {
    for (;;) {
      i64 i = __atomic_fetch_add(&job->next, 1, __ATOMIC_RELAXED);
      if (i >= job->fh->num_groups || __atomic_load_n(&job->error, __ATOMIC_RELAXED)) break;
      if (!vd->kept[i]) continue;  // rendered as it was read
      if (Vd_Cancelled(job->cancel)) {
        Jxl_Fail(&lane, JXL_CODE("cncl"));
        break;
      }
      VarDct_RenderGroup(&lane, job->fh, i, vd->kept[i], &w->scratch);
      Jxl_FreeNull(vd->kept[i]);
    }
    VdWorkspace_Give(w);
  }
  u32 none = 0;
  if (lane.error_code) __atomic_compare_exchange_n(&job->error, &none, lane.error_code, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

b32 VarDct_CanBeginRender(const JxlFrameHeader *fh) {
  const JxlVarDct *vd = fh->vardct;
  if (fh->encoding != 0 || !vd || vd->render_ready || !vd->hf_global_read) return 0;
  for (i64 i = 0; i < vd->nb_groups; i += 1) {
    if (!vd->groups[i].ready) return 0;
  }
  return 1;
}

// What the render of any group needs, each step done once: the weights in use, the colour
// planes, the smoothed LF.
static u32 VarDct_Prepare(JxlState *s, JxlFrameHeader *fh) {
  if (s->error_code) return s->error_code;
  JxlVarDct *vd = fh->vardct;
  const JxlImageHeader *ih = s->header;
  if (!vd || !vd->hf_global_read) return Jxl_Fail(s, JXL_CODE("sect"));
  if (ih->bits_per_sample > 15) return Jxl_Fail(s, JXL_CODE("TODO"));
  for (i64 i = 0; i < vd->nb_groups; i += 1) {
    if (!vd->groups[i].ready) return Jxl_Fail(s, JXL_CODE("sect"));
  }
  for (i32 k = 0; k < 17; k += 1) {
    if (((vd->used_kinds >> k) & 1) && Dequant_ComputeWeights(s, k, &vd->dq[k])) return s->error_code;
  }
  b32 planes = !vd->rgba && !vd->colour[0].pixels;
  for (i32 c = 0; c < 3 && planes; c += 1) {
    if (JxlPlane_Alloc(s, ih->xyb_encoded ? JXL_PLANE_F32 : JXL_PLANE_I16, fh->width, fh->height,
                       JXL_PLANE_EXTRA_BYTE, &vd->colour[c])) {
      for (i32 k = 0; k < 3; k += 1) JxlPlane_Free(&vd->colour[k]);
      return s->error_code;
    }
  }
  if (!fh->skip_adaptive_lf_smoothing && !vd->lf_smoothed) {
    if (Lf_AdaptiveSmooth(s, vd)) return s->error_code;
    vd->lf_smoothed = 1;
  }
  vd->render_ready = 1;
  // The alpha of an RGBA8 render is complete only once the frame's sections are all read.
  vd->render_at_read = !(vd->rgba && vd->rgba_alpha >= 0);
  return 0;
}

u32 VarDct_BeginRender(JxlState *s, JxlFrameHeader *fh) {
  if (s->error_code || !VarDct_CanBeginRender(fh)) return s->error_code;
  // A failure here is left for the render at the frame's end to meet again and report, after
  // any failure of the sections still to read, as before groups were rendered as they were read.
  JxlState probe = *s;
  VarDct_Prepare(&probe, fh);
  return 0;
}

u32 VarDct_RenderFrame(JxlState *s, JxlFrameHeader *fh, const volatile u32 *cancel) {
  if (s->error_code) return s->error_code;
  JxlVarDct *vd = fh->vardct;
  const JxlImageHeader *ih = s->header;
  if (VarDct_Prepare(s, fh)) return s->error_code;
  // The new channel list: three colour planes, then the extra channels as decoded.
  JxlModularImage *gm = &fh->global;
  i32 nec = ih->num_extra_channels;
  if (gm->nb_channels < nec) return Jxl_Fail(s, JXL_CODE("pat?"));
  JxlPlane *list = (JxlPlane *)Jxl_AllocZero(s, (u64)(nec + 3) * sizeof(JxlPlane));
  if (!list) return s->error_code;
  for (i32 c = 0; c < 3; c += 1) {
    if (vd->rgba) {
      list[c].type = JXL_PLANE_F32;
      list[c].width = fh->width;
      list[c].height = fh->height;
      continue;
    }
    list[c] = vd->colour[c];
    memset(&vd->colour[c], 0, sizeof(JxlPlane));
  }
  for (i32 i = 0; i < nec; i += 1) {
    list[3 + i] = gm->channels[gm->nb_channels - nec + i];
    memset(&gm->channels[gm->nb_channels - nec + i], 0, sizeof(JxlPlane));
  }
  for (i32 c = 0; c < gm->nb_channels; c += 1) JxlPlane_Free(&gm->channels[c]);
  Jxl_Free(gm->channels);
  gm->channels = list;
  gm->nb_channels = nec + 3;
  gm->nb_meta_channels = 0;
  // The alpha plane of a frame rendered to RGBA8, checked as the render of the planes would.
  if (vd->rgba && vd->rgba_alpha >= 0) {
    const JxlPlane *alpha = &gm->channels[3 + vd->rgba_alpha];
    if (alpha->type != JXL_PLANE_I16 || alpha->width < fh->width || alpha->height < fh->height) {
      return Jxl_Fail(s, JXL_CODE("xfm?"));
    }
  }
  // Pieces of work: the groups still to render, which are independent (varblocks never cross a
  // group's edge) and write pixels of their own only; the lanes of a sharing group take them in
  // turn.
  b32 any = 0;
  for (i64 i = 0; i < fh->num_groups && !any; i += 1) any = vd->kept[i] != 0;
  if (!any) return 0;
  JxlRenderJob job = {s, fh, cancel, 0, 0};
  Jxl_LanesRun(s->decoder, RenderJob_Work, &job);
  if (job.error) Jxl_Fail(s, job.error);
  return s->error_code;
}
