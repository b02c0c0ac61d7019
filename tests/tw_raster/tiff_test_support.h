// Shared steps of the TIFF reading-layer tests: hand-built files of several directories, the
// fixture manifests, and expanding every chunk of a fixture's first directory.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/tiff_decompress.h"
#include "tw_protocols/raster/tiff_structure.h"

namespace tiff_test {

using raster_fixtures::AsStr8;

inline std::string Fixture(const std::string &name) { return raster_fixtures::Fixture("tiff", name); }

// Non-comment lines of a manifest, split at blanks.
inline std::vector<std::vector<std::string>> Manifest(const std::string &name) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(Fixture(name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string w;
    while (words >> w) fields.push_back(w);
    lines.push_back(fields);
  }
  return lines;
}

// A TIFF or BigTIFF file built from directories; values that do not fit in an entry's field are
// placed after their directory. A value can name another directory (its offset is filled in).
struct Builder {
  bool little = true;
  bool big = false;
  u64 base = 0;  // bytes of junk before the header
  struct Value {
    u64 v;
    int dir_ref;  // -1, or the index of the directory whose offset this value is
  };
  struct Entry {
    u16 tag, type;
    u64 count;
    std::vector<Value> values;
    bool raw_field;  // value field written as the number `field`, count as given
    u64 field;
  };
  struct Dir {
    std::vector<Entry> entries;
    int next = -1;  // index of the next directory, -1 for none
  };
  std::vector<Dir> dirs;
  std::string tail;  // appended after everything, at tail_offset()
  u64 first_ifd_override = 0;

