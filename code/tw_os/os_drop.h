// What a drop on a window reads without decoding it: image sniffing, links collected from
// dragged web content, internet shortcuts, and the bounded fetch of linked web images that the
// application provides. Everything but the fetch and the log is a pure function of its input.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

////////////////////////////////
// Image sniffing

// 1 when a known image signature is present (or a plausible TGA header, or a ZIP or an HEIF
// brand); never for fewer than 4 bytes.
b32 OS_W32_LooksLikeImage(Str8 bytes);
// Width × height from the header; 0 when the header does not give it.
u64 OS_W32_ImagePixelCount(Str8 bytes);
// 1 unless the bytes are a PNG without IEND near its end or a JPEG without EOI (0 below 8 bytes).
b32 OS_W32_ImageBytesComplete(Str8 bytes);
// The file's bytes, empty when unreadable or above OS_READ_SIZE_CAP. Deferred: the file may
// still be written by the drop's source, so it is reread (up to 8 passes, each waiting for a
// stable size) until its bytes are complete.
Str8 OS_W32_ReadDroppedFile(Arena *arena, Str8 path, b32 deferred);

////////////////////////////////
// Links from dragged web content

#define OS_DROP_URL_SET_CAP 8
#define OS_DROP_SRCSET_CAP 6

// A page address and up to 8 candidate image links, best first; every link is an http(s) link
// without control bytes or spaces and stands once.
struct OS_W32_DropUrlSet {
  Str8 page;
  Str8 links[OS_DROP_URL_SET_CAP];
  u32 count;
};

// Appends the link (kept by reference) unless it is not an http(s) link, holds a control byte,
// space or DEL, is already present or the set is full.
void OS_W32_DropUrlSetAdd(OS_W32_DropUrlSet *set, Str8 link);
// The link of a "type:name:link" value, empty when none.
Str8 OS_W32_DownloadUrlValue(Arena *arena, Str8 text);
// The SourceURL header of an HTML clipboard fragment, resolved; empty when absent.
Str8 OS_W32_HtmlFormatSourceUrl(Arena *arena, Str8 text);
// Adds the fragment's srcset links (six heaviest) and then its src links, heaviest first.
void OS_W32_HtmlImageUrls(Arena *arena, OS_W32_DropUrlSet *set, Str8 html, Str8 page);
// The quoted value of the next attribute (its text with "=", e.g. "srcset=") from *pos on;
// empty when there is none. The value is a slice of html.
Str8 OS_W32_HtmlNextAttr(Str8 html, u64 *pos, Str8 attribute);
// A srcset descriptor's weight: 2^32 + width for "NNNw", 1000 × density for "N.NNNx", else 1.
u64 OS_W32_SrcsetWeight(Str8 descriptor);
// An absolute http(s) link from a dragged link and the page it came from; empty when none can
// be made (relative paths and other schemes).
Str8 OS_W32_ResolveDropUrl(Arena *arena, Str8 page, Str8 link);
// "&amp;", "&quot;", "&#39;" and "&apos;" decoded; every other "&" kept.
Str8 OS_W32_HtmlDecodeEntities(Arena *arena, Str8 text);
b32 OS_W32_IsHttpUrl(Str8 text);
// The local path a file URI names, %XX escapes decoded: "file:/p", "file:///p" and a host of
// "localhost" or this machine's name; empty for any other URI or host, and for an escaped zero
// byte or "/".
Str8 OS_PathFromFileUri(Arena *arena, Str8 uri);
// Internet-shortcut (.url) contents and their link.
b32 OS_W32_IsInternetShortcut(Str8 bytes);
Str8 OS_W32_InternetShortcutUrl(Arena *arena, Str8 bytes);
// Desktop entries of Type=Link and their URL key.
b32 OS_LNX_IsDesktopLink(Str8 bytes);
Str8 OS_LNX_DesktopLinkUrl(Arena *arena, Str8 bytes);

// Dragged text formats: UTF-8, or UTF-16 (little- or big-endian) when a byte-order mark
// starts it, as UTF-8 up to the first zero.
Str8 OS_LNX_DropText(Arena *arena, Str8 bytes, b32 utf16_without_mark);
// The first line of a text, trimmed of spaces, tabs, CR and LF.
Str8 OS_LNX_FirstLine(Str8 text);
// The local paths of a text/uri-list in order: comment lines skipped, file URIs decoded;
// a file URI whose host is neither empty, "localhost" nor this machine's name is skipped.
Str8List OS_LNX_PathsFromUriList(Arena *arena, Str8 text);
// The link lines of a text/uri-list that are not file URIs, in order.
Str8List OS_LNX_LinksFromUriList(Arena *arena, Str8 text);

////////////////////////////////
// Fetching linked web images

// One drop's fetches share 10 seconds and 64 MiB.
#define OS_DROP_FETCH_TIME_US 10000000ull
#define OS_DROP_FETCH_BYTES MB(64)

struct OS_DropBudget {
  u64 deadline_us;  // OS_NowMicroseconds
  u64 bytes_left;
};

struct OS_DropFetchResult {
  b32 ok;
  u32 status;
  Str8 body;
  u64 bytes_used;  // read from the network, also by a fetch that failed
};

// The application's fetch of one image link with the page as referrer: at most timeout_ms and
// body_cap bytes, never to a private, loopback or link-local address.
typedef OS_DropFetchResult OS_DropFetchFn(Arena *arena, Str8 link, Str8 page, u32 timeout_ms, u64 body_cap);
// Without a fetcher, dropped links give nothing.
void OS_DropSetFetcher(OS_DropFetchFn *fetch);

OS_DropBudget OS_DropBudgetStart(void);
// The image bytes behind the link, empty on failure, a non-2xx answer or a spent budget; the
// budget is charged with the time and bytes used. Logs one line per fetch.
Str8 OS_W32_DropFetchWebImage(Arena *arena, Str8 link, Str8 page, OS_DropBudget *budget);

////////////////////////////////
// The drop log

// "drop.log" in the private state folder, rotated at this size.
#define OS_DROP_LOG_CAP KB(256)
// Appends the line; an empty line writes nothing, failures are ignored.
void OS_W32_DropLog(Str8 line);
// The link without its query and fragment, at most 180 bytes, for the log.
Str8 OS_DropLogLink(Str8 link);
