// What a drop's source sends: the bytes are judged as an image (signature, header pixel count,
// completeness), read as dragged text (UTF-8 and UTF-16 with or without a mark), as a URI list,
// as an HTML fragment whose links are collected against a page, as the browsers' URL values and
// as .url and .desktop shortcuts. The first byte picks the page address and the text reading.
#include "fuzz_driver.h"

#include "tw_os/os_drop.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  if (bytes.size == 0) return;
  u8 selector = bytes.str[0];
  Str8 rest = Str8{bytes.str + 1, bytes.size - 1};

  volatile u64 sink = OS_W32_LooksLikeImage(rest) + OS_W32_ImagePixelCount(rest) + OS_W32_ImageBytesComplete(rest);
  (void)sink;

  Str8 text = OS_LNX_DropText(arena, rest, selector & 1);
  Str8List paths = OS_LNX_PathsFromUriList(arena, text);
  Str8List links = OS_LNX_LinksFromUriList(arena, text);
  (void)paths;
  (void)links;

  static const char *pages[] = {"", "https://site/x/y", "http://h", "https:///", "x://"};
  Str8 page = Str8C(pages[(selector >> 1) % 5]);
  OS_W32_DropUrlSet set = {};
  set.page = OS_W32_HtmlFormatSourceUrl(arena, text);
  OS_W32_HtmlImageUrls(arena, &set, text, set.page.size ? set.page : page);
  OS_W32_DropUrlSetAdd(&set, OS_W32_ResolveDropUrl(arena, page, OS_LNX_FirstLine(text)));
  OS_W32_DropUrlSetAdd(&set, OS_W32_DownloadUrlValue(arena, text));
  for (u32 i = 0; i < set.count; i += 1) {
    // Every kept link must be an http(s) link of printable bytes.
    if (!OS_W32_IsHttpUrl(set.links[i])) __builtin_trap();
    for (u64 j = 0; j < set.links[i].size; j += 1) {
      if (set.links[i].str[j] <= 0x20 || set.links[i].str[j] == 0x7F) __builtin_trap();
    }
  }
  sink = OS_W32_SrcsetWeight(text);

  if (OS_W32_IsInternetShortcut(rest)) OS_W32_InternetShortcutUrl(arena, rest);
  OS_LNX_DesktopLinkUrl(arena, rest);
}
