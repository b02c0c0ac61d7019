// The settings store: layered lookups and setters, the CFG1 reader and writer, the text
// form with its value classification, the recent list and the window placement keys.
#include "tw_base/cfg.h"

#include "tw_base/cmdline.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"

////////////////////////////////
// Nodes and layers

static b32 CfgKeyEqual(Str8 a, Str8 b) { return a.size == b.size && (a.size == 0 || memcmp(a.str, b.str, a.size) == 0); }

// A key is identified by its bytes together with its layer, so the same key can have one node in
// each layer. The scan is linear from the head; if a key were appended twice to a layer, the
// earlier node would win.
static CfgNode *CfgNodeFromKeyLayer(Cfg *cfg, Str8 key, u32 layer) {
  for (CfgNode *node = cfg->first; node; node = node->next) {
    if (node->layer == layer && CfgKeyEqual(node->key, key)) return node;
  }
  return 0;
}

CfgNode *Cfg_NodeFromKey(Cfg *cfg, Str8 key) {
  CfgNode *node = CfgNodeFromKeyLayer(cfg, key, CfgLayer_Set);
  return node ? node : CfgNodeFromKeyLayer(cfg, key, CfgLayer_Default);
}

b32 Cfg_GetB32(Cfg *cfg, Str8 key, b32 fallback) {
  CfgNode *node = Cfg_NodeFromKey(cfg, key);
  return (node && node->type == CfgType_B32) ? node->bool_value : fallback;
}

// Types are not converted on the way out. The text value "800" is stored as S64, so this getter
// returns the fallback for it, while "800.0" is stored as F64 and is returned.
f64 Cfg_GetF64(Cfg *cfg, Str8 key, f64 fallback) {
  CfgNode *node = Cfg_NodeFromKey(cfg, key);
  return (node && node->type == CfgType_F64) ? node->float_value : fallback;
}

// Does not look for an existing node, so a caller that may meet a known key has to search first,
// as CfgNodeForSet does. A second node of the same key and layer would stay hidden behind the
// first in lookups, yet would still be counted and serialized.
CfgNode *Cfg_PushNode(Cfg *cfg, Str8 key, u32 type, u32 layer) {
  CfgNode *node = PushStruct(cfg->arena, CfgNode);
  node->key = PushStr8Copy(cfg->arena, key);
  node->type = type;
  node->layer = layer;
  node->prev = cfg->last;
  if (cfg->last) {
    cfg->last->next = node;
  } else {
    cfg->first = node;
  }
  cfg->last = node;
  cfg->count += 1;
  return node;
}

// Unlinks the node only; its memory stays on the arena. Both links are cleared, so a loop that
// removes while walking must take the next pointer before calling this.
static void CfgRemoveNode(Cfg *cfg, CfgNode *node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    cfg->first = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    cfg->last = node->prev;
  }
  node->next = node->prev = 0;
  cfg->count -= 1;
}

// The key's node of the layer, retyped, or a new one at the tail.
static CfgNode *CfgNodeForSet(Cfg *cfg, Str8 key, u32 type, u32 layer) {
  // Retyping changes only the tag. A string node that becomes a number keeps its buffer and
  // capacity, so CfgNodeSetString can use the same buffer again if the key later turns back into a
  // string.
  CfgNode *node = CfgNodeFromKeyLayer(cfg, key, layer);
  if (!node) return Cfg_PushNode(cfg, key, type, layer);
  node->type = type;
  return node;
}

