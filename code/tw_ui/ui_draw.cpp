// The UI draw pass.
#include "tw_ui/ui_draw.h"

#include <math.h>

#include "tw_draw/draw_text.h"
#include "tw_gpu/gpu.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_tag_colors.h"

// Walks a box tree without recursion and turns each box into draw-layer commands. Entering a box
// pushes its clip, transparency and transform and draws what lies under its children; text and
// custom drawing follow, then the children, and leaving the box draws the border, focus ring and
// disabled veil over them and pops what was pushed. The draw_*_pushed marks on each box carry the
// push record from entering to leaving, so the two must stay paired. One UI_DrawPass holds the
// colours, mouse position and modal easing that are fixed when the pass starts.
u32 UI_DebugShowTextPosition;
u32 UI_DebugShowMouseCrosshair;
f32 UI_DebugBorderWidth;
// Set at the end of a pass; a call with a nil root returns early and leaves the earlier value.
u64 UI_DrawMicroseconds;

// Raster flag that keeps the run cache from starting an asynchronous raster request.
#define UI_DRAW_RASTER_SYNC 0x4u

// Values read once at the start of UI_Draw. The arena is scratch memory that ends with the pass,
// so nothing allocated from it may be kept on a box.
struct UI_DrawPass {
  Arena *arena;
  Rect2F32 client;
  b32 light_chrome;
  Vec4F32 background;
  Vec4F32 drop_shadow;
  // A copy from the start of the pass: a custom draw may refresh ui->mouse midway, but hover looks
  // and glow keep using this one.
  Vec2F32 mouse;
  // The modal's opening animation is running: its content is transformed and unclipped.
  b32 modal_opening;
  // 0 puts the content over the modal's source rect, 1 at its laid-out place. Read only while
  // modal_opening is set.
  f32 modal_ease;
};

static f32 Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
static Rect2F32 UI_RectGrow(Rect2F32 r, f32 d) { return Rect2F32{r.x0 - d, r.y0 - d, r.x1 + d, r.y1 + d}; }
// Half-open: the left and top edges count as inside, the right and bottom ones do not, so a point
// on the shared edge of two touching boxes belongs to one of them.
static b32 UI_RectContains(Rect2F32 r, Vec2F32 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }
static Vec4F32 UI_Alpha(Vec4F32 c, f32 a) { return Vec4F32{c.x, c.y, c.z, a}; }

// Corner order is top-left, bottom-left, top-right, bottom-right, the same as for the per-corner
// colours below.
static void UI_SetRadii(f32 *dst, UI_Box *box) {
  for (u32 i = 0; i < 4; i += 1) dst[i] = box->corner_radii[i];
}

// Climbs the parent links from box. A nil ancestor contains nothing, so the modal tests that use
// this fail when there is no modal content.
static b32 UI_BoxIsInsideOrIs(UI_Box *box, UI_Box *ancestor) {
  if (UI_BoxIsNil(ancestor)) return 0;
  for (UI_Box *b = box; !UI_BoxIsNil(b); b = b->parent) {
    if (b == ancestor) return 1;
  }
  return 0;
}

static b32 UI_BoxFloats(UI_Box *box) { return (box->flags & (UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY)) != 0; }

////////////////////////////////
// Entering a box

