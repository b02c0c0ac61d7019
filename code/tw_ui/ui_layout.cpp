// Layout of the box tree, one axis at a time, in walks without recursion.
#include "tw_ui/ui_layout.h"

#include <math.h>

#include "tw_ui/ui_internal.h"

static b32 UI_BoxFloatsOn(UI_Box *box, u32 axis) {
  return (box->flags & (axis == UI_Axis_X ? UI_BoxFlag_FloatingX : UI_BoxFlag_FloatingY)) != 0;
}

// Text boxes without children measure their text; Pixels and TextContent need nothing else.
static void UI_LayoutStandaloneSizes(UI_Box *root, u32 axis) {
  for (UI_Box *box = root; !UI_BoxIsNil(box); box = UI_BoxPreOrderNext(box, root)) {
    UI_Size *size = &box->pref_size[axis];
    if ((box->flags & UI_BoxFlag_DrawText) && UI_BoxIsNil(box->first) && size->kind == UI_SizeKind_ChildrenSum) {
      *size = UI_Size{UI_SizeKind_TextContent, 0, 1};
    }
    if (size->kind == UI_SizeKind_Pixels) {
      box->fixed_size[axis] = size->value;
    } else if (size->kind == UI_SizeKind_TextContent) {
      f32 extent = axis == UI_Axis_X ? box->runs.width : box->runs.height;
      // An empty text line is still one line high.
      if (extent <= 0 && axis == UI_Axis_Y && (box->flags & UI_BoxFlag_DrawText)) {
        FNT_FontMetrics metrics = FNT_Metrics(box->font, box->font_size);
        extent = metrics.ascent + metrics.descent;
      }
      box->fixed_size[axis] = ceilf(extent + size->value + 2 * box->text_padding);
    }
  }
}

static void UI_LayoutParentPercent(UI_Box *root, u32 axis) {
  UI_BoxFlags fixed_flag = axis == UI_Axis_X ? UI_BoxFlag_FixedWidth : UI_BoxFlag_FixedHeight;
  for (UI_Box *box = root; !UI_BoxIsNil(box); box = UI_BoxPreOrderNext(box, root)) {
    if (box->pref_size[axis].kind != UI_SizeKind_ParentPercent) continue;
    UI_Box *sized = &UI_NilBox;
    for (UI_Box *a = box->parent; !UI_BoxIsNil(a); a = a->parent) {
      u32 kind = a->pref_size[axis].kind;
      if ((a->flags & fixed_flag) || kind == UI_SizeKind_Pixels || kind == UI_SizeKind_TextContent ||
          kind == UI_SizeKind_ParentPercent || kind == UI_SizeKind_ParentFill) {
        sized = a;
        break;
      }
    }
    box->fixed_size[axis] = UI_BoxIsNil(sized) ? 0 : sized->fixed_size[axis] * box->pref_size[axis].value;
  }
}

static void UI_LayoutChildrenSumOne(UI_Box *box, u32 axis) {
  if (box->pref_size[axis].kind != UI_SizeKind_ChildrenSum) return;
  f32 size = 0;
  for (UI_Box *child = box->first; !UI_BoxIsNil(child); child = child->next) {
    if (UI_BoxFloatsOn(child, axis)) continue;
    if (box->child_layout_axis == axis) size += child->fixed_size[axis];
    else size = Max(size, child->fixed_size[axis]);
  }
  box->fixed_size[axis] = size;
}

// Post-order: every box after all of its children.
static void UI_LayoutChildrenSum(UI_Box *root, u32 axis) {
  UI_Box *box = root;
  while (!UI_BoxIsNil(box->first)) box = box->first;
  for (;;) {
    UI_LayoutChildrenSumOne(box, axis);
    if (box == root) break;
    if (!UI_BoxIsNil(box->next)) {
      box = box->next;
      while (!UI_BoxIsNil(box->first)) box = box->first;
    } else {
      box = box->parent;
    }
  }
}

