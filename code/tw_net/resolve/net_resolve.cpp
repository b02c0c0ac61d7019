// Name resolution with the process-wide name cache, and the address literals.
#include "tw_net/resolve/net_resolve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// Requests run on the frame thread's helpers (drops, the updater) at the same time: the cache
// and the count of running lookups are guarded by one lock.
static Arena *net_dns_arena;
static Net_DnsCacheEntry *net_dns_cache;
static Net_ResolveHooks net_resolve_hooks;

struct Net_ResolveSync {
  OS_Handle lock;
  OS_Handle lookup_finished;  // condition variable under the lock
  u32 lookups_running;
};

static Net_ResolveSync *Net_ResolveSyncGet(void) {
  static Net_ResolveSync sync = {OS_MutexAlloc(), OS_CondVarAlloc(), 0};
  return &sync;
}

void Net_SetResolveHooks(Net_ResolveHooks hooks) { net_resolve_hooks = hooks; }

static u64 Net_Now(void) { return net_resolve_hooks.now_us ? net_resolve_hooks.now_us() : OS_NowMicroseconds(); }

void Net_DnsCacheClear(void) {
  Net_ResolveSync *sync = Net_ResolveSyncGet();
  OS_MutexTake(sync->lock);
  if (net_dns_cache) MemoryZero(net_dns_cache, sizeof(Net_DnsCacheEntry) * NET_DNS_CACHE_SIZE);
  OS_MutexDrop(sync->lock);
}

////////////////////////////////
// Literals

b32 Net_ParseIPv4(Str8 text, u16 port, Net_Address *out) {
  Net_Address result = {};
  result.port = port;
  u32 part = 0;
  u64 i = 0;
  b32 ok = 1;
  while (ok && part < 4) {
    u32 value = 0;
    u32 digits = 0;
    while (i < text.size && text.str[i] >= '0' && text.str[i] <= '9' && digits < 4) {
      value = value * 10 + (u32)(text.str[i] - '0');
      digits += 1;
      i += 1;
    }
    if (digits == 0 || digits > 3 || value > 255) ok = 0;
    result.address[part] = (u8)value;
    part += 1;
    if (part < 4) {
      if (i < text.size && text.str[i] == '.') {
        i += 1;
      } else {
        ok = 0;
      }
    }
  }
  if (i != text.size) ok = 0;
  if (!ok) MemoryZero(result.address, sizeof(result.address));
  if (out) *out = result;
  return ok;
}

b32 Net_ParseIPv6(Str8 text, u16 port, Net_Address *out) {
  Net_Address result = {};
  result.family = 1;
  result.port = port;
  b32 ok = 0;
  char buffer[INET6_ADDRSTRLEN + 1];
  if (text.size > 0 && text.size < sizeof(buffer) && memchr(text.str, 0, text.size) == 0) {
    MemoryCopy(buffer, text.str, text.size);
    buffer[text.size] = 0;
    ok = inet_pton(AF_INET6, buffer, result.address) == 1;
  }
  if (!ok) MemoryZero(result.address, sizeof(result.address));
  if (out) *out = result;
  return ok;
}

static b32 Net_DecimalPort(Str8 text, u16 *out) {
  if (text.size == 0 || text.size > 5) return 0;
  u32 value = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    if (text.str[i] < '0' || text.str[i] > '9') return 0;
    value = value * 10 + (u32)(text.str[i] - '0');
  }
  if (value > U16Max) return 0;
  *out = (u16)value;
  return 1;
}

static b32 Net_IsDigitsAndDots(Str8 text) {
  if (text.size == 0) return 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    if (c != '.' && (c < '0' || c > '9')) return 0;
  }
  return 1;
}

static b32 Net_Contains(Str8 text, u8 c) { return text.size > 0 && memchr(text.str, c, text.size) != 0; }