static void UI_DrawEnter(UI_DrawPass *pass, UI_Box *box) {
  UI_State *ui = UI_S();
  // Cleared first, because UI_DrawLeave pops exactly what these marks say was pushed.
  box->draw_clip_pushed = box->draw_unclip_pushed = box->draw_transform_pushed = 0;
  UI_BoxFlags f = box->flags;

  // These roots lift the clip they would inherit, so their content can be drawn anywhere in the
  // window.
  if (box == ui->tooltip_root || box == ui->ctx_menu_root || box == ui->toast_root || box == ui->modal_root ||
      box == ui->drag_root) {
    DR_PushClip(GPU_NoClipRect());
    box->draw_unclip_pushed = 1;
  }
  // UI_DrawLeave reads transparency again to decide on the pop, so the value must not change
  // between zero and non-zero while the box's subtree is drawn.
  if (box->transparency != 0) DR_PushTransparency(box->transparency);

  if (pass->modal_opening && box == ui->modal.content && pass->modal_ease < 0.999f) {
    f32 e = pass->modal_ease;
    Rect2F32 r = box->rect, s = ui->modal.source;
    Vec2F32 c = {(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
    Vec2F32 sc = {(s.x0 + s.x1) * 0.5f, (s.y0 + s.y1) * 0.5f};
    f32 w = r.x1 - r.x0, h = r.y1 - r.y0, sw = s.x1 - s.x0, sh = s.y1 - s.y0;
    // The size runs from the source's to the box's own. With w 400, sw 100 and e 0.5, sx is (300 *
    // 0.5 + 100) / 400 = 0.625, so the box appears 250 wide. A box at most 1 wide is not scaled,
    // which also avoids dividing by zero.
    f32 sx = w > 1 ? ((w - sw) * e + sw) / w : 1.f;
    f32 sy = h > 1 ? ((h - sh) * e + sh) / h : 1.f;
    Vec2F32 t = {sc.x * (1 - e) + c.x * e, sc.y * (1 - e) + c.y * e};
    // translate(-c), scale, translate(t) as one matrix.
    Mat3x3F32 m = {{{sx, 0, 0}, {0, sy, 0}, {t.x - c.x * sx, t.y - c.y * sy, 1}}};
    DR_PushTransform(m);
    DR_PushMode(1);
    box->draw_transform_pushed = 1;
  }

  // A floating box with both shadow and blur is drawn past its parent's clip. The mark is tested
  // first so that a root handled above does not push a second clip for the single pop in
  // UI_DrawLeave.
  if (!box->draw_unclip_pushed && UI_BoxFloats(box) && (f & UI_BoxFlag_DrawDropShadow) && (f & UI_BoxFlag_DrawBackgroundBlur)) {
    DR_PushClip(GPU_NoClipRect());
    box->draw_unclip_pushed = 1;
  }

  // The clip below comes from the laid-out rect and takes no account of the opening transform, so
  // the modal's subtree goes without its own clips until the easing is practically done.
  b32 modal_unclipped = pass->modal_opening && pass->modal_ease < 0.999f &&
                        (UI_BoxIsInsideOrIs(box, ui->modal.content) || UI_BoxIsInsideOrIs(box, ui->modal_root));
  if ((f & UI_BoxFlag_Clip) && !modal_unclipped) {
    Rect2F32 clip = UI_RectGrow(box->rect, -1);
    b32 fill_x = box->pref_size[UI_Axis_X].kind == UI_SizeKind_ParentFill;
    b32 fill_y = box->pref_size[UI_Axis_Y].kind == UI_SizeKind_ParentFill;
    // Here the vertical clip is the full rect plus the font's descent and one more unit at the
    // bottom, so the tails of letters are not cut off. Scrolling boxes and boxes that fill their
    // parent on either axis keep the tight clip.
    if ((f & UI_BoxFlag_AllowOverflowY) && !(f & UI_BoxFlag_Scroll) && !fill_x && !fill_y) {
      clip.y0 = box->rect.y0;
      clip.y1 = box->rect.y1 + 1 + FNT_Metrics(box->font, box->font_size).descent;
    }
    // The new clip is intersected with the current one by hand, so a child cannot draw outside
    // what its ancestors allow.
    Rect2F32 current = DR_TopClip();
    if (!GPU_RectIsNoClip(current)) {
      clip.x0 = Max(clip.x0, current.x0);
      clip.y0 = Max(clip.y0, current.y0);
      clip.x1 = Min(clip.x1, current.x1);
      clip.y1 = Min(clip.y1, current.y1);
    }
    // An unchanged clip is not pushed again; the mark stays 0 and UI_DrawLeave then pops nothing
    // for it.
    if (clip.x0 != current.x0 || clip.y0 != current.y0 || clip.x1 != current.x1 || clip.y1 != current.y1) {
      DR_PushClip(clip);
      box->draw_clip_pushed = 1;
    }
  }

  // Light chrome leaves out blur and drop shadow only; backgrounds, hover looks and borders are
  // still drawn.
  if (!pass->light_chrome) {
    if (f & UI_BoxFlag_DrawBackgroundBlur) {
      f32 size = box->blur_size < 0.01f ? 12.f : box->blur_size;
      // The blur weakens as the box fades out: size 12 at a transparency of 0.25 gives a radius of
      // 9. The box's own transparency is already pushed at this point.
      f32 radius = (1 - DR_TopTransparency()) * size;
      if (radius >= 0.01f) {
        Rect2F32 r = UI_RectGrow(box->rect, 1);
        GPU_BlurParams *blur = DR_Blur(&r, radius, 0);
        if (blur) UI_SetRadii(blur->corner_radii, box);
      }
    }
    if (f & UI_BoxFlag_DrawDropShadow) {
      // Grown by 4 and then moved by 2 right and down, the shadow shows 2 beyond the left and top
      // edges and 6 beyond the right and bottom ones.
      Rect2F32 r = UI_RectGrow(box->rect, 4);
      r.x0 += 2, r.x1 += 2, r.y0 += 2, r.y1 += 2;
      Vec4F32 c = UI_Alpha(pass->drop_shadow, 0.55f * pass->drop_shadow.w);
      DR_RectInstance *inst = DR_Rect(&r, &c, 0, 0, 4);
      if (inst) UI_SetRadii(inst->corner_radii, box);
    }
  }

  if (f & UI_BoxFlag_DrawBackground) {
    Vec4F32 bg = box->background_color;
    // Modal content that has a shadow but no blur flag gets an opaque background, so the page
    // behind does not show through. An alpha of exactly 0 is left alone.
    if ((f & UI_BoxFlag_DrawDropShadow) && !(f & UI_BoxFlag_DrawBackgroundBlur) && bg.w > 0 && box == ui->modal.content) bg.w = 1;
    Rect2F32 r = UI_RectGrow(box->rect, 1);
    DR_RectInstance *inst = DR_Rect(&r, &bg, 0, 0, box->edge_softness);
    if (inst) UI_SetRadii(inst->corner_radii, box);

    Vec2F32 p = pass->mouse;
    f32 w = box->rect.x1 - box->rect.x0, h = box->rect.y1 - box->rect.y0;
    // The test for key 0 keeps keyless boxes from matching a hot_key that is 0 as well.
    if ((f & UI_BoxFlag_DrawHotEffects) && box->key != 0 && box->key == ui->hot_key && UI_RectContains(box->rect, p) &&
        box->hot_t > 0.01f) {
      // The spot usually reaches past the box, so it is cut to the rect. This clip is popped right
      // after the spot and needs no mark on the box.
      DR_PushClip(box->rect);
      Vec4F32 hover = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("hover"));
      f32 m = Max(w, h);
      f32 factor, rr;
      // A drop site gets a much stronger and wider spot. For a 300 by 40 box at font size 10 the
      // radius is min(255, 180) = 180, against min(300, 120) = 120 otherwise.
      if (f & UI_BoxFlag_DropSite) {
        factor = 0.22f;
        rr = Min(0.85f * m, 18 * box->font_size);
      } else {
        factor = 0.01f;
        rr = Min(m, 12 * box->font_size);
      }
      Vec4F32 c = UI_Alpha(hover, factor * box->hot_t * hover.w);
      Rect2F32 spot = {p.x - rr, p.y - rr, p.x + rr, p.y + rr};
      // A square with half-side rr and corner radius rr is a circle; the softness of a third of
      // the radius blurs its rim.
      DR_Rect(&spot, &c, rr, 0, rr / 3);
      DR_PopClip();
    }

    // The pressed look: shadow fades inward from the top, left and right edges, and a faint tint
    // of the active colour rises from the bottom. Depth and strength both follow active_t.
    if (f & UI_BoxFlag_DrawActiveEffects) {
      f32 a = box->active_t;
      Vec4F32 S = UI_Alpha(pass->drop_shadow, a * 0.5f * pass->drop_shadow.w);
      Vec4F32 active = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("active"));
      Vec4F32 T = UI_Alpha(active, a * 0.08f * active.w);
      Vec4F32 Z = {};
      // At font size 12, height 30 and active_t 1 the band is min(24, 18) = 18 deep; at active_t
      // 0.5 it is 9.
      f32 by = Max(0.f, Min(2 * box->font_size, 0.6f * h * a));
      f32 bx = Max(0.f, Min(2 * box->font_size, 0.6f * w * a));
      Rect2F32 r0 = box->rect;
      struct Band {
        Rect2F32 r;
        Vec4F32 c[4];
      } bands[4] = {
          {{r0.x0, r0.y0, r0.x1, r0.y0 + by}, {S, Z, S, Z}},
          {{r0.x0, r0.y1 - by, r0.x1, r0.y1}, {Z, T, Z, T}},
          {{r0.x0, r0.y0, r0.x0 + bx, r0.y1}, {S, S, Z, Z}},
          {{r0.x1 - bx, r0.y0, r0.x1, r0.y1}, {Z, Z, S, S}},
      };
      // Each band is added with the transparent colour, then its four corners are overwritten to
      // make the gradient. In the corner order used here {S, Z, S, Z} is dark along the top and
      // clear along the bottom.
      for (u32 i = 0; i < 4; i += 1) {
        DR_RectInstance *band = DR_Rect(&bands[i].r, &Z, 0, 0, 1);
        if (!band) continue;
        UI_SetRadii(band->corner_radii, box);
        for (u32 k = 0; k < 4; k += 1) band->colors[k] = bands[i].c[k];
      }
    }
  }
}