static void CfgSetB32Layer(Cfg *cfg, Str8 key, b32 value, u32 layer) {
  CfgNodeForSet(cfg, key, CfgType_B32, layer)->bool_value = value ? 1 : 0;
}
static void CfgSetF64Layer(Cfg *cfg, Str8 key, f64 value, u32 layer) {
  CfgNodeForSet(cfg, key, CfgType_F64, layer)->float_value = value;
}
// A key set over and over (the session image, the recent entries) rewrites its buffer while the
// value fits, so the store stays the same size however often it is set. A new buffer has room
// to spare, so paths of slowly growing length do not take a new one each time.
static void CfgNodeSetString(Cfg *cfg, CfgNode *node, Str8 value) {
  u8 *buffer = node->string_value.str;
  // The comparison is >= because one byte is kept for the terminating zero. A fresh node has no
  // buffer and always takes this branch.
  if (!buffer || value.size >= node->string_capacity) {
    // Doubles until the capacity is strictly greater than the size: 63 bytes fit in 64, while 64
    // bytes need 128. The outgrown buffer is left on the arena.
    u64 capacity = 64;
    while (capacity <= value.size) capacity *= 2;
    buffer = PushArrayNoZero(cfg->arena, u8, capacity);
    node->string_capacity = capacity;
  }
  // The value may be this node's own string: the copy moves bytes as an overlapping move would.
  MemoryCopy(buffer, value.str, value.size);
  buffer[value.size] = 0;
  node->string_value = Str8Make(buffer, value.size);
}

static void CfgSetStr8Layer(Cfg *cfg, Str8 key, Str8 value, u32 layer) {
  CfgNodeSetString(cfg, CfgNodeForSet(cfg, key, CfgType_Str8, layer), value);
}

void Cfg_SetB32(Cfg *cfg, Str8 key, b32 value) { CfgSetB32Layer(cfg, key, value, CfgLayer_Set); }
void Cfg_SetS64(Cfg *cfg, Str8 key, i64 value) { CfgNodeForSet(cfg, key, CfgType_S64, CfgLayer_Set)->int_value = value; }
void Cfg_SetF64(Cfg *cfg, Str8 key, f64 value) { CfgSetF64Layer(cfg, key, value, CfgLayer_Set); }
void Cfg_SetStr8(Cfg *cfg, Str8 key, Str8 value) { CfgSetStr8Layer(cfg, key, value, CfgLayer_Set); }
void Cfg_SetDefaultB32(Cfg *cfg, Str8 key, b32 value) { CfgSetB32Layer(cfg, key, value, CfgLayer_Default); }
void Cfg_SetDefaultF64(Cfg *cfg, Str8 key, f64 value) { CfgSetF64Layer(cfg, key, value, CfgLayer_Default); }
void Cfg_SetDefaultStr8(Cfg *cfg, Str8 key, Str8 value) { CfgSetStr8Layer(cfg, key, value, CfgLayer_Default); }

////////////////////////////////
// Text values

static b32 CfgIsDigit(u8 c) { return c >= '0' && c <= '9'; }

// Only the text is folded to lower case, so the word passed in must already be lower case. The
// sizes are compared first, which keeps the loop inside the text.
static b32 CfgWordIs(Str8 text, const char *word) {
  u64 size = strlen(word);
  if (text.size != size) return 0;
  for (u64 i = 0; i < size; i += 1) {
    u8 c = text.str[i];
    if (c >= 'A' && c <= 'Z') c = (u8)(c + ('a' - 'A'));
    if (c != (u8)word[i]) return 0;
  }
  return 1;
}

// Accepts a leading '-' but not '+', and a lone "-" is refused because no digit follows. "+5" also
// fails the float test, having neither a point nor an exponent, and so ends up as a string.
static b32 CfgTextIsInteger(Str8 text) {
  u64 start = (text.size > 0 && text.str[0] == '-') ? 1 : 0;
  if (text.size == start) return 0;
  for (u64 i = start; i < text.size; i += 1) {
    if (!CfgIsDigit(text.str[i])) return 0;
  }
  return 1;
}

// Optional sign, digits, at most one '.', at most one exponent letter after a digit (with an
// optional sign right after it); needs a digit and a '.' or an exponent.
static b32 CfgTextIsFloat(Str8 text) {
  // For "-1.5e-3" the scan starts after the sign, sees a digit, the point, another digit, then the
  // exponent, whose own sign is stepped over, and accepts. "1.2.3" fails at its second point and
  // "e5" at an exponent with no digit before it; both become strings.
  b32 digit = 0, dot = 0, exponent = 0;
  u64 i = (text.size > 0 && (text.str[0] == '+' || text.str[0] == '-')) ? 1 : 0;
  for (; i < text.size; i += 1) {
    u8 c = text.str[i];
    if (CfgIsDigit(c)) {
      digit = 1;
    } else if (c == '.') {
      if (dot || exponent) return 0;
      dot = 1;
    } else if (c == 'e' || c == 'E') {
      if (exponent || !digit) return 0;
      exponent = 1;
      if (i + 1 < text.size && (text.str[i + 1] == '+' || text.str[i + 1] == '-')) i += 1;
    } else {
      return 0;
    }
  }
  return digit && (dot || exponent);
}

