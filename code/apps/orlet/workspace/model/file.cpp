// The OAW1 reader and writer.
#include "apps/orlet/workspace/model/file.h"

#include <stdio.h>

#include "apps/orlet/workspace/model/params.h"
#include "tw_base/checksum.h"
#include "tw_base/sectioned.h"
#include "tw_os/os_file.h"

static u32 Oaw_Get32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static u16 Oaw_Get16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
static void Oaw_Put32(u8 *p, u32 v) {
  for (u32 i = 0; i < 4; i += 1) p[i] = (u8)(v >> (8 * i));
}
static void Oaw_Put16(u8 *p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}

// An (offset, length) pair of the pool; out of range or empty reads as empty. The sum is
// taken in 64 bits so a huge offset cannot wrap back into the pool.
static Str8 Oaw_PoolString(Str8 pool, const u8 *pair) {
  u64 offset = Oaw_Get32(pair);
  u64 length = Oaw_Get32(pair + 4);
  if (length == 0 || offset + length > pool.size) return Str8Zero();
  return Str8Make(pool.str + offset, length);
}

// Whether the node records form one tree from record 0 that reaches every record once and
// holds each of the pane_count panes in exactly one leaf. Indexes are already in range.
static b32 Oaw_NodesFormTree(const u8 *records, u32 count, u32 pane_count) {
  b32 visited[WORKSPACE_MAX_NODES] = {};
  u32 pane_seen[WORKSPACE_MAX_PANES] = {};
  u32 stack[WORKSPACE_MAX_NODES + 1];
  u32 depth = 0;
  u32 reached = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    u32 index = stack[--depth];
    if (visited[index]) return 0;  // a cycle, or a node with two parents
    visited[index] = 1;
    reached += 1;
    const u8 *r = records + (u64)index * OAW_NODE_RECORD_SIZE;
    if (Oaw_Get32(r) & 1) {
      // At most count nodes are ever pushed before a revisit is caught, and count <= 15.
      if (depth + 2 > ArrayCount(stack)) return 0;
      stack[depth++] = Oaw_Get32(r + 8);
      stack[depth++] = Oaw_Get32(r + 4);
    } else {
      pane_seen[Oaw_Get32(r + 4)] += 1;
    }
  }
  if (reached != count) return 0;
  for (u32 i = 0; i < pane_count; i += 1) {
    if (pane_seen[i] != 1) return 0;
  }
  return 1;
}

// The names read so far, as hashes in an open-addressed table, so that fitting a long name stays
// linear in the number of names a file brings.
struct OawNameSet {
  u64 *hashes;  // 0 marks a free slot
  u64 mask;
  u32 next_suffix;  // renames continue from the last number used
};

static OawNameSet Oaw_NameSetMake(Arena *arena, u32 count) {
  u64 cap = 16;
  while (cap < 2 * (u64)count + 2) cap *= 2;
  OawNameSet set = {};
  set.hashes = PushArray(arena, u64, cap);
  set.mask = cap - 1;
  set.next_suffix = 2;
  return set;
}

static u64 Oaw_NameHash(Str8 name) { return HashXXH3_64(name.str, name.size, 0) | 1; }

// 1 when the name was there (a hash match counts: at worst a name is renamed needlessly).
static b32 Oaw_NameSetAdd(OawNameSet *set, Str8 name, b32 add) {
  u64 h = Oaw_NameHash(name);
  for (u64 i = h & set->mask;; i = (i + 1) & set->mask) {
    if (set->hashes[i] == h) return 1;
    if (set->hashes[i] == 0) {
      if (add) set->hashes[i] = h;
      return 0;
    }
  }
}

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence.
static Str8 Oaw_CutUtf8(Str8 s, u64 max) {
  if (s.size <= max) return s;
  u64 n = max;
  while (n > 0 && (s.str[n] & 0xC0) == 0x80) n -= 1;
  return Str8Make(s.str, n);
}

