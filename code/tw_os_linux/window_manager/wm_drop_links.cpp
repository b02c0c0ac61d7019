// Links from dragged web content: the candidate image links of HTML fragments (srcset by
// weight, then src), link values of the browsers' URL formats, URI lists, internet shortcuts
// and desktop-entry links.
#include <unistd.h>

#include "tw_os/os_drop.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

static b32 OS_DropIsBlank(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static Str8 OS_DropTrim(Str8 s) {
  while (s.size && OS_DropIsBlank(s.str[0])) s = Str8Skip(s, 1);
  while (s.size && OS_DropIsBlank(s.str[s.size - 1])) s.size -= 1;
  return s;
}

static b32 OS_DropStartsWith(Str8 s, Str8 prefix, u32 flags) {
  return s.size >= prefix.size && Str8Match(Str8Prefix(s, prefix.size), prefix, flags);
}

// Looks at the scheme alone. Both the link set and the fetch use it as their gate, so other
// schemes such as "data:" or "file:" end there.
b32 OS_W32_IsHttpUrl(Str8 text) {
  return OS_DropStartsWith(text, Str8Lit("https://"), StringMatchFlag_CaseInsensitive) ||
         OS_DropStartsWith(text, Str8Lit("http://"), StringMatchFlag_CaseInsensitive);
}

// Refuses silently, so callers add without checking. The order of adding is kept and becomes the
// order of fetching. The set holds the string as given, so the arena behind a link must outlive
// the set.
void OS_W32_DropUrlSetAdd(OS_W32_DropUrlSet *set, Str8 link) {
  if (link.size < 7 || !OS_W32_IsHttpUrl(link) || set->count >= OS_DROP_URL_SET_CAP) return;
  // A control byte, space or DEL would reach the request line: such a link is refused here.
  for (u64 i = 0; i < link.size; i += 1) {
    if (link.str[i] <= 0x20 || link.str[i] == 0x7F) return;
  }
  for (u32 i = 0; i < set->count; i += 1) {
    // Several formats of one drop often carry the same link; without this it would be fetched, and
    // charged to the budget, more than once. The comparison is exact, including case.
    if (Str8Match(set->links[i], link, 0)) return;
  }
  set->links[set->count++] = link;
}

Str8 OS_W32_DownloadUrlValue(Arena *arena, Str8 text) {
  u64 https = Str8FindNeedle(text, 0, Str8Lit("https://"), 0);
  u64 http = Str8FindNeedle(text, 0, Str8Lit("http://"), 0);
  // A search without a match gives a position at or past the end, so Min picks whichever scheme
  // comes first and the test below catches the case of neither.
  u64 start = Min(https, http);
  if (start >= text.size) return Str8Zero();
  Str8 rest = Str8Skip(text, start);
  u64 end = rest.size;
  for (u64 i = rest.size; i-- > 0;) {
    if (rest.str[i] != ':') continue;
    // A colon past the scheme with no path after it closes the link; one in the path belongs to it.
    b32 path_after = Str8FindNeedle(rest, i + 1, Str8Lit("/"), 0) < rest.size ||
                     Str8FindNeedle(rest, i + 1, Str8Lit("\\"), 0) < rest.size;
    // The scheme's own colon is at index 4 for http and 5 for https, so i > 5 keeps it from ending
    // the link.
    if (i > 5 && !path_after) end = i;
    break;
  }
  return PushStr8Copy(arena, Str8Prefix(rest, end));
}

// Decodes in a single pass and does not look at its own output again, so "&amp;quot;" becomes
// "&quot;" and not a quote. Entities outside the table, and a lone '&', pass through unchanged.
Str8 OS_W32_HtmlDecodeEntities(Arena *arena, Str8 text) {
  if (Str8FindNeedle(text, 0, Str8Lit("&"), 0) >= text.size) return PushStr8Copy(arena, text);
  // Each entity shrinks to one byte, so the text's own size is enough for the decoded bytes.
  u8 *out = PushStr8Buffer(arena, text.size);
  u64 n = 0;
  struct Entity {
    Str8 name;
    u8 value;
    u32 flags;
  };
  static const Entity entities[] = {
      {Str8Lit("&amp;"), '&', StringMatchFlag_CaseInsensitive},
      {Str8Lit("&quot;"), '"', StringMatchFlag_CaseInsensitive},
      {Str8Lit("&#39;"), '\'', 0},
      {Str8Lit("&apos;"), '\'', StringMatchFlag_CaseInsensitive},
  };
  for (u64 i = 0; i < text.size;) {
    b32 decoded = 0;
    if (text.str[i] == '&') {
      for (u32 e = 0; e < ArrayCount(entities) && !decoded; e += 1) {
        if (OS_DropStartsWith(Str8Skip(text, i), entities[e].name, entities[e].flags)) {
          out[n++] = entities[e].value;
          i += entities[e].name.size;
          decoded = 1;
        }
      }
    }
    if (!decoded) out[n++] = text.str[i++];
  }
  out[n] = 0;
  return Str8Make(out, n);
}

// Turns a link as written in a page into an absolute one. It handles absolute links, "//host/path"
// and "/path"; anything else, such as "img/a.png", gives an empty string, which callers skip or
// the link set refuses.
Str8 OS_W32_ResolveDropUrl(Arena *arena, Str8 page, Str8 link) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 text = OS_W32_HtmlDecodeEntities(scratch.arena, OS_DropTrim(link));
  Str8 result = {};
  if (OS_W32_IsHttpUrl(text)) {
    result = PushStr8Copy(arena, text);
  } else if (text.size >= 2 && text.str[0] == '/' && text.str[1] == '/') {
    // The page's scheme is not consulted here. This case must be tested before the single slash,
    // or "//cdn.x/a.png" would be appended to the page's host.
    result = PushStr8Cat(arena, Str8Lit("https:"), text);
  } else if (text.size >= 1 && text.str[0] == '/') {
    u64 scheme_end = Str8FindNeedle(page, 0, Str8Lit("://"), 0);
    if (scheme_end < page.size) {
      u64 end = scheme_end + 3;
      while (end < page.size && page.str[end] != '#' && page.str[end] != '/' && page.str[end] != '?') end += 1;
      if (end > scheme_end + 3) result = PushStr8Cat(arena, Str8Prefix(page, end), text);
    }
  }
  ScratchEnd(scratch);
  return result;
}