////////////////////////////////
// Text

static void UI_DrawBoxText(UI_DrawPass *pass, UI_Box *box) {
  // Selection regions travel through the thread's draw context: set before the text is drawn and
  // cleared at the end, so that the next box's text is not highlighted too.
  DR_Context *dr = DR_ThreadContext();
  b32 regions = dr && box->selection_region_count > 0;
  if (regions) {
    dr->highlight_regions = box->selection_regions;
    dr->highlight_region_count = box->selection_region_count;
  }

  Vec2F32 p = UI_BoxTextPosition(box);
  if (UI_DebugShowTextPosition) {
    Rect2F32 marker = {p.x - 4, p.y - 4, p.x + 4, p.y + 4};
    Vec4F32 magenta = {1, 0, 1, 1};
    DR_Rect(&marker, &magenta, 1, 0, 1);
  }

  b32 no_ellipsis = (box->flags & UI_BoxFlag_NoEllipsis) != 0;
  DR_StyledString *last = box->styled_strings.last;
  FNT_Run ellipsis = {};
  f32 available = 100000;
  // The ellipsis takes the font, size and raster flags of the last styled string, falling back to
  // the box's own when there are none.
  if (!no_ellipsis) {
    FNT_Key font = last ? last->font : box->font;
    f32 size = last ? last->size : box->font_size;
    u32 flags = (last ? last->raster_flags : box->text_raster_flags) | UI_DRAW_RASTER_SYNC;
    ellipsis = FNT_RunNode(font, size, 0, box->tab_width, flags, Str8Lit("..."));
    available = box->rect.x1 - p.x;
  }
  // Compares the width already stored on the box with the room from the text's start to the right
  // edge: text starting at 20 in a box ending at 200 is cut once it is wider than 180.
  b32 truncate = !no_ellipsis && box->runs.width > available;

  if (box->styled_strings.count > 0) {
    // Underline and strike-through are drawn by the styled-run path only.
    b32 decorated = 0;
    for (DR_StyledString *s = box->styled_strings.first; s; s = s->next) {
      decorated |= s->underline_thickness > 0 || s->strikethrough_thickness > 0;
    }
    // Plain strings that fit are drawn one by one, with x advancing by each run's width. Only cut
    // or decorated text needs the run list, whose nodes live in the pass's scratch arena.
    b32 as_list = truncate || decorated;
    DR_StyledRunList list = {};
    f32 x = p.x;
    for (DR_StyledString *s = box->styled_strings.first; s; s = s->next) {
      FNT_Run run = FNT_RunNode(s->font, s->size, 0, box->tab_width, s->raster_flags | UI_DRAW_RASTER_SYNC, s->text);
      if (!as_list) {
        DR_DrawRun(Vec2F32{x, p.y}, &s->color, &run);
        x += run.width;
        continue;
      }
      DR_StyledRun *node = PushArray(pass->arena, DR_StyledRun, 1);
      node->run = run;
      node->color = s->color;
      node->underline_thickness = s->underline_thickness;
      node->strikethrough_thickness = s->strikethrough_thickness;
      SLLQueuePush(list.first, list.last, node);
      list.count += 1;
      list.width += run.width;
      list.height = Max(list.height, run.height);
    }
    // Untruncated, the whole list is drawn whatever its width adds up to.
    if (as_list) DR_StyledRunsDraw(p, &list, truncate ? available : INFINITY, &ellipsis);
  } else if ((box->flags & UI_BoxFlag_HasTextRuns) && UI_BoxDisplayString(box).size > 0) {
    FNT_Run run = FNT_RunNode(box->font, box->font_size, 0, box->tab_width, box->text_raster_flags | UI_DRAW_RASTER_SYNC,
                              UI_BoxDisplayString(box));
    if (!truncate) {
      DR_DrawRun(p, &box->text_color, &run);
    } else {
      DR_StyledRun node = {};
      node.run = run;
      node.color = box->text_color;
      // A list of one node, first and last at once, so that a single string is cut by the same
      // routine as styled text.
      DR_StyledRunList list = {&node, &node, 1, run.width, run.height};
      DR_StyledRunsDraw(p, &list, available, &ellipsis);
    }
  }

  if (regions) {
    dr->highlight_regions = 0;
    dr->highlight_region_count = 0;
    // The box gives up its regions after one draw; a selection has to be set again before the next
    // pass to show.
    box->selection_regions = 0;
    box->selection_region_count = 0;
  }
}

