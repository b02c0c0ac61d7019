// Layout diagnostics and the UILD snapshot.
#include "tw_ui/ui_diag.h"

#include <math.h>

#include "tw_base/sectioned.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_draw.h"
#include "tw_ui/ui_frame.h"
#include "tw_ui/ui_internal.h"

// Measures a built UI box tree for layout problems and serializes it into a binary snapshot with
// the tag UILD. At the end of a frame the diagnosis runs first and fills the shared record. The
// snapshot then flattens the tree into fixed-size records whose strings are offset and length
// pairs into one common pool. A caller can also ask for a snapshot directly, with diagnostics,
// which reuses the shared record when it already belongs to the current frame and state.
// Thresholds scale with the root font size, so the checks hold at different UI scales.
UI_LayoutDiagnostics UI_LayoutDiagnosticsRecord;
// Each job has a switch and an armed flag, and the frame end runs the job only when both are
// nonzero.
u32 UI_DiagSwitch;
u32 UI_DiagSwitchArmed;
u32 UI_DumpSwitch;
u32 UI_DumpSwitchArmed;
Str8 UI_LayoutDumpLatest;

// Timing values of the last diagnostics run.
static u64 ui_diag_frame_index;
static u64 ui_diag_microseconds;
// Starts at the largest value so that frame 0 is not taken for a frame already diagnosed.
static u64 ui_diag_ran_frame = ~0ull;
static UI_State *ui_diag_ran_state;  // frame indices of different states are not comparable
static f32 ui_diag_font_size = 16;
static u32 ui_diag_frame_requested;
static Arena *ui_dump_arena;

// Root value of the font size stack, or 16 when there is no state or the value is not positive, so
// thresholds built on it never collapse to zero.
static f32 UI_DiagFontSize(void) {
  UI_State *ui = ui_state;
  f32 fs = ui ? ui->font_size_stack.root_value : 16;
  return fs > 0 ? fs : 16;
}