b32 Net_AddressFromLiteral(Str8 literal, u16 port, Net_Address *out) {
  Net_Address zero = {};
  zero.port = port;
  if (out) *out = zero;
  if (literal.size > 0 && literal.str[0] == '[') {
    u64 close = 1;
    while (close < literal.size && literal.str[close] != ']') close += 1;
    if (close >= literal.size) return 0;
    Str8 rest = Str8Skip(literal, close + 1);
    if (rest.size > 0) {
      if (rest.str[0] != ':' || !Net_DecimalPort(Str8Skip(rest, 1), &port)) return 0;
    }
    return Net_ParseIPv6(Str8Substr(literal, 1, close), port, out);
  }
  if (Net_Contains(literal, ':')) return Net_ParseIPv6(literal, port, out);
  return Net_ParseIPv4(literal, port, out);
}

////////////////////////////////
// Resolution

// Names in the reserved "invalid" domain never resolve; answering at once keeps a lookup of one
// (the update address's placeholder) from waiting on an unreachable name server.
static b32 Net_IsInvalidDomain(Str8 host) {
  if (host.size > 0 && host.str[host.size - 1] == '.') host = Str8Prefix(host, host.size - 1);
  Str8 tld = Str8Lit("invalid");
  if (host.size < tld.size) return 0;
  Str8 tail = Str8Skip(host, host.size - tld.size);
  if (!Str8Match(tail, tld, StringMatchFlag_CaseInsensitive)) return 0;
  return host.size == tld.size || host.str[host.size - tld.size - 1] == '.';
}

static Net_Status Net_ResolveWithSystem(Str8 host, u32 family, Net_Address *out) {
  if (Net_IsInvalidDomain(host)) {
    return Net_StatusFail(Net_StatusKind_NameResolution, (u32)EAI_NONAME, Str8Lit("getaddrinfo failed"));
  }
  struct addrinfo hints = {};
  hints.ai_family = family == 1 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *list = 0;
  int rc = getaddrinfo((const char *)host.str, 0, &hints, &list);
  if (rc != 0 || !list) {
    if (list) freeaddrinfo(list);
    return Net_StatusFail(Net_StatusKind_NameResolution, (u32)rc, Str8Lit("getaddrinfo failed"));
  }
  Net_Status status = Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("no address for family"));
  for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
    if (!ai->ai_addr) continue;
    if (family == 0 && ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
      MemoryCopy(out->address, &((struct sockaddr_in *)ai->ai_addr)->sin_addr, 4);
      status = Net_StatusOk();
      break;
    }
    if (family == 1 && ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
      MemoryCopy(out->address, &((struct sockaddr_in6 *)ai->ai_addr)->sin6_addr, 16);
      status = Net_StatusOk();
      break;
    }
  }
  freeaddrinfo(list);
  return status;
}

// One lookup on a thread of its own, so that its caller can give up at its deadline:
// getaddrinfo cannot be interrupted, so a lookup left behind finishes alone. The caller and the
// thread both hold the record; the last to let go releases its arena.
struct Net_Lookup {
  Arena *arena;
  Net_ResolverFn *resolve;  // null: the system
  Str8 host;
  u32 family;
  Net_Address address;
  Net_Status status;  // its message is a fixed text
  b32 done;
  u32 holders;
};

static void Net_LookupThread(void *param) {
  OS_SetThreadName(Str8Lit("name lookup"));
  Net_Lookup *lookup = (Net_Lookup *)param;
  Net_Address address = {};
  address.family = lookup->family;
  Net_Status status = lookup->resolve ? lookup->resolve(lookup->host, lookup->family, &address)
                                      : Net_ResolveWithSystem(lookup->host, lookup->family, &address);
  Net_ResolveSync *sync = Net_ResolveSyncGet();
  OS_MutexTake(sync->lock);
  lookup->address = address;
  lookup->status = status;
  lookup->done = 1;
  sync->lookups_running -= 1;
  lookup->holders -= 1;
  b32 last = lookup->holders == 0;
  OS_CondVarBroadcast(sync->lookup_finished);
  OS_MutexDrop(sync->lock);
  if (last) ArenaRelease(lookup->arena);
}