// With the fresh-pointer flag the mouse is read again just before the callback, so that what it
// draws trails the pointer less. This changes ui->mouse for all later readers, the crosshair
// included.
static void UI_DrawCustom(UI_Box *box) {
  if (box->flags & UI_BoxFlag_CustomDrawFreshPointer) UI_S()->mouse = UI_MousePosition();
  box->custom_draw(box, box->custom_draw_user);
}

////////////////////////////////
// Leaving a box

static Vec4F32 UI_Mix(Vec4F32 a, Vec4F32 b, f32 f) {
  // f is the share of a: 1 gives a, 0 gives b.
  return Vec4F32{f * a.x + (1 - f) * b.x, f * a.y + (1 - f) * b.y, f * a.z + (1 - f) * b.z, f * a.w + (1 - f) * b.w};
}

static f32 UI_Dist(Vec2F32 a, Vec2F32 b) { return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

// Draws the border itself with its corners tinted toward the glow colour and, while the pointer is
// inside, brighter pieces of the ring near it. It replaces the plain border, so the caller must
// not draw that as well.
static void UI_DrawBorderGlow(UI_DrawPass *pass, UI_Box *box, Rect2F32 ring, f32 t, f32 s) {
  UI_State *ui = UI_S();
  Vec2F32 p = pass->mouse;
  b32 inside = box->key != 0 && box->key == ui->hot_key && UI_RectContains(box->rect, p);
  f32 amount = inside ? Max(box->hot_t, 0.85f) : box->hot_t;
  // UI_DrawLeave computes the same amount with the same threshold before calling. Keep the two in
  // step: a return here would leave the box without any border.
  if (amount <= 0.001f) return;
  Vec4F32 g = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("core_1"));
  // The focus border colour stands in when the first colour is practically transparent.
  if (g.w <= 0.001f) g = UI_ColorFromTagStringForKey(box->tag_set_key, Str8Lit("focus border"));
  f32 w = box->rect.x1 - box->rect.x0, h = box->rect.y1 - box->rect.y0;
  f32 R = Max(4 * box->font_size, Max(w, h));

  // Tint the ring's corners toward the glow colour.
  DR_RectInstance *inst = DR_Rect(&ring, &box->border_color, 0, t, s);
  if (!inst) return;
  UI_SetRadii(inst->corner_radii, box);
  Vec2F32 corners[4] = {{ring.x0, ring.y0}, {ring.x0, ring.y1}, {ring.x1, ring.y0}, {ring.x1, ring.y1}};
  for (u32 k = 0; k < 4; k += 1) {
    f32 wk = 0;
    if (inside) {
      // Squared falloff: 1 at the corner, 0.25 at half of R, 0 from R on. At full amount the
      // glow's share is thus 45% with the pointer on a corner, 18.75% at half of R and 10% far
      // away.
      wk = Clamp(1 - UI_Dist(p, corners[k]) / R, 0.f, 1.f);
      wk *= wk;
    }
    f32 fk = (0.35f * wk + 0.1f) * amount;
    inst->colors[k] = UI_Mix(g, box->border_color, fk);
  }
  if (!inside) return;

  // Glints: pieces of the ring near the pointer drawn again in the glow colour.
  f32 e = Max(t, 1.f) + 2 * s + 1;
  f32 piece = Max(0.48f * box->font_size, 3.f);
  f32 r[4];
  for (u32 k = 0; k < 4; k += 1) r[k] = box->corner_radii[k] + e;
  struct Area {
    Rect2F32 rect;
    b32 corner;
    Vec2F32 anchor;
    u32 axis;  // strips: 0 along x, 1 along y
  };
  // Four corner squares and the four strips between them. On a box large enough to hold the
  // corners they do not overlap, so no part of the ring receives the glow twice.
  Area areas[8] = {
      {{ring.x0, ring.y0, ring.x0 + r[0], ring.y0 + r[0]}, 1, corners[0], 0},
      {{ring.x0, ring.y1 - r[1], ring.x0 + r[1], ring.y1}, 1, corners[1], 0},
      {{ring.x1 - r[2], ring.y0, ring.x1, ring.y0 + r[2]}, 1, corners[2], 0},
      {{ring.x1 - r[3], ring.y1 - r[3], ring.x1, ring.y1}, 1, corners[3], 0},
      {{ring.x0 + r[0], ring.y0, ring.x1 - r[2], ring.y0 + e}, 0, {}, 0},
      {{ring.x0 + r[1], ring.y1 - e, ring.x1 - r[3], ring.y1}, 0, {}, 0},
      {{ring.x0, ring.y0 + r[0], ring.x0 + e, ring.y1 - r[1]}, 0, {}, 1},
      {{ring.x1 - e, ring.y0 + r[2], ring.x1, ring.y1 - r[3]}, 0, {}, 1},
  };
  f32 reach = 4 * box->font_size;
  for (u32 i = 0; i < 8; i += 1) {
    Area *a = &areas[i];
    // On a small box the corner squares can use up a whole side, which leaves an empty or inverted
    // strip.
    if (a->rect.x1 <= a->rect.x0 || a->rect.y1 <= a->rect.y0) continue;
    f32 length = a->corner ? 1.f : (a->axis == 0 ? a->rect.x1 - a->rect.x0 : a->rect.y1 - a->rect.y0);
    // Rounded up, with the last piece cut at the strip's end: length 100 at font size 12 gives
    // pieces of 5.76, so 18 of them.
    u32 count = a->corner ? 1 : (u32)ceilf(length / piece);
    for (u32 j = 0; j < count; j += 1) {
      Rect2F32 pr = a->rect;
      Vec2F32 anchor = a->anchor;
      if (!a->corner) {
        if (a->axis == 0) {
          pr.x0 = a->rect.x0 + j * piece;
          pr.x1 = Min(a->rect.x1, pr.x0 + piece);
        } else {
          pr.y0 = a->rect.y0 + j * piece;
          pr.y1 = Min(a->rect.y1, pr.y0 + piece);
        }
        anchor = Vec2F32{(pr.x0 + pr.x1) * 0.5f, (pr.y0 + pr.y1) * 0.5f};
      }
      f32 wk = Clamp(1 - UI_Dist(p, anchor) / reach, 0.f, 1.f);
      wk *= wk;
      // Because of the square, this drops pieces beyond nine tenths of the reach and saves a clip
      // and a rect for each.
      if (wk <= 0.01f) continue;
      DR_PushClip(pr);
      Vec4F32 c = UI_Alpha(g, amount * 0.9f * wk * g.w);
      // The whole ring is drawn again through a clip the size of the piece, so that the glint
      // follows the border's exact curve and softness.
      DR_RectInstance *glint = DR_Rect(&ring, &c, 0, t, s);
      if (glint) UI_SetRadii(glint->corner_radii, box);
      DR_PopClip();
    }
  }
}

