// Intra prediction against a literal transcription of the standard's prediction processes
// (edge preparation, DC, smooth, Paeth, recursive filter intra, directional with corner filter,
// edge filter and upsampling) over random pictures: every mode and angle delta, every block
// size, both edge-filter settings and filter types, blocks at the picture's corners and blocks
// crossing its right and bottom edges. Then the hand-checked cases: the 127/129/128 defaults,
// DC rounding on rectangles, Paeth ties, filter strengths and upsampling choices.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "tw_protocols/av1/av1_intra.h"
#include "tw_protocols/av1/av1_tables.h"

namespace {

// At takes the row first and the column second, the reverse of the x, y order the predictors take.
// It multiplies by stride and checks no bounds.
struct Picture {
  i32 stride, rows;
  std::vector<u8> samples;
  u8 &At(i32 y, i32 x) { return samples[(size_t)(y * stride + x)]; }
};

// An array with the standard's negative indices.
struct Edge {
  // Valid indices run from -32 to 367, since operator[] adds 32. The -1000 fill lies far outside
  // the sample range, so an entry read before it is set pulls the prediction visibly off.
  std::vector<i32> v = std::vector<i32>(400, -1000);
  i32 &operator[](i32 i) { return v[(size_t)(i + 32)]; }
};

// Halves round towards plus infinity: R2(24, 4) is 2 but R2(-24, 4) is -1. Callers that need
// symmetric rounding negate first and negate the result. The n == 0 case avoids a shift by -1.
i32 R2(i32 x, i32 n) { return n == 0 ? x : (x + (1 << (n - 1))) >> n; }
i32 Clip1(i32 x) { return std::clamp(x, 0, 255); }

// Predicts one block from pic, which it only reads, and leaves the result in pred[row][column].
// max_x and max_y are the last decoded column and row, inclusive. Run filters and upsamples above
// and left in place, so each block needs a fresh object. The test initialises the fields by
// position, so their order matters.
struct Reference {
  Picture *pic;
  i32 x, y, w, h, log2w, log2h, max_x, max_y;
  Av1IntraRequest r;
  Edge above, left;
  std::vector<std::vector<i32>> pred;

  // delta is the prediction angle's distance from vertical (above edge) or horizontal (left edge);
  // its sign is dropped. Within a size class later tests override earlier ones, so thresholds must
  // rise from left to right: 16x8, type 0, delta 16 sets s to 1, then 2, and stops short of 3. A
  // result of 0 means no filtering.
  i32 Strength(i32 ww, i32 hh, i32 filter_type, i32 delta) {
    i32 d = std::abs(delta), blk = ww + hh, s = 0;
    if (filter_type == 0) {
      if (blk <= 8) { if (d >= 56) s = 1; }
      else if (blk <= 12) { if (d >= 40) s = 1; }
      else if (blk <= 16) { if (d >= 40) s = 1; }
      else if (blk <= 24) { if (d >= 8) s = 1; if (d >= 16) s = 2; if (d >= 32) s = 3; }
      else if (blk <= 32) { s = 1; if (d >= 4) s = 2; if (d >= 32) s = 3; }
      else s = 3;
    } else {
      if (blk <= 8) { if (d >= 40) s = 1; if (d >= 64) s = 2; }
      else if (blk <= 16) { if (d >= 20) s = 1; if (d >= 48) s = 2; }
      else if (blk <= 24) { if (d >= 4) s = 3; }
      else s = 3;
    }
    return s;
  }
  // An edge is never both filtered and upsampled: wherever this returns 1, the block is small and
  // the angle under 40, and Strength gives 0 there. An angle along the edge's own axis (d of 0)
  // needs no in-between samples.
  i32 Upsample(i32 ww, i32 hh, i32 filter_type, i32 delta) {
    i32 d = std::abs(delta), blk = ww + hh;
    if (d <= 0 || d >= 40) return 0;
    return filter_type == 0 ? blk <= 16 : blk <= 8;
  }
  // sz counts the corner, so the entries involved are -1 to sz - 2. The corner feeds its
  // neighbours but is not rewritten, because the second loop starts at 1. Filtering reads from a
  // copy; otherwise each output would leak into the next sum.
  void EdgeFilter(i32 sz, i32 strength, i32 is_left) {
    if (strength == 0) return;
    Edge &buf = is_left ? left : above;
    std::vector<i32> edge(sz);
    for (i32 i = 0; i < sz; i += 1) edge[i] = buf[i - 1];
    for (i32 i = 1; i < sz; i += 1) {
      i32 s = 0;
      // Taps that fall off either end reuse the end sample: for i = 1 the first tap wants index -1
      // and gets 0.
      for (i32 j = 0; j < 5; j += 1) s += AV1_Intra_Edge_Kernel[strength - 1][j] * edge[std::clamp(i - 2 + j, 0, sz - 1)];
      buf[i - 1] = (s + 8) >> 4;
    }
  }
  // Doubles the edge in place: the old entry k moves to 2k and the new half-way samples land on
  // the odd indices, so the result spans -2 to 2 * num_px - 2. dup holds the old entries with both
  // ends repeated, since the writes overtake the reads and the four taps reach one entry past each
  // end.
  void EdgeUpsample(i32 num_px, i32 dir) {
    Edge &buf = dir ? left : above;
    std::vector<i32> dup(num_px + 3);
    dup[0] = buf[-1];
    for (i32 i = -1; i < num_px; i += 1) dup[i + 2] = buf[i];
    dup[num_px + 2] = buf[num_px - 1];
    buf[-2] = dup[0];
    for (i32 i = 0; i < num_px; i += 1) {
      // The negative outer taps can overshoot: 0, 255, 255, 0 sums to 4590, which rounds to 287
      // and must be clipped to 255.
      i32 s = -dup[i] + 9 * dup[i + 1] + 9 * dup[i + 2] - dup[i + 3];
      buf[2 * i - 1] = Clip1(R2(s, 4));
      buf[2 * i] = dup[i + 2];
    }
  }