b32 Cfg_SetFromText(Cfg *cfg, Str8 key, Str8 text) {
  if (key.size == 0) return 0;
  // The boolean words are tested before the integers, so "1" and "0" become booleans and not
  // numbers. "2" and "01" match no word and are stored as S64.
  if (CfgWordIs(text, "1") || CfgWordIs(text, "true") || CfgWordIs(text, "yes")) {
    Cfg_SetB32(cfg, key, 1);
  } else if (CfgWordIs(text, "0") || CfgWordIs(text, "false") || CfgWordIs(text, "no")) {
    Cfg_SetB32(cfg, key, 0);
  } else if (text.size == 0) {
    Cfg_SetStr8(cfg, key, text);
  } else if (CfgTextIsInteger(text)) {
    Cfg_SetS64(cfg, key, S64FromStr8(text, 10));
  } else if (CfgTextIsFloat(text)) {
    Cfg_SetF64(cfg, key, F64FromStr8(text));
  } else {
    Cfg_SetStr8(cfg, key, text);
  }
  return 1;
}

static b32 CfgIsBlank(u8 c) { return c == ' ' || c == '\t' || c == '\r'; }

// Sets values line by line as it goes, so earlier lines stay applied whatever follows, and a key
// repeated later in the text overwrites the earlier value. Keys that the text does not mention are
// left alone.
b32 Cfg_ParseText(Cfg *cfg, Str8 bytes) {
  b32 any = 0;
  u64 line_start = 0;
  while (line_start < bytes.size) {
    u64 line_end = line_start;
    while (line_end < bytes.size && bytes.str[line_end] != '\n') line_end += 1;
    u64 a = line_start, b = line_end;
    // The cursor moves on before any of the skips below, so every continue makes progress. On a
    // last line without a newline it lands one past the size, which ends the loop.
    line_start = line_end + 1;
    while (a < b && CfgIsBlank(bytes.str[a])) a += 1;
    while (b > a && CfgIsBlank(bytes.str[b - 1])) b -= 1;
    // A '#' starts a comment only as the first non-blank byte of the line; later in the line it
    // belongs to the key or value.
    if (a == b || bytes.str[a] == '#') continue;
    u64 key_end = a;
    while (key_end < b && !CfgIsBlank(bytes.str[key_end])) key_end += 1;
    // A key with nothing after it is skipped, not set to an empty string. The line was trimmed at
    // its end, so past this point a non-empty value is certain.
    if (key_end == b) continue;
    // Only the blanks between key and value are dropped. Blanks inside the value stay, so
    // "recent.0  C:\my file.txt" gives the whole path "C:\my file.txt".
    u64 value_start = key_end;
    while (value_start < b && CfgIsBlank(bytes.str[value_start])) value_start += 1;
    Str8 key = Str8Make(bytes.str + a, key_end - a);
    Str8 value = Str8Make(bytes.str + value_start, b - value_start);
    if (Cfg_SetFromText(cfg, key, value)) any = 1;
  }
  return any;
}

////////////////////////////////
// CFG1

static u32 CfgReadU32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static u64 CfgReadU64(const u8 *p) { return (u64)CfgReadU32(p) | ((u64)CfgReadU32(p + 4) << 32); }
// Shifting the bytes out fixes the file form as little-endian and needs no alignment of the
// target. CFG1_MAGIC, 0x43464731, is written as 31 47 46 43.
static void CfgWriteU32(u8 *p, u32 v) {
  for (u32 i = 0; i < 4; i += 1) p[i] = (u8)(v >> (8 * i));
}
static void CfgWriteU64(u8 *p, u64 v) {
  for (u32 i = 0; i < 8; i += 1) p[i] = (u8)(v >> (8 * i));
}

