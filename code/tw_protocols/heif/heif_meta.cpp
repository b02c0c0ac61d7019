// Box walker and item list. Only the meta hierarchy is walked: media data is never read as
// boxes, and every property reaches an item through ipma, so a thumbnail's or alpha plane's
// hvcC or ispe can never stand in for the primary item's.
#include "tw_protocols/heif/heif_meta.h"

#include <stdlib.h>

#include "tw_base/byte_reader.h"

// Turns a HEIF file's box tree into a list of items with their file ranges, type, size, colour,
// decoder configuration and clean aperture. A first walk only gathers table payloads; iloc then
// decides which items exist, and a second walk over infe plus the ipma entries fill those items in
// through a key table sorted by id. The item tables live on the caller's arena, while keys and
// property offsets are scratch. An item's hvcC and clap are views into the file's bytes, so the
// file must outlive the list. Extents are checked against the file size only when HEIF_ItemData
// resolves them.
static b32 Heif_TypeIs(const u8 *type, const char *literal) { return memcmp(type, literal, 4) == 0; }

b32 HEIF_IsHevcType(const u8 *type) {
  return Heif_TypeIs(type, "hvc1") || Heif_TypeIs(type, "hev1") || Heif_TypeIs(type, "hevc");
}
b32 HEIF_IsAv1Type(const u8 *type) { return Heif_TypeIs(type, "av01"); }

// The box at p within [p, end) of data; 0 when none fits (size 0, below the header, past the end).
static b32 Isobmff_BoxAt(Str8 data, u64 p, u64 end, IsobmffBox *box) {
  if (end > data.size) end = data.size;
  if (!Bytes_RangeOk(end, p, 8)) return 0;
  u64 size = LoadU32BE(data.str + p);
  u64 header = 8;
  // The format lets size 0 mean "up to the end of the file"; here such a box simply ends the walk.
  if (size == 0) return 0;
  // Size 1 announces a 64-bit size after the type, so the header, and with it the smallest valid
  // size, becomes 16 bytes.
  if (size == 1) {
    if (!Bytes_RangeOk(end, p, 16)) return 0;
    size = LoadU64BE(data.str + p + 8);
    header = 16;
  }
  // A size of at least the header keeps payload_size from wrapping and moves every walk forward by
  // 8 bytes or more, so the loops over boxes end.
  if (size < header || !Bytes_RangeOk(end, p, size)) return 0;
  memcpy(box->type, data.str + p + 4, 4);
  box->header_size = header;
  box->payload_offset = p + header;
  box->payload_size = size - header;
  box->end = p + size;
  return 1;
}

// Recurses into containers and steps over other boxes by their size. A malformed box ends its own
// level quietly and the result is still 1, so 1 does not mean that the whole range was readable.
i32 ISOBMFF_WalkBoxes(Str8 *data, u64 start, u64 end, u32 depth, IsobmffBoxCallback *callback, void *user) {
  if (!data || !callback || depth > ISOBMFF_MAX_DEPTH) return 0;
  if (!Bytes_RangeOk(end, start, 8) || !Bytes_RangeOk(data->size, start, 8)) return 0;
  u64 p = start;
  IsobmffBox box;
  while (Isobmff_BoxAt(*data, p, end, &box)) {
    callback(user, *data, box, depth);
    u64 child = 0;
    b32 container = 1;
    if (Heif_TypeIs(box.type, "meta")) {
      // meta carries 4 bytes of version and flags before its children.
      child = box.payload_offset + 4;
    } else if (Heif_TypeIs(box.type, "iprp") || Heif_TypeIs(box.type, "ipco")) {
      child = box.payload_offset;
    } else if (Heif_TypeIs(box.type, "iinf")) {
      // iinf has version and flags, then an entry count of 16 bits in version 0 and 32 bits
      // otherwise, so its children start at 6 or 8.
      child = box.payload_offset + (Bytes_U8(*data, box.payload_offset) == 0 ? 6 : 8);
    } else {
      container = 0;
    }
    // The nested result is ignored: a container that is too short or too deep loses its children,
    // but its siblings are still visited.
    if (container && child <= box.end) ISOBMFF_WalkBoxes(data, child, box.end, depth + 1, callback, user);
    p = box.end;
  }
  return 1;
}

