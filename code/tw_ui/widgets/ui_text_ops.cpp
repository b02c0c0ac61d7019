// Text positions shared by the text widgets: lines of a text, word boundaries, click selection
// and the one-line text operation.
#include "tw_ui/ui_internal.h"
#include "tw_ui/widgets/ui_widgets.h"

// Finds lines, words and selections in plain byte strings and turns one input event into a text
// operation. Lines and columns count from 1, columns count bytes, and the column after the last
// byte is valid, so a line of n bytes has n + 1 caret places. Str8Line is the base for converting
// between points and offsets and for click selection. UI_SingleLineTextOp changes no text: it
// returns the new caret and mark, the range to replace, the replacement and any copied string, for
// the caller to apply.
b32 UI_ByteIsWord(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The range 9 to 13 takes in tab, line feed and carriage return.
b32 UI_ByteIsBlank(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }

static i64 UI_ClampI64(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

////////////////////////////////
// Lines

u64 Str8LineCount(Str8 text) {
  // An empty text has one line, and a final newline opens another: "a\n" has two.
  u64 count = 1;
  for (u64 i = 0; i < text.size; i += 1) count += text.str[i] == '\n';
  return count;
}

Str8 Str8Line(Str8 text, u64 n, u64 *offset_out) {
  u64 line = 1, start = 0;
  // The loop includes i == size so that the last line, which no newline ends, is found too.
  for (u64 i = 0; i <= text.size; i += 1) {
    if (i == text.size || text.str[i] == '\n') {
      if (line == n) {
        if (offset_out) *offset_out = start;
        return Str8Substr(text, start, i);
      }
      line += 1;
      start = i + 1;
    }
  }
  // A line number of 0 or past the end gives an empty string at the end of the text.
  if (offset_out) *offset_out = text.size;
  return Str8Zero();
}

u64 Str8LineLength(Str8 text, u64 n) { return Str8Line(text, n, 0).size; }

u64 UI_TextOffsetFromPoint(Str8 text, UI_TextPoint point) {
  i64 lines = (i64)Str8LineCount(text);
  u64 offset = 0;
  Str8 line = Str8Line(text, (u64)UI_ClampI64(point.line, 1, lines), &offset);
  return offset + (u64)UI_ClampI64(point.column, 1, (i64)line.size + 1) - 1;
}

UI_TextPoint UI_TextPointFromOffset(Str8 text, u64 offset) {
  offset = Min(offset, text.size);
  UI_TextPoint p = {1, 1};
  for (u64 i = 0; i < offset; i += 1) {
    if (text.str[i] == '\n') {
      p.line += 1;
      p.column = 1;
    } else {
      p.column += 1;
    }
  }
  return p;
}

////////////////////////////////
// Words and click selection

i64 UI_WordBoundaryStep(Str8 text, i64 column, i32 direction) {
  i64 n = (i64)text.size;
  i64 i = UI_ClampI64(column, 1, n + 1) - 1;
  // Any direction other than 1 goes back. In "foo bar" a step forward from column 1 gives 5, the
  // start of the next word, and a step back from 5 gives 1.
  if (direction == 1) {
    if (i == n) return n + 1;
    if (UI_ByteIsWord(text.str[i])) {
      while (i < n && UI_ByteIsWord(text.str[i])) i += 1;
    }
    while (i < n && !UI_ByteIsWord(text.str[i])) i += 1;
    return i + 1;
  }
  if (i == 0) return 1;
  while (i > 0 && !UI_ByteIsWord(text.str[i - 1])) i -= 1;
  while (i > 0 && UI_ByteIsWord(text.str[i - 1])) i -= 1;
  return i + 1;
}

// A scan stops at a blank once something solid was seen, or at a non-word byte inside a word.
struct UI_WordScan {
  // Set by the first word byte; after it any other byte ends the scan.
  b32 in_word;
  // Set by punctuation or a second word byte; until then blanks are passed over, so a click
  // between words can reach one.
  b32 solid;
};
static b32 UI_WordScanStops(UI_WordScan *s, u8 c) {
  if ((s->solid && UI_ByteIsBlank(c)) || (s->in_word && !UI_ByteIsWord(c))) return 1;
  if (UI_ByteIsWord(c)) {
    if (s->in_word) s->solid = 1;
    s->in_word = 1;
  } else if (!UI_ByteIsBlank(c)) {
    s->solid = 1;
  }
  return 0;
}

void UI_TextWordRange(Str8 line, i64 column, i64 *start, i64 *end) {
  i64 n = (i64)line.size;
  column = UI_ClampI64(column, 1, n + 1);
  *start = 1;
  UI_WordScan back = {};
  // The backward scan starts left of the column and the forward one at it. In "foo bar" column 6
  // gives start 5 and end 8, with the end exclusive.
  for (i64 p = column - 1; p >= 1; p -= 1) {
    if (UI_WordScanStops(&back, line.str[p - 1])) {
      *start = p + 1;
      break;
    }
  }
  *end = n + 1;
  UI_WordScan forward = {};
  for (i64 p = column; p <= n; p += 1) {
    if (UI_WordScanStops(&forward, line.str[p - 1])) {
      *end = p;
      break;
    }
  }
}

void UI_TextPointSelect(Str8 text, UI_TextPoint point, UI_TextPoint mark, u32 mode, UI_TextPoint *caret_out,
                        UI_TextPoint *mark_out) {
  // The line is clamped first, because the column's limit depends on its length.
  point.line = UI_ClampI64(point.line, 1, (i64)Str8LineCount(text));
  Str8 line = Str8Line(text, (u64)point.line, 0);
  point.column = UI_ClampI64(point.column, 1, (i64)line.size + 1);
  if (mode & UI_TextSelectMode_Line) {
    *caret_out = UI_TextPoint{point.line, 1};
    *mark_out = UI_TextPoint{point.line, (i64)line.size + 1};
  } else if (mode & UI_TextSelectMode_Word) {
    i64 start = 1, end = 1;
    UI_TextWordRange(line, point.column, &start, &end);
    *caret_out = UI_TextPoint{point.line, start};
    *mark_out = UI_TextPoint{point.line, end};
  } else {
    *caret_out = point;
    *mark_out = (mode & UI_TextSelectMode_KeepMark) ? mark : point;
  }
}

////////////////////////////////
// The one-line text operation

i64 UI_FirstSolidColumn(Str8 text) {
  for (u64 i = 0; i < text.size; i += 1) {
    if (!UI_ByteIsBlank(text.str[i])) return (i64)i + 1;
  }
  return 1;
}

UI_TextOp UI_SingleLineTextOp(Arena *arena, const UI_Event *event, Str8 text, UI_TextPoint caret, UI_TextPoint mark) {
  UI_TextOp op = {};
  op.caret = caret;
  op.mark = mark;
  op.range_start = op.range_end = caret;
  i64 n = (i64)text.size;
  i64 dx = event->delta[0], dy = event->delta[1];
  u32 unit = event->unit;
  u32 flags = event->action_flags;
  b32 has_selection = !UI_TextPointMatch(caret, mark);

  // Home and End come as the extreme deltas of a one-step unit; they move by lines.
  if ((unit == UI_EventUnit_Char || unit == UI_EventUnit_Word) && (dx == INT32_MIN || dx == INT32_MAX)) {
    unit = UI_EventUnit_Line;
  }
  b32 whole = unit == UI_EventUnit_Whole;
  if (unit == UI_EventUnit_Word && dx != 0) {
    // The word step becomes a distance, so the shared addition below can apply it.
    dx = UI_WordBoundaryStep(text, caret.column, dx > 0 ? 1 : -1) - caret.column;
  } else if (unit == UI_EventUnit_Line || unit == UI_EventUnit_Page) {
    // Home goes to the first solid byte, or to column 1 if already there: in "  ab" from 5 to 3,
    // then to 1.
    i64 f = UI_FirstSolidColumn(text);
    dx = dx < 1 ? (caret.column == f ? 1 : f) - caret.column : n - caret.column + 1;
  } else if (whole && (dx > 0 || dy > 0)) {
    dx = dy = 0;
    b32 keep = (flags & UI_EventActionFlag_KeepMark) != 0;
    // Both cases select the whole text and differ only in which end holds the caret.
    op.caret = UI_TextPoint{1, keep ? n + 1 : 1};
    op.mark = UI_TextPoint{1, keep ? 1 : n + 1};
  }

  // With a selection the caret stays put, so a delete removes just the selection and not a
  // neighbour too.
  if (has_selection && (flags & UI_EventActionFlag_ZeroDeltaOnSelection)) {
    dx = 0;
  } else if (unit == UI_EventUnit_Char && dx != 0) {
    // Only the sign of dx counts here; the step covers a whole codepoint, which may be several
    // bytes.
    op.caret.column = (i64)Str8StepCodepoint(text, (u64)Max(op.caret.column, (i64)1), dx > 0 ? 1 : -1);
  } else {
    op.caret.column += dx;
  }
  if (flags & UI_EventActionFlag_Clamp) op.caret.column = UI_ClampI64(op.caret.column, 1, n + 1);

  if (has_selection && (flags & UI_EventActionFlag_PickSide)) {
    // The raw delta is read because dx may have been zeroed or recomputed above.
    i32 ex = event->delta[0], ey = event->delta[1];
    if (ex < 0 || ey < 0) op.caret = op.mark = UI_TextPointMin(caret, mark);
    else if (ex > 0 || ey > 0) op.caret = op.mark = UI_TextPointMax(caret, mark);
  }

  if (flags & UI_EventActionFlag_Copy) {
    if (caret.line == mark.line) {
      // Copy uses the caret and mark passed in, not the moved ones.
      i64 a = UI_ClampI64(Min(caret.column, mark.column), 1, n + 1);
      i64 b = UI_ClampI64(Max(caret.column, mark.column), 1, n + 1);
      if (b > a) {
        op.flags |= UI_TextOpFlag_Copy;
        op.copy = PushStr8Copy(arena, Str8Substr(text, (u64)(a - 1), (u64)(b - 1)));
      }
    } else {
      op.flags |= UI_TextOpFlag_Invalid;
    }
  }

  if (flags & UI_EventActionFlag_Delete) {
    // Without a selection the mark is still the old caret, so the distance moved is what goes: in
    // "abc", one step back from column 4 gives the range 3 to 4.
    op.range_start = UI_TextPointMin(op.caret, op.mark);
    op.range_end = UI_TextPointMax(op.caret, op.mark);
    op.replacement = Str8Zero();
    op.caret = op.mark = op.range_start;
  }

  // This must follow the delete, which needs the old mark.
  if (!(flags & UI_EventActionFlag_KeepMark) && !whole) op.mark = op.caret;

  if (event->text.size > 0) {
    op.range_start = UI_TextPointMin(caret, mark);
    op.range_end = UI_TextPointMax(caret, mark);
    op.replacement = PushStr8Copy(arena, event->text);
    op.caret = op.mark = UI_TextPoint{op.range_start.line, op.range_start.column + (i64)event->text.size};
  }

  if (op.caret.column > n + 1 || op.caret.column < 1 || dy != 0) op.flags |= UI_TextOpFlag_Invalid;
  i64 limit = n + 1 + (i64)op.replacement.size;
  op.caret.column = UI_ClampI64(op.caret.column, 1, limit);
  op.mark.column = UI_ClampI64(op.mark.column, 1, limit);
  return op;
}