// 32-bit FNV-1a: the byte is mixed in before the multiplication, and the product wraps modulo 2^32
// by design. Changing either would make existing files fail the checksum test in Cfg_ParseBinary.
static u32 CfgFnv1a32(const u8 *bytes, u64 size) {
  u32 hash = 0x811C9DC5u;
  for (u64 i = 0; i < size; i += 1) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

// Every entry of the payload into the store's set layer; false at the first violation.
static b32 CfgParseEntries(Cfg *cfg, const u8 *payload, u64 payload_size, u32 entry_count) {
  if (entry_count == 0) return payload_size == 0;
  // Needed before the loop, whose bound payload_size - 4 would otherwise wrap around for a tiny
  // payload and let reads run past its end.
  if (payload_size < 4) return 0;
  u64 p = 0;
  for (u32 i = 0; i < entry_count; i += 1) {
    if (p > payload_size - 4) return 0;
    // An entry is a two-byte key size, a type byte, a byte that is not read here, the key, then
    // the value. The size is compared with what remains after those four bytes, so value_at cannot
    // pass the payload's end and room cannot wrap.
    u64 key_size = (u64)payload[p] | ((u64)payload[p + 1] << 8);
    u8 type = payload[p + 2];
    if (key_size == 0 || key_size > payload_size - 4 - p) return 0;
    Str8 key = Str8Make(payload + p + 4, key_size);
    u64 value_at = p + 4 + key_size;
    u64 room = payload_size - value_at;
    u64 entry_size = 0;
    switch (type) {
      case CfgType_B32: {
        if (room < 4) return 0;
        Cfg_SetB32(cfg, key, CfgReadU32(payload + value_at) != 0);
        // Four bytes of entry header plus four of value: a boolean with the one-byte key "a" takes
        // 9 bytes. The 8-byte types add 12 to the key size, and strings add 8 plus their length.
        // CfgEntrySize must give the same sums.
        entry_size = key_size + 8;
      } break;
      case CfgType_S64: {
        if (room < 8) return 0;
        Cfg_SetS64(cfg, key, (i64)CfgReadU64(payload + value_at));
        entry_size = key_size + 12;
      } break;
      case CfgType_F64: {
        if (room < 8) return 0;
        u64 bits = CfgReadU64(payload + value_at);
        f64 value = 0;
        memcpy(&value, &bits, 8);
        Cfg_SetF64(cfg, key, value);
        entry_size = key_size + 12;
      } break;
      case CfgType_Str8: {
        if (room < 4) return 0;
        u64 n = CfgReadU32(payload + value_at);
        // Compared by subtraction; the test for four bytes of room just above keeps room - 4 from
        // wrapping.
        if (n > room - 4) return 0;
        Cfg_SetStr8(cfg, key, Str8Make(payload + value_at + 4, n));
        entry_size = key_size + 8 + n;
      } break;
      default: return 0;
    }
    p += entry_size;
  }
  // The entries must fill the payload exactly, so an entry count that is too small for the payload
  // is refused as well.
  return p == payload_size;
}

b32 Cfg_ParseBinary(Cfg *cfg, Str8 bytes) {
  if (bytes.size < CFG1_HEADER_SIZE) return 0;
  const u8 *h = bytes.str;
  if (CfgReadU32(h) != CFG1_MAGIC || CfgReadU32(h + 4) != CFG1_VERSION) return 0;
  u32 entry_count = CfgReadU32(h + 8);
  u64 payload_size = CfgReadU64(h + 16);
  // Must come before the checksum, which reads payload_size bytes. Bytes after the payload are
  // tolerated and ignored, and the header words at offsets 12 and 28 are not checked.
  if (payload_size > bytes.size - CFG1_HEADER_SIZE) return 0;
  const u8 *payload = h + CFG1_HEADER_SIZE;
  if (CfgFnv1a32(payload, payload_size) != CfgReadU32(h + 24)) return 0;

  // A file that fails half-way must not leave half of its values behind, so the entries go
  // into a scratch store first and reach the real one only when all of them parsed.
  TempArena scratch = ScratchBegin(&cfg->arena, 1);
  Cfg staged = {scratch.arena, 0, 0, 0};
  b32 ok = CfgParseEntries(&staged, payload, payload_size, entry_count);
  if (ok) {
    // Replays the staged nodes through the public setters, which copy keys and strings onto the
    // store's own arena, so this has to finish before the scratch memory is released. Existing
    // set-layer keys that the file lacks keep their values.
    for (CfgNode *node = staged.first; node; node = node->next) {
      switch (node->type) {
        case CfgType_B32: Cfg_SetB32(cfg, node->key, node->bool_value); break;
        case CfgType_S64: Cfg_SetS64(cfg, node->key, node->int_value); break;
        case CfgType_F64: Cfg_SetF64(cfg, node->key, node->float_value); break;
        case CfgType_Str8: Cfg_SetStr8(cfg, node->key, node->string_value); break;
      }
    }
  }
  ScratchEnd(scratch);
  return ok;
}

// Cfg_Serialize sizes its block from these sums before writing, so they must match what
// Cfg_WriteEntry writes, type by type. An unknown type counts as 0 here and is then refused by the
// writer.
static u64 CfgEntrySize(CfgNode *node) {
  switch (node->type) {
    case CfgType_B32: return node->key.size + 8;
    case CfgType_S64:
    case CfgType_F64: return node->key.size + 12;
    case CfgType_Str8: return node->key.size + 8 + node->string_value.size;
  }
  return 0;
}

b32 Cfg_WriteEntry(u8 *buffer, u64 capacity, u64 *pos, CfgNode *node) {
  // The key size is stored in two bytes, and the reader refuses an empty key, so neither case may
  // be written.
  if (node->key.size == 0 || node->key.size > U16Max) return 0;
  AssertText(node->type <= 0xFF, "cfg value type does not fit a byte");
  if (node->type < CfgType_B32 || node->type > CfgType_Str8) return 0;
  AssertText(node->type != CfgType_Str8 || node->string_value.size <= U32Max, "cfg string longer than the u32 range");
  u64 size = CfgEntrySize(node);
  // Every refusal happens before the first byte is written, so a failed call leaves both the
  // buffer and *pos as they were.
  if (*pos > capacity || size > capacity - *pos) return 0;
  u8 *p = buffer + *pos;
  p[0] = (u8)node->key.size;
  p[1] = (u8)(node->key.size >> 8);
  p[2] = (u8)node->type;
  p[3] = 0;
  MemoryCopy(p + 4, node->key.str, node->key.size);
  u8 *v = p + 4 + node->key.size;
  switch (node->type) {
    case CfgType_B32: CfgWriteU32(v, node->bool_value ? 1 : 0); break;
    case CfgType_S64: CfgWriteU64(v, (u64)node->int_value); break;
    case CfgType_F64: {
      u64 bits = 0;
      // The float is stored as its raw bit pattern, so it comes back exactly, with no rounding
      // through text.
      memcpy(&bits, &node->float_value, 8);
      CfgWriteU64(v, bits);
    } break;
    case CfgType_Str8: {
      CfgWriteU32(v, (u32)node->string_value.size);
      MemoryCopy(v + 4, node->string_value.str, node->string_value.size);
    } break;
  }
  *pos += size;
  return 1;
}

// Works in two passes over the same nodes: the first counts and measures, the second writes into a
// block of exactly that size. A store with no set-layer nodes still gives a valid 32-byte header,
// which Cfg_ParseBinary accepts.
Str8 Cfg_Serialize(Arena *arena, Cfg *cfg) {
  u64 count = 0;
  u64 payload_size = 0;
  for (CfgNode *node = cfg->first; node; node = node->next) {
    if (node->layer != CfgLayer_Set) continue;
    count += 1;
    payload_size += CfgEntrySize(node);
  }
  if (count > U32Max) return Str8{};
  u64 pos_before = ArenaPos(arena);
  u8 *block = PushArray(arena, u8, CFG1_HEADER_SIZE + payload_size);
  u8 *payload = block + CFG1_HEADER_SIZE;
  u64 written = 0;
  for (CfgNode *node = cfg->first; node; node = node->next) {
    if (node->layer != CfgLayer_Set) continue;
    // One entry that cannot be written, such as one with a key of 70000 bytes, fails the whole
    // block instead of being dropped silently. The arena goes back to where it was on entry.
    if (!Cfg_WriteEntry(payload, payload_size, &written, node)) {
      ArenaPopTo(arena, pos_before);
      return Str8{};
    }
  }
  if (written != payload_size) {
    ArenaPopTo(arena, pos_before);
    return Str8{};
  }
  CfgWriteU32(block, CFG1_MAGIC);
  CfgWriteU32(block + 4, CFG1_VERSION);
  CfgWriteU32(block + 8, (u32)count);
  CfgWriteU32(block + 12, 0);
  CfgWriteU64(block + 16, payload_size);
  // Covers the payload only, so it can be computed only after all entries are in place. Header
  // fields are not part of the hash.
  CfgWriteU32(block + 24, CfgFnv1a32(payload, payload_size));
  CfgWriteU32(block + 28, 0);
  return Str8Make(block, CFG1_HEADER_SIZE + payload_size);
}

b32 Cfg_Parse(Cfg *cfg, Str8 path) {
  if (path.size == 0) return 0;
  TempArena scratch = ScratchBegin(&cfg->arena, 1);
  Str8 bytes = OS_DataFromFilePath(scratch.arena, path);
  b32 ok = 0;
  // A file that carries the CFG1 magic is binary whatever else is wrong with it: reading its
  // bytes as "key value" lines would only set garbage keys.
  if (bytes.size >= 4 && CfgReadU32(bytes.str) == CFG1_MAGIC) {
    ok = Cfg_ParseBinary(cfg, bytes);
  } else if (bytes.size > 0) {
    ok = Cfg_ParseText(cfg, bytes);
  }
  ScratchEnd(scratch);
  return ok;
}

b32 Cfg_Save(Cfg *cfg, Str8 path) {
  if (path.size == 0) return 0;
  TempArena scratch = ScratchBegin(&cfg->arena, 1);
  Str8 bytes = Cfg_Serialize(scratch.arena, cfg);
  // An empty result means serialization failed, and the size test then keeps the existing file
  // from being replaced. A store with nothing set still passes, because its block is exactly the
  // header.
  b32 ok = bytes.size >= CFG1_HEADER_SIZE && OS_WriteDataToFilePath(path, bytes);
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// Recent files

static Str8 CfgRecentKey(char (&buffer)[32], u64 index) {
  // The key lives in the caller's buffer and is good only as long as that buffer. The longest
  // index has 20 digits, giving 27 characters, so it fits with its zero; the clamp below covers a
  // result that reports more than was stored.
  i32 size = FmtSnprintf(buffer, (i32)sizeof(buffer), "recent.%I64u", index);
  return Str8Make(buffer, (u64)Min(size, (i32)sizeof(buffer) - 1));
}

Str8List Cfg_RecentList(Arena *arena, Cfg *cfg) {
  Str8List list = {};
  for (u64 i = 0; i < CFG_RECENT_MAX; i += 1) {
    char buffer[32];
    CfgNode *node = CfgNodeFromKeyLayer(cfg, CfgRecentKey(buffer, i), CfgLayer_Set);
    if (!node || node->type != CfgType_Str8 || node->string_value.size == 0) break;
    Str8ListPush(arena, &list, node->string_value);
  }
  return list;
}

// Whether the key is "recent.<i>" for an index below count, written as the list writes it.
static b32 CfgIsRecentKeyBelow(Str8 key, u64 count) {
  // Comparing with the generated spelling, not a parsed number, makes "recent.01" a stray even
  // though its index is 1. With count 2 only "recent.0" and "recent.1" match.
  for (u64 i = 0; i < count; i += 1) {
    char buffer[32];
    if (CfgKeyEqual(key, CfgRecentKey(buffer, i))) return 1;
  }
  return 0;
}

void Cfg_RecentPush(Cfg *cfg, Str8 path, u64 max_count) {
  if (path.size == 0 || max_count == 0) return;
  TempArena scratch = ScratchBegin(&cfg->arena, 1);
  // The entries are rewritten in place below, so the new order is made of copies.
  Str8List old = Cfg_RecentList(scratch.arena, cfg);
  Str8List fresh = {};
  // The path is copied too, since a caller may pass a string taken from one of the very nodes
  // rewritten below.
  Str8ListPush(scratch.arena, &fresh, PushStr8Copy(scratch.arena, path));
  // With a, b, c stored and a maximum of 3, pushing b gives b, a, c, and pushing d gives d, a, b
  // with c dropped. Paths are compared byte by byte, so spellings that differ in case count as
  // different entries.
  for (Str8Node *n = old.first; n && fresh.node_count < max_count; n = n->next) {
    if (!CfgKeyEqual(n->string, path)) Str8ListPush(scratch.arena, &fresh, PushStr8Copy(scratch.arena, n->string));
  }
  // Stray "recent." keys and entries past the new count go; the others keep their nodes.
  Str8 prefix = Str8Lit("recent.");
  for (CfgNode *node = cfg->first, *next = 0; node; node = next) {
    // Taken first because CfgRemoveNode clears the links of the node it removes.
    next = node->next;
    if (node->layer == CfgLayer_Set && node->key.size >= prefix.size &&
        memcmp(node->key.str, prefix.str, prefix.size) == 0 && !CfgIsRecentKeyBelow(node->key, fresh.node_count)) {
      CfgRemoveNode(cfg, node);
    }
  }
  u64 i = 0;
  for (Str8Node *n = fresh.first; n; n = n->next, i += 1) {
    char buffer[32];
    // Writes indices 0, 1, 2 and so on without gaps, which matters because Cfg_RecentList stops at
    // the first missing one.
    CfgSetStr8Layer(cfg, CfgRecentKey(buffer, i), n->string, CfgLayer_Set);
  }
  ScratchEnd(scratch);
}

////////////////////////////////
// Window placement and palette

WindowPlacement Cfg_WindowPlacement(Cfg *cfg, WindowPlacement given) {
  WindowPlacement result = given;
  Str8 dim_x = Str8Lit("window.dim.x"), dim_y = Str8Lit("window.dim.y");
  Str8 xy_x = Str8Lit("window.xy.x"), xy_y = Str8Lit("window.xy.y");
  // One set-layer key of the pair is enough to claim a size; defaults alone are not. The other
  // half then comes from the default layer or from the given placement: with only window.dim.x set
  // to 800.0 and a default height of 600.0, the result is 800 by 600.
  if (CfgNodeFromKeyLayer(cfg, dim_x, CfgLayer_Set) || CfgNodeFromKeyLayer(cfg, dim_y, CfgLayer_Set)) {
    result.width = (f32)Cfg_GetF64(cfg, dim_x, given.width);
    result.height = (f32)Cfg_GetF64(cfg, dim_y, given.height);
    result.has_size = 1;
  }
  if (CfgNodeFromKeyLayer(cfg, xy_x, CfgLayer_Set) || CfgNodeFromKeyLayer(cfg, xy_y, CfgLayer_Set)) {
    result.x = (f32)Cfg_GetF64(cfg, xy_x, given.x);
    result.y = (f32)Cfg_GetF64(cfg, xy_y, given.y);
    result.has_position = 1;
  }
  return result;
}

// A part whose flag is off is skipped, not erased, so a size or position stored earlier stays in
// force. The values go in as F64, the type Cfg_WindowPlacement reads back.
void Cfg_SetWindowPlacement(Cfg *cfg, WindowPlacement placement) {
  if (placement.has_size) {
    Cfg_SetF64(cfg, Str8Lit("window.dim.x"), placement.width);
    Cfg_SetF64(cfg, Str8Lit("window.dim.y"), placement.height);
  }
  if (placement.has_position) {
    Cfg_SetF64(cfg, Str8Lit("window.xy.x"), placement.x);
    Cfg_SetF64(cfg, Str8Lit("window.xy.y"), placement.y);
  }
}

// An empty name is stored as an empty string, not removed, and so still hides a name in the
// default layer.
void Cfg_SetPaletteName(Cfg *cfg, Str8 name) { Cfg_SetStr8(cfg, Str8Lit("palette.name"), name); }