// Reads the page address from the "SourceURL:" line that some HTML drag data carries ahead of the
// markup. With no page to resolve against, only an absolute or "//" address survives.
Str8 OS_W32_HtmlFormatSourceUrl(Arena *arena, Str8 text) {
  Str8 key = Str8Lit("SourceURL:");
  u64 at = Str8FindNeedle(text, 0, key, StringMatchFlag_CaseInsensitive);
  if (at >= text.size) return Str8Zero();
  u64 start = at + key.size;
  u64 end = start;
  while (end < text.size && text.str[end] != '\r' && text.str[end] != '\n') end += 1;
  return OS_W32_ResolveDropUrl(arena, Str8Zero(), Str8Substr(text, start, end));
}

// Returns the next quoted value of the attribute and moves pos past it. An empty return does not
// mean the end: it may be an empty or unquoted value, so callers loop until pos reaches html.size.
// The search is over plain text and does not parse tags.
Str8 OS_W32_HtmlNextAttr(Str8 html, u64 *pos, Str8 attribute) {
  u64 at = Str8FindNeedle(html, *pos, attribute, StringMatchFlag_CaseInsensitive);
  if (at >= html.size) {
    *pos = html.size;
    return Str8Zero();
  }
  // The position is moved past the name before the value is examined, so a value that is turned
  // down cannot be found again and hold the caller's loop in place.
  u64 i = at + attribute.size;
  *pos = i;
  while (i < html.size && (html.str[i] == ' ' || html.str[i] == '\t')) i += 1;
  if (i >= html.size || (html.str[i] != '"' && html.str[i] != '\'')) return Str8Zero();
  u8 quote = html.str[i];
  u64 start = i + 1;
  // A line break ends the value as well as the quote does, so an unclosed quote takes no more than
  // the rest of its line.
  u64 end = start;
  while (end < html.size && html.str[end] != quote && html.str[end] != '\r' && html.str[end] != '\n') end += 1;
  *pos = Min(end + 1, html.size);
  return Str8Substr(html, start, end);
}

