// Palette ordering: canonical order, a few dozen grown paths scored by their mean turning
// angle, and the two post-passes.
#include "tw_color/palette_order.h"

#include <cmath>
#include <cstring>

static CAM16UCS OrderSub(CAM16UCS p, CAM16UCS q) { return CAM16UCS{p.J - q.J, p.a - q.a, p.b - q.b}; }
static f32 OrderDot(CAM16UCS p, CAM16UCS q) { return p.J * q.J + p.a * q.a + p.b * q.b; }
static f32 OrderLength(CAM16UCS p) { return sqrtf(OrderDot(p, p)); }
static f32 OrderDistance(CAM16UCS p, CAM16UCS q) { return OrderLength(OrderSub(p, q)); }

// The unit of a zero-length vector is the zero vector.
static CAM16UCS OrderUnit(CAM16UCS v) {
  f32 length = OrderLength(v);
  if (length == 0) return CAM16UCS{0, 0, 0};
  return CAM16UCS{v.J / length, v.a / length, v.b / length};
}

static b32 OrderPointGreater(CAM16UCS p, CAM16UCS q) {
  if (p.J != q.J) return p.J > q.J;
  if (p.a != q.a) return p.a > q.a;
  return p.b > q.b;
}

CAM16UCS PaletteEntry_Cam16Ucs(const PaletteEntry *entry) {
  Vec4F32 linear = LinearFromSrgbColor(Vec4F32{entry->r, entry->g, entry->b, entry->a});
  Vec3F32 xyz = Color_XYZ100FromLinearSrgb(Vec3F32{linear.x, linear.y, linear.z});
  return CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z);
}

f32 HueAngleDistance(f32 a, f32 b) {
  f32 d = a - b;
  // Angles from this layer differ by less than 3π; a huge or infinite difference would keep
  // the wrapping loops below from ever finishing.
  if (!(fabsf(d) <= 1024.0f)) d = fmodf(d, 6.2831855f);
  while (d > 3.1415927f) d -= 6.2831855f;
  while (d < -3.1415927f) d += 6.2831855f;
  return fabsf(d);
}

void PaletteOrder_SeedStraightest(const CAM16UCS *points, u64 count, u64 *out_s, u64 *out_e) {
  if (count == 2) {
    *out_s = 0;
    *out_e = 1;
    return;
  }
  f32 best = -1e30f;
  u64 bi = 0, bj = 1, bk = 2;
  for (u64 i = 0; i < count; i += 1) {
    for (u64 j = 0; j < count; j += 1) {
      if (j == i) continue;
      CAM16UCS u = OrderUnit(OrderSub(points[j], points[i]));
      for (u64 k = 0; k < count; k += 1) {
        if (k == i || k == j) continue;
        CAM16UCS w = OrderUnit(OrderSub(points[k], points[j]));
        f32 straightness = OrderDot(u, w);
        if (straightness > best) {
          best = straightness;
          bi = i, bj = j, bk = k;
        }
      }
    }
  }
  f32 d1 = OrderDistance(points[bi], points[bj]);
  f32 d2 = OrderDistance(points[bj], points[bk]);
  if (d2 > d1) {
    *out_s = bi;
    *out_e = bj;
  } else {
    *out_s = bj;
    *out_e = bk;
  }
}

void PaletteOrder_SeedClosest(const CAM16UCS *points, u64 count, u64 *out_s, u64 *out_e) {
  f32 best = 1e30f;
  u64 bs = 0, be = 1;
  for (u64 i = 0; i < count; i += 1) {
    for (u64 j = i + 1; j < count; j += 1) {
      f32 d = OrderDistance(points[i], points[j]);
      if (d < best) {
        best = d;
        bs = i, be = j;
      }
    }
  }
  *out_s = bs;
  *out_e = be;
}

// Cost of extending an end of the path at point `end` (direction `dir`, path entry `end_index`)
// by point x: the distance, made enormous by any bend, and eight times dearer for a large hue
// jump between two chromatic colours when the guard is on.
static f32 OrderExtendCost(const CAM16UCS *points, u64 x, CAM16UCS end, CAM16UCS dir, u64 end_index, const f32 *hues,
                           const f32 *chromas, u32 hue_guard) {
  CAM16UCS step = OrderSub(points[x], end);
  f32 cost = OrderLength(step) * (1.0f + 1000000.0f * (1.0f - OrderDot(OrderUnit(step), dir)));
  if (hue_guard && chromas[end_index] >= 12.0f && chromas[x] >= 12.0f &&
      HueAngleDistance(hues[end_index], hues[x]) > 0.7330383f) {
    cost *= 8.0f;
  }
  return cost;
}

