// The cookie jar and cookie dates.
#include "tw_http/http_cookie.h"

#include "tw_base/fmt.h"
#include "tw_os/os_time.h"

// Keeps cookies from Set-Cookie lines in an arena-backed array and builds the Cookie value for a
// later request. A line is cut into segments, checked against the URL that sent it, and copied to
// the jar's arena just before it replaces, joins or removes an entry. Building the value skips
// entries that have expired or do not fit the URL's host, path and scheme. Expiry ties both halves
// together: 0 means no expiry, and 1, a moment long past, means already expired, so the date
// parser can keep 0 for text it cannot read.
static b32 Cookie_IsWhite(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }

// The result is a slice of the input and lives only as long as those bytes. For nothing but white
// space, a reaches the end, the second loop stops at once and the slice is empty.
static Str8 Cookie_Trim(Str8 s) {
  u64 a = 0;
  u64 b = s.size;
  while (a < b && Cookie_IsWhite(s.str[a])) a += 1;
  while (b > a && Cookie_IsWhite(s.str[b - 1])) b -= 1;
  return Str8Substr(s, a, b);
}

static b32 Cookie_MatchFold(Str8 a, Str8 b) { return Str8Match(a, b, StringMatchFlag_CaseInsensitive); }

static b32 Cookie_DomainMatches(Str8 host, Str8 domain) {
  if (domain.size == 0) return 0;
  if (Cookie_MatchFold(host, domain)) return 1;
  return host.size > domain.size && Cookie_MatchFold(Str8Skip(host, host.size - domain.size), domain) &&
         host.str[host.size - domain.size - 1] == '.';
}

static Str8 Cookie_PathWithoutQuery(Str8 path) {
  u64 q = 0;
  while (q < path.size && path.str[q] != '?') q += 1;
  return Str8Prefix(path, q);
}

// A signed decimal number, saturated at the i64 range; 0 without digits.
static i64 Cookie_ReadSigned(Str8 text) {
  u64 i = 0;
  b32 negative = 0;
  if (i < text.size && (text.str[i] == '-' || text.str[i] == '+')) {
    negative = text.str[i] == '-';
    i += 1;
  }
  u64 value = 0;
  for (; i < text.size && text.str[i] >= '0' && text.str[i] <= '9'; i += 1) {
    // Tested before multiplying: up to I64Max / 10, ten times the value plus 9 still fits a u64,
    // and Min cuts it to I64Max. Once saturated, further digits leave it there.
    if (value > (u64)I64Max / 10) {
      value = (u64)I64Max;
    } else {
      value = Min(value * 10 + (u64)(text.str[i] - '0'), (u64)I64Max);
    }
  }
  return negative ? -(i64)value : (i64)value;
}

// Name and path are compared exactly, the domain without regard to case. A match of jar->count
// means that no entry was found.
static void Cookie_JarPut(HttpCookieJar *jar, HttpCookie cookie, b32 expired) {
  u64 match = jar->count;
  for (u64 i = 0; i < jar->count; i += 1) {
    HttpCookie *c = &jar->cookies[i];
    if (Str8Match(c->name, cookie.name, 0) && Cookie_MatchFold(c->domain, cookie.domain) &&
        Str8Match(c->path, cookie.path, 0)) {
      match = i;
      break;
    }
  }
  if (expired) {
    if (match < jar->count) {
      // The last entry fills the gap, so removal costs one copy but does not keep the order of the
      // array.
      jar->cookies[match] = jar->cookies[jar->count - 1];
      jar->count -= 1;
    }
    return;
  }
  if (match < jar->count) {
    jar->cookies[match] = cookie;
    return;
  }
  if (jar->count == jar->capacity) {
    u64 capacity = jar->capacity ? jar->capacity * 2 : 8;
    HttpCookie *grown = PushArray(jar->arena, HttpCookie, capacity);
    MemoryCopy(grown, jar->cookies, sizeof(HttpCookie) * jar->count);
    jar->cookies = grown;
    jar->capacity = capacity;
  }
  jar->cookies[jar->count++] = cookie;
}