// Pane and widget names are kept to the editor's 63 bytes, cut at a UTF-8 boundary; a cut name
// that repeats an earlier one takes the unique-name rule's "_N" with its stem cut to fit.
static Str8 Oaw_FitName(Arena *arena, OawNameSet *set, Str8 name) {
  if (name.size <= WORKSPACE_PANE_NAME_MAX_BYTES) {
    Oaw_NameSetAdd(set, name, 1);
    return name;
  }
  Str8 cut = Oaw_CutUtf8(name, WORKSPACE_PANE_NAME_MAX_BYTES);
  if (!Oaw_NameSetAdd(set, cut, 1)) return cut;
  for (u32 n = set->next_suffix; n <= WORKSPACE_NAME_MAX_NUMBER * 8; n += 1) {
    u8 suffix_bytes[16];
    u64 suffix_size = (u64)snprintf((char *)suffix_bytes, sizeof(suffix_bytes), "_%u", n);
    Str8 stem = Oaw_CutUtf8(name, WORKSPACE_PANE_NAME_MAX_BYTES - suffix_size);
    Str8 candidate = PushStr8Cat(arena, stem, Str8Make(suffix_bytes, suffix_size));
    if (!Oaw_NameSetAdd(set, candidate, 1)) {
      set->next_suffix = n + 1;
      return candidate;
    }
  }
  return cut;
}

