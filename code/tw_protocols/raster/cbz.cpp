// Comic book archives: page listing in natural order and the ComicInfo.xml fields.
#include "tw_protocols/raster/cbz.h"

#include "tw_base/checksum.h"
#include "tw_base/byte_reader.h"

namespace {

// Opens a zip archive held in memory as a list of image pages and reads its descriptive fields.
// CBZ_Open filters the zip entries by name, sorts the kept ones in natural order, then has
// CBZ_ReadComicInfo fill in the fields. That reader pulls elements one at a time from
// XML_NextElement, which carries its position in each element's cursor and its error flag and
// element count in a shared root. Page failures go through CbzFail and mark the archive as not ok,
// while absent or malformed metadata leaves the pages usable.
u8 CbzLower(u8 c) { return (c >= 'A' && c <= 'Z') ? (u8)(c + 32) : c; }
b32 CbzIsDigit(u8 c) { return c >= '0' && c <= '9'; }

b32 CbzEqualsNoCase(Str8 a, Str8 b) {
  if (a.size != b.size) return 0;
  for (u64 i = 0; i < a.size; i += 1) {
    if (CbzLower(a.str[i]) != CbzLower(b.str[i])) return 0;
  }
  return 1;
}

b32 CbzContainsNoCase(Str8 name, const char *needle) {
  u64 n = strlen(needle);
  // Writing the bound as i + n, not name.size - n, keeps the unsigned arithmetic from wrapping
  // when the name is shorter than the needle; the loop then doesn't run.
  for (u64 i = 0; i + n <= name.size; i += 1) {
    if (CbzEqualsNoCase(Str8Make(name.str + i, n), Str8Make(needle, n))) return 1;
  }
  return 0;
}

// Stable merge sort of the pages by natural order (names that compare equal keep their
// archive order on every run).
void CbzSortPages(Arena *arena, CbzPage *pages, u64 count) {
  if (count < 2) return;
  // The caller's arena is passed as a conflict, so the merge buffer comes from a different arena
  // and is released at the end.
  TempArena scratch = ScratchBegin(&arena, 1);
  CbzPage *buffer = PushArrayNoZero(scratch.arena, CbzPage, count);
  for (u64 width = 1; width < count; width *= 2) {
    for (u64 low = 0; low < count; low += 2 * width) {
      // Both ends are clamped because the last run may be short or have no partner. With 5 pages
      // and width 4, low is 0, mid 4 and high 5, so a run of four merges with a run of one.
      u64 mid = Min(low + width, count), high = Min(low + 2 * width, count);
      u64 i = low, j = mid, k = low;
      while (i < mid && j < high) buffer[k++] = CBZ_NaturalCompare(pages[j].name, pages[i].name) < 0 ? pages[j++] : pages[i++];
      while (i < mid) buffer[k++] = pages[i++];
      while (j < high) buffer[k++] = pages[j++];
    }
    MemoryCopy(pages, buffer, count * sizeof(CbzPage));
  }
  ScratchEnd(scratch);
}

// Returns the same archive, never null, so callers must test ok. The reader is closed here on
// every failure, including those raised before it was opened. The page list is dropped.
CbzArchive *CbzFail(CbzArchive *archive, u32 code, const char *message) {
  Zip_CloseReader(&archive->reader);
  archive->ok = 0;
  archive->error_code = code;
  archive->error_message = Str8Make(message, strlen(message));
  archive->pages = 0;
  archive->page_count = 0;
  return archive;
}

b32 XmlIsSpace(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// '<' and '"' are not delimiters: a token keeps its leading '<', which is how the scanner
// recognises a tag, and quotes are handled by the attribute code.
b32 XmlIsDelimiter(u8 c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '=' || c == '>';
}

// A signed decimal: optional sign, then digits; anything after them is ignored.
i64 CbzParseInteger(Str8 text) {
  u64 i = 0;
  b32 negative = 0;
  if (i < text.size && (text.str[i] == '-' || text.str[i] == '+')) negative = text.str[i++] == '-';
  i64 value = 0;
  for (; i < text.size && CbzIsDigit(text.str[i]); i += 1) {
    i64 digit = text.str[i] - '0';
    // Tests before multiplying, so value never overflows. 9223372036854775807 is read in full;
    // with a final 8 instead, the loop stops at 922337203685477580.
    if (value > (INT64_MAX - digit) / 10) break;  // out of range: keep what was read
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

b32 CBZ_IsJunkEntry(Str8 name) {
  if (CbzContainsNoCase(name, "__MACOSX/")) return 1;
  u64 base = 0;
  for (u64 i = 0; i < name.size; i += 1) {
    if (name.str[i] == '/') base = i + 1;
  }
  Str8 base_name = Str8Make(name.str + base, name.size - base);
  return CbzEqualsNoCase(base_name, Str8Lit(".DS_Store")) || CbzEqualsNoCase(base_name, Str8Lit("Thumbs.db")) ||
         CbzEqualsNoCase(base_name, Str8Lit("ComicInfo.xml"));
}

b32 CBZ_IsImagePage(Str8 name) {
  // Junk is ruled out before the suffix test, since a name such as "__MACOSX/._01.jpg" also ends
  // like an image.
  if (CBZ_IsJunkEntry(name)) return 0;
  static const char *const suffixes[] = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".tif", ".tiff"};
  for (const char *suffix : suffixes) {
    if (Str8EndsWith(name, Str8C(suffix), StringMatchFlag_CaseInsensitive)) return 1;
  }
  return 0;
}

i32 CBZ_NaturalCompare(Str8 a, Str8 b) {
  u64 i = 0, j = 0;
  while (i < a.size && j < b.size) {
    if (CbzIsDigit(a.str[i]) && CbzIsDigit(b.str[j])) {
      while (i < a.size && a.str[i] == '0') i += 1;
      while (j < b.size && b.str[j] == '0') j += 1;
      u64 run_a = 0, run_b = 0;
      while (i + run_a < a.size && CbzIsDigit(a.str[i + run_a])) run_a += 1;
      while (j + run_b < b.size && CbzIsDigit(b.str[j + run_b])) run_b += 1;
      // With leading zeros skipped, the longer digit run is the larger number, so runs of any
      // length compare without conversion or overflow. "page2" against "page10" has runs of 1 and
      // 2 and sorts first. "page02" and "page2" compare equal, which leaves their order to the
      // stable sort.
      if (run_a != run_b) return run_a < run_b ? -1 : 1;
      for (u64 k = 0; k < run_a; k += 1) {
        if (a.str[i + k] != b.str[j + k]) return a.str[i + k] < b.str[j + k] ? -1 : 1;
      }
      i += run_a;
      j += run_b;
      continue;
    }
    u8 x = CbzLower(a.str[i]), y = CbzLower(b.str[j]);
    if (x != y) return x < y ? -1 : 1;
    i += 1;
    j += 1;
  }
  b32 a_done = i >= a.size, b_done = j >= b.size;
  if (a_done && b_done) return 0;
  return a_done ? -1 : 1;
}

// Pass a zeroed root first, then each returned element. Every element becomes a direct child of
// the root, whatever its nesting in the source. Null means the end of input or an error;
// root->error tells them apart and makes later calls return null too.
XmlElement *XML_NextElement(Arena *arena, XmlElement *previous, Str8 source) {
  if (!arena || !previous) return 0;
  XmlElement *root = previous->parent ? previous->parent : previous;
  if (root->error) return 0;
  const u8 *b = source.str;
  // Cursors and tag offsets are stored as u32, so scanning stops at the largest offset they can
  // hold.
  u64 size = source.size > 0xFFFFFFFFull ? 0xFFFFFFFFull : source.size;
  u64 pos = previous->cursor;
  XmlElement *made = 0;
  auto fail = [&]() -> XmlElement * {
    root->error = 1;
    return 0;
  };
  for (;;) {
    while (pos < size && XmlIsSpace(b[pos])) pos += 1;
    if (pos >= size) {
      if (made) made->cursor = (u32)size;
      return made;
    }
    u64 start = pos;
    // A closing tag ("</" and its name) is one token, though '/' delimits everywhere else.
    if (b[pos] == '<' && pos + 1 < size && b[pos + 1] == '/') pos += 2;
    while (pos < size && !XmlIsDelimiter(b[pos])) pos += 1;
    Str8 token = Str8Make(b + start, pos - start);
    if (token.size >= 2 && token.str[0] == '<' && token.str[1] == '/') {
      if (pos < size) pos += 1;
      continue;
    }
    if (token.size >= 1 && token.str[0] == '<') {
      if (made) {
        // An element that never closed its tag ends where the next one starts.
        made->cursor = (u32)start;
        return made;
      }
      if (root->element_count >= XML_MAX_ELEMENTS) return fail();
      root->element_count += 1;
      made = PushArray(arena, XmlElement, 1);
      // For "<?xml" at offset 0, skip is 2: the name is "xml" and tag_start is 1, the byte just
      // before the name.
      u64 skip = (token.size >= 2 && token.str[1] == '?') ? 2 : 1;
      made->name = Str8Make(token.str + skip, token.size - skip);
      made->tag_start = (u32)(start + skip - 1);
      made->depth = root->depth + 1;
      made->parent = root;
      made->prev_sibling = root->last_child;
      if (root->last_child) {
        root->last_child->next_sibling = made;
      } else {
        root->first_child = made;
      }
      root->last_child = made;
      continue;
    }
    if (token.size == 0) {
      u8 c = b[pos];
      if (c == '/') {
        if (!made) {
          pos += 1;
          continue;
        }
        if (pos + 1 < size && b[pos + 1] == '>') {
          made->cursor = (u32)(pos + 2);
          return made;
        }
        return fail();
      }
      if (c == '>') {
        pos += 1;
        if (!made) continue;
        while (pos < size && XmlIsSpace(b[pos])) pos += 1;
        u64 text = pos;
        while (pos < size && b[pos] != '<') pos += 1;
        // Text is a slice of the source with leading white space removed. Trailing white space and
        // entity references stay as written, and an element that opens straight into a child gets
        // empty text.
        made->text = Str8Make(b + text, pos - text);
        made->cursor = (u32)pos;
        return made;
      }
      pos += 1;  // '=' or a vertical tab or form feed with nothing before it
      continue;
    }
    if (!made) continue;
    // "?>" closes a processing instruction such as the XML declaration.
    if (token.size == 1 && token.str[0] == '?' && pos < size && b[pos] == '>') {
      made->cursor = (u32)(pos + 1);
      return made;
    }
    // An attribute: name = "value".
    while (pos < size && XmlIsSpace(b[pos])) pos += 1;
    if (pos >= size || b[pos] != '=') return fail();
    pos += 1;
    while (pos < size && XmlIsSpace(b[pos])) pos += 1;
    if (pos >= size || b[pos] != '"') return fail();
    pos += 1;
    // The value runs to the next double quote, so '>', '/' and spaces inside it do not end the
    // tag.
    u64 value = pos;
    while (pos < size && b[pos] != '"') pos += 1;
    if (pos >= size) return fail();
    XmlAttribute *attribute = PushArray(arena, XmlAttribute, 1);
    attribute->name = token;
    attribute->value = Str8Make(b + value, pos - value);
    pos += 1;
    if (!made->attributes) made->attributes = PushArray(arena, XmlAttributeBucket, 32);
    // The low five bits of the hash pick one of the 32 buckets; a lookup must use the same seed
    // and mask. Appending at the tail keeps repeated names in source order.
    XmlAttributeBucket *bucket = &made->attributes[XXH3_64bits_withSeed(token.str, token.size, 5381) & 31];
    if (bucket->last) {
      bucket->last->next = attribute;
    } else {
      bucket->first = attribute;
    }
    bucket->last = attribute;
  }
}

void CBZ_ReadComicInfo(Arena *arena, CbzArchive *archive) {
  if (!arena || !archive || !archive->reader.open) return;
  ZipEntry *entry = Zip_FindEntry(&archive->reader, Str8Lit("ComicInfo.xml"));
  if (!entry) return;
  Str8 xml = Zip_ExtractEntry(arena, &archive->reader, entry->entry_index);
  if (xml.size == 0) return;
  archive->comic_info_present = 1;
  // -1 stands for no PageCount element; an element without digits gives 0 instead.
  archive->comic_info_page_count = -1;
  struct Field {
    const char *name;
    Str8 *target;
  } fields[] = {{"Title", &archive->title},         {"Series", &archive->series},
                {"Number", &archive->number},       {"Writer", &archive->writer},
                {"Penciller", &archive->penciller}, {"Publisher", &archive->publisher},
                {"LanguageISO", &archive->language_iso}};
  b32 seen[ArrayCount(fields)] = {};
  XmlElement *root = PushArray(arena, XmlElement, 1);
  // A parse error ends the loop but keeps the fields already read.
  for (XmlElement *e = XML_NextElement(arena, root, xml); e && !root->error; e = XML_NextElement(arena, e, xml)) {
    Str8 name = e->name;
    for (u64 i = 0; i < name.size; i += 1) {
      if (name.str[i] == ':') {
        // Drops a namespace prefix, so "x:Title" matches as "Title".
        name = Str8Make(name.str + i + 1, name.size - i - 1);
        break;
      }
    }
    if (CbzEqualsNoCase(name, Str8Lit("PageCount"))) {
      archive->comic_info_page_count = CbzParseInteger(e->text);
      continue;
    }
    for (u64 f = 0; f < ArrayCount(fields); f += 1) {
      // The first occurrence of a field wins, even when empty, whereas a repeated PageCount
      // overwrites the earlier one.
      if (!seen[f] && CbzEqualsNoCase(name, Str8Make(fields[f].name, strlen(fields[f].name)))) {
        seen[f] = 1;
        *fields[f].target = PushStr8Copy(arena, e->text);
      }
    }
  }
}

CbzArchive *CBZ_Open(Arena *arena, Str8 source, CbzLimits limits) {
  CbzArchive *archive = PushArray(arena, CbzArchive, 1);
  archive->max_bytes = limits.max_bytes;
  archive->max_pages = limits.max_pages;
  archive->source = source;
  archive->ok = 1;
  archive->comic_info_page_count = -1;
  if (!source.str || source.size == 0) return CbzFail(archive, CbzError_NotZip, "empty buffer");
  if (source.size > limits.max_bytes) return CbzFail(archive, CbzError_TooLarge, "file too large");
  if (!Zip_OpenFromMemory(arena, source, &archive->reader)) return CbzFail(archive, CbzError_NotZip, "not a zip / zip caps");
  ZipReader *reader = &archive->reader;
  CbzPage *pages = PushArray(arena, CbzPage, reader->entry_count ? reader->entry_count : 1);
  u64 count = 0;
  for (u64 i = 0; i < reader->entry_count; i += 1) {
    ZipEntry *entry = &reader->entries[i];
    if (!CBZ_IsImagePage(entry->name)) continue;
    // Checked before the page is stored, so exactly max_pages images are accepted and one more
    // fails the whole archive. Entries that are not pages do not count.
    if (count == limits.max_pages) return CbzFail(archive, CbzError_TooLarge, "too many pages");
    pages[count].name = entry->name;
    pages[count].entry_index = entry->entry_index;
    pages[count].uncompressed_size = entry->uncompressed_size;
    // Sorting moves whole CbzPage records, so each page keeps its own entry and index. The pointer
    // refers into the reader's entry array, so it depends on the reader staying open.
    pages[count].entry = entry;
    count += 1;
  }
  if (count == 0) return CbzFail(archive, CbzError_NoPages, "no image pages");
  CbzSortPages(arena, pages, count);
  archive->pages = pages;
  archive->page_count = count;
  CBZ_ReadComicInfo(arena, archive);
  return archive;
}