void Http_ParseSetCookie(HttpCookieJar *jar, Str8 set_cookie, Str8 url) {
  if (!jar || !jar->arena) return;
  TempArena scratch = ScratchBegin(&jar->arena, 1);
  UrlParts parts = Url_Parse(scratch.arena, url);
  Str8List segments = {};
  for (u64 pos = 0; pos <= set_cookie.size;) {
    u64 end = pos;
    while (end < set_cookie.size && set_cookie.str[end] != ';') end += 1;
    Str8 segment = Str8Substr(set_cookie, pos, end);
    if (segment.size) Str8ListPush(scratch.arena, &segments, segment);
    pos = end + 1;
  }
  Str8Node *first = segments.first;
  Str8 name_value = first ? Cookie_Trim(first->string) : Str8Zero();
  u64 eq = Str8FindNeedle(name_value, 0, Str8Lit("="), 0);
  Str8 name = Cookie_Trim(Str8Prefix(name_value, eq));
  if (!parts.ok || !first || eq >= name_value.size || name.size == 0) {
    ScratchEnd(scratch);
    return;
  }
  u64 now = OS_NowUnixSeconds();
  HttpCookie cookie = {};
  cookie.name = name;
  cookie.value = Cookie_Trim(Str8Skip(name_value, eq + 1));
  cookie.domain = parts.host;
  cookie.host_only = 1;
  Str8 request_path = Cookie_PathWithoutQuery(parts.path);
  // The arithmetic takes last_slash as the position just after the slash. "/img/a.png" gives 5 and
  // the default path "/img"; "/a.png" gives 1 and falls back to "/".
  u64 last_slash = Str8FindNeedleReverse(request_path, 0, Str8Lit("/"), 0);
  cookie.path = last_slash > 1 ? Str8Prefix(request_path, last_slash - 1) : Str8Lit("/");
  b32 max_age_seen = 0;
  b32 refused = 0;
  for (Str8Node *n = first->next; n; n = n->next) {
    Str8 segment = Cookie_Trim(n->string);
    u64 at = Str8FindNeedle(segment, 0, Str8Lit("="), 0);
    Str8 attr = Cookie_Trim(Str8Prefix(segment, at));
    Str8 value = at < segment.size ? Cookie_Trim(Str8Skip(segment, at + 1)) : Str8Zero();
    if (Cookie_MatchFold(attr, Str8Lit("Path"))) {
      if (value.size) cookie.path = value;
    } else if (Cookie_MatchFold(attr, Str8Lit("Domain"))) {
      u64 dots = 0;
      while (dots < value.size && value.str[dots] == '.') dots += 1;
      Str8 domain = Str8Skip(value, dots);
      if (domain.size) {
        // A server may set cookies only for its own host and the domains above it, and never
        // for a top-level label such as "com" (the public-suffix rule for single labels): a
        // domain with no dot before its last byte is its own host or refused.
        u64 inner_dot = Str8FindNeedle(Str8Prefix(domain, domain.size - 1), 0, Str8Lit("."), 0);
        b32 single_label = inner_dot >= domain.size - 1;
        // A refusal is final: a later Domain attribute may change cookie.domain but does not clear
        // the flag.
        if (!Cookie_DomainMatches(parts.host, domain)) refused = 1;
        if (single_label && !Cookie_MatchFold(parts.host, domain)) refused = 1;
        cookie.domain = domain;
        cookie.host_only = 0;
      }
    } else if (Cookie_MatchFold(attr, Str8Lit("Secure"))) {
      cookie.secure = 1;
    } else if (Cookie_MatchFold(attr, Str8Lit("Max-Age"))) {
      i64 seconds = Cookie_ReadSigned(value);
      // Zero or a negative age becomes 1, not 0, because 0 would mean no expiry; the cookie then
      // counts as expired below and removes its stored twin. A sum that would wrap becomes U64Max.
      cookie.expiry = seconds > 0 ? ((u64)seconds > U64Max - now ? U64Max : now + (u64)seconds) : 1;
      max_age_seen = 1;
    } else if (Cookie_MatchFold(attr, Str8Lit("Expires"))) {
      // Max-Age wins in either order: seen first, it blocks Expires here; seen later, it
      // overwrites the date. An unreadable date leaves the expiry as it was.
      if (!max_age_seen) {
        u64 date = Http_ParseCookieDate(value);
        if (date) cookie.expiry = date;
      }
    }
  }
  if (!refused) {
    // Until here the strings are slices of the header text or of the parsed URL on scratch memory.
    // The jar outlives both, so it needs its own copies before the scratch arena ends.
    cookie.name = PushStr8Copy(jar->arena, cookie.name);
    cookie.value = PushStr8Copy(jar->arena, cookie.value);
    cookie.domain = PushStr8Copy(jar->arena, cookie.domain);
    cookie.path = PushStr8Copy(jar->arena, cookie.path);
    b32 expired = cookie.expiry != 0 && cookie.expiry <= now;
    Cookie_JarPut(jar, cookie, expired);
  }
  ScratchEnd(scratch);
}

void Http_CookieJarStore(HttpCookieJar *jar, const HttpResponse *response, Str8 url) {
  if (!jar || !response) return;
  for (Str8Node *n = response->header_lines.first; n; n = n->next) {
    Str8 line = n->string;
    u64 colon = Str8FindNeedle(line, 0, Str8Lit(":"), 0);
    if (colon >= line.size) continue;
    if (!Cookie_MatchFold(Cookie_Trim(Str8Prefix(line, colon)), Str8Lit("Set-Cookie"))) continue;
    Http_ParseSetCookie(jar, Cookie_Trim(Str8Skip(line, colon + 1)), url);
  }
}

static b32 Cookie_PathMatches(Str8 request_path, Str8 cookie_path) {
  // A prefix counts only at a segment border: "/docs" covers "/docs/a" but not "/docsearch", and
  // "/docs/" covers "/docs/a" by its own final slash. The size test keeps the last index inside
  // request_path.
  if (cookie_path.size == 0 || Str8Match(request_path, cookie_path, 0)) return 1;
  if (cookie_path.size >= request_path.size) return 0;
  if (!Str8Match(Str8Prefix(request_path, cookie_path.size), cookie_path, 0)) return 0;
  return cookie_path.str[cookie_path.size - 1] == '/' || request_path.str[cookie_path.size] == '/';
}