u64 *PaletteOrder_GrowPath(Arena *arena, const CAM16UCS *points, u64 count, u64 s, u64 e, const f32 *hues,
                           const f32 *chromas, u32 hue_guard) {
  u64 *order = PushArray(arena, u64, count);
  b8 *used = PushArray(arena, b8, count);
  order[0] = s;
  order[1] = e;
  used[s] = 1;
  used[e] = 1;
  u64 length = 2;
  CAM16UCS front = points[s], back = points[e];
  CAM16UCS front_dir = OrderUnit(OrderSub(points[s], points[e]));
  CAM16UCS back_dir = OrderUnit(OrderSub(points[e], points[s]));
  while (length < count) {
    u64 chosen = count;
    f32 chosen_value = 0, chosen_front = 0, chosen_back = 0;
    for (u64 x = 0; x < count; x += 1) {
      if (used[x]) continue;
      f32 cost_front = OrderExtendCost(points, x, front, front_dir, order[0], hues, chromas, hue_guard);
      f32 cost_back = OrderExtendCost(points, x, back, back_dir, order[length - 1], hues, chromas, hue_guard);
      f32 value = Min(cost_front, cost_back);
      if (chosen == count || value < chosen_value) {
        chosen = x;
        chosen_value = value;
        chosen_front = cost_front;
        chosen_back = cost_back;
      }
    }
    if (chosen_back < chosen_front) {
      order[length] = chosen;
      back_dir = OrderUnit(OrderSub(points[chosen], back));
      back = points[chosen];
    } else {
      memmove(order + 1, order, length * sizeof(u64));
      order[0] = chosen;
      front_dir = OrderUnit(OrderSub(points[chosen], front));
      front = points[chosen];
    }
    length += 1;
    used[chosen] = 1;
  }
  return order;
}

u64 *PaletteOrder_NearestChain(Arena *arena, const CAM16UCS *points, u64 count) {
  u64 *order = PushArray(arena, u64, count);
  b8 *used = PushArray(arena, b8, count);
  order[0] = 0;
  used[0] = 1;
  for (u64 placed = 1; placed < count; placed += 1) {
    CAM16UCS last = points[order[placed - 1]];
    u64 nearest = count;
    f32 nearest_distance = 0;
    for (u64 x = 0; x < count; x += 1) {
      if (used[x]) continue;
      f32 d = OrderDistance(points[x], last);
      if (nearest == count || d < nearest_distance) {
        nearest = x;
        nearest_distance = d;
      }
    }
    order[placed] = nearest;
    used[nearest] = 1;
  }
  return order;
}

void PaletteOrder_KeepSmoothest(const CAM16UCS *points, u64 count, u64 *order, f32 *best_score, u64 **best_order) {
  f32 sum = 0;
  u64 turns = 0;
  CAM16UCS previous = {0, 0, 0};
  for (u64 k = 1; k < count; k += 1) {
    CAM16UCS step = OrderSub(points[order[k]], points[order[k - 1]]);
    f32 length = OrderLength(step);
    CAM16UCS unit = length == 0 ? CAM16UCS{0, 0, 0} : CAM16UCS{step.J / length, step.a / length, step.b / length};
    if (k > 1 && length > 0) {
      f32 dot = OrderDot(previous, unit);
      dot = dot < -1.0f ? -1.0f : (dot > 1.0f ? 1.0f : dot);
      sum += acosf(dot) * 57.295776f;
      turns += 1;
    }
    previous = unit;
  }
  f32 score = turns ? sum / (f32)turns : 0;
  if (!*best_order || *best_score > score) {
    *best_order = order;
    *best_score = score;
  }
}