void UI_LayoutEnforceConstraints(UI_Box *root, u32 axis) {
  UI_BoxFlags overflow_flag = axis == UI_Axis_X ? UI_BoxFlag_AllowOverflowX : UI_BoxFlag_AllowOverflowY;
  for (UI_Box *box = root; !UI_BoxIsNil(box); box = UI_BoxPreOrderNext(box, root)) {
    f32 size = box->fixed_size[axis];
    if (!(box->flags & overflow_flag)) {
      if (box->child_layout_axis != axis) {
        for (UI_Box *child = box->first; !UI_BoxIsNil(child); child = child->next) {
          if (UI_BoxFloatsOn(child, axis)) continue;
          f32 excess = child->fixed_size[axis] - size;
          if (excess > 0) child->fixed_size[axis] -= Min(child->fixed_size[axis], excess);
        }
      } else {
        f32 total = 0, give = 0;
        for (UI_Box *child = box->first; !UI_BoxIsNil(child); child = child->next) {
          if (UI_BoxFloatsOn(child, axis) || child->pref_size[axis].kind == UI_SizeKind_ParentFill) continue;
          total += child->fixed_size[axis];
          give += (1 - child->pref_size[axis].strictness) * child->fixed_size[axis];
        }
        f32 violation = total - size;
        if (violation > 0 && give > 0) {
          f32 factor = Min(Max(violation / give, 0.f), 1.f);
          // Every amount comes from the sizes before any child shrank.
          TempArena scratch = ScratchBegin(0, 0);
          f32 *amounts = PushArray(scratch.arena, f32, box->child_count);
          u64 i = 0;
          for (UI_Box *child = box->first; !UI_BoxIsNil(child) && i < box->child_count; child = child->next, i += 1) {
            if (UI_BoxFloatsOn(child, axis) || child->pref_size[axis].kind == UI_SizeKind_ParentFill) continue;
            amounts[i] = factor * Max(0.f, (1 - child->pref_size[axis].strictness) * child->fixed_size[axis]);
          }
          i = 0;
          for (UI_Box *child = box->first; !UI_BoxIsNil(child) && i < box->child_count; child = child->next, i += 1) {
            child->fixed_size[axis] -= amounts[i];
          }
          ScratchEnd(scratch);
        }
      }
    } else {
      for (UI_Box *child = box->first; !UI_BoxIsNil(child); child = child->next) {
        u32 kind = child->pref_size[axis].kind;
        if (kind == UI_SizeKind_ParentPercent || kind == UI_SizeKind_ParentFill) {
          child->fixed_size[axis] = size * child->pref_size[axis].value;
        }
      }
    }
    for (UI_Box *child = box->first; !UI_BoxIsNil(child); child = child->next) {
      child->fixed_size[axis] = Max(child->fixed_size[axis], child->min_size[axis]);
    }
  }
}

// Fill children share what their non-fill siblings leave, each taking its value's part of it,
// so two fills of 0.5 get the same size every frame whatever they held before.
static void UI_LayoutParentFill(UI_Box *root, u32 axis) {
  for (UI_Box *box = root; !UI_BoxIsNil(box); box = UI_BoxPreOrderNext(box, root)) {
    if (box->pref_size[axis].kind != UI_SizeKind_ParentFill || UI_BoxIsNil(box->parent)) continue;
    UI_Box *parent = box->parent;
    f32 value = box->pref_size[axis].value;
    if (parent->child_layout_axis == axis) {
      f32 taken = 0;
      for (UI_Box *sibling = parent->first; !UI_BoxIsNil(sibling); sibling = sibling->next) {
        if (UI_BoxFloatsOn(sibling, axis) || sibling->pref_size[axis].kind == UI_SizeKind_ParentFill) continue;
        taken += sibling->fixed_size[axis];
      }
      box->fixed_size[axis] = Max(0.f, value * (parent->fixed_size[axis] - taken));
    } else {
      box->fixed_size[axis] = value * parent->fixed_size[axis];
    }
  }
}

void UI_LayoutPositions(UI_Box *root, u32 axis) {
  UI_BoxFlags skip_flag = axis == UI_Axis_X ? UI_BoxFlag_SkipScrollOffsetX : UI_BoxFlag_SkipScrollOffsetY;
  for (UI_Box *parent = root; !UI_BoxIsNil(parent); parent = UI_BoxPreOrderNext(parent, root)) {
    f32 cursor = 0, extent = 0;
    f32 parent_min = axis == UI_Axis_X ? parent->rect.x0 : parent->rect.y0;
    for (UI_Box *child = parent->first; !UI_BoxIsNil(child); child = child->next) {
      f32 *lo = axis == UI_Axis_X ? &child->rect.x0 : &child->rect.y0;
      f32 *hi = axis == UI_Axis_X ? &child->rect.x1 : &child->rect.y1;
      f32 old = Min(*lo, *hi);
      f32 size = child->fixed_size[axis];
      if (!UI_BoxFloatsOn(child, axis)) {
        child->fixed_position[axis] = cursor;
        if (parent->child_layout_axis == axis) {
          cursor += size;
          extent += size;
        } else {
          extent = Max(extent, size);
        }
      }
      f32 start = child->fixed_position[axis] + parent_min;
      if (!(child->flags & skip_flag)) start -= floorf(parent->scroll_offset[axis]);
      *lo = start;
      *hi = start + size;
      child->rect.x0 = floorf(child->rect.x0);
      child->rect.y0 = floorf(child->rect.y0);
      child->rect.x1 = floorf(child->rect.x1);
      child->rect.y1 = floorf(child->rect.y1);
      child->position_delta[axis] = Min(*lo, *hi) - old;
    }
    parent->content_size[axis] = extent;
  }
}

void UI_LayoutAxis(UI_Box *root, u32 axis) {
  if (UI_BoxIsNil(root)) return;
  UI_LayoutStandaloneSizes(root, axis);
  UI_LayoutParentPercent(root, axis);
  UI_LayoutChildrenSum(root, axis);
  UI_LayoutEnforceConstraints(root, axis);
  UI_LayoutParentFill(root, axis);
  UI_LayoutPositions(root, axis);
}