Str8 Http_CookieHeader(Arena *arena, HttpCookieJar *jar, Str8 url) {
  if (!jar || jar->count == 0) return Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  UrlParts parts = Url_Parse(scratch.arena, url);
  Str8 request_path = Cookie_PathWithoutQuery(parts.path);
  if (request_path.size == 0) request_path = Str8Lit("/");
  u64 now = OS_NowUnixSeconds();
  Str8List sent = {};
  for (u64 i = 0; parts.ok && i < jar->count; i += 1) {
    HttpCookie *c = &jar->cookies[i];
    // Expired entries are passed over but stay in the jar; an expired Set-Cookie for the same
    // name, domain and path takes them out.
    if (c->expiry != 0 && c->expiry <= now) continue;
    if (c->secure && !parts.https) continue;
    b32 domain_ok = c->domain.size > 0 && (Cookie_MatchFold(parts.host, c->domain) ||
                                           (!c->host_only && Cookie_DomainMatches(parts.host, c->domain)));
    if (!domain_ok || !Cookie_PathMatches(request_path, c->path)) continue;
    Str8ListPushF(scratch.arena, &sent, "%S=%S", c->name, c->value);
  }
  Str8JoinParams join = {Str8Zero(), Str8Lit("; "), Str8Zero()};
  Str8 result = sent.node_count ? Str8ListJoin(arena, &sent, &join) : Str8Zero();
  ScratchEnd(scratch);
  return result;
}

////////////////////////////////
// Dates

static const char *cookie_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Decimal digits of at most 9 places (larger numbers are no part of a date); -1 otherwise.
static i64 Cookie_ReadDigits(Str8 text) {
  if (text.size == 0 || text.size > 9) return -1;
  i64 value = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    if (text.str[i] < '0' || text.str[i] > '9') return -1;
    value = value * 10 + (text.str[i] - '0');
  }
  return value;
}

// Days from 1970-01-01 of a proleptic Gregorian civil date.
static i64 Cookie_DaysFromCivil(i64 y, i64 m, i64 d) {
  // Years are counted from March, so the leap day falls at the end and month lengths follow one
  // formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  i64 era = (y >= 0 ? y : y - 399) / 400;
  i64 yoe = y - era * 400;
  i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Tokens are recognised by shape, not by a fixed layout. "Wed, 21 Oct 2015 07:28:00 GMT" gives day
// 21, month 10, year 2015 and the time, while "Wed" and "GMT" match nothing and are skipped; the
// result is 1445412480.
u64 Http_ParseCookieDate(Str8 text) {
  i64 year = -1, month = -1, day = -1;
  i64 hour = -1, minute = -1, second = -1;
  for (u64 pos = 0; pos < text.size;) {
    u64 end = pos;
    while (end < text.size && text.str[end] != ' ' && text.str[end] != ',' && text.str[end] != '-') end += 1;
    Str8 token = Str8Substr(text, pos, end);
    pos = end + 1;
    if (token.size == 0) continue;
    if (memchr(token.str, ':', token.size)) {
      i64 fields[3];
      u32 count = 0;
      b32 ok = 1;
      for (u64 p = 0; p <= token.size && count < 3;) {
        u64 e = p;
        while (e < token.size && token.str[e] != ':') e += 1;
        Str8 part = Str8Substr(token, p, e);
        p = e + 1;
        if (part.size == 0) continue;
        fields[count] = Cookie_ReadDigits(part);
        if (fields[count] < 0) ok = 0;
        count += 1;
      }
      // The three time fields are set together or not at all, which is why the completeness test
      // below looks at the hour alone.
      if (ok && count == 3) {
        hour = fields[0];
        minute = fields[1];
        second = fields[2];
      }
      continue;
    }
    if (token.size >= 3 && month < 0) {
      b32 found = 0;
      for (u32 m = 0; m < 12 && !found; m += 1) {
        if (Cookie_MatchFold(Str8Prefix(token, 3), Str8C(cookie_months[m]))) {
          month = m + 1;
          found = 1;
        }
      }
      if (found) continue;
    }
    i64 number = Cookie_ReadDigits(token);
    if (number < 0) continue;
    // A four-digit number is tried as the year first. Shorter ones fill the day, then the year, so
    // "06 Nov 94" reads as day 6, year 94.
    if (token.size == 4 && year < 0) {
      year = number;
    } else if (day < 0 && number >= 1 && number <= 31) {
      day = number;
    } else if (year < 0) {
      year = number;
    }
  }
  if (year < 0 || month < 0 || day < 0 || hour < 0) return 0;
  // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970.
  if (year < 100) year += year < 70 ? 2000 : 1900;
  i64 seconds = Cookie_DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds > 0 ? (u64)seconds : 1;
}