void PaletteExtract_Order(Arena *arena, PaletteEntry *entries, u64 count, u32 hue_guard) {
  if (!arena || !entries || count < 2) return;
  CAM16UCS *points = PushArray(arena, CAM16UCS, count);
  f32 *hues = PushArray(arena, f32, count);
  f32 *chromas = PushArray(arena, f32, count);
  for (u64 i = 0; i < count; i += 1) {
    points[i] = PaletteEntry_Cam16Ucs(&entries[i]);
    hues[i] = atan2f(points[i].b, points[i].a);
    chromas[i] = sqrtf(points[i].a * points[i].a + points[i].b * points[i].b);
  }

  // Canonical order, so that the result depends only on the set of entries.
  for (u64 i = 0; i + 1 < count; i += 1) {
    for (u64 j = i + 1; j < count; j += 1) {
      if (!OrderPointGreater(points[i], points[j])) continue;
      PaletteEntry entry = entries[i];
      entries[i] = entries[j];
      entries[j] = entry;
      CAM16UCS point = points[i];
      points[i] = points[j];
      points[j] = point;
      f32 hue = hues[i];
      hues[i] = hues[j];
      hues[j] = hue;
      f32 chroma = chromas[i];
      chromas[i] = chromas[j];
      chromas[j] = chroma;
    }
  }

  f32 best_score = 1e30f;
  u64 *best_order = 0;
  u64 s = 0, e = 0;
  PaletteOrder_SeedStraightest(points, count, &s, &e);
  PaletteOrder_KeepSmoothest(points, count, PaletteOrder_GrowPath(arena, points, count, s, e, hues, chromas, hue_guard),
                             &best_score, &best_order);
  PaletteOrder_SeedClosest(points, count, &s, &e);
  PaletteOrder_KeepSmoothest(points, count, PaletteOrder_GrowPath(arena, points, count, s, e, hues, chromas, hue_guard),
                             &best_score, &best_order);

  u64 pair_count = count * (count - 1) / 2;
  PaletteOrder_Pair *pairs = PushArray(arena, PaletteOrder_Pair, pair_count);
  u64 pair_index = 0;
  for (u64 i = 0; i < count; i += 1) {
    for (u64 j = i + 1; j < count; j += 1) {
      pairs[pair_index++] = PaletteOrder_Pair{i, j, OrderDistance(points[i], points[j])};
    }
  }
  for (u64 i = 0; i + 1 < pair_count; i += 1) {
    for (u64 j = i + 1; j < pair_count; j += 1) {
      if (pairs[i].distance > pairs[j].distance) {
        PaletteOrder_Pair pair = pairs[i];
        pairs[i] = pairs[j];
        pairs[j] = pair;
      }
    }
  }
  u64 seeded = Min(pair_count, (u64)32);
  for (u64 p = 0; p < seeded; p += 1) {
    u64 *order = PaletteOrder_GrowPath(arena, points, count, pairs[p].first, pairs[p].second, hues, chromas, hue_guard);
    PaletteOrder_KeepSmoothest(points, count, order, &best_score, &best_order);
  }
  PaletteOrder_KeepSmoothest(points, count, PaletteOrder_NearestChain(arena, points, count), &best_score, &best_order);

  PaletteEntry *ordered = PushArray(arena, PaletteEntry, count);
  for (u64 k = 0; k < count; k += 1) ordered[k] = entries[best_order[k]];
  memcpy(entries, ordered, count * sizeof(PaletteEntry));
}

// Moves entry `from` to position `to`; the entries between shift by one place.
static void OrderMoveEntry(PaletteEntry *entries, u64 from, u64 to) {
  if (from == to) return;
  PaletteEntry moved = entries[from];
  if (from < to) {
    memmove(entries + from, entries + from + 1, (to - from) * sizeof(PaletteEntry));
  } else {
    memmove(entries + to + 1, entries + to, (from - to) * sizeof(PaletteEntry));
  }
  entries[to] = moved;
}

void PaletteOrder_DarkestLast(PaletteEntry *entries, u64 count) {
  if (!entries || count < 3 || count > 16) return;
  CAM16UCS points[16];
  for (u64 i = 0; i < count; i += 1) points[i] = PaletteEntry_Cam16Ucs(&entries[i]);
  f32 lowest = 1e30f;
  u64 darkest = count;
  for (u64 i = 0; i < count; i += 1) {
    if (points[i].J < lowest) {
      lowest = points[i].J;
      darkest = i;
    }
  }
  if (darkest == count || darkest == count - 1) return;
  f32 nearest = 1e30f;
  for (u64 i = 0; i < count; i += 1) {
    if (i == darkest) continue;
    f32 d = OrderDistance(points[darkest], points[i]);
    if (d < nearest) nearest = d;
  }
  if (nearest > 6.325f) OrderMoveEntry(entries, darkest, count - 1);
}

void PaletteOrder_GroupWarmHighlights(PaletteEntry *entries, u64 count) {
  if (!entries || count < 3) return;
  i64 yellow = -1, orange = -1, white = -1;
  f32 yellow_best = -1, orange_best = -1, white_best = -1;
  for (u64 i = 0; i < count; i += 1) {
    OKLCH c = entries[i].oklch;
    if (c.L >= 0.7f && c.C >= 0.095f && HueAngleDistance(c.h, 1.75f) < 0.6632251f && c.C > yellow_best) {
      yellow_best = c.C;
      yellow = (i64)i;
    }
    if (c.L >= 0.48f && c.C >= 0.11f && HueAngleDistance(c.h, 1.75f) >= 0.48869222f &&
        HueAngleDistance(c.h, 0.9f) < 0.69813174f && c.C > orange_best) {
      orange_best = c.C;
      orange = (i64)i;
    }
    if (c.L >= 0.92f && c.C < 0.055f && c.L > white_best) {
      white_best = c.L;
      white = (i64)i;
    }
  }
  if (yellow < 0 || orange < 0) return;
  i64 yo = yellow - orange, yw = yellow - white;
  if ((yo == 1 || yo == -1) && (white < 0 || yw == 1 || yw == -1)) return;
  // Positions after Y is taken out of the array.
  i64 orange_after = orange > yellow ? orange - 1 : orange;
  i64 white_after = white < 0 ? -1 : (white > yellow ? white - 1 : white);
  i64 position = (white_after >= 0 && white_after >= orange_after) ? orange_after + 1 : orange_after;
  if (position < 0) position = 0;
  if (position > (i64)count - 1) position = (i64)count - 1;
  OrderMoveEntry(entries, (u64)yellow, (u64)position);
}
