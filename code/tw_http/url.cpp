// URL splitting, redirect-location joining and the URL fetch.
#include "tw_http/url.h"

#include "tw_base/fmt.h"
#include "tw_http/http.h"
#include "tw_os/os_file.h"

// Splits URLs into scheme, host, port and path, resolves a redirect location against its base URL,
// and loads bytes from a local file or over HTTP. Joining parses the base first and builds a new
// absolute URL from its parts. Parsing does not stop at an error: it clears ok and still fills the
// record, so callers must test ok before they use it. Results go into the caller's arena, while
// temporary text stays in a scratch arena that ends before the return.
static b32 Url_HasUnsafeByte(Str8 text) {
  for (u64 i = 0; i < text.size; i += 1) {
    if (text.str[i] <= 0x20 || text.str[i] == 0x7F) return 1;
  }
  return 0;
}

UrlParts Url_Parse(Arena *arena, Str8 url) {
  UrlParts parts = {};
  parts.ok = 1;
  // Text without "://" is taken as plain http, so "host/x" gives port 80 and path "/x".
  parts.port = 80;
  Str8 authority_and_path = url;
  u64 scheme_end = Str8FindNeedle(url, 0, Str8Lit("://"), 0);
  if (scheme_end < url.size) {
    Str8 scheme = Str8Prefix(url, scheme_end);
    if (Str8Match(scheme, Str8Lit("https"), StringMatchFlag_CaseInsensitive)) {
      parts.https = 1;
      parts.port = 443;
    } else if (!Str8Match(scheme, Str8Lit("http"), StringMatchFlag_CaseInsensitive)) {
      parts.ok = 0;
    }
    authority_and_path = Str8Skip(url, scheme_end + 3);
  }
  u64 slash = 0;
  while (slash < authority_and_path.size && authority_and_path.str[slash] != '/') slash += 1;
  Str8 authority = Str8Prefix(authority_and_path, slash);
  Str8 path = slash < authority_and_path.size ? Str8Skip(authority_and_path, slash) : Str8Lit("/");
  // An IPv6 literal keeps its brackets and its colons; the port follows the "]".
  u64 host_end = 0;
  if (authority.size > 0 && authority.str[0] == '[') {
    while (host_end < authority.size && authority.str[host_end] != ']') host_end += 1;
    if (host_end < authority.size) {
      host_end += 1;
    } else {
      parts.ok = 0;
    }
  }
  while (host_end < authority.size && authority.str[host_end] != ':') host_end += 1;
  // The host keeps its brackets: "[::1]:8080" splits into host "[::1]" and port 8080, because the
  // search for ':' starts behind the "]".
  Str8 host = Str8Prefix(authority, host_end);
  if (host_end < authority.size) {
    Str8 port_text = Str8Skip(authority, host_end + 1);
    u32 port = 0;
    // Five digits at most keep the sum within 32 bits, so the largest, 99999, is still compared
    // correctly with U16Max below. An empty port, as in "host:", is refused.
    b32 port_ok = port_text.size > 0 && port_text.size <= 5;
    for (u64 i = 0; port_ok && i < port_text.size; i += 1) {
      if (port_text.str[i] < '0' || port_text.str[i] > '9') port_ok = 0;
      port = port * 10 + (u32)(port_text.str[i] - '0');
    }
    if (!port_ok || port == 0 || port > U16Max) {
      parts.ok = 0;
      // Zeroed so that a refused value is not cut down to 16 bits and stored as some other port.
      port = 0;
    }
    parts.port = (u16)port;
  }
  if (host.size == 0 || Url_HasUnsafeByte(url)) parts.ok = 0;
  parts.host = PushStr8Copy(arena, host);
  parts.path = PushStr8Copy(arena, path);
  return parts;
}