// Maps a srcset descriptor to a number that can be compared. "2x" gives 2000, "1.5x" gives 1000 +
// 5 * 1000 / 10 = 1500, and "800w" gives 2^32 + 800, so widths rank above ordinary densities. A
// missing or unreadable descriptor gives 1, the lowest weight short of a zero density.
u64 OS_W32_SrcsetWeight(Str8 descriptor) {
  Str8 d = OS_DropTrim(descriptor);
  if (d.size == 0) return 1;
  u64 i = 0;
  u64 whole = 0;
  while (i < d.size && d.str[i] >= '0' && d.str[i] <= '9') {
    // Absurd widths saturate instead of wrapping into a small weight.
    whole = whole < 100000000000ull ? whole * 10 + (d.str[i] - '0') : whole;
    i += 1;
  }
  if (i == 0) return 1;
  u64 fraction = 0;
  u64 scale = 1;
  if (i < d.size && d.str[i] == '.') {
    i += 1;
    for (u32 digits = 0; digits < 3 && i < d.size && d.str[i] >= '0' && d.str[i] <= '9'; digits += 1) {
      fraction = fraction * 10 + (d.str[i] - '0');
      scale *= 10;
      i += 1;
    }
  }
  while (i < d.size && (d.str[i] == ' ' || d.str[i] == '\t')) i += 1;
  if (i >= d.size) return 1;
  if (d.str[i] == 'w' || d.str[i] == 'W') return 0x100000000ull + whole;
  // The saturation above keeps whole below 10^12, so the product fits into 64 bits.
  if (d.str[i] == 'x' || d.str[i] == 'X') return whole * 1000 + fraction * 1000 / scale;
  return 1;
}

struct OS_DropSrcsetEntry {
  Str8 link;
  u64 weight;
};

// One table serves all srcset and src attributes of a fragment. Links in it are unique, and count
// stays within OS_DROP_SRCSET_CAP.
struct OS_DropSrcsetTable {
  OS_DropSrcsetEntry entries[OS_DROP_SRCSET_CAP];
  u32 count;
};

// Returns the entry in place, so the caller can raise its weight; 0 when the link is new.
static OS_DropSrcsetEntry *OS_DropSrcsetFind(OS_DropSrcsetTable *table, Str8 link) {
  for (u32 i = 0; i < table->count; i += 1) {
    if (Str8Match(table->entries[i].link, link, 0)) return &table->entries[i];
  }
  return 0;
}

// Gathers the srcset links with their weights, adds plain src links at the lowest, then hands them
// to the set from the heaviest down. That order matters because both the set's capacity and the
// fetch budget favour what comes first.
void OS_W32_HtmlImageUrls(Arena *arena, OS_W32_DropUrlSet *set, Str8 html, Str8 page) {
  OS_DropSrcsetTable table = {};
  for (u64 pos = 0; pos < html.size;) {
    Str8 value = OS_W32_HtmlNextAttr(html, &pos, Str8Lit("srcset="));
    // An empty value skips the loop. At the last item start becomes size + 1, which ends it. A
    // trailing comma yields one more empty item, which resolves to nothing and is skipped.
    for (u64 start = 0; start <= value.size && value.size;) {
      u64 comma = start;
      while (comma < value.size && value.str[comma] != ',') comma += 1;
      Str8 item = OS_DropTrim(Str8Substr(value, start, comma));
      // Advanced before the continue below, or an item without a usable link would be read
      // forever.
      start = comma + 1;
      u64 split = 0;
      while (split < item.size && item.str[split] != ' ' && item.str[split] != '\t') split += 1;
      u64 weight = OS_W32_SrcsetWeight(Str8Skip(item, split));
      Str8 link = OS_W32_ResolveDropUrl(arena, page, Str8Prefix(item, split));
      if (link.size == 0) continue;
      OS_DropSrcsetEntry *known = OS_DropSrcsetFind(&table, link);
      if (known) {
        // A repeated link keeps one entry with its highest weight, so duplicates do not use up the
        // table.
        known->weight = Max(known->weight, weight);
      } else if (table.count < OS_DROP_SRCSET_CAP) {
        table.entries[table.count++] = OS_DropSrcsetEntry{link, weight};
      } else {
        // With the table full, a new link displaces the lightest one, and only if strictly
        // heavier, so a large image listed late still gets in.
        u32 lightest = 0;
        for (u32 i = 1; i < table.count; i += 1) {
          if (table.entries[i].weight < table.entries[lightest].weight) lightest = i;
        }
        if (weight > table.entries[lightest].weight) table.entries[lightest] = OS_DropSrcsetEntry{link, weight};
      }
    }
  }
  for (u64 pos = 0; pos < html.size;) {
    // This needle does not match inside "srcset=", where an 's' follows "src". A link already
    // known from a srcset keeps its weight, and a src link does not displace anything from a full
    // table.
    Str8 value = OS_W32_HtmlNextAttr(html, &pos, Str8Lit("src="));
    if (value.size == 0) continue;
    Str8 link = OS_W32_ResolveDropUrl(arena, page, value);
    if (link.size && !OS_DropSrcsetFind(&table, link) && table.count < OS_DROP_SRCSET_CAP) {
      table.entries[table.count++] = OS_DropSrcsetEntry{link, 1};
    }
  }
  // Heaviest first; the first of equal weights keeps its place.
  for (u32 i = 0; i < table.count; i += 1) {
    u32 best = i;
    for (u32 j = i + 1; j < table.count; j += 1) {
      if (table.entries[j].weight > table.entries[best].weight) best = j;
    }
    OS_DropSrcsetEntry chosen = table.entries[best];
    // Shifts the entries between instead of swapping, which keeps their order: weights 1 (a), 1
    // (b), 2 (c) become c, a, b, where a swap would give c, b, a.
    for (u32 j = best; j > i; j -= 1) table.entries[j] = table.entries[j - 1];
    table.entries[i] = chosen;
    OS_W32_DropUrlSetAdd(set, chosen.link);
  }
}

