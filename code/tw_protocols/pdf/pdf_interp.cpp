// The content-stream token loop, operator dispatch, graphics state, paths and the display list.
#include "tw_protocols/pdf/pdf_interp.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_filter.h"
#include "tw_protocols/pdf/pdf_optional.h"
#include "tw_protocols/pdf/pdf_pattern.h"
#include "tw_protocols/pdf/pdf_softmask.h"
#include "tw_protocols/pdf/pdf_text_ops.h"
#include "tw_protocols/pdf/pdf_xobject.h"

// --- Page budgets ---

void PDF_BudgetRefuse(PdfPageBudget *budget) {
  // Setting operators to 0 is what stops the work: the token loop ends at its next test, and later
  // pixel charges fail because they cost at least 1. spent records that a limit, not a cancel, was
  // the cause.
  budget->spent = 1;
  budget->operators = 0;
}

// Turns painted pixels into the same currency as operators. The added 1 makes even an empty area
// cost something, so a flood of tiny paints still runs the budget down. A null budget refuses, as
// does a cancelled page.
b32 PDF_BudgetChargePixels(PdfPageBudget *budget, u64 pixels) {
  if (!budget || PDF_BudgetPollCancel(budget)) return 0;
  u64 cost = pixels / PDF_PIXELS_PER_OPERATOR + 1;
  if (cost > budget->operators) {
    PDF_BudgetRefuse(budget);
    return 0;
  }
  budget->operators -= cost;
  return 1;
}

// Charges are not given back, so the figure bounds the total bitmap memory asked for over the page
// rather than the peak in use.
b32 PDF_BudgetChargeBitmap(PdfPageBudget *budget, u64 bytes) {
  if (!budget) return 0;
  if (bytes > budget->bitmap_bytes) {
    PDF_BudgetRefuse(budget);
    return 0;
  }
  budget->bitmap_bytes -= bytes;
  return 1;
}

// The open forms are a stack of the nodes now being run. Finding the form already there means it
// draws itself, directly or through others, and refusing it ends the recursion. Each call that
// returns 1 needs one PDF_BudgetLeaveForm; a refused call needs none.
b32 PDF_BudgetEnterForm(PdfPageBudget *budget, PdfObject *form) {
  if (budget->open_form_count >= PDF_OPEN_FORMS_MAX) return 0;
  for (u32 i = 0; i < budget->open_form_count; i += 1) {
    if (budget->open_forms[i] == form) return 0;
  }
  budget->open_forms[budget->open_form_count++] = form;
  return 1;
}

void PDF_BudgetLeaveForm(PdfPageBudget *budget) {
  Assert(budget->open_form_count > 0);
  budget->open_form_count -= 1;
}

// Charges a token by its length, so that a few huge strings or arrays cannot pass as a few cheap
// tokens. The subtraction stops at 0: with 10 operators left, a cost of 12 leaves 0 instead of
// wrapping to a huge number.
void PDF_BudgetChargeLexed(PdfPageBudget *budget, u64 bytes) {
  if (bytes <= PDF_LEXED_FREE_BYTES) return;
  u64 cost = (bytes - PDF_LEXED_FREE_BYTES) / PDF_LEXED_BYTES_PER_OPERATOR;
  budget->operators = cost < budget->operators ? budget->operators - cost : 0;
}

// Once seen, the cancel is remembered, and operators is set to 0 again at each later poll. A
// relaxed load is enough because the flag's value alone matters and no other data is read on the
// strength of it.
b32 PDF_BudgetPollCancel(PdfPageBudget *budget) {
  if (!budget) return 0;
  if (!budget->cancelled && budget->cancel && __atomic_load_n(budget->cancel, __ATOMIC_RELAXED)) {
    budget->cancelled = 1;
  }
  if (budget->cancelled) budget->operators = 0;
  return budget->cancelled;
}

struct PdfFormStreamEntry {
  Str8 bytes;
};

// Decodes a stream at its first use and hands out the same bytes afterwards. An empty result
// stands for a failed stream, one over budget or a truly empty one; callers cannot tell them
// apart.
Str8 PDF_PageDecodedStream(PdfDocument *doc, PdfPageBudget *budget, PdfObject *stream) {
  if (!doc || !budget || !budget->arena || !stream || stream->type != PdfObj_Stream) return Str8{};
  PdfFormStreamEntry *entry = (PdfFormStreamEntry *)PDF_NodeMapGet(&budget->decoded_forms, stream);
  if (entry) return entry->bytes;
  entry = PushStruct(budget->arena, PdfFormStreamEntry);
  PDF_NodeMapPut(&budget->decoded_forms, stream, entry);
  // The mark is taken after the entry and its map record are made, so popping back to it on
  // failure frees the decoded bytes but keeps the record of the failure. Moving it up would leave
  // the map pointing at freed memory.
  u64 pos = ArenaPos(budget->arena);
  PdfDecodeStatus status = {};
  Str8 bytes = PDF_DecodeStream(budget->arena, doc, stream, &status);
  if (!status.ok || bytes.size > budget->stream_bytes) {
    // Failed streams and streams past the budget are remembered as empty.
    if (status.ok) PDF_BudgetRefuse(budget);
    ArenaPopTo(budget->arena, pos);
    return Str8{};
  }
  budget->stream_bytes -= bytes.size;
  entry->bytes = bytes;
  return bytes;
}

// One parsed space, chained with the others in its slot. ok is 0 for a node that failed to parse,
// which is kept so that the parse is not repeated.
struct PdfColorSpaceEntry {
  PdfObject *node;
  PdfColorSpace space;
  b32 ok;
  PdfColorSpaceEntry *next;
};

