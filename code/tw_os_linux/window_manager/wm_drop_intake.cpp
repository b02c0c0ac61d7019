// The drop intake: dropped paths, shortcuts, web links and images read in a fixed order of
// formats, linked images fetched within one budget per drop, the best image kept; and the
// drop log in the private state folder.
#include "tw_base/fmt.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"
#include "tw_os_linux/window_manager/os_wm_linux.h"

////////////////////////////////
// Log

Str8 OS_DropLogLink(Str8 link) {
  u64 end = 0;
  while (end < link.size && link.str[end] != '?' && link.str[end] != '#') end += 1;
  return Str8Prefix(link, Min(end, (u64)180));
}

void OS_W32_DropLog(Str8 line) {
  if (line.size == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  OS_PrivateStateLogAppend(Str8Lit("drop.log"), PushStr8F(scratch.arena, "%S\n", line), OS_DROP_LOG_CAP);
  ScratchEnd(scratch);
}

// A name for the log: links lose their query, everything is cut at 180 bytes.
static Str8 OS_DropLogName(Str8 name) {
  return OS_W32_IsHttpUrl(name) ? OS_DropLogLink(name) : Str8Prefix(name, 180);
}

////////////////////////////////
// Fetching

static OS_DropFetchFn *os_drop_fetcher;

void OS_DropSetFetcher(OS_DropFetchFn *fetch) { os_drop_fetcher = fetch; }

// The deadline is a point in time and not a length, so all fetches of one drop share it: what a
// slow first link uses is gone for the later ones.
OS_DropBudget OS_DropBudgetStart(void) {
  return OS_DropBudget{OS_NowMicroseconds() + OS_DROP_FETCH_TIME_US, OS_DROP_FETCH_BYTES};
}

// Fetches one link and charges it to the shared budget. An empty result stands for every kind of
// failure; callers pass it straight on, since OS_DropCompete refuses anything under 8 bytes.
Str8 OS_W32_DropFetchWebImage(Arena *arena, Str8 link, Str8 page, OS_DropBudget *budget) {
  if (!OS_W32_IsHttpUrl(link) || !os_drop_fetcher) return Str8Zero();
  u64 now = OS_NowMicroseconds();
  // Must stay ahead of the timeout below: the times are unsigned, so a deadline already past would
  // wrap into a huge timeout instead of a negative one.
  if (now >= budget->deadline_us || budget->bytes_left == 0) {
    TempArena scratch = ScratchBegin(&arena, 1);
    OS_W32_DropLog(PushStr8F(scratch.arena, "fetch skipped budget %S", OS_DropLogLink(link)));
    ScratchEnd(scratch);
    return Str8Zero();
  }
  // Rounds up, so the last microseconds do not become a timeout of 0: 1500 left gives (1500 + 999)
  // / 1000 = 2 ms, and 1 left gives 1 ms. The Min keeps the cast to 32 bits from wrapping.
  u32 timeout_ms = (u32)Min((budget->deadline_us - now + 999) / 1000, (u64)U32Max);
  // The bytes left are the cap of this fetch. The charge afterwards is limited to what is left, so
  // the unsigned count stops at 0, which the check above then reads as spent.
  OS_DropFetchResult result = os_drop_fetcher(arena, link, page, timeout_ms, budget->bytes_left);
  // A fetch that failed past the cap has used its bytes too.
  budget->bytes_left -= Min(Max(result.body.size, result.bytes_used), budget->bytes_left);
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_W32_DropLog(PushStr8F(scratch.arena, "fetch code=%u good=%u bytes=%llu px=%llu %S", result.status,
                           result.ok ? 1u : 0u, result.body.size, OS_W32_ImagePixelCount(result.body),
                           OS_DropLogLink(link)));
  ScratchEnd(scratch);
  // Judged only after charging and logging, so the body of a 404 costs budget and shows in the log
  // but is not handed on as an image.
  b32 good = result.ok && result.status >= 200 && result.status <= 299;
  return good ? result.body : Str8Zero();
}

////////////////////////////////
// Candidates

struct OS_DropCandidate {
  Str8 bytes;  // empty: none
  Str8 name;
  u64 pixels;
  u32 rank;  // 1 files, links and encoded images; 0 bitmaps
};

// Decides whether a new image takes the place of the best so far. Rank comes first: a small
// encoded image beats a huge bitmap. Past the two rank tests both ranks are equal and size
// decides.
static b32 OS_DropReplaces(const OS_DropCandidate *current, Str8 bytes, u64 pixels, u32 rank) {
  if (current->bytes.size == 0) return 1;
  if (rank == 1 && current->rank == 0) return 1;
  if (current->rank > rank) return 0;
  // Without a pixel count on both sides only byte sizes can be compared. On a tie the image with a
  // known count wins: a new one without a count must be strictly larger, a new one with a count
  // may be equal.
  if (pixels == 0) return bytes.size > current->bytes.size;
  if (current->pixels == 0) return bytes.size >= current->bytes.size;
  // Equal pixels with more bytes win only when the new image passes the completeness test and the
  // current one fails it. Otherwise the earlier one stays, so the order in which OS_LNX_DropIntake
  // offers candidates settles ties.
  if (pixels == current->pixels && bytes.size > current->bytes.size) {
    return OS_W32_ImageBytesComplete(bytes) && !OS_W32_ImageBytesComplete(current->bytes);
  }
  return pixels > current->pixels;
}

static void OS_DropCompete(OS_DropCandidate *current, Str8 bytes, Str8 name, u32 rank) {
  // Also turns away the empty strings of failed fetches and formats not offered, so callers need
  // no check of their own.
  if (bytes.size < 8 || !OS_W32_LooksLikeImage(bytes)) return;
  u64 pixels = OS_W32_ImagePixelCount(bytes);
  if (OS_DropReplaces(current, bytes, pixels, rank)) *current = OS_DropCandidate{bytes, name, pixels, rank};
}

// The bytes a dropped shortcut leads to and their name: a local file, named by its path, for a
// file URI (only ever from a shortcut the user dropped as a file), else the web image within
// the budget, named by its link.
static Str8 OS_DropFollowShortcut(Arena *arena, Str8 link, OS_DropBudget *budget, Str8 *name) {
  Str8 path = OS_LNX_PathFromFileUri(arena, link);
  *name = path.size ? path : link;
  // A local path wins over the web and costs no budget. The web fetch gets an empty page, since a
  // shortcut names none.
  if (path.size) return OS_W32_ReadDroppedFile(arena, path, 0);
  return OS_W32_DropFetchWebImage(arena, link, Str8Zero(), budget);
}

static Str8 OS_DropBytes(const OS_LNX_DropData *data, u32 type) {
  return data->offered[type] ? data->bytes[type] : Str8Zero();
}

// The browsers' URL formats are UTF-16 without a mark; some sources send UTF-8 instead.
static Str8 OS_DropUrlText(Arena *arena, Str8 bytes) {
  // An ASCII character in little-endian UTF-16 has a zero second byte: "ht" is 68 00 74 00, but 68
  // 74 in UTF-8. Text with a byte order mark gives 0 here and is recognized by OS_LNX_DropText
  // itself.
  b32 wide = bytes.size >= 2 && bytes.str[1] == 0;
  return OS_LNX_DropText(arena, bytes, wide);
}

// The order of the formats matters: the set keeps the order of arrival, and the links are later
// fetched in that order until the budget is spent. The HTML is read before the URI list and the
// Netscape link because it supplies the page their relative links are resolved against.
static void OS_DropCollectLinks(Arena *arena, const OS_LNX_DropData *data, OS_W32_DropUrlSet *set) {
  Str8 moz = OS_DropBytes(data, OS_LNX_DropType_MozUrl);
  if (moz.size) {
    OS_W32_DropUrlSetAdd(set, OS_W32_ResolveDropUrl(arena, Str8Zero(), OS_LNX_FirstLine(OS_DropUrlText(arena, moz))));
  }
  Str8 html_bytes = OS_DropBytes(data, OS_LNX_DropType_Html);
  if (html_bytes.size) {
    Str8 html = OS_LNX_DropText(arena, html_bytes, 0);
    if (set->page.size == 0) set->page = OS_W32_HtmlFormatSourceUrl(arena, html);
    OS_W32_HtmlImageUrls(arena, set, html, set->page);
  }
  Str8 uris = OS_DropBytes(data, OS_LNX_DropType_UriList);
  if (uris.size) {
    Str8List links = OS_LNX_LinksFromUriList(arena, OS_LNX_DropText(arena, uris, 0));
    if (links.first) OS_W32_DropUrlSetAdd(set, OS_W32_ResolveDropUrl(arena, set->page, links.first->string));
  }
  Str8 netscape = OS_DropBytes(data, OS_LNX_DropType_NetscapeUrl);
  if (netscape.size) {
    Str8 line = OS_LNX_FirstLine(OS_DropUrlText(arena, netscape));
    OS_W32_DropUrlSetAdd(set, OS_W32_ResolveDropUrl(arena, set->page, line));
  }
}

// The local paths of the drop's URI list.
static Str8List OS_DropPaths(Arena *arena, const OS_LNX_DropData *data) {
  // Only the decoded text is scratch. The paths go into the caller's arena, as they can become
  // part of the result.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 uris = OS_DropBytes(data, OS_LNX_DropType_UriList);
  Str8List paths = uris.size ? OS_LNX_PathsFromUriList(arena, OS_LNX_DropText(scratch.arena, uris, 0)) : Str8List{};
  ScratchEnd(scratch);
  return paths;
}

// Answers a drop that needs no file read and no fetch. The frame thread asks first, and
// OS_LNX_DropIntake asks again for itself. When it returns 0, out is untouched.
b32 OS_LNX_DropPathOnly(Arena *arena, const OS_LNX_DropData *data, OS_LNX_DropResult *out) {
  Str8List paths = OS_DropPaths(arena, data);
  Str8 first = paths.first ? paths.first->string : Str8Zero();
  // Only the first path is tested, since it is the only one the intake opens. A shortcut has to be
  // read to learn where it leads, so it is left to the worker.
  b32 shortcut = Str8EndsWith(first, Str8Lit(".url"), StringMatchFlag_CaseInsensitive) ||
                 Str8EndsWith(first, Str8Lit(".desktop"), StringMatchFlag_CaseInsensitive);
  b32 other_formats = 0;
  // Starts after the URI list, the first of the types. A format counts as soon as it is offered,
  // even if reading it gave no bytes.
  for (u32 type = OS_LNX_DropType_MozUrl; type < OS_LNX_DropType_COUNT; type += 1) other_formats |= data->offered[type];
  if (paths.node_count == 0 || shortcut || other_formats) return 0;
  MemoryZeroStruct(out);
  out->accepted = 1;
  out->paths = paths;
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_W32_DropLog(PushStr8F(scratch.arena, "path-only count=%llu %S", paths.node_count, Str8Prefix(first, 180)));
  ScratchEnd(scratch);
  return 1;
}

// Collects candidates in the order first file, links, encoded images, and keeps the best.
// Candidates live in scratch or in data, so whatever goes into the result is copied to arena
// before the scratch ends.
OS_LNX_DropResult OS_LNX_DropIntake(Arena *arena, const OS_LNX_DropData *data) {
  OS_LNX_DropResult result = {};
  if (OS_LNX_DropPathOnly(arena, data, &result)) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List paths = OS_DropPaths(arena, data);
  Str8 first = paths.first ? paths.first->string : Str8Zero();

  OS_DropCandidate best = {};
  OS_DropBudget budget = OS_DropBudgetStart();
  b32 link_followed = 0;
  if (first.size) {
    Str8 bytes = OS_W32_ReadDroppedFile(scratch.arena, first, 0);
    Str8 link = {};
    // The contents decide here, not the file's ending, so a shortcut under another name is
    // followed too.
    if (OS_W32_IsInternetShortcut(bytes)) {
      link = OS_W32_InternetShortcutUrl(scratch.arena, bytes);
    } else if (OS_LNX_IsDesktopLink(bytes)) {
      link = OS_LNX_DesktopLinkUrl(scratch.arena, bytes);
    }
    if (link.size) {
      // Set before the fetch, so that a shortcut whose target gives no image is reported through
      // link_failed below.
      link_followed = 1;
      Str8 name = {};
      Str8 target = OS_DropFollowShortcut(scratch.arena, link, &budget, &name);
      OS_DropCompete(&best, target, name, 1);
    } else {
      OS_DropCompete(&best, bytes, first, 1);
    }
  }

  OS_W32_DropUrlSet set = {};
  OS_DropCollectLinks(scratch.arena, data, &set);
  // Does not stop at the first good image, because a later link may have more pixels. Once the
  // budget is spent the remaining calls return empty without fetching.
  for (u32 i = 0; i < set.count; i += 1) {
    OS_DropCompete(&best, OS_W32_DropFetchWebImage(scratch.arena, set.links[i], set.page, &budget), set.links[i], 1);
  }

  struct Encoded {
    u32 type;
    Str8 name;
    u32 rank;
  };
  // These have no path or link to be named by, so they get placeholder names. The bitmap's rank 0
  // lets it win only when nothing before it qualified.
  static const Encoded encoded[] = {
      {OS_LNX_DropType_Png, Str8Lit("<dropped-image>.png"), 1},
      {OS_LNX_DropType_Jpeg, Str8Lit("<dropped-image>.jpg"), 1},
      {OS_LNX_DropType_Gif, Str8Lit("<dropped-image>.gif"), 1},
      {OS_LNX_DropType_Bmp, Str8Lit("<dropped-image>"), 0},
  };
  for (u32 i = 0; i < ArrayCount(encoded); i += 1) {
    OS_DropCompete(&best, OS_DropBytes(data, encoded[i].type), encoded[i].name, encoded[i].rank);
  }

  // An image takes precedence and the paths are then left out of the result. Paths alone are still
  // accepted without an image; with neither, accepted stays 0 and the source is told the drop
  // failed.
  if (best.bytes.size) {
    result.accepted = 1;
    result.image_bytes = PushStr8Copy(arena, best.bytes);
    result.image_name = PushStr8Copy(arena, best.name.size ? best.name : Str8Lit("<dropped-image>"));
  } else if (paths.node_count) {
    result.accepted = 1;
    result.paths = paths;
    result.link_failed = link_followed;
  }
  OS_W32_DropLog(PushStr8F(scratch.arena, "drop paths=%llu bytes=%llu px=%llu rank=%u %S", paths.node_count,
                           best.bytes.size, best.pixels, best.rank, OS_DropLogName(result.image_name)));
  ScratchEnd(scratch);
  return result;
}