static b32 UI_DiagFloats(UI_Box *b) { return (b->flags & (UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY)) != 0; }
// Inverted rectangles count as empty too, not just those of zero size.
static b32 UI_DiagEmpty(Rect2F32 r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

// Tests only the box's top-left corner, not its extent, and rejects floating boxes. At font size
// 16 the corner must be at least 240 px from the left and more than 32 px from the top, and must
// lie more than 8 px short of the right edge and 36 px short of the bottom.
b32 UI_DiagTextBoxInside(UI_Box *box, Rect2F32 page) {
  f32 fs = UI_DiagFontSize();
  f32 x0 = box->rect.x0, y0 = box->rect.y0;
  return x0 >= 15 * fs && x0 < page.x1 - 0.5f * fs && y0 > 2 * fs && y0 < page.y1 - 2.25f * fs && !UI_DiagFloats(box);
}

static int UI_DiagCompareF32(const void *a, const void *b) {
  f32 x = *(const f32 *)a, y = *(const f32 *)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Collects the gaps between consecutive children along the layout axis, then checks them for
// variety and against a scale. Vertical boxes also get a left edge check. Empty and floating
// children are skipped as if absent, so a gap spans across them.
void UI_DiagSpacing(UI_Box *box, UI_LayoutDiagnostics *out) {
  f32 fs = UI_DiagFontSize();
  f32 t = Max(1.f, 0.05f * fs);
  u32 a = box->child_layout_axis;
  f32 gaps[64];
  u32 gap_count = 0;
  b32 have_prev = 0;
  f32 prev_max = 0;
  for (UI_Box *c = box->first; !UI_BoxIsNil(c); c = c->next) {
    if (UI_DiagEmpty(c->rect) || UI_DiagFloats(c)) continue;
    f32 lo = a == UI_Axis_X ? c->rect.x0 : c->rect.y0, hi = a == UI_Axis_X ? c->rect.x1 : c->rect.y1;
    if (have_prev) {
      f32 gap = lo - prev_max;
      // Overlaps (negative gaps) and gaps above 4.5 font sizes are left out of the statistics, and
      // so are gaps beyond the array's 64 entries. The previous edge still moves on below, so the
      // next gap is measured from the right child.
      if (gap >= 0 && gap <= 4.5f * fs && gap_count < ArrayCount(gaps)) gaps[gap_count++] = gap;
    }
    have_prev = 1;
    prev_max = hi;
  }
  if (gap_count >= 3) {
    f32 sorted[64];
    MemoryCopy(sorted, gaps, gap_count * sizeof(f32));
    qsort(sorted, gap_count, sizeof(f32), UI_DiagCompareF32);
    u32 distinct = 1;
    // A new group starts where neighbouring sorted gaps differ by more than t. At font size 16, t
    // is 1, so gaps 4, 8, 8, 12, 20 form four groups and the box counts once as uneven. Gaps 4, 5,
    // 6 chain into a single group because each step is only 1.
    for (u32 i = 1; i < gap_count; i += 1) distinct += sorted[i] - sorted[i - 1] > t;
    if (distinct > 3) out->uneven_spacing += 1;
  }
  static const f32 scale[] = {0, 0.125f, 0.25f, 0.35f, 0.45f, 0.5f, 0.75f, 1, 1.5f, 2, 3, 4, 8};
  f32 near = Max(1.f, 0.03f * fs);
  for (u32 i = 0; i < gap_count; i += 1) {
    // Gaps below 2 px are not held against the scale. At font size 16 the tolerance is 1 px: a gap
    // of 6 passes because 0.35 * 16 = 5.6, while a gap of 10 is 2 px away from both 8 and 12 and
    // counts as off scale.
    if (gaps[i] < 2) continue;
    b32 on_scale = 0;
    for (f32 s : scale) on_scale |= fabsf(gaps[i] - s * fs) <= near;
    if (!on_scale) out->off_scale_gaps += 1;
  }

  if (a != UI_Axis_Y || box->child_count < 3) return;
  f32 edges[64];
  u32 edge_count = 0;
  for (UI_Box *c = box->first; !UI_BoxIsNil(c) && edge_count < ArrayCount(edges); c = c->next) {
    if (UI_DiagEmpty(c->rect) || UI_DiagFloats(c)) continue;
    b32 found = 0;
    f32 edge = 0;
    // The edge of a child is the leftmost edge found in its whole subtree among boxes that have a
    // bit of the mask set, since a container's own rectangle may start further left than its
    // content. Skipping an empty or floating box does not skip its descendants.
    for (UI_Box *d = c; !UI_BoxIsNil(d); d = UI_BoxPreOrderNext(d, c)) {
      if (UI_DiagEmpty(d->rect) || UI_DiagFloats(d)) continue;
      if (!(d->flags & 0x800000003ull)) continue;
      if ((d->flags & UI_BoxFlag_DrawText) && d->text_align == 2) continue;
      if (!found || d->rect.x0 < edge - 0.5f) edge = d->rect.x0;
      found = 1;
    }
    if (found) edges[edge_count++] = edge;
  }
  if (edge_count < 3) return;
  u32 best = 0, best_count = 0;
  // Finds the edge that the most children share within t; on a tie the first one wins. The
  // quadratic search stays small because there are at most 64 edges.
  for (u32 i = 0; i < edge_count; i += 1) {
    u32 n = 0;
    for (u32 j = 0; j < edge_count; j += 1) n += fabsf(edges[j] - edges[i]) <= t;
    if (n > best_count) best = i, best_count = n;
  }
  // Without a strict majority there is no reference edge to measure against, so nothing is
  // reported.
  if (best_count * 2 <= edge_count) return;
  for (u32 i = 0; i < edge_count; i += 1) {
    f32 d = fabsf(edges[i] - edges[best]);
    // Only near misses count. At font size 16, edges 100, 100, 100, 106 give reference 100 and one
    // misaligned edge, as 6 lies between 1 and 12. An edge at 124 would not count.
    if (d > t && d < 0.75f * fs) out->misaligned_left_edges += 1;
  }
}

// Returns the nil box rather than a null pointer when nothing matches, so callers test the result
// with UI_BoxIsNil. skip_root leaves the starting box itself out of the search.
static UI_Box *UI_DiagFindKey(UI_Box *root, b32 skip_root, UI_Key key) {
  if (UI_BoxIsNil(root)) return &UI_NilBox;
  for (UI_Box *b = skip_root ? UI_BoxPreOrderNext(root, root) : root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (b->key == key) return b;
  }
  return &UI_NilBox;
}

// Looks for the keyed column below the scroller first, then in the whole tree. Failing that, it
// picks a column by shape among the scroller's descendants; without a scroller there is nothing to
// search and the result is nil.
UI_Box *UI_DiagPageColumn(UI_Box *scroller, UI_Box *root) {
  UI_Key key = UI_KeyFromString(0, Str8Lit("###dg_page_column"));
  UI_Box *found = UI_DiagFindKey(scroller, 1, key);
  if (UI_BoxIsNil(found)) found = UI_DiagFindKey(root, 0, key);
  if (!UI_BoxIsNil(found) || UI_BoxIsNil(scroller)) return found;
  f32 fs = UI_DiagFontSize();
  UI_Box *fixed = &UI_NilBox, *flexible = &UI_NilBox;
  for (UI_Box *b = UI_BoxPreOrderNext(scroller, scroller); !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, scroller)) {
    f32 w = b->rect.x1 - b->rect.x0, h = b->rect.y1 - b->rect.y0;
    if (b->child_layout_axis != UI_Axis_Y || w < 6.25f * fs) continue;
    UI_Size px = b->pref_size[UI_Axis_X], py = b->pref_size[UI_Axis_Y];
    // Two shapes qualify: a pixel width of at least 25 font sizes with a height summed from
    // children, where the narrowest wins, or percent sizes on both axes and at least 10 font sizes
    // tall, where the widest wins. A percent column is preferred over a fixed one, and equal
    // widths keep the first in pre-order.
    if (px.kind == UI_SizeKind_Pixels && px.value >= 25 * fs && py.kind == UI_SizeKind_ChildrenSum) {
      if (UI_BoxIsNil(fixed) || w < fixed->rect.x1 - fixed->rect.x0) fixed = b;
    } else if (px.kind == UI_SizeKind_ParentPercent && py.kind == UI_SizeKind_ParentPercent && h >= 10 * fs) {
      if (UI_BoxIsNil(flexible) || w > flexible->rect.x1 - flexible->rect.x0) flexible = b;
    }
  }
  return !UI_BoxIsNil(flexible) ? flexible : fixed;
}

static b32 UI_DiagBlank(Str8 s) {
  for (u64 i = 0; i < s.size; i += 1) {
    if (s.str[i] != ' ' && s.str[i] != '\t') return 0;
  }
  return 1;
}

// Strict test: a box is not under itself, so the page column is left out of its own counts.
static b32 UI_DiagIsUnder(UI_Box *box, UI_Box *ancestor) {
  for (UI_Box *b = box->parent; !UI_BoxIsNil(b); b = b->parent) {
    if (b == ancestor) return 1;
  }
  return 0;
}

// Clears the record, then walks the tree twice. The first pass counts local problems and settles
// on the scroller; the second needs the page column, which is searched for from that scroller.
// Without a state or root the record stays zeroed with the kind name "Null". The return value
// combines only the too-wide flag and the line edit value; the overall result is in verdict.
u64 UI_DiagnoseTree(UI_Box *root, UI_LayoutDiagnostics *out) {
  MemoryZeroStruct(out);
  out->size_kind_name = Str8Lit("Null");
  UI_State *ui = ui_state;
  if (!ui || UI_BoxIsNil(root)) return 0;
  f32 fs = UI_DiagFontSize();
  Rect2F32 page = UI_WindowClientRect(ui->window);
  UI_Key scroller_key = UI_KeyFromString(0, Str8Lit("###dg_content_scroll"));
  UI_Box *scroller = &UI_NilBox;

  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    f32 w = b->rect.x1 - b->rect.x0, h = b->rect.y1 - b->rect.y0;
    b32 inside = UI_DiagTextBoxInside(b, page);
    if (!UI_DiagEmpty(b->rect)) {
      if ((b->flags & UI_BoxFlag_DrawText) && h < 0.75f * b->font_size && inside) out->small_text += 1;
      UI_BoxFlags text = UI_BoxFlag_DrawText | UI_BoxFlag_HasTextRuns;
      // Counts icon text that has a string but produced no glyphs. The zero key is ruled out
      // first, because a box with a zero font would otherwise match an icon font that is not set.
      if ((b->flags & text) == text && !FNT_KeyIsZero(ui->icons.font) && FNT_KeyMatch(b->font, ui->icons.font) &&
          !UI_DiagBlank(UI_BoxDisplayString(b)) && (!b->runs.first || b->runs.first->run.glyph_count == 0)) {
        out->missing_icons += 1;
      }
    }
    // The box with the scroller key overrules a candidate found earlier, and afterwards no
    // fallback can replace it.
    if (b->key == scroller_key) {
      scroller = b;
    } else if ((UI_BoxIsNil(scroller) || scroller->key != scroller_key) && (b->flags & UI_BoxFlag_AllowOverflowY) &&
               (b->flags & UI_BoxFlag_Scroll) && b->child_count == 1) {
      if (UI_BoxIsNil(scroller)) {
        scroller = b;
      } else {
        f32 sw = scroller->rect.x1 - scroller->rect.x0;
        // Among fallback candidates a wider one wins, then one of about equal width that starts
        // further left, or one with the same left edge and taller content. The half pixel keeps
        // rounding from deciding.
        if (w > sw + 0.5f || (fabsf(w - sw) <= 0.5f && b->rect.x0 < scroller->rect.x0) ||
            (b->rect.x0 == scroller->rect.x0 && b->content_size[1] > scroller->content_size[1])) {
          scroller = b;
        }
      }
    }
    if ((b->flags & UI_BoxFlags_HoverScroll) && inside) {
      // The walk up stops at the scroller chosen so far, so scrolling inside the page's own
      // scroller is not nested. The break counts a box once however many scrolling ancestors it
      // has.
      for (UI_Box *a = b->parent; !UI_BoxIsNil(a) && a != scroller; a = a->parent) {
        if ((a->flags & UI_BoxFlags_HoverScroll) && UI_DiagTextBoxInside(a, page)) {
          out->nested_scrolling += 1;
          break;
        }
      }
    }
    // At font size 16 this catches horizontal rows at most 32 px tall whose preferred height is a
    // fixed 30 px or less.
    if (b->child_layout_axis == UI_Axis_X && !UI_BoxIsNil(b->first) && inside && h <= 2 * fs &&
        b->pref_size[UI_Axis_Y].kind == UI_SizeKind_Pixels && b->pref_size[UI_Axis_Y].value <= 1.875f * fs) {
      out->cramped_rows += 1;
    }
    if (b->child_layout_axis == UI_Axis_X && b->child_count >= 2 && inside) {
      UI_BoxFlags need = UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_DrawText;
      for (UI_Box *c = b->first; !UI_BoxIsNil(c) && !UI_BoxIsNil(c->next); c = c->next) {
        UI_Box *n = c->next;
        // Only directly adjacent siblings are compared, and both must carry all three flags. The
        // overlap must exceed 1 px on both axes, so shared borders do not count.
        if ((c->flags & need) != need || (n->flags & need) != need) continue;
        f32 ox = Min(c->rect.x1, n->rect.x1) - Max(c->rect.x0, n->rect.x0);
        f32 oy = Min(c->rect.y1, n->rect.y1) - Max(c->rect.y0, n->rect.y0);
        if (ox > 1 && oy > 1) out->overlapping_neighbours += 1;
      }
    }
    if (b->child_count > 1 && inside) UI_DiagSpacing(b, out);
  }

  if (!UI_BoxIsNil(scroller)) out->scroller_content_height = scroller->content_size[1];
  UI_Box *column = UI_DiagPageColumn(scroller, root);
  out->popup_open = ui->tooltip.shown ? 1 : 0;

  if (!UI_BoxIsNil(column)) {
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (!UI_DiagIsUnder(b, column)) continue;
      f32 h = b->rect.y1 - b->rect.y0;
      // The height must exceed three lines of both the box's own font and the root font, so small
      // text in a moderately tall box is not reported.
      if ((b->flags & UI_BoxFlag_DrawText) && b->pref_size[UI_Axis_Y].kind == UI_SizeKind_ParentPercent && h > 3 * b->font_size &&
          h > 3 * fs) {
        out->stretched_text += 1;
      }
      if (!UI_DiagEmpty(b->rect) && (b->flags & UI_BoxFlag_MouseClickable) && !(b->flags & UI_BoxFlag_Disabled)) {
        out->clickable_count += 1;
      }
      UI_BoxFlags text = UI_BoxFlag_DrawText | UI_BoxFlag_HasTextRuns;
      if ((b->flags & text) == text && !UI_DiagBlank(UI_BoxDisplayString(b))) out->text_count += 1;
    }
    out->page_column_height = column->rect.y1 - column->rect.y0;
    out->page_column_width = column->rect.x1 - column->rect.x0;
    u32 ky = column->pref_size[UI_Axis_Y].kind;
    // Kinds above 5 are not passed to the name lookup and are recorded as "Null", which then fails
    // the verdict.
    out->size_kind_name = ky <= 5 ? UI_SizeKindName(ky) : Str8Lit("Null");
    out->column_fixed_height = (column->flags & UI_BoxFlag_FixedHeight) != 0;
    if (column->pref_size[UI_Axis_X].kind != UI_SizeKind_ParentPercent) {
      // Applies only to columns whose width is not a percentage. At font size 16 the page must be
      // wider than 900 px and the column wider than 720 px.
      out->page_too_wide = (page.x1 - page.x0) > 56.25f * fs && out->page_column_width > 45 * fs;
    }
  }
  out->line_edit_value = ui->line_edit_word;
  // A column with a percent width is expected to have a percent height as well; any other column
  // should take its height from its children.
  Str8 expected = (!UI_BoxIsNil(column) && column->pref_size[UI_Axis_X].kind == UI_SizeKind_ParentPercent) ? Str8Lit("ParentPercent")
                                                                                                          : Str8Lit("ChildrenSum");
  // Cramped rows, nested scrolling, spacing and alignment counts are informational and do not
  // affect the verdict. A missing scroller or column fails it.
  out->verdict = out->small_text == 0 && out->missing_icons == 0 && out->stretched_text == 0 && out->overlapping_neighbours == 0 &&
                 out->column_fixed_height == 0 && out->popup_open == 0 && out->page_too_wide == 0 && out->line_edit_value == 0 &&
                 !UI_BoxIsNil(scroller) && !UI_BoxIsNil(column) && Str8Match(out->size_kind_name, expected, 0);
  return (u64)out->page_too_wide | out->line_edit_value;
}