const PdfColorSpace *PDF_PageColorSpace(PdfDocument *doc, PdfPageBudget *budget, PdfObject *node) {
  if (!doc || !budget || !budget->arena || !node) return 0;
  if (!budget->color_spaces) budget->color_spaces = PushArray(budget->arena, PdfColorSpaceEntry *, PDF_COLOR_SPACE_SLOTS);
  // The low four address bits are dropped because alignment leaves them little variety, and the
  // product's top 8 bits are kept. The slot therefore runs from 0 to 255, and the table needs at
  // least 256 heads.
  u64 slot = (((uintptr_t)node) >> 4) * 0x9E3779B97F4A7C15ull >> 56;
  for (PdfColorSpaceEntry *e = budget->color_spaces[slot]; e; e = e->next) {
    if (e->node == node) return e->ok ? &e->space : 0;
  }
  PdfColorSpaceEntry *entry = PushStruct(budget->arena, PdfColorSpaceEntry);
  entry->node = node;
  entry->next = budget->color_spaces[slot];
  budget->color_spaces[slot] = entry;
  u64 pos = ArenaPos(budget->arena);
  entry->ok = PDF_ParseColorSpace(budget->arena, doc, node, &entry->space);
  // The arena's growth is what the parse cost, including whatever it decoded on the way, and it is
  // charged after the fact because the size is not known beforehand.
  u64 used = ArenaPos(budget->arena) - pos;
  if (used > budget->stream_bytes) {
    // Remembered as malformed: a space past the budget is not parsed again at its next use. The
    // parse's memory is kept: it may hold function-cache entries that the cache still points at,
    // and the refusal ends the page anyway.
    entry->ok = 0;
    budget->stream_bytes = 0;
    PDF_BudgetRefuse(budget);
    return 0;
  }
  budget->stream_bytes -= used;
  return entry->ok ? &entry->space : 0;
}

// Open addressing over the entries, first entry of a key kept, at most half full.
struct PdfDictIndex {
  // The number of slots is a power of two and mask is one less, so an AND wraps a probe round the
  // table.
  PdfDictEntry **slots;
  u64 mask;
};