// Runs once all children are drawn, so what it draws lies over them.
static void UI_DrawLeave(UI_DrawPass *pass, UI_Box *box) {
  UI_BoxFlags f = box->flags;
  // The content clip goes first: it lies inside the rect and would cut off the border and the
  // focus ring.
  if (box->draw_clip_pushed) DR_PopClip();

  f32 t = box->border_thickness, s = box->edge_softness;
  if (f & UI_BoxFlag_DrawBorder) {
    if (s < 0.01f && UI_BoxFloats(box) && (f & UI_BoxFlag_DrawDropShadow)) s = 0.5f;
    // Grown by the thickness so that the border surrounds the rect instead of covering its
    // content.
    Rect2F32 ring = UI_RectGrow(box->rect, t);
    if (f & UI_BoxFlag_DrawHotEffects) {
      UI_State *ui = UI_S();
      b32 inside = box->key != 0 && box->key == ui->hot_key && UI_RectContains(box->rect, pass->mouse);
      f32 amount = inside ? Max(box->hot_t, 0.85f) : box->hot_t;
      if (amount > 0.001f) {
        UI_DrawBorderGlow(pass, box, ring, t, s);
      } else {
        DR_RectInstance *inst = DR_Rect(&ring, &box->border_color, 0, t, s);
        if (inst) UI_SetRadii(inst->corner_radii, box);
      }
    } else {
      DR_RectInstance *inst = DR_Rect(&ring, &box->border_color, 0, t, s);
      if (inst) UI_SetRadii(inst->corner_radii, box);
    }
  }

  f32 b = UI_DebugBorderWidth;
  if (b > 0 && (f & UI_BoxFlag_LayoutOnly)) {
    Rect2F32 ring = UI_RectGrow(box->rect, b);
    // Green marks boxes that lay out their children along x, cyan the others.
    Vec4F32 c = box->child_layout_axis == UI_Axis_X ? Vec4F32{0, 1, 0, 0.85f} : Vec4F32{0, 1, 1, 0.85f};
    DR_RectInstance *inst = DR_Rect(&ring, &c, 0, b, 0);
    if (inst) UI_SetRadii(inst->corner_radii, box);
  }

  Rect2F32 r = box->rect;
  f32 bt = box->border_thickness;
  Rect2F32 edges[4] = {
      {r.x0, r.y0, r.x1, r.y0 + bt},
      {r.x0, r.y1 - bt, r.x1, r.y1},
      {r.x0, r.y0, r.x0 + bt, r.y1},
      {r.x1 - bt, r.y0, r.x1, r.y1},
  };
  for (u32 i = 0; i < 4; i += 1) {
    // The single-side border flags sit in bits 31 to 34 in the order of edges: top, bottom, left,
    // right. The constant must be 64 bits wide to reach them.
    if (f & (1ull << (31 + i))) DR_Rect(&edges[i], &box->border_color, 0, 0, 0);
  }

  b32 clickable = (f & UI_BoxFlags_Clickable) != 0;
  b32 looks = (f & (UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects)) != 0;
  // A click-to-focus box shows the ring only if it draws a border; other clickable boxes need any
  // one of the four looks.
  b32 ring_wanted = (f & UI_BoxFlag_ClickToFocus) ? (f & UI_BoxFlag_DrawBorder) != 0 : looks;
  if (box->focus_hot_t > 0.01f && clickable && ring_wanted) {
    Rect2F32 fr = box->rect;
    if (UI_BoxFloats(box)) {
      fr = UI_RectGrow(fr, 1);
      // Held within the client area, so that a floating box reaching past the window's edge still
      // shows its ring on every side.
      fr.x0 = Clamp(fr.x0, pass->client.x0, pass->client.x1);
      fr.x1 = Clamp(fr.x1, pass->client.x0, pass->client.x1);
      fr.y0 = Clamp(fr.y0, pass->client.y0, pass->client.y1);
      fr.y1 = Clamp(fr.y1, pass->client.y0, pass->client.y1);
    }
    Str8 words[2] = {Str8Lit("focus"), Str8Lit("border")};
    Vec4F32 c = UI_ColorFromTagKeys(box->tag_set_key, words, 2);
    c.w *= box->focus_hot_t;
    DR_RectInstance *inst = DR_Rect(&fr, &c, 0, t, s);
    if (inst) UI_SetRadii(inst->corner_radii, box);
  }

  // The veil is the window's background colour at up to 30% alpha, laid over the box and its
  // children alike.
  if (box->disabled_t >= 0.005f) {
    Vec4F32 c = UI_Alpha(pass->background, 0.3f * box->disabled_t);
    DR_RectInstance *inst = DR_Rect(&box->rect, &c, 0, 0, 1);
    if (inst) UI_SetRadii(inst->corner_radii, box);
  }

  // Pops mirror the pushes in UI_DrawEnter: mode before transform, and the lifted clip last, since
  // the content clip was pushed on top of it.
  if (box->draw_transform_pushed) {
    DR_PopMode();
    DR_PopTransform();
  }
  if (box->transparency != 0) DR_PopTransparency();
  if (box->draw_unclip_pushed) DR_PopClip();
  box->draw_clip_pushed = box->draw_unclip_pushed = box->draw_transform_pushed = 0;
}