////////////////////////////////
// The snapshot

static UI_DiagBodyText ui_diag_body_texts[UI_LAYOUT_DUMP_BODY_TEXT_CAP];
static u64 ui_diag_body_text_count;
static u64 ui_diag_body_text_frame;

// Does nothing unless the snapshot is switched on and armed. The first entry of a new frame
// discards those of the previous one, and entries beyond the cap are dropped.
void UI_DiagBodyTextRecord(const UI_DiagBodyText *entry) {
  if (!(UI_DumpSwitch && UI_DumpSwitchArmed) || !ui_state) return;
  if (ui_diag_body_text_frame != ui_state->frame_index) {
    ui_diag_body_text_frame = ui_state->frame_index;
    ui_diag_body_text_count = 0;
  }
  if (ui_diag_body_text_count < UI_LAYOUT_DUMP_BODY_TEXT_CAP) ui_diag_body_texts[ui_diag_body_text_count++] = *entry;
}

// A bare write cursor without a bounds check: each buffer must be allocated to the exact size of
// the writes that follow.
struct UI_DumpWriter {
  u8 *p;
};

static void UI_DumpU8(UI_DumpWriter *w, u8 v) { *w->p++ = v; }
// Writes the low byte first, so the output is little-endian whatever the host's byte order.
static void UI_DumpU32(UI_DumpWriter *w, u32 v) {
  for (u32 i = 0; i < 4; i += 1) *w->p++ = (u8)(v >> (8 * i));
}
static void UI_DumpU64(UI_DumpWriter *w, u64 v) {
  for (u32 i = 0; i < 8; i += 1) *w->p++ = (u8)(v >> (8 * i));
}
static void UI_DumpF32(UI_DumpWriter *w, f32 v) {
  u32 bits;
  // Copies the bit pattern, since reading a float through an integer pointer would break the
  // aliasing rules.
  MemoryCopy(&bits, &v, 4);
  UI_DumpU32(w, bits);
}
static void UI_DumpZero(UI_DumpWriter *w, u32 n) {
  MemoryZero(w->p, n);
  w->p += n;
}