// Box payloads gathered by the walk; the tables are read once the walk is over, so the order of
// boxes inside meta does not matter.
struct HeifMetaParse {
  Str8 pitm, iloc, ipco, ipma[4];
  // File position of ipco's payload, needed because property boxes are found again by absolute
  // offset.
  u64 ipco_offset;
  u32 ipma_count;
  b32 pitm_seen, iloc_seen, ipco_seen;
};

static Str8 Heif_Payload(Str8 data, IsobmffBox box) { return Str8Make(data.str + box.payload_offset, box.payload_size); }

// For iloc and ipco the first box wins, for pitm the last one does, and ipma boxes after the
// fourth are dropped.
static void HEIF_MetaBoxCallback(void *user, Str8 data, IsobmffBox box, u32 depth) {
  (void)depth;
  HeifMetaParse *parse = (HeifMetaParse *)user;
  Str8 payload = Heif_Payload(data, box);
  if (Heif_TypeIs(box.type, "pitm")) {
    parse->pitm = payload;
    parse->pitm_seen = 1;
  } else if (Heif_TypeIs(box.type, "iloc") && !parse->iloc_seen) {
    parse->iloc = payload;
    parse->iloc_seen = 1;
  } else if (Heif_TypeIs(box.type, "ipco") && !parse->ipco_seen) {
    parse->ipco = payload;
    parse->ipco_offset = box.payload_offset;
    parse->ipco_seen = 1;
  } else if (Heif_TypeIs(box.type, "ipma") && parse->ipma_count < ArrayCount(parse->ipma)) {
    parse->ipma[parse->ipma_count++] = payload;
  }
}

// Size 0 consumes nothing and gives 0, which is how an absent offset field reads. Callers keep
// size at 8 or less so that no byte is shifted out.
static u64 Heif_ReadSized(ByteReader *r, u32 size) {
  u64 value = 0;
  for (u32 i = 0; i < size; i += 1) value = (value << 8) | ByteReader_U8(r);
  return value;
}

// Reads an iloc payload. A first pass checks every field and counts what is kept, so nothing is
// pushed for a malformed box and every push is bounded by the payload's size.
static i32 HEIF_ParseIloc(Str8 payload, Arena *arena, HeifMeta *out) {
  ByteReader r = ByteReader_Make(payload);
  u8 version = ByteReader_U8(&r);
  ByteReader_Skip(&r, 3);
  u8 sizes = ByteReader_U8(&r);
  u8 sizes2 = ByteReader_U8(&r);
  // Each nibble is a field width in bytes: sizes 0x44 with sizes2 0x00 means 4-byte offsets and
  // lengths and no base offset.
  u32 offset_size = sizes >> 4, length_size = sizes & 15, base_offset_size = sizes2 >> 4;
  u32 index_size = version >= 1 ? (sizes2 & 15u) : 0;
  if (r.failed || version > 2 || offset_size > 8 || length_size > 8 || base_offset_size > 8 || index_size > 8) return 0;
  // An extent without a length would mean "the whole file"; no encoder writes it, and it would
  // let a tiny box claim any number of extents.
  if (length_size == 0) return 0;
  u64 item_count = version == 2 ? ByteReader_U32BE(&r) : ByteReader_U16BE(&r);
  if (r.failed || item_count == 0) return 0;
  u64 id_size = version == 2 ? 4 : 2;
  // The smallest record is an item without extents. Version 0 without a base offset needs 2 + 0 +
  // 2 + 0 + 2 = 6 bytes, so 60 remaining bytes can hold at most 10 items.
  u64 min_record = id_size + (version >= 1 ? 2 : 0) + 2 + base_offset_size + 2;
  if (item_count > ByteReader_Remaining(&r) / min_record) return 0;
  u64 items_start = r.pos;

  u64 kept = 0, kept_extents = 0, unreadable = 0;
  HeifItem *items = 0;
  HeifExtent *extents = 0;
  u16 *unreadable_ids = 0;
  for (u32 pass = 0; pass < 2; pass += 1) {
    if (pass == 1) {
      // Success therefore implies at least one item, which HEIF_ParseMetaWithPitm relies on when
      // it reads items[0].
      if (kept == 0) return 0;
      items = PushArray(arena, HeifItem, kept);
      extents = PushArray(arena, HeifExtent, kept_extents);
      unreadable_ids = unreadable ? PushArray(arena, u16, unreadable) : 0;
      // The second pass replays the same bytes, and the counters, reset here, now serve as write
      // positions in the arrays they sized.
      r.pos = items_start;
      kept = 0;
      kept_extents = 0;
      unreadable = 0;
    }
    for (u64 i = 0; i < item_count; i += 1) {
      u32 item_id = (u32)Heif_ReadSized(&r, (u32)id_size);
      u32 construction_method = version >= 1 ? (ByteReader_U16BE(&r) & 15u) : 0;
      ByteReader_U16BE(&r);  // data_reference_index
      u64 base_offset = Heif_ReadSized(&r, base_offset_size);
      u32 extent_count = ByteReader_U16BE(&r);
      u64 extent_record = index_size + offset_size + length_size;
      // length_size is at least 1 here, so the divisor is never zero.
      if (r.failed || extent_count > ByteReader_Remaining(&r) / extent_record) return 0;
      // Items stored in idat or built from other items are not file ranges; they are left out
      // rather than read as file offsets.
      b32 keep = extent_count > 0 && construction_method == 0;
      // All items share one extent array; kept_extents marks where this item's run begins.
      HeifExtent *item_extents = pass == 1 ? extents + kept_extents : 0;
      for (u32 e = 0; e < extent_count; e += 1) {
        ByteReader_Skip(&r, index_size);
        u64 extent_offset = Heif_ReadSized(&r, offset_size);
        u64 extent_length = Heif_ReadSized(&r, length_size);
        u64 offset = base_offset + extent_offset;
        // An unsigned sum smaller than its operand has wrapped. Whether the range lies inside the
        // file is left to HEIF_ItemData.
        if (offset < base_offset) return 0;
        if (pass == 1 && keep) item_extents[e] = HeifExtent{offset, extent_length};
      }
      if (r.failed) return 0;
      if (!keep) {
        if (pass == 1) unreadable_ids[unreadable] = (u16)item_id;
        unreadable += 1;
        continue;
      }
      if (pass == 1) {
        HeifItem *item = &items[kept];
        // Ids are held in 16 bits; the infe and ipma look-ups mask their 32-bit ids with 0xFFFF to
        // match.
        item->item_id = (u16)item_id;
        item->extents = item_extents;
        item->extent_count = extent_count;
      }
      kept += 1;
      kept_extents += extent_count;
    }
  }
  // out is written only here, so a refused box leaves it as the caller zeroed it.
  out->items = items;
  out->item_count = (u32)kept;
  out->unreadable_ids = unreadable_ids;
  out->unreadable_count = (u32)unreadable;
  return 1;
}