////////////////////////////////
// The pass

void UI_Draw(UI_Box *root) {
  if (UI_BoxIsNil(root)) return;
  UI_State *ui = UI_S();
  u64 start = OS_NowMicroseconds();
  TempArena scratch = ScratchBegin(0, 0);
  UI_DrawPass pass = {};
  pass.arena = scratch.arena;
  pass.client = UI_WindowClientRect(ui->window);
  pass.light_chrome = gpu_adapter_is_software || gpu_prefer_light_chrome;
  pass.background = UI_ColorFromTagString(Str8Lit("background"));
  pass.drop_shadow = UI_ColorFromTagString(Str8Lit("drop_shadow"));
  pass.mouse = ui->mouse;
  // The animation needs a valid source rect to grow from; without one the modal appears at its
  // place at once.
  if (ui->modal.source_valid && ui->modal.fade < 0.999f && !UI_BoxIsNil(ui->modal.content)) {
    f32 t = Clamp(ui->modal.fade, 0.f, 1.f);
    pass.modal_opening = 1;
    // Cubic ease-out, fast at first and slow at the end: a fade of 0.5 gives 0.875.
    pass.modal_ease = 1 - (1 - t) * (1 - t) * (1 - t);
  }

  // Pre-order, children from the last to the first: boxes built earlier draw later, on top.
  UI_Box *box = root;
  for (;;) {
    UI_DrawEnter(&pass, box);
    // A non-zero custom_draw_order puts the custom drawing under the box's text, zero puts it
    // over. Either way it comes before the children, which cover it.
    if (box->custom_draw && box->custom_draw_order) UI_DrawCustom(box);
    if (box->flags & UI_BoxFlag_DrawText) UI_DrawBoxText(&pass, box);
    if (box->custom_draw && !box->custom_draw_order) UI_DrawCustom(box);
    if (!UI_BoxIsNil(box->last)) {
      box = box->last;
      continue;
    }
    // Leave the childless box and every ancestor whose children are all done.
    UI_Box *b = box;
    for (;;) {
      UI_DrawLeave(&pass, b);
      // Tested before prev, so the walk never strays to root's own siblings when root is part of a
      // larger tree.
      if (b == root) break;
      if (!UI_BoxIsNil(b->prev)) break;
      b = b->parent;
    }
    if (b == root) break;
    box = b->prev;
  }

  if (UI_DebugShowMouseCrosshair) {
    Vec2F32 m = ui->mouse;
    Vec4F32 c = {1, 0.2f, 0.8f, 0.9f};
    Rect2F32 hline = {m.x - 14, m.y, m.x + 15, m.y + 1};
    Rect2F32 vline = {m.x, m.y - 14, m.x + 1, m.y + 15};
    DR_Rect(&hline, &c, 0, 0, 0);
    DR_Rect(&vline, &c, 0, 0, 0);
  }
  ScratchEnd(scratch);
  UI_DrawMicroseconds = OS_NowMicroseconds() - start;
}

