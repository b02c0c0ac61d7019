// Which addresses a link from outside content may reach: only public ones, so that dragged web
// content cannot make this program talk to the machine itself or to the local network.
#include "tw_base/intrinsics.h"
#include "tw_net/net.h"

static u16 net_test_loopback_port;

void Net_TestAllowLoopbackPort(u16 port) { net_test_loopback_port = port; }

static b32 Net_IPv4IsPublic(const u8 *a, u16 port) {
  if (a[0] == 127) return net_test_loopback_port != 0 && port == net_test_loopback_port;
  if (a[0] == 0 || a[0] == 10) return 0;                              // this network, private
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return 0;                   // private
  if (a[0] == 192 && a[1] == 168) return 0;                           // private
  if (a[0] == 169 && a[1] == 254) return 0;                           // link-local
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return 0;                   // shared address space
  if (a[0] == 192 && a[1] == 0 && a[2] == 0) return 0;                // protocol assignments
  if (a[0] >= 224) return 0;                                          // multicast, reserved, broadcast
  return 1;
}

b32 Net_AddressIsPublic(const Net_Address *address) {
  const u8 *a = address->address;
  u16 port = address->port;
  if (address->family == Net_AddressFamily_IPv4) return Net_IPv4IsPublic(a, port);
  // Forms that carry an IPv4 address reach that host: mapped (::ffff:0:0/96) and NAT64
  // (64:ff9b::/96) in their last four bytes, 6to4 (2002::/16) in the four after the prefix.
  static const u8 mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const u8 nat64_prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (MemoryMatch(a, mapped_prefix, 12) || MemoryMatch(a, nat64_prefix, 12)) return Net_IPv4IsPublic(a + 12, port);
  if (a[0] == 0x20 && a[1] == 0x02) return Net_IPv4IsPublic(a + 2, port);
  b32 zero_head = 1;
  for (u32 i = 0; i < 15; i += 1) zero_head &= a[i] == 0;
  if (zero_head && a[15] == 1) return net_test_loopback_port != 0 && port == net_test_loopback_port;  // ::1
  if (zero_head && a[15] == 0) return 0;                         // ::
  if ((a[0] & 0xFE) == 0xFC) return 0;                           // unique-local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return 0;           // link-local fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return 0;           // site-local fec0::/10
  if (a[0] == 0xFF) return 0;                                    // multicast
  // Other IPv4-compatible forms (::a.b.c.d) reach IPv4 hosts the same way.
  b32 compatible = 1;
  for (u32 i = 0; i < 12; i += 1) compatible &= a[i] == 0;
  if (compatible) return Net_IPv4IsPublic(a + 12, port);
  return 1;
}