static b32 Url_IsWhite(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

Str8 Url_Join(Arena *arena, Str8 base, Str8 location) {
  u64 skip = 0;
  while (skip < location.size && Url_IsWhite(location.str[skip])) skip += 1;
  location = Str8Skip(location, skip);
  if (location.size == 0) return Str8Zero();
  if (Str8FindNeedle(location, 0, Str8Lit("://"), 0) < location.size) return PushStr8Copy(arena, location);
  TempArena scratch = ScratchBegin(&arena, 1);
  UrlParts parts = Url_Parse(scratch.arena, base);
  Str8 scheme = parts.https ? Str8Lit("https") : Str8Lit("http");
  u32 port = parts.port;
  Str8 result;
  // Must be tested before the single slash, since "//other/x" starts with one too and would
  // otherwise be taken as a path on the base's host.
  if (location.size >= 2 && location.str[0] == '/' && location.str[1] == '/') {
    // Scheme-relative: another authority under the base's scheme.
    result = PushStr8F(arena, "%S:%S", scheme, location);
  } else if (location.str[0] == '/') {
    // The port is written out even when it is the scheme's default; Url_Parse reads it back as the
    // same number.
    result = PushStr8F(arena, "%S://%S:%u%S", scheme, parts.host, port, location);
  } else if (location.str[0] == '?' || location.str[0] == '#') {
    // Query or fragment alone: the base's own path (without its query or fragment) stays.
    u64 cut = 0;
    // A new query replaces the old query and fragment, while a new fragment keeps the query. With
    // base path "/a?x=1#f", "?y=2" gives "/a?y=2" and "#g" gives "/a?x=1#g".
    Str8 stops = location.str[0] == '?' ? Str8Lit("?#") : Str8Lit("#");
    while (cut < parts.path.size && !memchr(stops.str, parts.path.str[cut], stops.size)) cut += 1;
    result = PushStr8F(arena, "%S://%S:%u%S%S", scheme, parts.host, port, Str8Prefix(parts.path, cut), location);
  } else {
    // Relative to the base path's folder; dot segments are left to the server.
    u64 query = 0;
    while (query < parts.path.size && parts.path.str[query] != '?' && parts.path.str[query] != '#') query += 1;
    // The query and fragment are cut off first, so that a slash inside them, as in "/a/b?p=/c", is
    // not taken for the end of the folder.
    Str8 path = Str8Prefix(parts.path, query);
    u64 last_slash = Str8FindNeedleReverse(path, 0, Str8Lit("/"), 0);
    Str8 folder = last_slash > 0 ? Str8Prefix(path, last_slash) : Str8Lit("/");
    result = PushStr8F(arena, "%S://%S:%u%S%S", scheme, parts.host, port, folder, location);
  }
  ScratchEnd(scratch);
  return result;
}

UrlFetchResult Url_FetchBytes(Arena *arena, Str8 text, UrlFetchFlags flags) {
  UrlFetchResult result = {};
  if (text.size == 0) {
    result.error = UrlFetchError_Empty;
    return result;
  }
  if (text.size >= 8 && Str8Match(Str8Prefix(text, 8), Str8Lit("file:///"), StringMatchFlag_CaseInsensitive)) {
    // Only a file the user chose may point at another local file.
    result.error = UrlFetchError_File;
    if (!(flags & UrlFetchFlag_FromUserFile)) return result;
    TempArena scratch = ScratchBegin(&arena, 1);
    Str8 rest = Str8Skip(text, 8);
    // "file:///C:/x" names a drive path; "file:///home/x" the absolute path /home/x.
    b32 drive = rest.size >= 2 && rest.str[1] == ':';
    // Skipping 7 bytes instead of 8 keeps the third slash, which is the root of an absolute path.
    Str8 raw = drive ? rest : Str8Skip(text, 7);
    Str8 path = PathNormalizedFromStr8(scratch.arena, raw);
    FileProperties props = OS_FilePropertiesFromPath(path);
    if (path.size > 0 && OS_FileExists(path) && !(props.flags & FilePropertyFlag_Folder)) {
      u64 before = ArenaPos(arena);
      Str8 data = OS_DataFromFilePath(arena, path);
      // The size noted before the read tells a complete read from a short one. An empty file
      // passes with 0 on both sides; on a mismatch the arena goes back to its earlier position, so
      // no partial data stays in it.
      if (data.size == props.size) {
        result.ok = 1;
        result.error = UrlFetchError_None;
        result.data = data;
      } else {
        ArenaPopTo(arena, before);
      }
    }
    ScratchEnd(scratch);
    return result;
  }
  if (Str8FindNeedle(text, 0, Str8Lit("://"), 0) < text.size) {
    HttpRequestParams params = {};
    params.follow_redirects = 1;
    params.max_redirects = 10;
    HttpResponse response = Http_Request(arena, text, Str8Zero(), &params);
    if (!response.ok) {
      result.error = UrlFetchError_Request;
      return result;
    }
    result.status = response.status;
    // Only the 2xx class counts as success. Other replies keep their status in the result but
    // leave data empty, and a failed request leaves the status at 0 as well.
    if (Http_StatusClass((i32)response.status) == 2) {
      result.ok = 1;
      result.data = response.body;
    } else {
      result.error = UrlFetchError_Status;
    }
    return result;
  }
  result.error = UrlFetchError_NotUrl;
  return result;
}