// Mixes in one byte at a time by xor and multiply. The final shift folds the upper bits into the
// lower ones, because the index keeps just the low bits.
static u64 PDF_KeyHash(const u8 *key, u64 length) {
  u64 h = 0xcbf29ce484222325ull;
  for (u64 i = 0; i < length; i += 1) h = (h ^ key[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

static b32 PDF_EntryIs(const PdfDictEntry *e, Str8 key) {
  return e->key_length == key.size && memcmp(e->key, key.str, key.size) == 0;
}

static PdfDictIndex *PDF_MakeDictIndex(PdfPageBudget *budget, PdfObject *dict) {
  // The entries a plain lookup would examine, and no more.
  u64 count = Min(dict->dict.count, (u64)PDF_DICT_LOOKUP_MAX);
  u64 capacity = 64;
  while (capacity < 2 * count) capacity *= 2;
  // For 100 entries the capacity doubles from 64 through 128 to 256, the first power of two not
  // below 200. At least half the slots stay empty, so every probe meets a null and ends.
  u64 bytes = sizeof(PdfDictIndex) + capacity * sizeof(PdfDictEntry *);
  if (bytes > budget->stream_bytes) {
    PDF_BudgetRefuse(budget);
    return 0;
  }
  budget->stream_bytes -= bytes;
  PdfDictIndex *index = PushStruct(budget->arena, PdfDictIndex);
  index->slots = PushArray(budget->arena, PdfDictEntry *, capacity);
  index->mask = capacity - 1;
  u64 examined = 0;
  for (PdfDictEntry *e = dict->dict.first; e && examined < count; e = e->next, examined += 1) {
    Str8 key = Str8Make(e->key, e->key_length);
    u64 i = PDF_KeyHash(e->key, e->key_length) & index->mask;
    while (index->slots[i] && !PDF_EntryIs(index->slots[i], key)) i = (i + 1) & index->mask;
    // A filled slot here means the same key was seen earlier, and that entry stays, which gives
    // duplicates the same answer as a walk from the front of the list.
    if (!index->slots[i]) index->slots[i] = e;
  }
  PDF_NodeMapPut(&budget->dict_indexes, dict, index);
  return index;
}

// Small dictionaries are searched directly; larger ones get an index at their first lookup, so a
// page naming thousands of resources does not walk the list for each. The value is returned as
// stored, possibly still a reference.
PdfObject *PDF_PageResourceGetRaw(PdfPageBudget *budget, PdfObject *dict, Str8 key) {
  if (!budget || !budget->arena || !PDF_IsDictLike(dict) || dict->dict.count < PDF_DICT_INDEX_MIN) {
    return PDF_DictGetRaw(dict, key);
  }
  PdfDictIndex *index = (PdfDictIndex *)PDF_NodeMapGet(&budget->dict_indexes, dict);
  if (!index) index = PDF_MakeDictIndex(budget, dict);
  // No index means the budget has just been refused. Falling back to the slow search would spend
  // the very time the budget protects.
  if (!index) return 0;
  for (u64 i = PDF_KeyHash(key.str, key.size) & index->mask; index->slots[i]; i = (i + 1) & index->mask) {
    if (PDF_EntryIs(index->slots[i], key)) return index->slots[i]->value;
  }
  return 0;
}

PdfObject *PDF_PageResourceGet(PdfDocument *doc, PdfPageBudget *budget, PdfObject *dict, Str8 key) {
  PdfObject *raw = PDF_PageResourceGetRaw(budget, dict, key);
  return raw ? PDF_ResolveObject(doc, raw) : 0;
}

// --- Small helpers ---

// Byte by byte: operators are one to three bytes, and a library call per candidate name cost
// more than the comparison.
static b32 PDF_OpIs(Str8 op, const char *name, u64 length) {
  if (op.size != length) return 0;
  for (u64 i = 0; i < length; i += 1) {
    if (op.str[i] != (u8)name[i]) return 0;
  }
  return 1;
}
// sizeof counts the terminating zero, hence the minus 1. It works for string literals and not for
// pointers, whose sizeof is that of the pointer.
#define PDF_OP(op, lit) PDF_OpIs((op), (lit), sizeof(lit) - 1)

// Counts from the last operand back: after "10 20 m", k = 0 is 20 and k = 1 is 10. Surplus
// operands at the front are thus ignored, and a k beyond the count gives null.
static PdfObject *PDF_Top(PdfInterp *interp, u32 k) {
  if (k >= interp->operand_count) return 0;
  return interp->operands[interp->operand_count - 1 - k];
}

// An operand that is missing or not a number reads as 0, so operators test the operand count
// themselves and do not test types.
f64 PDF_OperandNumber(PdfInterp *interp, u32 k) {
  PdfObject *o = PDF_Top(interp, k);
  if (!o) return 0;
  if (o->type == PdfObj_Integer) return (f64)o->integer;
  if (o->type == PdfObj_Real) return o->real;
  return 0;
}

static f64 PDF_Number(PdfObject *o) {
  if (!o) return 0;
  if (o->type == PdfObj_Integer) return (f64)o->integer;
  if (o->type == PdfObj_Real) return o->real;
  return 0;
}

static void PDF_SetIdentity(f64 m[6]) {
  m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = 0, m[5] = 0;
}

// Sets the fields whose starting value is not zero. The null colour spaces stand for gray, which
// is why each side starts with one component.
void PDF_GStateInit(PdfGState *g) {
  *g = PdfGState{};
  PDF_SetIdentity(g->ctm);
  g->horizontal_scale = 1.0;
  g->line_width = 1.0;
  g->fill_alpha = 1.0;
  g->fill_component_count = 1;
  g->stroke_component_count = 1;
}

// The three arenas have different lives: page_arena holds the path and copied names, operand_arena
// is emptied after each operator, and output receives the display list. budget must not be null,
// since its function cache is taken by address.
PdfInterp *PDF_InterpMake(Arena *page_arena, Arena *operand_arena, Arena *output, PdfDocument *doc,
                          PdfObject *resources, PdfPageBudget *budget) {
  PdfInterp *interp = PushStruct(page_arena, PdfInterp);
  interp->scratch = page_arena;
  interp->operand_arena = operand_arena;
  interp->output = output;
  interp->doc = doc;
  interp->resources = resources;
  PDF_GStateInit(&interp->stack[0]);
  interp->budget = budget;
  interp->form_budget = PDF_INLINE_FORM_BUDGET;
  interp->functions = &budget->functions;
  return interp;
}

// Name nodes for the device spaces that g, rg and k set; shared, never written.
static PdfObject *PDF_DeviceSpaceName(u32 which) {
  static PdfObject names[3];
  static const char *texts[3] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
  // A static initialised by a lambda runs once even if several threads arrive together, so the
  // nodes are filled before any caller sees them. Their bytes point at the literals and need no
  // arena.
  static const b32 ready = [] {
    for (u32 i = 0; i < 3; i += 1) {
      names[i].type = PdfObj_Name;
      names[i].str.bytes = (u8 *)texts[i];
      names[i].str.length = strlen(texts[i]);
    }
    return 1;
  }();
  (void)ready;
  return &names[which];
}

// --- Display list ---

void PDF_DisplayListPush(PdfInterp *interp, const PdfDisplayItem *item) {
  if (interp->item_count >= PDF_DISPLAY_LIST_MAX) {
    interp->stopped = 1;
    return;
  }
  if (interp->item_count == interp->item_capacity) {
    // Capacity goes 64, 128, 256 and so on, cut to the limit. An arena cannot free the old array,
    // so doubling also bounds the abandoned copies to about the size of the live one.
    u64 capacity = interp->item_capacity ? interp->item_capacity * 2 : 64;
    if (capacity > PDF_DISPLAY_LIST_MAX) capacity = PDF_DISPLAY_LIST_MAX;
    PdfDisplayItem *items = PushArrayNoZero(interp->output, PdfDisplayItem, capacity);
    if (interp->item_count) memcpy(items, interp->items, interp->item_count * sizeof(PdfDisplayItem));
    interp->items = items;
    interp->item_capacity = capacity;
  }
  interp->items[interp->item_count++] = *item;
}

// --- Paths ---

void PDF_PathAppend(PdfInterp *interp, const PdfPathElem *element) {
  if (interp->path_count == interp->path_capacity) {
    u64 capacity = interp->path_capacity ? interp->path_capacity * 2 : 32;
    PdfPathElem *path = PushArrayNoZero(interp->scratch, PdfPathElem, capacity);
    if (interp->path_count) memcpy(path, interp->path, interp->path_count * sizeof(PdfPathElem));
    interp->path = path;
    interp->path_capacity = capacity;
  }
  interp->path[interp->path_count++] = *element;
}

// Points are transformed when they are added, so a later cm moves the points that follow and not
// those already in the path. One element takes at most three points, the curve's two controls and
// its end.
static void PDF_AppendPoints(PdfInterp *interp, u32 kind, const f64 *xy, u32 points) {
  const f64 *m = PDF_CurrentGState(interp)->ctm;
  PdfPathElem e = {};
  e.kind = kind;
  for (u32 i = 0; i < points; i += 1) e.pts[i] = PDF_TransformPoint(m, xy[2 * i], xy[2 * i + 1]);
  PDF_PathAppend(interp, &e);
}

// Tries the fill in order: soft mask, then pattern, then plain colour. The first two are rendered
// to a bitmap at once, while the last is recorded as a path for the rasteriser. The path is left
// in place; the operators that call this clear it.
void PDF_PaintPath(PdfInterp *interp, u32 paint_mode, u32 fill_rule) {
  if (interp->path_count == 0) return;
  PdfGState *g = PDF_CurrentGState(interp);
  b32 fills = paint_mode == PdfPaint_Fill || paint_mode == PdfPaint_FillStroke;
  if (fills && g->soft_mask_active) {
    // The stroke part is not recorded, and a pattern is not consulted.
    PdfBitmap bitmap;
    if (PDF_FillPathWithSoftMask(interp->output, interp->doc, interp->budget, &g->soft_mask, g->ctm, interp->path,
                                 interp->path_count, g->fill_rgb, g->fill_alpha, g->blend_mode, fill_rule, &bitmap)) {
      PdfDisplayItem item = {};
      item.kind = PdfItem_Bitmap;
      item.bitmap = bitmap;
      PDF_DisplayListPush(interp, &item);
    }
    return;
  }
  if (fills && g->fill_pattern) {
    PdfBitmap bitmap;
    if (PDF_FillPathWithPattern(interp->output, interp->doc, interp->budget, g->fill_pattern, g->ctm, interp->path,
                                interp->path_count, fill_rule, &bitmap)) {
      PdfDisplayItem item = {};
      item.kind = PdfItem_Bitmap;
      item.bitmap = bitmap;
      PDF_DisplayListPush(interp, &item);
    }
    // A stroke is still recorded.
    if (paint_mode == PdfPaint_Fill) return;
    paint_mode = PdfPaint_Stroke;
  }
  PdfDisplayItem item = {};
  item.kind = PdfItem_Path;
  // The elements are copied because interp->path is overwritten by the next path, while the item
  // must last as long as the display list.
  item.elements = PushArrayNoZero(interp->output, PdfPathElem, interp->path_count);
  memcpy(item.elements, interp->path, interp->path_count * sizeof(PdfPathElem));
  item.element_count = interp->path_count;
  item.paint_mode = paint_mode;
  item.fill_rule = fill_rule;
  memcpy(item.fill_rgb, g->fill_rgb, sizeof(item.fill_rgb));
  memcpy(item.stroke_rgb, g->stroke_rgb, sizeof(item.stroke_rgb));
  item.fill_alpha = (f32)g->fill_alpha;
  item.line_width = g->line_width;
  PDF_DisplayListPush(interp, &item);
}

// --- Colour ---

static void PDF_SetComponents(PdfInterp *interp, b32 fill) {
  PdfGState *g = PDF_CurrentGState(interp);
  u32 n = interp->operand_count;
  u32 m = n < 8 ? n : 8;
  f64 *components = fill ? g->fill_components : g->stroke_components;
  // Takes the last m operands in their written order. With 10 operands n - m is 2, so operands 2
  // to 9 are used and the first two are ignored.
  for (u32 i = 0; i < m; i += 1) components[i] = PDF_Number(interp->operands[n - m + i]);
  if (fill) {
    g->fill_component_count = m;
    g->fill_pattern = 0;
  } else {
    g->stroke_component_count = m;
  }
  // Parsed once per page: each sc parsing it anew decoded an Indexed lookup again every time.
  PdfObject *node = fill ? g->fill_space : g->stroke_space;
  // A bare name (a device family, copied at each cs) allocates nothing and is not kept.
  PdfColorSpace named = {};
  const PdfColorSpace *parsed = 0;
  if (node && node->type == PdfObj_Name) {
    // Parsing into the operand arena is enough here, since the result is used up before the
    // operator ends and its operands are dropped.
    if (PDF_ParseColorSpace(interp->operand_arena, interp->doc, node, &named)) parsed = &named;
  } else {
    parsed = PDF_PageColorSpace(interp->doc, interp->budget, node);
  }
  f32 *rgb = fill ? g->fill_rgb : g->stroke_rgb;
  // A page's parsed space lives as long as the page, so its address names it.
  b32 remembered = parsed && parsed != &named;
  // Repeats of the same colour in the same space skip the conversion, which may run a tint
  // function. The bitwise comparison can at worst miss, as with 0.0 against -0.0, and then the
  // colour is just worked out again.
  if (remembered && parsed == interp->last_color_space && m == interp->last_component_count &&
      memcmp(components, interp->last_components, m * sizeof(f64)) == 0) {
    memcpy(rgb, interp->last_rgb, sizeof(interp->last_rgb));
    return;
  }
  PdfColorSpace space = parsed ? *parsed : PdfColorSpace{};
  // A space that is null, as after g, or that fails to parse is treated as gray with one
  // component.
  if (!parsed) {
    space.kind = PdfCs_Gray;
    space.component_count = 1;
  }
  PDF_ColorToRgb(rgb, interp->functions, interp->doc, &space, components, m);
  if (remembered) {
    interp->last_color_space = parsed;
    interp->last_component_count = m;
    memcpy(interp->last_components, components, m * sizeof(f64));
    memcpy(interp->last_rgb, rgb, sizeof(interp->last_rgb));
  }
}

static b32 PDF_IsPatternSpace(PdfDocument *doc, PdfObject *space) {
  PdfObject *s = PDF_ResolveObject(doc, space);
  if (!s) return 0;
  if (s->type == PdfObj_Name) return PDF_IsName(s, Str8Lit("Pattern"));
  if (s->type == PdfObj_Array && s->array.count > 0) {
    return PDF_IsName(PDF_ResolveObject(doc, s->array.items[0]), Str8Lit("Pattern"));
  }
  return 0;
}

static void PDF_ColorOperator(PdfInterp *interp, Str8 op) {
  PdfGState *g = PDF_CurrentGState(interp);
  // In ASCII the capitals come before 'a', so a lower-case first letter means fill and a capital
  // means stroke. Setting bit 0x20 then folds both onto one letter for the tests below.
  b32 fill = op.str[0] >= 'a';
  u32 n = interp->operand_count;
  f32 *rgb = fill ? g->fill_rgb : g->stroke_rgb;
  f64 *components = fill ? g->fill_components : g->stroke_components;
  u32 *count = fill ? &g->fill_component_count : &g->stroke_component_count;
  PdfObject **space = fill ? &g->fill_space : &g->stroke_space;
  u8 c0 = op.str[0] | 0x20;
  // g, rg and k pick a device space, so a fill pattern set before no longer applies.
  b32 device_op = (op.size == 1 && (c0 == 'g' || c0 == 'k')) || (op.size == 2 && c0 == 'r');
  u32 device_operands = c0 == 'g' ? 1 : c0 == 'r' ? 3 : 4;
  if (device_op && fill && n >= device_operands) g->fill_pattern = 0;
  if (op.size == 1 && c0 == 'g') {
    if (n < 1) return;
    f64 v = PDF_OperandNumber(interp, 0);
    *space = 0;
    *count = 1;
    components[0] = v;
    rgb[0] = rgb[1] = rgb[2] = (f32)v;
  } else if (op.size == 2 && c0 == 'r') {
    if (n < 3) return;
    *space = PDF_DeviceSpaceName(1);
    *count = 3;
    for (u32 i = 0; i < 3; i += 1) {
      // Operands count from the end, so the index runs backwards: for "0.1 0.2 0.3 rg", component
      // 0 is operand 2, which is 0.1.
      components[i] = PDF_OperandNumber(interp, 2 - i);
      rgb[i] = (f32)components[i];
    }
  } else if (op.size == 1 && c0 == 'k') {
    if (n < 4) return;
    *space = PDF_DeviceSpaceName(2);
    *count = 4;
    for (u32 i = 0; i < 4; i += 1) components[i] = PDF_OperandNumber(interp, 3 - i);
    f64 k = components[3];
    // Each ink is removed from white and the result scaled by what black leaves: cyan 0.2 with
    // black 0.5 gives red 0.8 * 0.5 = 0.4.
    for (u32 i = 0; i < 3; i += 1) rgb[i] = (f32)((1 - components[i]) * (1 - k));
  } else if (op.size == 2 && c0 == 'c') {
    PdfObject *name = PDF_Top(interp, 0);
    if (!name || name->type != PdfObj_Name) return;
    PdfObject *r = PDF_ResolveObject(interp->doc, interp->resources);
    PdfObject *spaces = PDF_IsDictLike(r) ? PDF_DictGet(interp->doc, r, Str8Lit("ColorSpace")) : 0;
    PdfObject *resolved =
        PDF_IsDictLike(spaces) ? PDF_PageResourceGet(interp->doc, interp->budget, spaces, PDF_Bytes(name)) : 0;
    if (!resolved) {
      // Device family names stay names; the copy outlives the operands.
      resolved = PDF_NewObject(interp->scratch, PdfObj_Name);
      resolved->str.bytes = PushArrayNoZero(interp->scratch, u8, name->str.length + 1);
      memcpy(resolved->str.bytes, name->str.bytes, name->str.length);
      resolved->str.length = name->str.length;
    }
    *space = resolved;
    *count = 0;
    if (fill) g->fill_pattern = 0;
  } else {
    // sc, scn, SC, SCN.
    if (n < 1) return;
    // In a Pattern space the last operand names the pattern, and the numbers before it are not
    // used. A name that is not found leaves fill_pattern null, so the next fill falls back to the
    // plain colour.
    if (op.size == 3 && PDF_IsPatternSpace(interp->doc, *space)) {
      if (!fill) return;
      PdfObject *name = PDF_Top(interp, 0);
      if (!name || name->type != PdfObj_Name) return;
      PdfObject *r = PDF_ResolveObject(interp->doc, interp->resources);
      PdfObject *patterns = PDF_DictGet(interp->doc, r, Str8Lit("Pattern"));
      g->fill_pattern =
          PDF_IsDictLike(patterns) ? PDF_PageResourceGet(interp->doc, interp->budget, patterns, PDF_Bytes(name)) : 0;
      return;
    }
    PDF_SetComponents(interp, fill);
  }
}

// --- Operators ---

static void PDF_MatrixFromOperands(PdfInterp *interp, f64 m[6]) {
  for (u32 i = 0; i < 6; i += 1) m[i] = PDF_OperandNumber(interp, 5 - i);
}

static void PDF_Translate(f64 m[6], f64 tx, f64 ty, const f64 of[6]) {
  const f64 t[6] = {1, 0, 0, 1, tx, ty};
  // The product goes through r because callers pass the same matrix as both m and of; writing in
  // place would spoil entries still to be read.
  f64 r[6];
  PDF_MatrixConcat(r, t, of);
  memcpy(m, r, sizeof(r));
}

static void PDF_GraphicsStateOperator(PdfInterp *interp) {
  PdfObject *name = PDF_Top(interp, 0);
  if (!name || name->type != PdfObj_Name) return;
  PdfDocument *doc = interp->doc;
  PdfObject *r = PDF_ResolveObject(doc, interp->resources);
  PdfObject *states = PDF_DictGet(doc, r, Str8Lit("ExtGState"));
  PdfObject *gs = PDF_IsDictLike(states) ? PDF_PageResourceGet(doc, interp->budget, states, PDF_Bytes(name)) : 0;
  if (!PDF_IsDictLike(gs)) return;
  PdfGState *g = PDF_CurrentGState(interp);
  PdfObject *smask_raw = PDF_DictGetRaw(gs, Str8Lit("SMask"));
  // The raw lookup tells an absent SMask, which leaves the current mask alone, from one that is
  // present but is None or cannot be parsed, which turns masking off.
  if (smask_raw) {
    PdfObject *smask = PDF_ResolveObject(doc, smask_raw);
    PdfSoftMask mask = {};
    g->soft_mask_active = PDF_IsName(smask, Str8Lit("None")) ? 0 : PDF_ParseSoftMask(doc, smask, &mask);
    g->soft_mask = mask;
  }
  PdfObject *ca = PDF_DictGet(doc, gs, Str8Lit("ca"));
  if (PDF_IsNumber(ca)) {
    f64 v = PDF_NumberF64(ca);
    // Clamped to 0 to 1. NaN fails both comparisons and is caught by v == v, which is false for
    // it, giving full opacity.
    g->fill_alpha = v < 0 ? 0 : (v > 1 ? 1 : (v == v ? v : 1));
  }
  PdfObject *bm = PDF_DictGet(doc, gs, Str8Lit("BM"));
  if (bm && bm->type == PdfObj_Name) g->blend_mode = PDF_BlendModeFromName(PDF_Bytes(bm));
}

static void PDF_TextFontOperator(PdfInterp *interp) {
  PdfGState *g = PDF_CurrentGState(interp);
  PdfObject *name = PDF_Top(interp, 1);
  g->font_size = PDF_OperandNumber(interp, 0);
  // Cleared before the lookup, so a bad name or missing resource leaves no font rather than the
  // previous one at a new size.
  g->font_name = Str8{};
  g->font = 0;
  if (!name || name->type != PdfObj_Name) return;
  // The operand's bytes go away after this operator, while the graphics state keeps the name, so
  // it is copied to the page's arena.
  u8 *copy = PushArrayNoZero(interp->scratch, u8, name->str.length + 1);
  memcpy(copy, name->str.bytes, name->str.length);
  copy[name->str.length] = 0;
  g->font_name = Str8Make(copy, name->str.length);
  PdfObject *r = PDF_ResolveObject(interp->doc, interp->resources);
  PdfObject *fonts = PDF_DictGet(interp->doc, r, Str8Lit("Font"));
  g->font = PDF_IsDictLike(fonts) ? PDF_PageResourceGet(interp->doc, interp->budget, fonts, PDF_Bytes(name)) : 0;
}

static void PDF_NextLine(PdfInterp *interp) {
  // Moves from the start of the line, not from where the last glyph ended: with a leading of 12
  // the new line starts 12 units lower at the same x. tm then restarts from that point.
  PDF_Translate(interp->tlm, 0, -PDF_CurrentGState(interp)->leading, interp->tlm);
  memcpy(interp->tm, interp->tlm, sizeof(interp->tm));
}

static void PDF_ShowTop(PdfInterp *interp) {
  PdfObject *s = PDF_Top(interp, 0);
  if (s && s->type == PdfObj_String) PDF_ShowText(interp, PDF_Bytes(s));
}

static void PDF_ShowArray(PdfInterp *interp) {
  PdfObject *a = PDF_Top(interp, 0);
  if (!a || a->type != PdfObj_Array || a->array.count == 0) return;
  for (u64 i = 0; i < a->array.count; i += 1) {
    PdfObject *e = a->array.items[i];
    if (!e) continue;
    if (e->type == PdfObj_String) {
      PDF_ShowText(interp, PDF_Bytes(e));
    } else if (PDF_IsNumber(e)) {
      PdfGState *g = PDF_CurrentGState(interp);
      // Numbers are thousandths of the font size and are subtracted: -250 at size 12 and scale 1
      // moves 3 units to the right. Only tm moves, so the start of the line is unaffected.
      PDF_Translate(interp->tm, -PDF_Number(e) / 1000 * g->font_size * g->horizontal_scale, 0, interp->tm);
    }
  }
}

static b32 PDF_MarkedContent(PdfInterp *interp, Str8 op) {
  if (op.size != 3) return 0;
  b32 bdc = PDF_OP(op, "BDC");
  if (bdc || PDF_OP(op, "BMC")) {
    // BMC is counted although it cannot hide anything, because its EMC must not be taken for the
    // end of a hidden BDC outside it. hidden_depth keeps the level of the outermost hidden
    // section, and sections inside it do not replace it.
    interp->mc_depth += 1;
    if (interp->hidden_depth == 0 && bdc && PDF_MarkedContentHidden(interp, interp->operand_count)) {
      interp->hidden_depth = interp->mc_depth;
    }
    return 1;
  }
  if (PDF_OP(op, "EMC")) {
    // Compared before the depth goes down: a section hidden at depth 2 ends at the EMC met while
    // mc_depth is still 2. A stray EMC at depth 0 changes nothing.
    if (interp->hidden_depth != 0 && interp->hidden_depth == interp->mc_depth) interp->hidden_depth = 0;
    if (interp->mc_depth) interp->mc_depth -= 1;
    return 1;
  }
  return 0;
}

void PDF_ExecuteOperator(PdfInterp *interp, Str8 op) {
  if (op.size == 0 || op.size > 3) return;
  // Marked content comes before the hidden test, since otherwise the EMC that ends a hidden
  // section would be skipped and the rest of the page would vanish.
  if (PDF_MarkedContent(interp, op)) return;
  if (interp->hidden_depth != 0) return;
  PdfGState *g = PDF_CurrentGState(interp);
  u32 n = interp->operand_count;
  u8 c = op.str[0];
  // Paths first: they are most of every page.
  if (op.size == 1) {
    f64 xy[6];
    switch (c) {
      case 'm':
      case 'l':
        if (n < 2) return;
        xy[0] = PDF_OperandNumber(interp, 1), xy[1] = PDF_OperandNumber(interp, 0);
        PDF_AppendPoints(interp, c == 'm' ? PdfPath_Move : PdfPath_Line, xy, 1);
        // The current point is kept untransformed, as v uses it as a control point and
        // PDF_AppendPoints applies the matrix to it then.
        interp->current_x = xy[0], interp->current_y = xy[1];
        return;
      case 'c':
        if (n < 6) return;
        for (u32 i = 0; i < 6; i += 1) xy[i] = PDF_OperandNumber(interp, 5 - i);
        PDF_AppendPoints(interp, PdfPath_Curve, xy, 3);
        interp->current_x = xy[4], interp->current_y = xy[5];
        return;
      case 'v':
        if (n < 4) return;
        // v gives three of the curve's points less one: the first control point is the current
        // point.
        xy[0] = interp->current_x, xy[1] = interp->current_y;
        for (u32 i = 0; i < 4; i += 1) xy[2 + i] = PDF_OperandNumber(interp, 3 - i);
        PDF_AppendPoints(interp, PdfPath_Curve, xy, 3);
        interp->current_x = xy[4], interp->current_y = xy[5];
        return;
      case 'y':
        if (n < 4) return;
        for (u32 i = 0; i < 4; i += 1) xy[i] = PDF_OperandNumber(interp, 3 - i);
        // y leaves out the second control point instead, which coincides with the end point.
        xy[4] = xy[2], xy[5] = xy[3];
        PDF_AppendPoints(interp, PdfPath_Curve, xy, 3);
        interp->current_x = xy[4], interp->current_y = xy[5];
        return;
      case 'h': {
        PdfPathElem e = {};
        e.kind = PdfPath_Close;
        PDF_PathAppend(interp, &e);
        return;
      }
      case 'S':
      case 's':
        PDF_PaintPath(interp, PdfPaint_Stroke, PdfFill_NonZero);
        interp->path_count = 0;
        return;
      case 'f':
      case 'F':
        PDF_PaintPath(interp, PdfPaint_Fill, PdfFill_NonZero);
        interp->path_count = 0;
        return;
      case 'B':
      case 'b':
        PDF_PaintPath(interp, PdfPaint_FillStroke, PdfFill_NonZero);
        interp->path_count = 0;
        return;
      case 'n':
        interp->path_count = 0;
        return;
      case 'W':
        return;
      case 'q':
        // Keeps the copy inside the fixed stack; a q with no slot left changes nothing.
        if (interp->depth + 1 < PDF_GSTATE_STACK) {
          interp->stack[interp->depth + 1] = interp->stack[interp->depth];
          interp->depth += 1;
        }
        return;
      case 'Q':
        if (interp->depth > 0) interp->depth -= 1;
        return;
      case 'w':
        if (n >= 1) g->line_width = PDF_OperandNumber(interp, 0);
        return;
      case 'g':
      case 'G':
      case 'k':
      case 'K':
        PDF_ColorOperator(interp, op);
        return;
      case '\'':
        if (n < 1) return;
        PDF_NextLine(interp);
        PDF_ShowTop(interp);
        return;
      case '"':
        if (n < 1) return;
        PDF_NextLine(interp);
        PDF_ShowTop(interp);
        return;
      default:
        return;
    }
  }
  if (op.size == 2) {
    u8 d = op.str[1];
    if (c == 'r' && d == 'e') {
      if (n < 4) return;
      f64 x = PDF_OperandNumber(interp, 3), y = PDF_OperandNumber(interp, 2);
      f64 w = PDF_OperandNumber(interp, 1), h = PDF_OperandNumber(interp, 0);
      // "10 20 30 40 re" gives the corners (10, 20), (40, 20), (40, 60) and (10, 60). Each is
      // transformed by itself, so under a rotated matrix the result is still the right four-sided
      // shape.
      f64 xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
      PDF_AppendPoints(interp, PdfPath_Move, xy, 1);
      PDF_AppendPoints(interp, PdfPath_Line, xy + 2, 1);
      PDF_AppendPoints(interp, PdfPath_Line, xy + 4, 1);
      PDF_AppendPoints(interp, PdfPath_Line, xy + 6, 1);
      PdfPathElem e = {};
      e.kind = PdfPath_Close;
      PDF_PathAppend(interp, &e);
      interp->current_x = x, interp->current_y = y;
      return;
    }
    // All two-byte operators ending in a star are settled here, so T* does not reach the switch on
    // T operators below.
    if (d == '*') {
      if (c == 'f') PDF_PaintPath(interp, PdfPaint_Fill, PdfFill_EvenOdd);
      else if (c == 'B' || c == 'b') PDF_PaintPath(interp, PdfPaint_FillStroke, PdfFill_EvenOdd);
      else if (c == 'T') PDF_NextLine(interp);
      if (c == 'f' || c == 'B' || c == 'b') interp->path_count = 0;
      return;
    }
    // The two bytes as one key, so each operator is found by one switch.
    switch (((u32)c << 8) | d) {
      case ('c' << 8) | 'm': {
        if (n < 6) return;
        f64 m[6], r[6];
        PDF_MatrixFromOperands(interp, m);
        // The new matrix comes first in the product, so it applies to coordinates before the old
        // one. r is needed because g->ctm is both an input and the target.
        PDF_MatrixConcat(r, m, g->ctm);
        memcpy(g->ctm, r, sizeof(r));
        return;
      }
      case ('r' << 8) | 'g':
      case ('R' << 8) | 'G':
      case ('c' << 8) | 's':
      case ('C' << 8) | 'S':
      case ('s' << 8) | 'c':
      case ('S' << 8) | 'C': PDF_ColorOperator(interp, op); return;
      case ('g' << 8) | 's':
        if (n >= 1) PDF_GraphicsStateOperator(interp);
        return;
      case ('D' << 8) | 'o': {
        PdfObject *name = PDF_Top(interp, 0);
        if (n >= 1 && name && name->type == PdfObj_Name) PDF_DoXObject(interp, PDF_Bytes(name));
        return;
      }
      case ('s' << 8) | 'h': {
        PdfObject *name = PDF_Top(interp, 0);
        if (n >= 1 && name && name->type == PdfObj_Name) PDF_PaintShadingOperator(interp, PDF_Bytes(name));
        return;
      }
      default: break;
    }
    if (c == 'T') {
      switch (d) {
        case 'c':
          if (n >= 1) g->char_spacing = PDF_OperandNumber(interp, 0);
          return;
        case 'w':
          if (n >= 1) g->word_spacing = PDF_OperandNumber(interp, 0);
          return;
        case 'z':
          if (n >= 1) g->horizontal_scale = PDF_OperandNumber(interp, 0) / 100;
          return;
        case 'L':
          if (n >= 1) g->leading = PDF_OperandNumber(interp, 0);
          return;
        case 's':
          if (n >= 1) g->rise = PDF_OperandNumber(interp, 0);
          return;
        case 'f':
          if (n >= 2) PDF_TextFontOperator(interp);
          return;
        case 'D':
          if (n < 2) return;
          // TD is Td that also sets the leading, with the sign turned: "0 -14 TD" sets a leading
          // of 14 and then moves down 14, so a following T* repeats the same step.
          g->leading = -PDF_OperandNumber(interp, 0);
          [[fallthrough]];
        case 'd':
          if (n < 2) return;
          PDF_Translate(interp->tlm, PDF_OperandNumber(interp, 1), PDF_OperandNumber(interp, 0), interp->tlm);
          memcpy(interp->tm, interp->tlm, sizeof(interp->tm));
          return;
        case 'm':
          if (n < 6) return;
          // Tm replaces both matrices rather than adding to them, so the next line move starts
          // from here.
          PDF_MatrixFromOperands(interp, interp->tm);
          memcpy(interp->tlm, interp->tm, sizeof(interp->tm));
          return;
        case 'j':
          if (n >= 1) PDF_ShowTop(interp);
          return;
        case 'J':
          if (n >= 1) PDF_ShowArray(interp);
          return;
        default:
          return;
      }
    }
    if (PDF_OP(op, "BT")) {
      PDF_SetIdentity(interp->tm);
      PDF_SetIdentity(interp->tlm);
    }
    return;
  }
  // Three letters.
  if (PDF_OP(op, "scn") || PDF_OP(op, "SCN")) PDF_ColorOperator(interp, op);
}

// --- Token loop ---

static void PDF_Push(PdfInterp *interp, PdfObject *node) {
  if (interp->operand_count >= PDF_OPERAND_MAX) return;
  interp->operands[interp->operand_count++] = node;
}

// The node of a scalar operand about to be pushed, or null when the operands are full (the
// operand is dropped, as PDF_Push drops it).
static PdfObject *PDF_OperandNode(PdfInterp *interp, u32 type) {
  if (interp->operand_count >= PDF_OPERAND_MAX) return 0;
  // The slot is chosen by the current count, so the node must be pushed before another is asked
  // for, or the next call hands out the same slot. Slots are reused after each operator, hence the
  // reset.
  PdfObject *node = &interp->operand_nodes[interp->operand_count];
  *node = PdfObject{};
  node->type = type;
  return node;
}

static b32 PDF_KeywordIs(const PdfToken *t, const char *word, u64 length) {
  return t->text.size == length && PDF_OpIs(t->text, word, length);
}

// Operand bytes and collections are dropped after each operator; most operators have none.
static void PDF_DropOperands(Arena *arena, u64 start) {
  if (ArenaPos(arena) != start) ArenaPopTo(arena, start);
}

void PDF_RunContentStream(PdfInterp *interp, Str8 content) {
  if (!interp || content.size == 0) return;
  PdfLexer lexer = PDF_LexerMake(content);
  PdfPageBudget *budget = interp->budget;
  Arena *arena = interp->operand_arena;
  u64 start = ArenaPos(arena);
  interp->operand_count = 0;
  while (!interp->stopped && budget->operators != 0) {
    // Each token costs one, operands included, so a stream of numbers with no operators ends too.
    // The loop stops on reaching 0, before the token is read, and streams run with the same budget
    // share the count.
    budget->operators -= 1;
    if (budget->operators == 0) break;
    budget->polls += 1;
    // polls lives in the budget, so many short streams together still reach a poll every 4096
    // tokens, while the atomic load stays out of the common path.
    if ((budget->polls & 4095) == 0 && PDF_BudgetPollCancel(budget)) break;
    u64 before = lexer.position;
    PdfToken t = PDF_NextToken(arena, &lexer);
    if (t.kind == PdfToken_End) break;
    PdfObject *node = 0;
    switch (t.kind) {
      case PdfToken_Integer:
        node = PDF_OperandNode(interp, PdfObj_Integer);
        if (node) node->integer = t.integer, PDF_Push(interp, node);
        break;
      case PdfToken_Real:
        node = PDF_OperandNode(interp, PdfObj_Real);
        if (node) node->real = t.real, PDF_Push(interp, node);
        break;
      case PdfToken_String:
      case PdfToken_Name:
        node = PDF_OperandNode(interp, t.kind == PdfToken_String ? PdfObj_String : PdfObj_Name);
        if (node) {
          // The node points at the token's bytes without copying them. They last until the
          // operands are dropped, so an operator that keeps them must make its own copy.
          node->str.bytes = t.text.str;
          node->str.length = t.text.size;
          PDF_Push(interp, node);
        }
        break;
      case PdfToken_ArrayOpen:
      case PdfToken_DictOpen: {
        u32 ok = 1;
        PdfObject *o = t.kind == PdfToken_ArrayOpen
                           ? PDF_ParseArray(arena, &lexer, &interp->doc->limits, 1, &ok)
                           : PDF_ParseDict(arena, &lexer, &interp->doc->limits, 1, &ok);
        // A malformed array or dictionary is left out, while the operands before it stay for the
        // operator that follows.
        if (ok && o) PDF_Push(interp, o);
        break;
      }
      case PdfToken_Keyword:
        if (PDF_KeywordIs(&t, "true", 4) || PDF_KeywordIs(&t, "false", 5)) {
          node = PDF_OperandNode(interp, PdfObj_Boolean);
          if (node) node->boolean = t.text.str[0] == 't', PDF_Push(interp, node);
        } else if (PDF_KeywordIs(&t, "null", 4)) {
          node = PDF_OperandNode(interp, PdfObj_Null);
          if (node) PDF_Push(interp, node);
        } else if (PDF_KeywordIs(&t, "BI", 2)) {
          interp->operand_count = 0;
          // The lexer is passed along because the bytes after BI hold an image that is not made of
          // tokens; the operator must move the position past it before the loop reads on.
          PDF_InlineImageOperator(interp, &lexer);
          PDF_DropOperands(arena, start);
        } else {
          PDF_ExecuteOperator(interp, t.text);
          interp->operand_count = 0;
          PDF_DropOperands(arena, start);
        }
        break;
      default:
        interp->operand_count = 0;
        PDF_DropOperands(arena, start);
        break;
    }
    // Measured from the position before the token, so an inline image's bytes and the contents of
    // a collection are charged as well.
    PDF_BudgetChargeLexed(budget, lexer.position - before);
  }
  // The loop can end with operands waiting, and they may point into the memory released on the
  // next line, so the count is cleared with it.
  interp->operand_count = 0;
  ArenaPopTo(arena, start);
}