// The radii are not limited to the rect's size: two that share a side must not add up to more than
// its length, or the line between their arcs runs backwards.
void UI_PathRoundRect(DR_Path *path, Rect2F32 rect, f32 top_left, f32 bottom_left, f32 top_right, f32 bottom_right) {
  f32 a = Max(0.f, top_left), b = Max(0.f, bottom_left), c = Max(0.f, top_right), d = Max(0.f, bottom_right);
  const f32 pi = 3.14159265358979f;
  Vec2F32 start = {rect.x0 + a, rect.y0};
  // Starts a new subpath by setting the path's fields directly, so the start point has to be added
  // to the bounds by hand.
  path->current = start;
  path->subpath_start = start;
  path->started = 1;
  DR_BoundsAddPoint(&path->bounds, &path->has_points, start);
  DR_PathLineTo(path, Vec2F32{rect.x1 - c, rect.y0});
  // Angles grow clockwise because y points down: -pi / 2 is the top of the circle and 0 its right
  // side. A zero radius skips the arc and leaves a sharp corner.
  if (c > 0) DR_PathArc(path, Vec2F32{rect.x1 - c, rect.y0 + c}, c, -pi / 2, 0);
  DR_PathLineTo(path, Vec2F32{rect.x1, rect.y1 - d});
  if (d > 0) DR_PathArc(path, Vec2F32{rect.x1 - d, rect.y1 - d}, d, 0, pi / 2);
  DR_PathLineTo(path, Vec2F32{rect.x0 + b, rect.y1});
  if (b > 0) DR_PathArc(path, Vec2F32{rect.x0 + b, rect.y1 - b}, b, pi / 2, pi);
  DR_PathLineTo(path, Vec2F32{rect.x0, rect.y0 + a});
  if (a > 0) DR_PathArc(path, Vec2F32{rect.x0 + a, rect.y0 + a}, a, pi, 3 * pi / 2);
  // The last arc's end is computed and may miss the start by a rounding error; a short line then
  // closes the outline exactly.
  if (path->started && (path->current.x != path->subpath_start.x || path->current.y != path->subpath_start.y)) {
    DR_PathLineTo(path, path->subpath_start);
  }
}
