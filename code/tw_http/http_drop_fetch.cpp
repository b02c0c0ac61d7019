// The fetch of a dropped link's image, registered as the window manager's drop fetcher: a
// browser's image request, public addresses only, inside the drop's budget of time and bytes.
#include "tw_base/fmt.h"
#include "tw_http/http.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_time.h"

static b32 Http_DropIsHttp(Str8 text) {
  Str8 https = Str8Lit("https://");
  Str8 http = Str8Lit("http://");
  return Str8Match(Str8Prefix(text, https.size), https, StringMatchFlag_CaseInsensitive) ||
         Str8Match(Str8Prefix(text, http.size), http, StringMatchFlag_CaseInsensitive);
}

// A referrer goes into a header line only when it is an http(s) address of printable bytes.
static b32 Http_DropRefererUsable(Str8 page) {
  if (!Http_DropIsHttp(page)) return 0;
  for (u64 i = 0; i < page.size; i += 1) {
    if (page.str[i] <= 0x20 || page.str[i] == 0x7F) return 0;
  }
  return 1;
}

OS_DropFetchResult Http_FetchDroppedImage(Arena *arena, Str8 link, Str8 page, u32 timeout_ms, u64 body_cap) {
  OS_DropFetchResult result = {};
  if (!Http_DropIsHttp(link) || timeout_ms == 0 || body_cap == 0) return result;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 fixed = Str8Lit(
      "Sec-Fetch-Dest: image\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Site: cross-site\r\nViewport-Width: 8192\r\n"
      "DPR: 3\r\n");
  HttpRequestParams params = {};
  params.method = HttpMethod_Get;
  params.user_agent = Str8Lit(
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
      "Safari/537.36");
  params.accept = Str8Lit("image/jpeg,image/png,image/webp,image/gif,image/apng,image/*;q=0.8");
  params.extra_header_lines =
      Http_DropRefererUsable(page) ? PushStr8F(scratch.arena, "Referer: %S\r\n%S", page, fixed) : fixed;
  params.follow_redirects = 1;
  params.max_redirects = HTTP_DEFAULT_MAX_REDIRECTS;
  params.timeout_ms = timeout_ms;
  params.deadline_us = OS_NowMicroseconds() + (u64)timeout_ms * 1000;
  params.body_cap = body_cap;
  params.public_targets_only = 1;
  HttpResponse response = Http_Request(arena, link, Str8Zero(), &params);
  result.ok = response.ok;
  result.status = response.status;
  result.body = response.body;
  result.bytes_used = Http_LastBytesReceived();
  ScratchEnd(scratch);
  return result;
}