Workspace *Workspace_Parse(Arena *arena, Str8 bytes) {
  if (!arena || !bytes.str || bytes.size == 0) return 0;
  SectionedReader reader;
  if (!SectionedFileOpen(bytes, Str8Lit("OAW1"), &reader)) return 0;
  Str8 sections[6] = {};
  b32 present[6] = {};
  SectionedSection section;
  while (SectionedFileNextSection(&reader, &section)) {
    if (section.type == OawSection_Header && section.data.size < OAW_HEADER_RECORD_SIZE) return 0;
    if (section.type >= 1 && section.type <= 5) {
      sections[section.type] = section.data;
      present[section.type] = 1;
    }
  }
  if (!present[OawSection_Header]) return 0;
  const u8 *h = sections[OawSection_Header].str;
  u32 pane_count = Oaw_Get32(h + 4);
  u32 widget_count = Oaw_Get32(h + 8);
  Str8 panes = sections[OawSection_Panes];
  Str8 widgets = sections[OawSection_Widgets];
  if (pane_count && (!present[OawSection_Panes] || panes.size < (u64)pane_count * OAW_PANE_RECORD_SIZE)) return 0;
  if (widget_count && (!present[OawSection_Widgets] || widgets.size < (u64)widget_count * OAW_WIDGET_RECORD_SIZE)) {
    return 0;
  }
  // More widgets than eight full panes hold could never be read whole.
  if (widget_count > (u64)WORKSPACE_MAX_PANES * WORKSPACE_MAX_PANE_WIDGETS) return 0;
  Str8 pool = sections[OawSection_Strings];

  // Names are cut to 63 bytes, but every widget copies its parameters whole: records that all
  // name one long string of the pool would have it copied once per widget.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 *params_of = PushArrayNoZero(scratch.arena, Str8, widget_count ? widget_count : 1);
  for (u32 i = 0; i < widget_count; i += 1) {
    params_of[i] = Oaw_PoolString(pool, widgets.str + (u64)i * OAW_WIDGET_RECORD_SIZE + 28);
  }
  b32 params_apart = SectionedStringsDisjoint(params_of, widget_count);
  ScratchEnd(scratch);
  if (!params_apart) return 0;

  Workspace *ws = Workspace_New(arena, Oaw_PoolString(pool, h + 12), Oaw_PoolString(pool, h + 20));
  WorkspacePane *slots[WORKSPACE_MAX_PANES] = {};
  scratch = ScratchBegin(&arena, 1);
  OawNameSet pane_names = Oaw_NameSetMake(scratch.arena, pane_count);
  OawNameSet widget_names = Oaw_NameSetMake(scratch.arena, widget_count);
  for (u32 i = 0; i < pane_count; i += 1) {
    const u8 *r = panes.str + (u64)i * OAW_PANE_RECORD_SIZE;
    WorkspacePane *pane = Workspace_AddPane(ws, Oaw_FitName(scratch.arena, &pane_names, Oaw_PoolString(pool, r)), 0);
    if (!pane) break;  // a ninth pane: the count check below rejects the file
    u32 word = Oaw_Get32(r + 8);
    u32 kind = word >> 24;
    pane->lattice = (u16)(word & 0xFFFF);
    pane->kind = (kind == PaneKind_Fill || kind == PaneKind_Fields) ? kind : PaneKind_Lattice;
    u32 size = Oaw_Get32(r + 20);
    if ((size & 3) == PaneSizeMode_Fixed) {
      pane->size_mode = PaneSizeMode_Fixed;
      pane->fixed_w = (u16)((size >> 2) & 0x7FFF);
      pane->fixed_h = (u16)((size >> 17) & 0x7FFF);
    }
    slots[i] = pane;
  }
  ws->layout_root = 0;

  for (u32 i = 0; i < widget_count; i += 1) {
    const u8 *r = widgets.str + (u64)i * OAW_WIDGET_RECORD_SIZE;
    u32 pane_index = Oaw_Get32(r + 16);
    u32 kind = Oaw_Get32(r);
    if (pane_index >= pane_count) break;
    if (kind == WidgetKind_Dials) kind = WidgetKind_Rose;
    if (kind == 0 || kind >= WidgetKind_COUNT) break;
    if (pane_index >= WORKSPACE_MAX_PANES || !slots[pane_index]) break;
    Str8 params = Oaw_PoolString(pool, r + 28);
    if (kind == WidgetKind_ViewportBasic) {
      kind = WidgetKind_Viewport;
      params = Params_Set(scratch.arena, params, Str8Lit("rulers"), Str8Lit("0"));
      if (Params_Get(params, Str8Lit("zoom")).size == 0) {
        params = Params_Set(scratch.arena, params, Str8Lit("zoom"), Str8Lit("1"));
      }
    }
    // A pane past its widget limit refuses the widget, like a ninth pane: the count check
    // below rejects the file.
    Str8 name = Oaw_FitName(scratch.arena, &widget_names, Oaw_PoolString(pool, r + 8));
    WorkspaceWidget *widget = Pane_AddWidget(ws, slots[pane_index], (i32)kind, name, Oaw_Get16(r + 20),
                                             Oaw_Get16(r + 22), Oaw_Get16(r + 24), Oaw_Get16(r + 26), params);
    if (!widget) break;
  }
  ScratchEnd(scratch);
  // A widget loop that stopped early leaves widget_count short, which rejects below.
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    if (pane->kind == PaneKind_Fill && pane->widget_count >= 2) pane->kind = PaneKind_Lattice;
  }
  if (ws->pane_count != pane_count || ws->widget_count != widget_count) return 0;

  Str8 nodes = sections[OawSection_Nodes];
  u64 node_count = present[OawSection_Nodes] ? nodes.size / OAW_NODE_RECORD_SIZE : 0;
  b32 use_nodes = node_count > 0 && node_count <= WORKSPACE_MAX_NODES;
  if (use_nodes) {
    for (u32 i = 0; i < node_count; i += 1) {
      const u8 *r = nodes.str + (u64)i * OAW_NODE_RECORD_SIZE;
      if (Oaw_Get32(r) & 1) {
        if (Oaw_Get32(r + 4) >= node_count || Oaw_Get32(r + 8) >= node_count) return 0;
      } else if (Oaw_Get32(r + 4) >= ws->pane_count) {
        return 0;
      }
    }
    use_nodes = Oaw_NodesFormTree(nodes.str, (u32)node_count, ws->pane_count);
  }
  if (!use_nodes) {
    LayoutTree_Refresh(ws);
    return ws;
  }
  LayoutNode *made[WORKSPACE_MAX_NODES];
  for (u32 i = 0; i < node_count; i += 1) {
    const u8 *r = nodes.str + (u64)i * OAW_NODE_RECORD_SIZE;
    u32 flags = Oaw_Get32(r);
    if (flags & 1) {
      u32 field = Oaw_Get32(r + 12);
      f32 ratio = field == 0 ? 0.5f : (f32)Min(field, 10000u) / 10000.0f;
      made[i] = LayoutTree_NewSplit(ws, (flags >> 1) & 1, ratio);
    } else {
      made[i] = LayoutTree_NewLeaf(ws, Workspace_PaneAt(ws, Oaw_Get32(r + 4)));
    }
  }
  for (u32 i = 0; i < node_count; i += 1) {
    const u8 *r = nodes.str + (u64)i * OAW_NODE_RECORD_SIZE;
    if (made[i]->is_split) {
      made[i]->first = made[Oaw_Get32(r + 4)];
      made[i]->second = made[Oaw_Get32(r + 8)];
    }
  }
  ws->layout_root = made[0];
  ws->node_count = (u32)node_count;
  return ws;
}