  // The order is fixed: build both edges, set the corner, then predict. The directional branch
  // alters the edges before reading them, and the recursive filter reads back pred values written
  // earlier.
  void Run() {
    pred.assign(h, std::vector<i32>(w, 0));
    auto F = [&](i32 yy, i32 xx) { return (i32)pic->At(yy, xx); };
    // Both edges get w + h entries, whatever the mode. Past the available or decoded samples the
    // last one repeats: with x = 68, w = 4 and max_x = 69, the above edge reads columns 68, 69, 69
    // and so on.
    for (i32 i = 0; i < w + h; i += 1) {
      // A missing edge borrows a single sample from the other one: the above edge becomes the left
      // neighbour of the first row throughout. The 127 applies when both are missing.
      if (!r.have_above && r.have_left) above[i] = F(y, x - 1);
      else if (!r.have_above) above[i] = 127;
      else above[i] = F(y - 1, std::min(std::min(max_x, x + (r.have_above_right ? 2 * w : w) - 1), x + i));
      if (!r.have_left && r.have_above) left[i] = F(y - 1, x);
      else if (!r.have_left) left[i] = 129;
      else left[i] = F(std::min(std::min(max_y, y + (r.have_below_left ? 2 * h : h) - 1), y + i), x - 1);
    }
    // The true diagonal sample is used only when both neighbours exist; with one, the corner takes
    // the nearest sample of that side.
    if (r.have_above && r.have_left) above[-1] = F(y - 1, x - 1);
    else if (r.have_above) above[-1] = F(y - 1, x);
    else if (r.have_left) above[-1] = F(y, x - 1);
    else above[-1] = 128;
    // Both arrays carry the corner because EdgeFilter and EdgeUpsample each work on one array and
    // read its entry -1.
    left[-1] = above[-1];
    i32 mode = (i32)r.mode;
    // The block is built from units 4 wide and 2 high in raster order. Units after the first take
    // their neighbours from pred, so those above and to the left must already be finished.
    if (r.plane == 0 && r.use_filter_intra) {
      for (i32 i2 = 0; i2 < h / 2; i2 += 1)
        for (i32 j4 = 0; j4 < w / 4; j4 += 1) {
          // p[0] is the corner, p[1] to p[4] the row above the unit, p[5] and p[6] the column to
          // its left.
          i32 p[7];
          for (i32 i = 0; i < 7; i += 1) {
            if (i < 5) {
              // The top row of units reads the above edge, where j4 = 0, i = 0 gives above[-1].
              // Lower down, the first unit's corner must come from the left edge, as pred has no
              // column -1.
              if (i2 == 0) p[i] = above[(j4 << 2) + i - 1];
              else if (j4 == 0 && i == 0) p[i] = left[(i2 << 1) - 1];
              else p[i] = pred[(i2 << 1) - 1][(j4 << 2) + i - 1];
            } else {
              p[i] = j4 == 0 ? left[(i2 << 1) + i - 5] : pred[(i2 << 1) + i - 5][(j4 << 2) - 1];
            }
          }
          for (i32 i1 = 0; i1 < 2; i1 += 1)
            for (i32 j1 = 0; j1 < 4; j1 += 1) {
              i32 pr = 0;
              for (i32 i = 0; i < 7; i += 1) pr += AV1_Intra_Filter_Taps[r.filter_intra_mode][(i1 << 2) + j1][i] * p[i];
              i32 rs = pr < 0 ? -R2(-pr, 4) : R2(pr, 4);
              pred[(i2 << 1) + i1][(j4 << 2) + j1] = Clip1(rs);
            }
        }
    } else if (mode >= 1 && mode <= 8) {
      // Each delta step turns the angle by 3 degrees, so deltas of -3 to 3 cover 9 degrees either
      // side of the mode's own angle.
      i32 p_angle = AV1_Mode_To_Angle[mode] + r.angle_delta * 3;
      i32 ua = 0, ul = 0;
      if (r.enable_intra_edge_filter) {
        // Exactly vertical and horizontal prediction copy whole edge samples, so they skip the
        // filters. Upsample also gives 0 for them on both edges, as the distances are 0 and 90.
        if (p_angle != 90 && p_angle != 180) {
          // Between 90 and 180 degrees the block draws on both edges, so the corner where they
          // meet is smoothed first. It has to precede the EdgeFilter calls, which use entry -1 as
          // an input, and it goes into both arrays to keep them equal.
          if (p_angle > 90 && p_angle < 180 && w + h >= 24) {
            i32 s = left[0] * 5 + above[-1] * 6 + above[0] * 5;
            left[-1] = above[-1] = R2(s, 4);
          }
          i32 ft = (i32)r.smooth_neighbour;
          // The size counts the entries inside the decoded area, the h further ones that angles
          // below 90 reach, and the corner. For x = 68, w = h = 4, max_x = 69 and 45 degrees that
          // is 2 + 4 + 1 = 7.
          if (r.have_above) EdgeFilter(std::min(w, max_x - x + 1) + (p_angle < 90 ? h : 0) + 1, Strength(w, h, ft, p_angle - 90), 0);
          if (r.have_left) EdgeFilter(std::min(h, max_y - y + 1) + (p_angle > 180 ? w : 0) + 1, Strength(w, h, ft, p_angle - 180), 1);
        }
        // ua and ul are 0 or 1 and serve as shift amounts below: an upsampled edge has two entries
        // per sample, so its indices double.
        ua = Upsample(w, h, (i32)r.smooth_neighbour, p_angle - 90);
        if (ua) EdgeUpsample(w + (p_angle < 90 ? h : 0), 0);
        ul = Upsample(w, h, (i32)r.smooth_neighbour, p_angle - 180);
        if (ul) EdgeUpsample(h + (p_angle > 180 ? w : 0), 1);
      }
      // dx is the sideways step per row along the above edge and dy the step per column along the
      // left edge, in 1/64 sample. Angles between 90 and 180 need both.
      i32 dx = 0, dy = 0;
      if (p_angle < 90) dx = AV1_Dr_Intra_Derivative[p_angle];
      else if (p_angle > 90 && p_angle < 180) dx = AV1_Dr_Intra_Derivative[180 - p_angle];
      if (p_angle > 90 && p_angle < 180) dy = AV1_Dr_Intra_Derivative[p_angle - 90];
      else if (p_angle > 180) dy = AV1_Dr_Intra_Derivative[270 - p_angle];
      for (i32 i = 0; i < h; i += 1)
        for (i32 j = 0; j < w; j += 1) {
          if (p_angle < 90) {
            // base is the whole entry and shift the fraction in 1/32. With dx = 40 and ua = 0, the
            // first row has idx 40, base j and shift 20, so above[j] weighs 12 and above[j + 1]
            // weighs 20.
            i32 idx = (i + 1) * dx, base = (idx >> (6 - ua)) + (j << ua), shift = ((idx << ua) >> 1) & 0x1F;
            // This is the last entry that was filled, also after upsampling. Shallow angles on
            // tall blocks run past it, and those samples repeat that entry.
            i32 max_base = (w + h - 1) << ua;
            pred[i][j] = base < max_base ? R2(above[base] * (32 - shift) + above[base + 1] * shift, 5) : above[max_base];
          } else if (p_angle > 90 && p_angle < 180) {
            i32 idx = (j << 6) - (i + 1) * dx, base = idx >> (6 - ua);
            // The corner sits at -1, or at -2 when upsampled; a position before it has left the
            // above edge and is projected on the left one instead. With dx = dy = 64, row 1,
            // column 0 gives base -2, so it falls to the other branch and reads left[0].
            if (base >= -(1 << ua)) {
              // idx can be negative here, so it is scaled by multiplying; left-shifting a negative
              // value is undefined before C++20.
              i32 shift = ((idx * (1 << ua)) >> 1) & 0x1F;
              pred[i][j] = R2(above[base] * (32 - shift) + above[base + 1] * shift, 5);
            } else {
              idx = (i << 6) - (j + 1) * dy;
              base = idx >> (6 - ul);
              i32 shift = ((idx * (1 << ul)) >> 1) & 0x1F;
              pred[i][j] = R2(left[base] * (32 - shift) + left[base + 1] * shift, 5);
            }
          } else if (p_angle > 180) {
            // The below-90 case with rows and columns exchanged: dy steps per column and the row
            // picks the starting entry.
            i32 idx = (j + 1) * dy, base = (idx >> (6 - ul)) + (i << ul), shift = ((idx << ul) >> 1) & 0x1F;
            pred[i][j] = R2(left[base] * (32 - shift) + left[base + 1] * shift, 5);
          } else if (p_angle == 90) {
            pred[i][j] = above[j];
          } else {
            pred[i][j] = left[i];
          }
        }
    } else if (mode >= 9 && mode <= 11) {
      // Indexed by the log2 of the side; sides start at 4, so slots 0 and 1 are never used.
      const u8 *tabs[] = {nullptr, nullptr, AV1_Sm_Weights_Tx_4x4, AV1_Sm_Weights_Tx_8x8, AV1_Sm_Weights_Tx_16x16, AV1_Sm_Weights_Tx_32x32, AV1_Sm_Weights_Tx_64x64};
      const u8 *wx = tabs[log2w], *wy = tabs[log2h];
      for (i32 i = 0; i < h; i += 1)
        for (i32 j = 0; j < w; j += 1) {
          // The bottom-left and top-right edge samples stand in for the unknown far sides. Each
          // blend has weights summing to 256, and the two together make 512, hence the shift of 9
          // here and 8 in the one-way modes.
          if (mode == 9) pred[i][j] = R2(wy[i] * above[j] + (256 - wy[i]) * left[h - 1] + wx[j] * left[i] + (256 - wx[j]) * above[w - 1], 9);
          else if (mode == 10) pred[i][j] = R2(wy[i] * above[j] + (256 - wy[i]) * left[h - 1], 8);
          else pred[i][j] = R2(wx[j] * left[i] + (256 - wx[j]) * above[w - 1], 8);
        }
    } else if (mode == 0) {
      i32 avg = 128, sum = 0;
      if (r.have_left && r.have_above) {
        for (i32 k = 0; k < h; k += 1) sum += left[k];
        for (i32 k = 0; k < w; k += 1) sum += above[k];
        // w + h is not a power of two on rectangles, so this divides, while the one-edge averages
        // can shift.
        avg = (sum + ((w + h) >> 1)) / (w + h);
      } else if (r.have_left) {
        for (i32 k = 0; k < h; k += 1) sum += left[k];
        avg = Clip1((sum + (h >> 1)) >> log2h);
      } else if (r.have_above) {
        for (i32 k = 0; k < w; k += 1) sum += above[k];
        avg = Clip1((sum + (w >> 1)) >> log2w);
      }
      for (auto &row : pred) std::fill(row.begin(), row.end(), avg);
    } else {
      for (i32 i = 0; i < h; i += 1)
        for (i32 j = 0; j < w; j += 1) {
          i32 base = above[j] + left[i] - above[-1];
          i32 pl = std::abs(base - left[i]), pt = std::abs(base - above[j]), ptl = std::abs(base - above[-1]);
          // The order of the <= tests settles ties: left first, then above, then the corner.
          pred[i][j] = (pl <= pt && pl <= ptl) ? left[i] : (pt <= ptl ? above[j] : above[-1]);
        }
    }
  }
};

TEST(Av1Intra, MatchesTheStandardProcessesEverywhere) {
  std::mt19937 rng(111);
  // A 70 x 60 decoded area in a plane padded to 136 x 128: blocks at the right and bottom
  // overhang the decoded area and read clamped edge samples.
  const i32 max_x = 69, max_y = 59;
  // The largest overhang fits: a 64-wide block at column 68 ends at 131 and a 64-high one at row
  // 56 ends at 119.
  Picture pic{136, 128, std::vector<u8>(136 * 128)};
  u32 cases = 0;
  Picture got;
  for (u32 log2w = 2; log2w <= 6; log2w += 1)
    for (u32 log2h = 2; log2h <= 6; log2h += 1) {
      // Sides may differ by at most a factor of 4, which leaves 19 of the 25 shapes.
      if (log2w > log2h + 2 || log2h > log2w + 2) continue;
      for (u32 mode = 0; mode <= 13; mode += 1) {  // 13: filter intra
        if (mode == 13 && (log2w > 5 || log2h > 5)) continue;
        for (i32 delta = -3; delta <= 3; delta += 1) {
          if (delta != 0 && !(mode >= 1 && mode <= 8)) continue;
          for (u32 variant = 0; variant < 6; variant += 1) {
            // A fresh picture per delta; the last variant on smooth areas, where ties and exact
            // edges matter.
            if (variant == 0)
              for (auto &s : pic.samples) s = (u8)(rng() & 255);
            // Reduces the noise already present to the values 100 to 103. The next delta's variant
            // 0 draws new noise.
            if (variant == 5)
              for (auto &s : pic.samples) s = (u8)(100 + (s & 3));
            u32 w = 1u << log2w, h = 1u << log2h;
            // Corners of the picture and the far edges, then random positions.
            i32 xs[] = {0, 0, (max_x / 4) * 4, (i32)(rng() % (u32)(max_x / 4 + 1)) * 4, 4, (max_x / 4) * 4};
            i32 ys[] = {0, (max_y / 4) * 4, 0, (i32)(rng() % (u32)(max_y / 4 + 1)) * 4, 4, (max_y / 4) * 4};
            i32 x = xs[variant], y = ys[variant];
            Av1IntraRequest r = {};
            // Filter intra is a luma tool, and Reference takes that branch for plane 0 only.
            r.plane = mode == 13 ? 0 : rng() % 3;
            r.mode = mode == 13 ? (u32)AV1_DC_PRED : mode;
            r.angle_delta = delta;
            r.use_filter_intra = mode == 13;
            r.filter_intra_mode = rng() % 5;
            // At column 0 there is no sample to the left, so the flag must stay 0 there; elsewhere
            // it is set three times in four to exercise the missing-edge rules too.
            r.have_left = x > 0 && (rng() % 4 != 0);
            r.have_above = y > 0 && (rng() % 4 != 0);
            r.have_above_right = rng() & 1;
            r.have_below_left = rng() & 1;
            r.enable_intra_edge_filter = variant != 3 || (rng() & 1);
            r.smooth_neighbour = rng() & 1;
            Reference ref{&pic, x, y, (i32)w, (i32)h, (i32)log2w, (i32)log2h, max_x, max_y, r, {}, {}, {}};
            ref.Run();
            // The call writes into a copy, so pic still holds the original samples for the check
            // around the block.
            got = pic;
            AV1_PredictIntra(got.samples.data(), got.stride, x, y, log2w, log2h, max_x, max_y, &r);
            for (i32 i = 0; i < (i32)h; i += 1)
              for (i32 j = 0; j < (i32)w; j += 1)
                ASSERT_EQ(got.At(y + i, x + j), ref.pred[i][j])
                    << w << "x" << h << " mode " << mode << " delta " << delta << " at " << x << "," << y
                    << " filter " << r.enable_intra_edge_filter << " type " << r.smooth_neighbour << " sample " << j
                    << "," << i;
            // Nothing outside the block changes.
            for (i32 i = std::max(0, y - 1); i <= std::min(pic.rows - 1, y + (i32)h); i += 1)
              for (i32 j = std::max(0, x - 1); j <= std::min(pic.stride - 1, x + (i32)w); j += 1)
                if (i < y || i >= y + (i32)h || j < x || j >= x + (i32)w) {
                  // Checks a ring one sample wide around the block, cut off at the plane's
                  // borders.
                  ASSERT_EQ(got.At(i, j), pic.At(i, j));
                }
            cases += 1;
          }
        }
      }
    }
  // A full run makes 7038 cases: 19 shapes by 61 mode and delta pairs by 6 variants, plus 14
  // shapes by 6 for filter intra. The bound catches loops that skip too much.
  EXPECT_GT(cases, 2000u);
}

TEST(Av1Intra, EdgeDefaultsDcRoundingAndPaethTies) {
  std::vector<u8> plane(64 * 64, 7);
  // Returns only the block's top-left sample, and the prediction stays in plane, so a case that
  // depends on its surroundings has to set them up first.
  auto predict = [&](i32 x, i32 y, u32 lw, u32 lh, u32 mode, u32 left, u32 above) {
    Av1IntraRequest r = {};
    r.mode = mode;
    r.have_left = left;
    r.have_above = above;
    r.enable_intra_edge_filter = 1;
    AV1_PredictIntra(plane.data(), 64, x, y, lw, lh, 63, 63, &r);
    return plane[(size_t)(y * 64 + x)];
  };
  // No neighbours: DC 128, V 127, H 129.
  EXPECT_EQ(predict(0, 0, 2, 3, AV1_DC_PRED, 0, 0), 128);
  EXPECT_EQ(predict(0, 0, 2, 3, AV1_V_PRED, 0, 0), 127);
  EXPECT_EQ(predict(0, 0, 2, 3, AV1_H_PRED, 0, 0), 129);
  EXPECT_EQ(predict(0, 0, 3, 2, AV1_PAETH_PRED, 0, 0), 128);  // above 127, left 129: the corner is nearest
  // DC on a 4 x 16 with both edges: (sum + 10) / 20 with above 4 x 10 and left 16 x 11.
  std::fill(plane.begin(), plane.end(), 0);
  for (i32 j = 8; j < 12; j += 1) plane[(size_t)(7 * 64 + j)] = 10;
  for (i32 i = 8; i < 24; i += 1) plane[(size_t)(i * 64 + 7)] = 11;
  // The sum 226 over 20 gives 11. The three calls can share one setup because they write from row
  // 8, column 8 onwards and leave the edges in row 7 and column 7 intact.
  EXPECT_EQ(predict(8, 8, 2, 4, AV1_DC_PRED, 1, 1), (40 + 176 + 10) / 20);
  EXPECT_EQ(predict(8, 8, 2, 4, AV1_DC_PRED, 1, 0), 11);
  EXPECT_EQ(predict(8, 8, 2, 4, AV1_DC_PRED, 0, 1), 10);
  // Paeth: the left sample wins ties with both others, the above sample wins a tie with the
  // corner.
  struct PaethCase { u8 above, left, corner, expect; };
  const PaethCase paeth[] = {
      {10, 12, 10, 12},  // base 12: left exact
      {14, 10, 12, 12},  // base 12: corner exact
      {12, 6, 10, 6},    // base 8: left 2 ties corner 2 -> left
      {6, 12, 10, 6},    // base 8: above 2 ties corner 2, left 4 -> above
      {20, 10, 16, 16},  // base 14: corner 2 beats left 4 and above 6
      {16, 10, 20, 10},  // base 6: left 4
      {12, 12, 12, 12},  // all equal
  };
  for (const PaethCase &c : paeth) {
    std::fill(plane.begin(), plane.end(), 0);
    for (i32 j = 8; j < 16; j += 1) plane[(size_t)(7 * 64 + j)] = c.above;
    for (i32 i = 8; i < 16; i += 1) plane[(size_t)(i * 64 + 7)] = c.left;
    plane[7 * 64 + 7] = c.corner;
    EXPECT_EQ(predict(8, 8, 2, 2, AV1_PAETH_PRED, 1, 1), c.expect)
        << (int)c.above << " " << (int)c.left << " " << (int)c.corner;
  }
}

TEST(Av1Intra, EdgeFilterStrengthAndUpsampleChoices) {
  // delta is measured from the edge's own axis, as in Reference::Strength. Pairs such as 55 and
  // 56, or 39 and 40, sit on either side of a threshold.
  struct Case { u32 w, h, type; i32 delta; u32 strength, upsample; };
  const Case cases[] = {
      {4, 4, 0, 55, 0, 0},  {4, 4, 0, 56, 1, 0},  {4, 4, 0, -39, 0, 1}, {4, 4, 0, 3, 0, 1},
      {8, 4, 0, 40, 1, 0},  {8, 8, 0, 39, 0, 1},  {8, 16, 0, 7, 0, 0},  {8, 16, 0, 8, 1, 0},
      {16, 8, 0, 16, 2, 0}, {16, 8, 0, 32, 3, 0}, {16, 16, 0, 3, 1, 0}, {16, 16, 0, 4, 2, 0},
      {16, 16, 0, 32, 3, 0}, {32, 8, 0, 0, 3, 0}, {4, 4, 1, 40, 1, 0},  {4, 4, 1, 64, 2, 0},
      {8, 8, 1, 20, 1, 0},  {8, 8, 1, 48, 2, 0},  {8, 16, 1, 3, 0, 0},  {8, 16, 1, 4, 3, 0},
      {16, 16, 1, 0, 3, 0}, {4, 4, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AV1_EdgeFilterStrength(c.w, c.h, c.type, c.delta), c.strength) << c.w << "x" << c.h << " " << c.delta;
    EXPECT_EQ(AV1_UseEdgeUpsample(c.w, c.h, c.type, c.delta), c.upsample) << c.w << "x" << c.h << " " << c.delta;
  }
  // Strength 1 on a step edge (entry -1 untouched), and the upsampler's -1 9 9 -1 taps.
  i32 store[12] = {0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16};
  i32 *edge = store + 2;  // entry -1 is store[1]
  // The size of 6 includes entry -1, so the filter sees 0 0 0 0 16 16 and rewrites entries 0 to 4.
  AV1_FilterEdge(edge, 6, 1);
  EXPECT_EQ(edge[-1], 0);
  EXPECT_EQ(edge[0], 0);  // kernel 0 4 8 4 0 over the step 0 0 0 0 16 16
  EXPECT_EQ(edge[1], 0);
  EXPECT_EQ(edge[2], (4 * 16 + 8) >> 4);
  EXPECT_EQ(edge[3], (8 * 16 + 4 * 16 + 8) >> 4);
  EXPECT_EQ(edge[4], 16);
  i32 up_store[16] = {0, 0, 100, 0, 100};
  i32 *up = up_store + 3;  // entries -1, 0, 1: 100, 0, 100
  AV1_UpsampleEdge(up, 2);
  const i32 upsampled[] = {100, 44, 0, 44, 100};  // Round2(-100 + 900 + 0 - 100, 4) = 44
  for (i32 k = 0; k < 5; k += 1) EXPECT_EQ(up[k - 2], upsampled[k]) << k;
}


// The standard's block inter prediction for intra block copy: the unscaled motion vector
// process, the 8-tap form with the bilinear filter row of Subpel_Filters, InterRound0 3,
// InterRound1 11.
std::vector<i32> ReferenceBlockCopy(Picture &pic, i32 x, i32 y, i32 w, i32 h, i32 mv_row, i32 mv_col, i32 sub_x,
                                    i32 sub_y, i32 last_x, i32 last_y) {
  // Only the two middle taps are non-zero and they sum to 128; a frac of 8 weighs both samples 64.
  auto filter = [](i32 frac, i32 t) { return t == 3 ? 128 - 8 * frac : (t == 4 ? 8 * frac : 0); };
  i64 x_scale = 1 << 14, y_scale = 1 << 14;
  // Positions are in 1/16 sample and the vector in 1/8, hence the doubling before the subsampling
  // shift. For x = 8, mv_col = -120 and sub_x = 1 this gives 128 - 120 + 8 = 16.
  i64 orig_x = ((i64)x << 4) + ((2 * (i64)mv_col) >> sub_x) + 8;
  i64 orig_y = ((i64)y << 4) + ((2 * (i64)mv_row) >> sub_y) + 8;
  i64 base_x = orig_x * x_scale - (8 << 14), base_y = orig_y * y_scale - (8 << 14);
  auto r2s = [](i64 v, i32 n) { return v >= 0 ? (v + (1 << (n - 1))) >> n : -((-v + (1 << (n - 1))) >> n); };
  // Converts to 1/1024 sample. The 16 above becomes 512 + 32 = 544: whole column 0, and (544 >> 6)
  // & 15 = 8, half a sample.
  i64 sx = r2s(base_x, 8) + 32, sy = r2s(base_y, 8) + 32;
  i32 step = 1024;
  // Comes to h + 7 rows, because eight vertical taps need seven more rows than they produce.
  i32 inter_h = (((h - 1) * step + 1023) >> 10) + 8;
  std::vector<std::vector<i32>> inter(inter_h, std::vector<i32>(w));
  for (i32 r = 0; r < inter_h; r += 1)
    for (i32 c = 0; c < w; c += 1) {
      i64 s = 0, p = sx + step * c;
      for (i32 t = 0; t < 8; t += 1)
        s += filter((i32)((p >> 6) & 15), t) *
             pic.At((i32)std::clamp<i64>((sy >> 10) + r - 3, 0, last_y), (i32)std::clamp<i64>((p >> 10) + t - 3, 0, last_x));
      // Both passes scale by 128, 14 bits in all; 3 are dropped here and 11 after the vertical
      // pass, so precision is kept until the end.
      inter[r][c] = (i32)((s + 4) >> 3);
    }
  std::vector<i32> pred(w * h);
  for (i32 r = 0; r < h; r += 1)
    for (i32 c = 0; c < w; c += 1) {
      // Row 0 of inter lies three rows above the whole position, so only the fraction of sy is
      // left and tap 3 meets the block's own row.
      i64 s = 0, p = (sy & 1023) + step * r;
      for (i32 t = 0; t < 8; t += 1) s += filter((i32)((p >> 6) & 15), t) * inter[(p >> 10) + t][c];
      pred[r * w + c] = Clip1((i32)((s + 1024) >> 11));
    }
  return pred;
}

TEST(Av1Intra, BlockCopyMatchesTheStandardFilter) {
  std::mt19937 rng(5);
  Picture pic{96, 96, std::vector<u8>(96 * 96)};
  for (u32 trial = 0; trial < 400; trial += 1) {
    for (auto &s : pic.samples) s = (u8)rng();
    // sub_y is set only together with sub_x, which gives 4:4:4, 4:2:2 and 4:2:0.
    i32 sub_x = (i32)(rng() & 1), sub_y = sub_x ? (i32)(rng() & 1) : 0;
    i32 last_x = 40 + (i32)(rng() % 40), last_y = 40 + (i32)(rng() % 40);
    i32 w = 4 << (rng() % 4), h = 4 << (rng() % 4);
    if (w > 32) w = 32;
    if (h > 32) h = 32;
    i32 x = (i32)(rng() % (u32)(96 - w)), y = (i32)(rng() % (u32)(96 - h));
    // Whole-sample luma vectors (multiples of 8), some pointing outside the decoded area.
    i32 mv_row = ((i32)(rng() % 160) - 80) * 8, mv_col = ((i32)(rng() % 160) - 80) * 8;
    std::vector<i32> expect = ReferenceBlockCopy(pic, x, y, w, h, mv_row, mv_col, sub_x, sub_y, last_x, last_y);
    Picture got = pic;
    AV1_PredictIntraBlockCopy(got.samples.data(), got.stride, x, y, (u32)w, (u32)h, mv_row, mv_col, (u32)sub_x,
                              (u32)sub_y, last_x, last_y);
    for (i32 i = 0; i < h; i += 1)
      for (i32 j = 0; j < w; j += 1)
        ASSERT_EQ(got.At(y + i, x + j), expect[i * w + j]) << "trial " << trial << " " << j << "," << i;
  }
  // A subsampled odd vector lands between samples: (a + b + 1) / 2 horizontally.
  Picture flat{16, 16, std::vector<u8>(256, 0)};
  flat.At(0, 0) = 10, flat.At(0, 1) = 21;
  AV1_PredictIntraBlockCopy(flat.samples.data(), 16, 8, 8, 4, 4, -64, -8 * 15, 1, 0, 15, 15);
  // mv_col -120 (15 luma samples) is 7.5 chroma samples: column 8 - 7.5 = 0.5, rows 8 up.
  EXPECT_EQ(flat.At(8, 8), 16);  // (10 + 21 + 1) / 2
  // Column 9 reads source position 1.5, between the 21 and the 0 after it.
  EXPECT_EQ(flat.At(8, 9), 11);  // (21 + 0 + 1) / 2
}


TEST(Av1Intra, ChromaFromLumaMatchesTheStandard) {
  std::mt19937 rng(9);
  for (u32 trial = 0; trial < 300; trial += 1) {
    i32 sub_x = (i32)(rng() & 1), sub_y = sub_x ? (i32)(rng() & 1) : 0;
    i32 log2w = 2 + (i32)(rng() % 4), log2h = 2 + (i32)(rng() % 4);
    if (log2w > log2h + 2 || log2h > log2w + 2) continue;
    i32 w = 1 << log2w, h = 1 << log2h;
    Picture luma{72 * 2, 72 * 2, std::vector<u8>(144 * 144)};
    Picture chroma{72, 72, std::vector<u8>(72 * 72)};
    for (auto &s : luma.samples) s = (u8)rng();
    for (auto &s : chroma.samples) s = (u8)rng();
    i32 x = (i32)(rng() % (u32)(72 - w)) & ~3, y = (i32)(rng() % (u32)(72 - h)) & ~3;
    // The luma extent sometimes ends inside the block (a block over the picture edge).
    i32 max_w = ((x + w) << sub_x) - (rng() % 2 ? (i32)(rng() % (u32)(w << sub_x)) : 0);
    i32 max_h = ((y + h) << sub_y) - (rng() % 2 ? (i32)(rng() % (u32)(h << sub_y)) : 0);
    // Keeps at least one chroma sample's worth of luma inside the block; a smaller extent would
    // clamp lx to a position left of it.
    max_w = std::max(max_w, (x << sub_x) + (1 << sub_x));
    max_h = std::max(max_h, (y << sub_y) + (1 << sub_y));
    i32 alpha = (i32)(rng() % 33) - 16;
    // The standard's process, as written.
    std::vector<i32> L(w * h);
    i32 luma_avg = 0;
    for (i32 i = 0; i < h; i += 1) {
      i32 ly = std::min((y + i) << sub_y, max_h - (1 << sub_y));
      for (i32 j = 0; j < w; j += 1) {
        i32 lx = std::min((x + j) << sub_x, max_w - (1 << sub_x)), t = 0;
        for (i32 dy = 0; dy <= sub_y; dy += 1)
          for (i32 dx = 0; dx <= sub_x; dx += 1) t += luma.At(ly + dy, lx + dx);
        // Brings each subsampling to eight times the luma average: one sample shifts by 3, a sum
        // of two by 2, a sum of four by 1.
        L[i * w + j] = t << (3 - sub_x - sub_y);
        luma_avg += L[i * w + j];
      }
    }
    luma_avg = R2(luma_avg, log2w + log2h);
    Picture expect = chroma;
    for (i32 i = 0; i < h; i += 1)
      for (i32 j = 0; j < w; j += 1) {
        i32 v = alpha * (L[i * w + j] - luma_avg);
        // alpha and L each carry three fraction bits, hence the shift of 6: alpha 8 and a
        // difference of 80 give 640, which is 10. Rounding works on the magnitude, so -32 becomes
        // -1 where R2 alone would give 0.
        i32 scaled = v >= 0 ? R2(v, 6) : -R2(-v, 6);
        expect.At(y + i, x + j) = (u8)Clip1(chroma.At(y + i, x + j) + scaled);
      }
    AV1_PredictCfl(chroma.samples.data(), 72, luma.samples.data(), 144, x, y, (u32)log2w, (u32)log2h, (u32)sub_x,
                   (u32)sub_y, alpha, max_w, max_h);
    // Compares the whole chroma plane, so a write outside the block fails too.
    ASSERT_EQ(chroma.samples, expect.samples) << "trial " << trial;
  }
}


// Hashes of predicted blocks from the stdlib-Python transcription of the standard's intra
// prediction process in fixtures/av1/kernels/make_intra_vectors.py: every size, mode, angle
// delta and filter-intra mode, neighbour flags, edge filter and filter type drawn per block,
// on pictures from the shared generator with a 70 x 60 decoded area.
TEST(Av1Intra, EqualsThePythonTranscription) {
  FILE *f = fopen(ORLET_FIXTURES_DIR "/av1/kernels/intra_vectors.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  u32 blocks = 0;
  // The generator's 96 x 96 picture in a plane padded for blocks overhanging the decoded area.
  std::vector<u8> frame(96 * 96), plane(160 * 160);
  while (fgets(line, sizeof(line), f)) {
    if (line[0] == '#') continue;
    u32 log2w, log2h, mode, filter_mode, flags, seed, hash;
    i32 delta, x, y;
    ASSERT_EQ(sscanf(line, "%u %u %u %u %d %d %d %u %u %u", &log2w, &log2h, &mode, &filter_mode, &delta, &x,
                     &y, &flags, &seed, &hash),
              10);
    u32 state = seed;
    for (u8 &s : frame) {
      // Must step exactly as the generator that made the hashes; the 64-bit product keeps the
      // modulo from acting on an already wrapped value.
      state = (u32)(((u64)state * 1103515245u + 12345u) % (1u << 31));
      s = (u8)((state >> 8) & 255);
    }
    if (seed % 4 == 0)
      for (u8 &s : frame) s = (u8)(100 + (s & 3));
    Av1IntraRequest r = {};
    r.mode = mode == 13 ? (u32)AV1_DC_PRED : mode;
    r.use_filter_intra = mode == 13;
    r.filter_intra_mode = filter_mode;
    r.angle_delta = delta;
    // flags holds one bit per setting, lowest first: left, above, above right, below left, edge
    // filter, filter type. A value of 19 means left, above and edge filter.
    r.have_left = flags & 1, r.have_above = (flags >> 1) & 1;
    r.have_above_right = (flags >> 2) & 1, r.have_below_left = (flags >> 3) & 1;
    r.enable_intra_edge_filter = (flags >> 4) & 1, r.smooth_neighbour = (flags >> 5) & 1;
    // Refreshes only the top-left 96 x 96; the rest keeps what earlier blocks left. The extent of
    // 69, 59 passed below lies well inside the refreshed part.
    for (u32 i = 0; i < 96; i += 1) memcpy(&plane[i * 160], &frame[i * 96], 96);
    AV1_PredictIntra(plane.data(), 160, x, y, log2w, log2h, 69, 59, &r);
    u32 h = 2166136261u;
    // The hash covers just the block, row by row, and depends on that order; it wraps at 32 bits.
    for (u32 i = 0; i < (1u << log2h); i += 1)
      for (u32 j = 0; j < (1u << log2w); j += 1) h = (h ^ plane[(size_t)((y + (i32)i) * 160 + x + (i32)j)]) * 16777619u;
    EXPECT_EQ(h, hash) << line;
    blocks += 1;
  }
  fclose(f);
  // An exact count, so a vector file cut short does not pass unnoticed.
  EXPECT_EQ(blocks, 1173u);
}

}  // namespace
