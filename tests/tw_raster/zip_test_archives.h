// Zip archives assembled byte by byte for the zip, document and comic tests: members with
// declared sizes that may lie, raw deflate, many tiny entries, and a stream of zeros for bombs.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

#include "raster_test_bytes.h"

namespace zip_test {
using namespace raster_test;

// One member of an archive assembled byte by byte. `data` is what the local header holds;
// `declared_size` and `declared_compressed` (when not ~0) replace the true sizes in both headers.
struct RawMember {
  std::string name;
  std::string data;
  u16 method = 0;
  u32 declared_size = ~0u;
  u32 declared_compressed = ~0u;
  u32 crc = 0;
};

inline std::string RawArchive(const std::vector<RawMember> &members) {
  std::string locals, directory;
  for (const RawMember &m : members) {
    u32 crc = m.crc;
    if (m.method == 0 && m.declared_size == ~0u) crc = (u32)crc32(0, (const Bytef *)m.data.data(), (uInt)m.data.size());
    u32 size = m.declared_size != ~0u ? m.declared_size : (u32)m.data.size();
    u32 compressed = m.declared_compressed != ~0u ? m.declared_compressed : (u32)m.data.size();
    std::string common = U16LE(20) + U16LE(0) + U16LE(m.method) + U16LE(0) + U16LE(0x21) + U32LE(crc) +
                         U32LE(compressed) + U32LE(size) + U16LE((u32)m.name.size()) + U16LE(0);
    u32 offset = (u32)locals.size();
    locals += "PK\x03\x04" + common + m.name + m.data;
    directory += "PK\x01\x02" + U16LE(20) + common + U16LE(0) + U16LE(0) + U16LE(0) + U32LE(0) + U32LE(offset) + m.name;
  }
  std::string end = "PK\x05\x06" + U16LE(0) + U16LE(0) + U16LE((u32)members.size()) + U16LE((u32)members.size()) +
                    U32LE((u32)directory.size()) + U32LE((u32)locals.size()) + U16LE(0);
  return locals + directory + end;
}

inline std::string RawDeflate(const std::string &data) {
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = (Bytef *)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef *)out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string ManyEntries(u32 count) {
  std::vector<RawMember> members(count);
  for (u32 i = 0; i < count; i += 1) {
    members[i].name = std::to_string(i);
    members[i].data = "x";
  }
  return RawArchive(members);
}

// Raw deflate of `mebibytes` MiB of zeros, streamed (about 1 KiB per MiB).
inline std::string DeflatedZeros(int mebibytes) {
  std::string out_data;
  z_stream z = {};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0');
  char out[65536];
  for (int chunk = 0; chunk < mebibytes; chunk += 1) {
    z.next_in = (Bytef *)zeros.data();
    z.avail_in = (uInt)zeros.size();
    int flush = chunk == mebibytes - 1 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = (Bytef *)out;
      z.avail_out = sizeof(out);
      deflate(&z, flush);
      out_data.append(out, sizeof(out) - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out_data;
}

}  // namespace zip_test