////////////////////////////////
// Shortcuts

b32 OS_W32_IsInternetShortcut(Str8 bytes) {
  // Only the first 256 bytes are searched, so a large file is not scanned in full. A position at
  // the end of that head means no match.
  if (Str8FindNeedle(Str8Prefix(bytes, 256), 0, Str8Lit("[InternetShortcut]"), StringMatchFlag_CaseInsensitive) <
      Min(bytes.size, (u64)256)) {
    return 1;
  }
  // Accepts a file without the section header if it opens directly with a web address.
  return bytes.size >= 8 && OS_DropStartsWith(bytes, Str8Lit("URL=http"), StringMatchFlag_CaseInsensitive);
}

// The value after the first key (e.g. "URL=") within the first 4096 bytes, up to a zero, CR or LF.
static Str8 OS_DropKeyValue(Str8 bytes, Str8 key, b32 line_start) {
  Str8 head = Str8Prefix(bytes, 4096);
  for (u64 from = 0; from < head.size;) {
    u64 at = Str8FindNeedle(head, from, key, StringMatchFlag_CaseInsensitive);
    if (at >= head.size) break;
    // Continues one byte behind this match, so one rejected for not starting a line is not found
    // again.
    from = at + 1;
    // Keeps a longer key that merely ends in the wanted one, such as "X-URL=", from being taken
    // for it.
    if (line_start && at > 0 && head.str[at - 1] != '\n' && head.str[at - 1] != '\r') continue;
    u64 start = at + key.size;
    u64 end = start;
    while (end < head.size && head.str[end] != 0 && head.str[end] != '\r' && head.str[end] != '\n') end += 1;
    return Str8Substr(head, start, end);
  }
  return Str8Zero();
}

Str8 OS_W32_InternetShortcutUrl(Arena *arena, Str8 bytes) {
  Str8 value = OS_DropKeyValue(bytes, Str8Lit("URL="), 0);
  return value.size ? PushStr8Copy(arena, value) : Str8Zero();
}

// Desktop entries name their group first and keep keys case-sensitive; Type and URL are read
// as whole lines of the first group.
b32 OS_LNX_IsDesktopLink(Str8 bytes) {
  Str8 head = Str8Prefix(bytes, 4096);
  // Without a newline the whole head counts as the first line. Trimming also removes the CR of a
  // CRLF file, which would spoil the exact match below.
  Str8 start = OS_DropTrim(Str8Prefix(head, Str8FindNeedle(head, 0, Str8Lit("\n"), 0)));
  if (!Str8Match(start, Str8Lit("[Desktop Entry]"), 0)) return 0;
  Str8 type = OS_DropTrim(OS_DropKeyValue(head, Str8Lit("Type="), 1));
  // Entries of another type, such as "Application", start programs and have no link to follow, so
  // they are treated as ordinary files.
  return Str8Match(type, Str8Lit("Link"), 0);
}