// Items sorted by id (first in list order among equal ids) for the infe and ipma look-ups.
struct HeifItemKey {
  u32 id;
  // Position in HeifMeta.items, which stays in iloc order while the keys are sorted.
  u32 index;
};
// The index breaks ties because qsort does not keep equal elements in order.
static int Heif_CompareKeys(const void *a, const void *b) {
  const HeifItemKey *x = (const HeifItemKey *)a, *y = (const HeifItemKey *)b;
  if (x->id != y->id) return x->id < y->id ? -1 : 1;
  return x->index < y->index ? -1 : (x->index > y->index ? 1 : 0);
}
// Lower-bound search, so duplicates resolve to the earliest item. With ids 1, 3, 3 and id 3, mid 1
// gives hi = 1, mid 0 gives lo = 1, and key 1 is returned.
static HeifItem *Heif_Lookup(HeifMeta *meta, HeifItemKey *keys, u32 id) {
  u32 lo = 0, hi = meta->item_count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (keys[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo < meta->item_count && keys[lo].id == id ? &meta->items[keys[lo].index] : 0;
}

HeifItem *HEIF_FindItem(HeifMeta *meta, u16 item_id) {
  for (u32 i = 0; meta && i < meta->item_count; i += 1) {
    if (meta->items[i].item_id == item_id) return &meta->items[i];
  }
  return 0;
}

struct HeifInfeWalk {
  HeifMeta *meta;
  HeifItemKey *keys;
};

static void HEIF_InfeCallback(void *user, Str8 data, IsobmffBox box, u32 depth) {
  (void)depth;
  if (!Heif_TypeIs(box.type, "infe")) return;
  HeifInfeWalk *walk = (HeifInfeWalk *)user;
  Str8 p = Heif_Payload(data, box);
  // Version 2 needs 4 bytes of version and flags, a 2-byte id, a 2-byte protection index and the
  // 4-byte type. Version 3 widens the id to 4 bytes, hence 14.
  if (p.size < 12) return;
  u32 id = 0;
  const u8 *type = 0;
  if (p.str[0] == 2) {
    id = LoadU16BE(p.str + 4);
    type = p.str + 8;
  } else if (p.str[0] >= 3) {
    if (p.size < 14) return;
    id = LoadU32BE(p.str + 4) & 0xFFFF;
    type = p.str + 10;
  } else {
    // Versions 0 and 1 have no item type field, so the item's type stays zero.
    return;
  }
  HeifItem *item = Heif_Lookup(walk->meta, walk->keys, id);
  // Only a type that is still all zero is filled, so the first infe for an id wins.
  if (item && !item->item_type[0] && !item->item_type[1] && !item->item_type[2] && !item->item_type[3]) {
    memcpy(item->item_type, type, 4);
  }
}

static void Heif_ApplyProperty(Str8 data, IsobmffBox prop, HeifItem *item, u8 *seen) {
  Str8 p = Heif_Payload(data, prop);
  // seen: ispe, colr, hvcC, clap; the first association of each kind is the item's.
  if (Heif_TypeIs(prop.type, "ispe")) {
    // A payload that is too short does not set the flag, so a later ispe of the same item can
    // still supply the size.
    if (seen[0] || p.size < 12) return;
    seen[0] = 1;
    item->width = LoadU32BE(p.str + 4);
    item->height = LoadU32BE(p.str + 8);
  } else if (Heif_TypeIs(prop.type, "colr")) {
    // A colr of another kind, such as an ICC profile, is passed over without setting the flag, so
    // an nclx colr may still follow it.
    if (seen[1] || p.size < 11 || memcmp(p.str, "nclx", 4) != 0) return;
    seen[1] = 1;
    item->nclx.present = 1;
    item->nclx.colour_primaries = LoadU16BE(p.str + 4);
    item->nclx.transfer_characteristics = LoadU16BE(p.str + 6);
    item->nclx.matrix_coefficients = LoadU16BE(p.str + 8);
    item->nclx.full_range = p.str[10] >> 7;
  } else if (Heif_TypeIs(prop.type, "hvcC")) {
    if (seen[2]) return;
    seen[2] = 1;
    item->hvcc = p;
  } else if (Heif_TypeIs(prop.type, "clap")) {
    if (seen[3]) return;
    seen[3] = 1;
    item->clap = p;
  }
}

// Reads one ipma payload, giving each listed item the properties its associations name.
static void HEIF_ReadIpma(Str8 data, Str8 payload, u64 *props, u32 prop_count, HeifMeta *meta, HeifItemKey *keys,
                          u8 *seen) {
  ByteReader r = ByteReader_Make(payload);
  u8 version = ByteReader_U8(&r);
  ByteReader_Skip(&r, 2);
  u8 flags = ByteReader_U8(&r);
  u32 entry_count = ByteReader_U32BE(&r);
  for (u32 e = 0; e < entry_count && !r.failed; e += 1) {
    u32 id = version < 1 ? ByteReader_U16BE(&r) : ByteReader_U32BE(&r);
    u32 association_count = ByteReader_U8(&r);
    // An unknown id still has its associations read below, otherwise the next entry would start at
    // the wrong byte.
    HeifItem *item = Heif_Lookup(meta, keys, id & 0xFFFF);
    for (u32 a = 0; a < association_count && !r.failed; a += 1) {
      // The top bit is the "essential" flag and is masked off: in the short form 0x83 names
      // property 3. Flags bit 0 selects the 16-bit form.
      u32 index = (flags & 1) ? (ByteReader_U16BE(&r) & 0x7FFFu) : (ByteReader_U8(&r) & 0x7Fu);
      // Index 0 means that no property is associated.
      if (r.failed || !item || index == 0 || index > prop_count) continue;
      IsobmffBox prop;
      if (Isobmff_BoxAt(data, props[index - 1], data.size, &prop)) {
        // seen holds four flags per item, in the order of items.
        Heif_ApplyProperty(data, prop, item, seen + 4 * (u64)(item - meta->items));
      }
    }
  }
}

// heif_primary.cpp repeats this declaration, so a change of signature has to be made in both
// places.
i32 HEIF_ParseMetaWithPitm(Str8 *data, Arena *arena, HeifMeta *out, b32 *pitm_seen);

// *pitm_seen becomes 1 only when a pitm box supplied the id, which lets a caller tell a declared
// primary item from the first-item fallback.
i32 HEIF_ParseMetaWithPitm(Str8 *data, Arena *arena, HeifMeta *out, b32 *pitm_seen) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (pitm_seen) *pitm_seen = 0;
  if (!data || !arena || data->size < 12) return 0;
  HeifMetaParse parse = {};
  if (!ISOBMFF_WalkBoxes(data, 0, data->size, 0, HEIF_MetaBoxCallback, &parse)) return 0;
  if (!parse.iloc_seen || !HEIF_ParseIloc(parse.iloc, arena, out)) return 0;

  TempArena scratch = ScratchBegin(&arena, 1);
  HeifItemKey *keys = PushArrayNoZero(scratch.arena, HeifItemKey, out->item_count);
  for (u32 i = 0; i < out->item_count; i += 1) keys[i] = HeifItemKey{out->items[i].item_id, i};
  qsort(keys, out->item_count, sizeof(HeifItemKey), Heif_CompareKeys);

  HeifInfeWalk infe_walk = {out, keys};
  // A separate walk, because infe entries can only be matched once iloc has produced the items and
  // keys.
  ISOBMFF_WalkBoxes(data, 0, data->size, 0, HEIF_InfeCallback, &infe_walk);

  if (parse.ipco_seen) {
    // Property indices count ipco's children from 1; every child takes at least 8 bytes.
    u64 capacity = parse.ipco.size / 8;
    u64 *props = PushArrayNoZero(scratch.arena, u64, capacity ? capacity : 1);
    u32 prop_count = 0;
    u64 p = parse.ipco_offset;
    u64 ipco_end = parse.ipco_offset + parse.ipco.size;
    IsobmffBox box;
    // Stops at the first malformed child; associations to later indices then exceed prop_count and
    // are skipped.
    while (prop_count < capacity && Isobmff_BoxAt(*data, p, ipco_end, &box)) {
      props[prop_count++] = p;
      p = box.end;
    }
    // Shared by all ipma boxes, so the first association of a kind wins across them too.
    u8 *seen = PushArray(scratch.arena, u8, 4 * (u64)out->item_count);
    for (u32 i = 0; i < parse.ipma_count; i += 1) {
      HEIF_ReadIpma(*data, parse.ipma[i], props, prop_count, out, keys, seen);
    }
  }
  ScratchEnd(scratch);

  if (parse.pitm_seen && parse.pitm.size >= 6) {
    if (parse.pitm.str[0] == 0) {
      out->primary_item_id = LoadU16BE(parse.pitm.str + 4);
      if (pitm_seen) *pitm_seen = 1;
    } else if (parse.pitm.size >= 8) {
      // Later versions store a 32-bit id at byte 4; this reads its low half.
      out->primary_item_id = LoadU16BE(parse.pitm.str + 6);
      if (pitm_seen) *pitm_seen = 1;
    }
  }
  if (out->primary_item_id == 0) out->primary_item_id = out->items[0].item_id;
  return 1;
}

i32 HEIF_ParseMeta(Str8 *data, Arena *arena, HeifMeta *out) { return HEIF_ParseMetaWithPitm(data, arena, out, 0); }

i32 HEIF_ItemData(Str8 *data, HeifItem *item, Arena *arena, const u8 **out, u64 *out_size) {
  if (!out || !out_size) return 0;
  *out = 0;
  *out_size = 0;
  if (!data || !item || item->extent_count == 0) return 0;
  // Every extent lies in the file and the total stays within the file's size before anything
  // is pushed.
  u64 total = 0;
  for (u32 e = 0; e < item->extent_count; e += 1) {
    HeifExtent x = item->extents[e];
    if (!Bytes_RangeOk(data->size, x.offset, x.length)) return 0;
    // total never exceeds the file size, so the subtraction cannot wrap. In a 100-byte file two
    // extents of 60 are refused even if they overlap, since 60 > 100 - 60.
    if (x.length > data->size - total) return 0;
    total += x.length;
  }
  if (total == 0) return 0;
  if (item->extent_count == 1) {
    *out = data->str + item->extents[0].offset;
    *out_size = total;
    return 1;
  }
  // The arena is needed only to join several extents; one extent works without it.
  if (!arena) return 0;
  u8 *copy = (u8 *)ArenaPush(arena, total, 8, 0);
  u64 at = 0;
  for (u32 e = 0; e < item->extent_count; e += 1) {
    memcpy(copy + at, data->str + item->extents[e].offset, item->extents[e].length);
    at += item->extents[e].length;
  }
  *out = copy;
  *out_size = total;
  return 1;
}