// Appends a piece to the pool; an empty piece adds nothing and points at the pool's end.
static void UI_DumpPiece(Arena *arena, Str8List *pool, u64 *pool_size, Str8 piece, u32 *offset, u32 *length) {
  *offset = (u32)*pool_size;
  *length = (u32)piece.size;
  if (piece.size == 0) return;
  Str8ListPush(arena, pool, piece);
  *pool_size += piece.size;
}

// A box gathered for the snapshot. The parent is an index into the same array, all ones for the
// root, and each string is an offset and length into the pool.
struct UI_DumpBox {
  UI_Box *box;
  u64 parent;
  u64 depth;
  u32 id[2], whole[2], display[2];
};

// Builds every section in scratch memory and writes the finished file into arena. The result is
// empty when the arena, state or root is missing.
Str8 UI_LayoutDump(Arena *arena, u32 options) {
  UI_State *ui = ui_state;
  if (!arena || !ui || UI_BoxIsNil(ui->root)) return Str8Zero();
  // Passing arena as a conflict keeps the scratch memory apart from it, so ending the scratch
  // cannot release the result.
  TempArena scratch = ScratchBegin(&arena, 1);
  UI_LayoutDiagnostics *diag = &UI_LayoutDiagnosticsRecord;
  UI_LayoutDiagnostics empty = {};
  b32 with_diag = (options & UI_LAYOUT_DUMP_DIAGNOSTICS) != 0;
  // Both the frame and the state must match before the shared record is reused, otherwise the tree
  // is diagnosed again.
  if (with_diag && (ui_diag_ran_frame != ui->frame_index || ui_diag_ran_state != ui)) {
    u64 start = OS_NowMicroseconds();
    UI_DiagnoseTree(ui->root, diag);
    ui_diag_microseconds = OS_NowMicroseconds() - start;
    ui_diag_ran_frame = ui_diag_frame_index = ui->frame_index;
    ui_diag_ran_state = ui;
  }
  // Without the option a zeroed record is written instead, so the section keeps its size and stale
  // results do not leak into the snapshot.
  if (!with_diag) diag = &empty;

  Str8List pool = {};
  u64 pool_size = 0;
  u32 caption[2][2] = {};
  UI_DumpPiece(scratch.arena, &pool, &pool_size, Str8Zero(), &caption[0][0], &caption[0][1]);
  UI_DumpPiece(scratch.arena, &pool, &pool_size, Str8Zero(), &caption[1][0], &caption[1][1]);
  u32 kind_name[2] = {};
  UI_DumpPiece(scratch.arena, &pool, &pool_size, with_diag ? diag->size_kind_name : Str8Zero(), &kind_name[0], &kind_name[1]);

  // Box records in pre-order, parents by a stack of the last index at each depth.
  u64 collect_start = OS_NowMicroseconds();
  u64 cap = 256, count = 0;
  UI_DumpBox *boxes = PushArrayNoZero(scratch.arena, UI_DumpBox, cap);
  u64 parent_at_depth[512];
  for (UI_Box *b = ui->root; !UI_BoxIsNil(b);) {
    u64 depth = 0;
    for (UI_Box *a = b->parent; !UI_BoxIsNil(a) && b != ui->root; a = a->parent) {
      depth += 1;
      if (a == ui->root) break;
    }
    if (count == cap) {
      // The old array stays in the scratch arena until the end. Pointers into it go stale here, so
      // r is taken only after the growth.
      UI_DumpBox *grown = PushArrayNoZero(scratch.arena, UI_DumpBox, cap * 2);
      MemoryCopy(grown, boxes, cap * sizeof(UI_DumpBox));
      boxes = grown;
      cap *= 2;
    }
    UI_DumpBox *r = &boxes[count];
    r->box = b;
    r->depth = depth;
    // In pre-order the last box seen one level up is the parent. Only 512 levels are remembered:
    // from depth 513 on, the recorded parent is the ancestor at depth 511, while the depth itself
    // stays exact.
    r->parent = depth == 0 ? ~0ull : parent_at_depth[Min(depth - 1, (u64)511)];
    if (depth < 512) parent_at_depth[depth] = count;
    Str8 whole = b->string;
    // For "Save###save_btn" the id is "###save_btn" and the display text "Save". For "Save##2"
    // there is no "###", so the id is the whole string, while the display text is still "Save".
    // Boxes that draw no text get an empty display piece.
    u64 id_start = Str8FindNeedle(whole, 0, Str8Lit("###"), 0);
    Str8 id = id_start < whole.size ? Str8Skip(whole, id_start) : whole;
    Str8 display = (b->flags & UI_BoxFlag_DrawText) ? Str8Prefix(whole, Str8FindNeedle(whole, 0, Str8Lit("##"), 0)) : Str8Zero();
    UI_DumpPiece(scratch.arena, &pool, &pool_size, id, &r->id[0], &r->id[1]);
    UI_DumpPiece(scratch.arena, &pool, &pool_size, whole, &r->whole[0], &r->whole[1]);
    UI_DumpPiece(scratch.arena, &pool, &pool_size, display, &r->display[0], &r->display[1]);
    count += 1;
    b = UI_BoxPreOrderNext(b, ui->root);
  }
  u64 collect_us = OS_NowMicroseconds() - collect_start;

  // The writes below fill exactly 64 bytes. Their order is the file layout, so a field added here
  // needs the allocation and the section size changed with it.
  u8 *frame = PushArray(scratch.arena, u8, 64);
  UI_DumpWriter w = {frame};
  Rect2F32 client = UI_WindowClientRect(ui->window);
  UI_DumpU64(&w, ui->frame_index);
  UI_DumpU64(&w, ui->boxes_built);
  UI_DumpU64(&w, 0);
  UI_DumpU32(&w, caption[0][0]);
  UI_DumpU32(&w, caption[0][1]);
  UI_DumpU32(&w, caption[1][0]);
  UI_DumpU32(&w, caption[1][1]);
  UI_DumpF32(&w, client.x0);
  UI_DumpF32(&w, client.y0);
  UI_DumpF32(&w, client.x1);
  UI_DumpF32(&w, client.y1);
  UI_DumpU32(&w, caption[0][1] != 0);
  UI_DumpU32(&w, 0);

  // The writes add up to 224 bytes, zeroed stretches included. The 4 zero bytes after the flags
  // bring the offset from 84 to 88, so the following 64-bit counts stay aligned to 8.
  u8 *diag_bytes = PushArray(scratch.arena, u8, 224);
  w.p = diag_bytes;
  u64 counts[7] = {diag->small_text,         diag->missing_icons,    diag->stretched_text, diag->cramped_rows,
                   diag->overlapping_neighbours, diag->nested_scrolling, diag->popup_open};
  for (u64 c : counts) UI_DumpU64(&w, c);
  UI_DumpF32(&w, diag->scroller_content_height);
  UI_DumpF32(&w, diag->page_column_height);
  UI_DumpF32(&w, diag->page_column_width);
  UI_DumpU32(&w, kind_name[0]);
  UI_DumpU32(&w, kind_name[1]);
  UI_DumpU32(&w, diag->column_fixed_height != 0);
  UI_DumpU32(&w, diag->page_too_wide != 0);
  UI_DumpZero(&w, 4);
  UI_DumpU64(&w, diag->clickable_count);
  UI_DumpU64(&w, diag->text_count);
  UI_DumpZero(&w, 56 + 16);
  UI_DumpU64(&w, diag->uneven_spacing);
  UI_DumpU64(&w, diag->off_scale_gaps);
  UI_DumpU64(&w, diag->misaligned_left_edges);
  UI_DumpZero(&w, 16);
  UI_DumpU32(&w, diag->verdict == 1);
  UI_DumpU32(&w, (u32)diag->line_edit_value);

  u8 *pool_bytes = PushArrayNoZero(scratch.arena, u8, pool_size + 1);
  u64 at = 0;
  // The pieces must be joined in the order they were pushed, because their offsets were handed out
  // from the running pool size.
  for (Str8Node *n = pool.first; n; n = n->next) {
    MemoryCopy(pool_bytes + at, n->string.str, n->string.size);
    at += n->string.size;
  }

  // Each record below takes 160 bytes, which the size constant must equal: the writer runs on from
  // record to record, while the section length is computed from the constant. The extra byte keeps
  // the allocation from being empty.
  u8 *records = PushArray(scratch.arena, u8, count * UI_LAYOUT_DUMP_BOX_RECORD_SIZE + 1);
  w.p = records;
  for (u64 i = 0; i < count; i += 1) {
    UI_DumpBox *r = &boxes[i];
    UI_Box *b = r->box;
    f32 width = b->rect.x1 - b->rect.x0, height = b->rect.y1 - b->rect.y0;
    UI_DumpU64(&w, i);
    UI_DumpU64(&w, r->parent);
    UI_DumpU64(&w, r->depth);
    for (u32 k = 0; k < 2; k += 1) UI_DumpU32(&w, r->id[k]);
    for (u32 k = 0; k < 2; k += 1) UI_DumpU32(&w, r->whole[k]);
    for (u32 k = 0; k < 2; k += 1) UI_DumpU32(&w, r->display[k]);
    UI_DumpF32(&w, b->rect.x0);
    UI_DumpF32(&w, b->rect.y0);
    UI_DumpF32(&w, b->rect.x1);
    UI_DumpF32(&w, b->rect.y1);
    UI_DumpF32(&w, width);
    UI_DumpF32(&w, height);
    UI_DumpF32(&w, b->fixed_size[0]);
    UI_DumpF32(&w, b->fixed_size[1]);
    UI_DumpF32(&w, b->fixed_position[0]);
    UI_DumpF32(&w, b->fixed_position[1]);
    UI_DumpF32(&w, b->min_size[0]);
    UI_DumpF32(&w, b->min_size[1]);
    UI_DumpU32(&w, b->pref_size[0].kind);
    UI_DumpU32(&w, b->pref_size[1].kind);
    UI_DumpF32(&w, b->pref_size[0].value);
    UI_DumpF32(&w, b->pref_size[0].strictness);
    UI_DumpF32(&w, b->pref_size[1].value);
    UI_DumpF32(&w, b->pref_size[1].strictness);
    UI_DumpF32(&w, b->content_size[0]);
    UI_DumpF32(&w, b->content_size[1]);
    UI_DumpF32(&w, b->scroll_offset[0]);
    UI_DumpF32(&w, b->scroll_offset[1]);
    UI_DumpU32(&w, b->child_layout_axis);
    UI_DumpU32(&w, (u32)b->child_count);
    UI_DumpU64(&w, b->flags);
    UI_DumpF32(&w, b->font_size);
    b32 empty_rect = width <= 0 || height <= 0;
    UI_DumpU8(&w, empty_rect);
    // Same height rule as the small_text count but without the test for being inside the page, so
    // more boxes can carry this flag than the count shows.
    UI_DumpU8(&w, (b->flags & UI_BoxFlag_DrawText) && !empty_rect && height < 0.75f * b->font_size);
    UI_DumpZero(&w, 2);
  }

  u8 *timing = PushArray(scratch.arena, u8, 72);
  w.p = timing;
  UI_DumpU64(&w, ui_diag_frame_index);
  UI_DumpU64(&w, UI_LayoutMicroseconds);
  UI_DumpU64(&w, ui_diag_microseconds);
  UI_DumpU64(&w, collect_us);
  UI_DumpU64(&w, 0);
  UI_DumpU64(&w, UI_DrawMicroseconds);
  UI_DumpU64(&w, UI_BuildMicroseconds);
  UI_DumpU64(&w, count);
  UI_DumpU32(&w, ui_diag_frame_requested);
  UI_DumpF32(&w, ui_diag_font_size);

  // Body-text entries of this frame only.
  u64 body_count = ui_diag_body_text_frame == ui->frame_index ? ui_diag_body_text_count : 0;
  // Each entry is written as 88 bytes, and the size constant has to agree with that.
  u8 *body = PushArray(scratch.arena, u8, body_count * UI_LAYOUT_DUMP_BODY_TEXT_SIZE + 1);
  w.p = body;
  for (u64 i = 0; i < body_count; i += 1) {
    UI_DiagBodyText *e = &ui_diag_body_texts[i];
    UI_DumpU64(&w, e->key);
    UI_DumpU64(&w, e->focus_active_key);
    UI_DumpU64(&w, e->focus_hot_key);
    for (u32 k = 0; k < 2; k += 1) UI_DumpU64(&w, (u64)e->caret[k]);
    for (u32 k = 0; k < 2; k += 1) UI_DumpU64(&w, (u64)e->mark[k]);
    for (u32 k = 0; k < 4; k += 1) UI_DumpU32(&w, (u32)e->values[k]);
    UI_DumpF32(&w, e->width);
    UI_DumpF32(&w, e->height);
    UI_DumpU64(&w, e->text_length);
  }

  SectionedSection sections[6] = {
      {1, Str8Make(frame, 64)},
      {2, Str8Make(diag_bytes, 224)},
      {3, Str8Make(pool_bytes, pool_size)},
      {4, Str8Make(records, count * UI_LAYOUT_DUMP_BOX_RECORD_SIZE)},
      {5, Str8Make(timing, 72)},
      {7, Str8Make(body, body_count * UI_LAYOUT_DUMP_BODY_TEXT_SIZE)},
  };
  // The body text section stands last in the array so that a count of 5 simply leaves it out when
  // there are no entries.
  Str8 result = SectionedFileWrite(arena, Str8Lit("UILD"), sections, body_count ? 6 : 5);
  ScratchEnd(scratch);
  return result;
}