Str8 OS_LNX_DesktopLinkUrl(Arena *arena, Str8 bytes) {
  if (!OS_LNX_IsDesktopLink(bytes)) return Str8Zero();
  Str8 value = OS_DropTrim(OS_DropKeyValue(bytes, Str8Lit("URL="), 1));
  return value.size ? PushStr8Copy(arena, value) : Str8Zero();
}

////////////////////////////////
// Dragged text

Str8 OS_LNX_DropText(Arena *arena, Str8 bytes, b32 utf16_without_mark) {
  // A byte order mark settles the encoding, whatever the caller's flag says; the flag matters only
  // for text without one.
  b32 le = bytes.size >= 2 && bytes.str[0] == 0xFF && bytes.str[1] == 0xFE;
  b32 be = bytes.size >= 2 && bytes.str[0] == 0xFE && bytes.str[1] == 0xFF;
  if (!le && !be && !utf16_without_mark) {
    // Some sources send a terminating zero with the text, so it ends at the first one. A UTF-8
    // mark is dropped too, since it would hide the scheme from the prefix tests.
    u64 end = 0;
    while (end < bytes.size && bytes.str[end] != 0) end += 1;
    Str8 text = Str8Prefix(bytes, end);
    if (OS_DropStartsWith(text, Str8Lit("\xEF\xBB\xBF"), 0)) text = Str8Skip(text, 3);
    return PushStr8Copy(arena, text);
  }
  Str8 units = Str8Skip(bytes, (le || be) ? 2 : 0);
  // The division drops an odd last byte, so the reads at 2 * i + 1 stay inside the data.
  u64 count = units.size / 2;
  TempArena scratch = ScratchBegin(&arena, 1);
  u16 *wide = PushArrayNoZero(scratch.arena, u16, count + 1);
  u64 n = 0;
  for (u64 i = 0; i < count; i += 1) {
    // Without a mark the units are read as little-endian: 68 00 gives 0x0068, and so does 00 68
    // after a big-endian mark.
    u16 unit = be ? (u16)(units.str[2 * i] << 8 | units.str[2 * i + 1]) : (u16)(units.str[2 * i] | units.str[2 * i + 1] << 8);
    if (unit == 0) break;
    wide[n++] = unit;
  }
  Str8 text = Str8FromStr16(arena, Str16{wide, n});
  ScratchEnd(scratch);
  return text;
}

// In the browsers' URL formats the link is the first line and the page title follows on the next,
// so the rest is dropped.
Str8 OS_LNX_FirstLine(Str8 text) {
  u64 end = 0;
  while (end < text.size && text.str[end] != '\r' && text.str[end] != '\n') end += 1;
  return OS_DropTrim(Str8Prefix(text, end));
}

// Calls back with each line of a URI list that is not a comment, trimmed.
template <typename Fn>
static void OS_DropForEachUri(Str8 text, Fn fn) {
  for (u64 start = 0; start < text.size;) {
    u64 end = start;
    while (end < text.size && text.str[end] != '\n') end += 1;
    // URI lists end their lines with CRLF. The split is at LF alone, and the trim removes the CR
    // left over.
    Str8 line = OS_DropTrim(Str8Substr(text, start, end));
    start = end + 1;
    if (line.size && line.str[0] != '#') fn(line);
  }
}

static b32 OS_DropIsFileUri(Str8 uri) {
  return OS_DropStartsWith(uri, Str8Lit("file:"), StringMatchFlag_CaseInsensitive);
}

// Lines that give no local path, such as web links, are passed over; OS_LNX_LinksFromUriList picks
// those up.
Str8List OS_LNX_PathsFromUriList(Arena *arena, Str8 text) {
  Str8List paths = {};
  OS_DropForEachUri(text, [&](Str8 line) {
    Str8 path = OS_LNX_PathFromFileUri(arena, line);
    if (path.size) Str8ListPush(arena, &paths, path);
  });
  return paths;
}

Str8List OS_LNX_LinksFromUriList(Arena *arena, Str8 text) {
  Str8List links = {};
  OS_DropForEachUri(text, [&](Str8 line) {
    // Every file URI is left out, even one that yields no path, so it cannot turn up as a web
    // link.
    if (!OS_DropIsFileUri(line)) Str8ListPush(arena, &links, PushStr8Copy(arena, line));
  });
  return links;
}