////////////////////////////////
// Writer

struct OawPool {
  Str8List list;
};

// Appends the string and writes its (offset, length) pair; an empty string keeps the offset
// at the pool length reached so far.
static void Oaw_PoolPut(Arena *arena, OawPool *pool, u8 *pair, Str8 s) {
  Oaw_Put32(pair, SafeCastU32(pool->list.total_size));
  Oaw_Put32(pair + 4, SafeCastU32(s.size));
  if (s.size) Str8ListPush(arena, &pool->list, s);
}

static u32 Oaw_RatioField(f32 ratio) {
  f64 scaled = (f64)ratio * 10000.0 + 0.5;
  u32 value = scaled >= 10000.0 ? 10000u : (scaled < 0 ? 0u : (u32)scaled);
  return value == 0 ? 5000u : value;
}

static void LayoutTree_FlattenDepth(Workspace *ws, LayoutNode *node, u8 *records, u32 record_count, u32 depth) {
  if (!node || depth > WORKSPACE_MAX_NODES || node->index >= record_count) return;
  u8 *r = records + (u64)node->index * OAW_NODE_RECORD_SIZE;
  MemoryZero(r, OAW_NODE_RECORD_SIZE);
  if (node->is_split) {
    LayoutNode_ClampRatio(node);
    Oaw_Put32(r, 1u | (node->axis ? 2u : 0u));
    Oaw_Put32(r + 4, node->first ? node->first->index : U32Max);
    Oaw_Put32(r + 8, node->second ? node->second->index : U32Max);
    Oaw_Put32(r + 12, Oaw_RatioField(node->ratio));
    LayoutTree_FlattenDepth(ws, node->first, records, record_count, depth + 1);
    LayoutTree_FlattenDepth(ws, node->second, records, record_count, depth + 1);
  } else {
    Oaw_Put32(r + 4, Workspace_PaneIndex(ws, node->pane));
  }
}

void LayoutTree_Flatten(Workspace *ws, LayoutNode *node, u8 *records, u32 record_count) {
  if (!ws || !records) return;
  LayoutTree_FlattenDepth(ws, node, records, record_count, 0);
}