static Net_Status Net_LookupUntil(Str8 host, u32 family, u64 deadline_us, Net_Address *out) {
  Net_ResolveSync *sync = Net_ResolveSyncGet();
  OS_MutexTake(sync->lock);
  // Lookups left behind by callers that gave up are bounded in number too: a new one waits for
  // room until its deadline.
  while (sync->lookups_running >= NET_LOOKUPS_RUNNING_MAX && OS_NowMicroseconds() < deadline_us) {
    OS_CondVarWait(sync->lookup_finished, sync->lock, deadline_us);
  }
  b32 room = sync->lookups_running < NET_LOOKUPS_RUNNING_MAX;
  if (room) sync->lookups_running += 1;
  OS_MutexDrop(sync->lock);
  if (!room) return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("too many name lookups"));
  Arena *arena = ArenaAllocDefault();
  Net_Lookup *lookup = PushStruct(arena, Net_Lookup);
  lookup->arena = arena;
  lookup->resolve = net_resolve_hooks.resolve;
  lookup->host = PushStr8Copy(arena, host);
  lookup->family = family;
  lookup->holders = 2;
  OS_Handle thread = OS_ThreadLaunch(Net_LookupThread, lookup);
  if (OS_HandleIsZero(thread)) {
    OS_MutexTake(sync->lock);
    sync->lookups_running -= 1;
    OS_MutexDrop(sync->lock);
    ArenaRelease(arena);
    return Net_StatusFail(Net_StatusKind_Other, 0, Str8Lit("no lookup thread"));
  }
  OS_MutexTake(sync->lock);
  while (!lookup->done && OS_NowMicroseconds() < deadline_us) OS_CondVarWait(sync->lookup_finished, sync->lock, deadline_us);
  b32 done = lookup->done;
  Net_Status status = done ? lookup->status
                           : Net_StatusFail(Net_StatusKind_TimedOut, (u32)ETIMEDOUT, Str8Lit("name lookup timed out"));
  if (done) *out = lookup->address;
  lookup->holders -= 1;
  b32 last = lookup->holders == 0;
  OS_MutexDrop(sync->lock);
  // A finished thread is joined; one still waiting on the system runs on detached.
  OS_ThreadJoin(thread, done ? U64Max : 0);
  if (last) ArenaRelease(arena);
  return status;
}

Net_Status Net_Resolve(Arena *scratch, Str8 host, u16 port, u32 family, u64 deadline_us, Net_Address *out) {
  if (host.size == 0) return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("empty hostname"));
  if (family >= 2) {
    return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("internal: PreferV4 must be expanded"));
  }
  if (memchr(host.str, 0, host.size)) return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("getaddrinfo failed"));
  TempArena temp = TempArenaBegin(scratch);
  Str8 host_z = PushStr8Copy(scratch, host);
  Net_Address address = {};
  address.family = family;
  Net_Status status = Net_LookupUntil(host_z, family, deadline_us, &address);
  TempArenaEnd(temp);
  address.family = family;
  address.port = port;
  if (status.ok && out) *out = address;
  return status;
}

static b32 Net_HostEqualFolded(Str8 a, Str8 b) { return Str8Match(a, b, StringMatchFlag_CaseInsensitive); }

