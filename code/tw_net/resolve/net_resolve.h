// Name resolution: strict address literals, getaddrinfo behind a process-wide cache of 64
// names kept for 60 seconds, and the PreferV4 fallback to IPv6.
#pragma once

#include "tw_net/net.h"

#define NET_DNS_CACHE_SIZE 64
#define NET_DNS_CACHE_LIFETIME_US 60000000ull

struct Net_DnsCacheEntry {
  b32 used;
  Str8 host;
  u32 family;
  Net_Address address;
  u64 expiry;
};

// Resolves host (never empty, zero-terminated) for family 0 or 1 into out; the default asks
// getaddrinfo. Tests replace it and the clock. The resolver runs on a lookup thread.
typedef Net_Status Net_ResolverFn(Str8 host, u32 family, Net_Address *out);
typedef u64 Net_ClockFn(void);
struct Net_ResolveHooks {
  Net_ResolverFn *resolve;  // null: getaddrinfo
  Net_ClockFn *now_us;  // null: OS_NowMicroseconds
};
void Net_SetResolveHooks(Net_ResolveHooks hooks);
// Forgets every cached name (tests).
void Net_DnsCacheClear(void);

// Lookups run beside their caller, who waits for one until its deadline; at most this many run
// at once, counting those whose callers gave up.
#define NET_LOOKUPS_RUNNING_MAX 8

// Literals are resolved here without the cache or the resolver; every other name through the
// cache. A literal that does not parse, a bracket without its end and names that only the
// lenient numeric forms would accept ("1.2.3", "0x7f.1") fail as name resolution. A lookup that
// has not answered by the deadline (an OS_NowMicroseconds value) fails as timed out.
Net_Status Net_ResolveHost(Arena *scratch, Str8 host, u16 port, Net_AddressFamily family, u64 deadline_us,
                           Net_Address *out);
Net_Status Net_Resolve(Arena *scratch, Str8 host, u16 port, u32 family, u64 deadline_us, Net_Address *out);

// Text "a.b.c.d", "v6", "[v6]" or "[v6]:port" into an address; 0 when it does not parse, and
// then out holds a zero address with the port.
b32 Net_AddressFromLiteral(Str8 literal, u16 port, Net_Address *out);
// Exactly four dot-separated decimal parts of 1 to 3 digits, each at most 255.
b32 Net_ParseIPv4(Str8 text, u16 port, Net_Address *out);
b32 Net_ParseIPv6(Str8 text, u16 port, Net_Address *out);