b32 Workspace_Serialize(Arena *arena, Workspace *ws, Str8 *out) {
  if (!arena || !ws || !out) return 0;
  u32 pane_count = 0;
  u32 widget_count = 0;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    if (pane->kind == PaneKind_Fill && pane->widget_count >= 2) pane->kind = PaneKind_Lattice;
    pane_count += 1;
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) widget_count += 1;
  }
  // The tree is built before anything is pushed, on the workspace's own arena. The records
  // and the pool go on the output arena too (a few hundred bytes): a scratch arena here could
  // be the workspace's own when that lives on one.
  LayoutTree_Refresh(ws);
  OawPool pool = {};
  u8 *header = PushArray(arena, u8, OAW_HEADER_RECORD_SIZE);
  u8 *panes = PushArray(arena, u8, (u64)pane_count * OAW_PANE_RECORD_SIZE);
  u8 *widgets = PushArray(arena, u8, (u64)widget_count * OAW_WIDGET_RECORD_SIZE);
  Oaw_Put32(header + 4, pane_count);
  Oaw_Put32(header + 8, widget_count);
  Oaw_PoolPut(arena, &pool, header + 12, ws->name);
  Oaw_PoolPut(arena, &pool, header + 20, ws->title);
  u32 pane_index = 0;
  u32 widget_index = 0;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next, pane_index += 1) {
    u8 *r = panes + (u64)pane_index * OAW_PANE_RECORD_SIZE;
    Oaw_PoolPut(arena, &pool, r, pane->name);
    Oaw_Put32(r + 8, (u32)pane->lattice | (pane->kind & 0xFFu) << 24);
    Oaw_Put32(r + 12, widget_index);
    u32 size = 0;
    if (pane->size_mode == PaneSizeMode_Fixed) {
      size =
          PaneSizeMode_Fixed | (u32)Min(pane->fixed_w, (u16)0x7FFF) << 2 | (u32)Min(pane->fixed_h, (u16)0x7FFF) << 17;
    }
    Oaw_Put32(r + 20, size);
    u32 in_pane = 0;
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next, widget_index += 1) {
      u8 *w = widgets + (u64)widget_index * OAW_WIDGET_RECORD_SIZE;
      Oaw_Put32(w, (u32)widget->kind);
      Oaw_PoolPut(arena, &pool, w + 8, widget->name);
      Oaw_Put32(w + 16, pane_index);
      Oaw_Put16(w + 20, widget->x);
      Oaw_Put16(w + 22, widget->y);
      Oaw_Put16(w + 24, widget->w);
      Oaw_Put16(w + 26, widget->h);
      Oaw_PoolPut(arena, &pool, w + 28, widget->params);
      in_pane += 1;
    }
    Oaw_Put32(r + 16, in_pane);
  }

  u32 node_count = ws->layout_root ? LayoutTree_Count(ws->layout_root) : 0;
  u8 *nodes = PushArray(arena, u8, (u64)node_count * OAW_NODE_RECORD_SIZE);
  if (node_count) {
    u32 counter = 0;
    LayoutTree_Number(ws->layout_root, &counter);
    LayoutTree_Flatten(ws, ws->layout_root, nodes, node_count);
  }

  SectionedSection sections[5] = {
      {OawSection_Header, Str8Make(header, OAW_HEADER_RECORD_SIZE)},
      {OawSection_Strings, Str8ListJoin(arena, &pool.list, 0)},
      {OawSection_Panes, Str8Make(panes, (u64)pane_count * OAW_PANE_RECORD_SIZE)},
      {OawSection_Widgets, Str8Make(widgets, (u64)widget_count * OAW_WIDGET_RECORD_SIZE)},
      {OawSection_Nodes, Str8Make(nodes, (u64)node_count * OAW_NODE_RECORD_SIZE)},
  };
  *out = SectionedFileWrite(arena, Str8Lit("OAW1"), sections, ArrayCount(sections));
  return 1;
}

Workspace *Workspace_LoadFile(Arena *arena, Str8 path) {
  if (!arena || path.size == 0) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 bytes = OS_DataFromFilePath(scratch.arena, path);
  Workspace *ws = bytes.size ? Workspace_Parse(arena, bytes) : 0;
  ScratchEnd(scratch);
  return ws;
}

Workspace *Workspace_LoadFileBounded(Arena *arena, Str8 path, b32 *too_large) {
  if (too_large) *too_large = 0;
  if (!arena || path.size == 0) return 0;
  b32 large = OS_FilePropertiesFromPath(path).size > WORKSPACE_FILE_MAX_BYTES;
  Workspace *ws = 0;
  if (!large) {
    TempArena scratch = ScratchBegin(&arena, 1);
    // One byte past the bound shows a file that grew since its size was taken.
    Str8 bytes = OS_DataFromFilePathRange(scratch.arena, path, R1U64(0, WORKSPACE_FILE_MAX_BYTES + 1));
    large = bytes.size > WORKSPACE_FILE_MAX_BYTES;
    if (!large && bytes.size) ws = Workspace_Parse(arena, bytes);
    ScratchEnd(scratch);
  }
  if (too_large) *too_large = large;
  return ws;
}

b32 Workspace_SaveFile(Workspace *ws, Str8 path) {
  if (!ws || path.size == 0) return 0;
  LayoutTree_Refresh(ws);
  Arena *conflict = ws->arena;
  TempArena scratch = ScratchBegin(&conflict, 1);
  Str8 bytes = {};
  b32 ok = Workspace_Serialize(scratch.arena, ws, &bytes) && OS_WriteDataToFilePath(path, bytes);
  ScratchEnd(scratch);
  return ok;
}