static Net_Status Net_ResolveCached(Arena *scratch, Str8 host, u16 port, u32 family, u64 deadline_us,
                                    Net_Address *out) {
  Net_ResolveSync *sync = Net_ResolveSyncGet();
  OS_MutexTake(sync->lock);
  if (!net_dns_cache) {
    net_dns_arena = ArenaAllocDefault();
    net_dns_cache = PushArray(net_dns_arena, Net_DnsCacheEntry, NET_DNS_CACHE_SIZE);
  }
  u64 now = Net_Now();
  for (u32 i = 0; i < NET_DNS_CACHE_SIZE; i += 1) {
    Net_DnsCacheEntry *entry = &net_dns_cache[i];
    if (!entry->used || entry->family != family || !Net_HostEqualFolded(entry->host, host)) continue;
    if (now < entry->expiry) {
      Net_Address address = entry->address;
      address.port = port;
      if (out) *out = address;
      OS_MutexDrop(sync->lock);
      return Net_StatusOk();
    }
    entry->used = 0;
  }
  OS_MutexDrop(sync->lock);
  Net_Address address = {};
  Net_Status status = Net_Resolve(scratch, host, port, family, deadline_us, &address);
  if (!status.ok) return status;
  OS_MutexTake(sync->lock);
  Net_DnsCacheEntry *slot = 0;
  for (u32 i = 0; i < NET_DNS_CACHE_SIZE && !slot; i += 1) {
    if (!net_dns_cache[i].used) slot = &net_dns_cache[i];
  }
  if (!slot) {
    slot = &net_dns_cache[0];
    for (u32 i = 1; i < NET_DNS_CACHE_SIZE; i += 1) {
      if (net_dns_cache[i].expiry < slot->expiry) slot = &net_dns_cache[i];
    }
  }
  // Host copies stay in the cache's arena for the process's life; an evicted entry's copy is
  // reused when the new name fits in it.
  Str8 copy = slot->host;
  if (copy.size < host.size || !copy.str) {
    copy = PushStr8Copy(net_dns_arena, host);
  } else {
    MemoryCopy(copy.str, host.str, host.size);
    copy.str[host.size] = 0;
    copy.size = host.size;
  }
  slot->used = 1;
  slot->host = copy;
  slot->family = family;
  slot->address = address;
  slot->expiry = now + NET_DNS_CACHE_LIFETIME_US;
  OS_MutexDrop(sync->lock);
  if (out) *out = address;
  return status;
}

Net_Status Net_ResolveHost(Arena *scratch, Str8 host, u16 port, Net_AddressFamily family, u64 deadline_us,
                           Net_Address *out) {
  if (out) {
    MemoryZeroStruct(out);
  }
  Str8 bare = host;
  b32 bracketed = host.size > 0 && host.str[0] == '[';
  if (bracketed) {
    u64 close = 1;
    while (close < host.size && host.str[close] != ']') close += 1;
    if (close >= host.size) return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("bad address literal"));
    bare = Str8Substr(host, 1, close);
  }
  // Names made of digits and dots, and names with a colon, are literals and must parse
  // strictly: a malformed one never becomes 0.0.0.0 or ::.
  if (bracketed || Net_IsDigitsAndDots(bare) || Net_Contains(bare, ':')) {
    Net_Address address = {};
    if (!Net_AddressFromLiteral(host, port, &address)) {
      return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("bad address literal"));
    }
    if (out) *out = address;
    return Net_StatusOk();
  }
  // getaddrinfo would take the old numeric forms ("0x7f.1", "127.1") as addresses.
  if (bare.size > 0 && bare.size < 64 && !memchr(bare.str, 0, bare.size)) {
    char buffer[64];
    MemoryCopy(buffer, bare.str, bare.size);
    buffer[bare.size] = 0;
    struct in_addr ignored;
    if (inet_aton(buffer, &ignored)) {
      return Net_StatusFail(Net_StatusKind_NameResolution, 0, Str8Lit("bad address literal"));
    }
  }
  if (family == Net_AddressFamily_PreferV4) {
    Net_Status status = Net_ResolveCached(scratch, bare, port, 0, deadline_us, out);
    if (status.ok || status.kind == Net_StatusKind_TimedOut) return status;
    return Net_ResolveCached(scratch, bare, port, 1, deadline_us, out);
  }
  return Net_ResolveCached(scratch, bare, port, (u32)family, deadline_us, out);
}