// Runs the diagnosis before the snapshot, so the timing section of a snapshot taken in the same
// call carries this frame's diagnosis figures.
void UI_DiagFrameEnd(void) {
  UI_State *ui = UI_S();
  if (UI_DiagSwitch && UI_DiagSwitchArmed) {
    if (!UI_BoxIsNil(ui->root)) {
      UI_BuildMicroseconds = 0;
      ui_diag_frame_index = ui->frame_index;
      ui_diag_font_size = UI_DiagFontSize();
      u64 start = OS_NowMicroseconds();
      UI_DiagnoseTree(ui->root, &UI_LayoutDiagnosticsRecord);
      ui_diag_microseconds = OS_NowMicroseconds() - start;
      ui_diag_ran_frame = ui->frame_index;
      ui_diag_ran_state = ui;
    }
    ui_diag_frame_requested = ui->frame_requested;
  }
  if (UI_DumpSwitch && UI_DumpSwitchArmed && !UI_BoxIsNil(ui->root)) {
    TempArena scratch = ScratchBegin(0, 0);
    // Option 0 leaves the diagnostics section zeroed, even if the diagnosis ran just above.
    Str8 snapshot = UI_LayoutDump(scratch.arena, 0);
    if (snapshot.size) {
      if (!ui_dump_arena) ui_dump_arena = ArenaAllocDefault();
      // Clearing the arena ends the life of the previous snapshot's bytes, so a reader of
      // UI_LayoutDumpLatest must copy what it wants to keep past the next one. An empty result
      // skips this and leaves the previous snapshot in place.
      ArenaClear(ui_dump_arena);
      UI_LayoutDumpLatest = PushStr8Copy(ui_dump_arena, snapshot);
    }
    ScratchEnd(scratch);
  }
}