  static u64 TypeSize(u16 type) {
    if (type == 13) return 4;  // IFD
    if (type == 18) return 8;  // IFD8
    return TIFF_TypeSize(type) ? TIFF_TypeSize(type) : 1;
  }
  std::string Num(u64 v, u64 size) const {
    std::string s;
    for (u64 i = 0; i < size; i++) {
      u64 shift = little ? 8 * i : 8 * (size - 1 - i);
      s.push_back((char)((v >> shift) & 0xFF));
    }
    return s;
  }
  Dir &D(size_t i) {
    if (dirs.size() <= i) dirs.resize(i + 1);
    return dirs[i];
  }
  void Add(size_t dir, u16 tag, u16 type, std::vector<u64> values) {
    Entry e{tag, type, values.size(), {}, false, 0};
    for (u64 v : values) e.values.push_back({v, -1});
    D(dir).entries.push_back(e);
  }
  void AddRefs(size_t dir, u16 tag, u16 type, std::vector<int> refs) {
    Entry e{tag, type, refs.size(), {}, false, 0};
    for (int r : refs) e.values.push_back({0, r});
    D(dir).entries.push_back(e);
  }
  void AddRaw(size_t dir, u16 tag, u16 type, u64 count, u64 field) {
    D(dir).entries.push_back(Entry{tag, type, count, {}, true, field});
  }
  u64 HeaderSize() const { return big ? 16 : 8; }
  u64 FieldSize() const { return big ? 8 : 4; }
  u64 DirSize(const Dir &d) const {
    u64 size = (big ? 8 : 2) + d.entries.size() * (big ? 20 : 12) + (big ? 8 : 4);
    for (const Entry &e : d.entries) {
      u64 payload = e.raw_field ? 0 : e.values.size() * TypeSize(e.type);
      if (payload > FieldSize()) size += (payload + 1) & ~1ull;
    }
    return size;
  }
  std::vector<u64> DirOffsets() const {
    std::vector<u64> offsets;
    u64 at = HeaderSize();
    for (const Dir &d : dirs) {
      offsets.push_back(at);
      at += DirSize(d);
    }
    return offsets;
  }
  u64 TailOffset() const {
    u64 at = HeaderSize();
    for (const Dir &d : dirs) at += DirSize(d);
    return at;
  }
  std::string Build() const {
    std::vector<u64> offsets = DirOffsets();
    std::string out(base, 'J');
    out += little ? "II" : "MM";
    if (big) {
      out += Num(43, 2) + Num(8, 2) + Num(0, 2) + Num(first_ifd_override ? first_ifd_override : offsets.at(0), 8);
    } else {
      out += Num(42, 2) + Num(first_ifd_override ? first_ifd_override : (offsets.empty() ? 0 : offsets[0]), 4);
    }
    for (size_t i = 0; i < dirs.size(); i++) {
      const Dir &d = dirs[i];
      std::string block = Num(d.entries.size(), big ? 8 : 2), extra;
      u64 extra_at = offsets[i] + (big ? 8 : 2) + d.entries.size() * (big ? 20 : 12) + (big ? 8 : 4);
      for (const Entry &e : d.entries) {
        block += Num(e.tag, 2) + Num(e.type, 2) + Num(e.count, big ? 8 : 4);
        if (e.raw_field) {
          block += Num(e.field, FieldSize());
          continue;
        }
        std::string payload;
        for (const Value &v : e.values) payload += Num(v.dir_ref >= 0 ? offsets.at(v.dir_ref) : v.v, TypeSize(e.type));
        if (payload.size() <= FieldSize()) {
          payload.resize(FieldSize(), '\0');
          block += payload;
        } else {
          block += Num(extra_at + extra.size(), FieldSize());
          extra += payload;
          if (extra.size() & 1) extra.push_back('\0');
        }
      }
      block += Num(d.next >= 0 ? offsets.at(d.next) : 0, big ? 8 : 4);
      out += block + extra;
    }
    return out + tail;
  }
};

// The first directory of a file.
inline bool ParseFirst(Arena *arena, const std::string &bytes, TiffHeaderInfo *header, TiffIfd *ifd) {
  if (!TIFF_FindHeader(AsStr8(bytes), 8192, header)) return false;
  return TIFF_ParseIFD(arena, AsStr8(bytes), header, header->first_ifd, ifd);
}

// Rows a chunk of the directory covers (strips: its rows; tiles: the tile length).
inline u32 ChunkRows(const TiffIfd *ifd, u32 index) {
  if (ifd->tiled) return ifd->tile_length;
  u32 per_plane = TIFF_StripCount(ifd);
  u32 k = per_plane ? index % per_plane : 0;
  return (k + 1 == per_plane) ? ifd->height - ifd->rows_per_strip * k : ifd->rows_per_strip;
}

// Bytes of one row of a chunk, as the predictor walks it.
inline u64 ChunkRowBytes(const TiffIfd *ifd) {
  if (!ifd->tiled) return TIFF_RowBytes(ifd);
  u64 bits = ifd->planar_configuration == 2 ? ifd->bits_per_sample[0] : ifd->bits_per_pixel;
  return (bits * ifd->tile_width + 7) / 8;
}

// Every chunk of the first directory, expanded with its predictor undone; empty on a failure.
inline std::vector<std::string> ExpandChunks(const std::string &bytes, std::string *why) {
  raster_fixtures::TestArena test;
  TiffHeaderInfo header;
  TiffIfd ifd;
  std::vector<std::string> chunks;
  if (!ParseFirst(test.arena, bytes, &header, &ifd)) {
    *why = "directory refused";
    return {};
  }
  for (u32 i = 0; i < ifd.chunk_count; i++) {
    u64 size = TIFF_ChunkByteSize(&ifd, i);
    std::string out(size, '\0');
    if (!Bytes_Has(AsStr8(bytes), ifd.chunk_offsets[i], ifd.chunk_byte_counts[i])) {
      *why = "chunk " + std::to_string(i) + " outside the file";
      return {};
    }
    const u8 *source = (const u8 *)bytes.data() + ifd.chunk_offsets[i];
    if (!TIFF_DecompressChunk(&ifd, source, ifd.chunk_byte_counts[i], (u8 *)out.data(), size, ChunkRows(&ifd, i))) {
      *why = "chunk " + std::to_string(i) + " failed";
      return {};
    }
    u32 spp = ifd.planar_configuration == 2 ? 1 : ifd.samples_per_pixel;
    u64 row_bytes = ChunkRowBytes(&ifd);
    TIFF_UndoPredictor(&ifd, &header, (u8 *)out.data(), row_bytes, row_bytes ? size / row_bytes : 0, spp,
                       ifd.bits_per_sample[0] / 8);
    chunks.push_back(out);
  }
  return chunks;
}

}  // namespace tiff_test
