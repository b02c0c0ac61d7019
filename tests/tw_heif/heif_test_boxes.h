// A small ISOBMFF box writer for the HEIF tests: builds files with one meta box whose items,
// properties and associations each test chooses.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace heif_boxes {

inline std::string U8(uint32_t v) { return std::string(1, (char)v); }
inline std::string U16(uint32_t v) { return U8(v >> 8) + U8(v); }
inline std::string U32(uint32_t v) { return U16(v >> 16) + U16(v); }
inline std::string U64(uint64_t v) { return U32((uint32_t)(v >> 32)) + U32((uint32_t)v); }
inline std::string Box(const char *type, const std::string &payload) { return U32((uint32_t)(8 + payload.size())) + type + payload; }
inline std::string FullBox(const char *type, uint32_t version, uint32_t flags, const std::string &payload) {
  return Box(type, U8(version) + U8(flags >> 16) + U16(flags) + payload);
}

struct Item {
  uint32_t id;
  const char *type;
  std::string bytes;             // stored in mdat
  std::vector<uint32_t> props;   // 1-based ipco indices
  uint32_t construction_method = 0;
  uint32_t pieces = 1;  // extents the bytes are split into, in order
};

struct File {
  std::vector<Item> items;
  std::vector<std::string> properties;  // whole boxes
  uint32_t primary = 1;                 // 0: no pitm
  uint32_t iinf_version = 0;
  uint32_t infe_version = 2;
  uint32_t iloc_version = 0;
  uint32_t index_size = 0;
  bool props_before_iloc = true;
};

inline std::string Ispe(uint32_t w, uint32_t h) { return FullBox("ispe", 0, 0, U32(w) + U32(h)); }
inline std::string Clap(uint32_t wn, uint32_t wd, uint32_t hn, uint32_t hd, uint32_t xn, uint32_t xd, uint32_t yn, uint32_t yd) {
  return Box("clap", U32(wn) + U32(wd) + U32(hn) + U32(hd) + U32(xn) + U32(xd) + U32(yn) + U32(yd));
}
inline std::string HvcC(const std::string &vps, const std::string &sps, const std::string &pps, uint32_t nal_length_size = 4) {
  std::string p(21, '\0');
  p[0] = 1;
  p += U8(0xFC | (nal_length_size - 1));
  p += U8(3);
  const std::string *sets[3] = {&vps, &sps, &pps};
  for (uint32_t i = 0; i < 3; i++) p += U8(32 + i) + U16(1) + U16((uint32_t)sets[i]->size()) + *sets[i];
  return Box("hvcC", p);
}

// Lays out ftyp, meta and mdat; item extents point into mdat's payload.
inline std::string Build(const File &f) {
  std::string ftyp = Box("ftyp", std::string("heic") + U32(0) + "mif1heic");
  auto make_meta = [&](uint64_t mdat_payload) {
    std::string infes;
    for (const Item &it : f.items) {
      if (f.infe_version >= 3) infes += FullBox("infe", f.infe_version, 0, U32(it.id) + U16(0) + it.type + std::string(1, '\0'));
      else infes += FullBox("infe", f.infe_version, 0, U16(it.id) + U16(0) + it.type + std::string(1, '\0'));
    }
    std::string iinf = f.iinf_version == 0 ? FullBox("iinf", 0, 0, U16((uint32_t)f.items.size()) + infes)
                                           : FullBox("iinf", f.iinf_version, 0, U32((uint32_t)f.items.size()) + infes);
    uint32_t v = f.iloc_version;
    std::string iloc = U8(0x44) + U8(v ? f.index_size : 0) + (v == 2 ? U32((uint32_t)f.items.size()) : U16((uint32_t)f.items.size()));
    uint64_t at = mdat_payload;
    for (const Item &it : f.items) {
      iloc += v == 2 ? U32(it.id) : U16(it.id);
      if (v) iloc += U16(it.construction_method);
      iloc += U16(0) + U16(it.pieces);
      uint64_t piece = it.bytes.size() / it.pieces;
      for (uint32_t k = 0; k < it.pieces; k++) {
        uint64_t length = k + 1 < it.pieces ? piece : it.bytes.size() - piece * k;
        if (v && f.index_size) iloc += std::string(f.index_size, '\0');
        iloc += U32((uint32_t)at) + U32((uint32_t)length);
        at += length;
      }
    }
    std::string ilocbox = FullBox("iloc", v, 0, iloc);
    std::string ipco;
    for (const std::string &p : f.properties) ipco += p;
    std::string ipma = U32((uint32_t)f.items.size());
    for (const Item &it : f.items) {
      ipma += U16(it.id) + U8((uint32_t)it.props.size());
      for (uint32_t p : it.props) ipma += U8(p);
    }
    std::string iprp = Box("iprp", Box("ipco", ipco) + FullBox("ipma", 0, 0, ipma));
    std::string body = FullBox("hdlr", 0, 0, U32(0) + "pict" + std::string(13, '\0'));
    if (f.primary) body += FullBox("pitm", 0, 0, U16(f.primary));
    body += iinf;
    body += f.props_before_iloc ? iprp + ilocbox : ilocbox + iprp;
    return FullBox("meta", 0, 0, body);
  };
  std::string meta = make_meta(0);
  uint64_t mdat_payload = ftyp.size() + meta.size() + 8;
  meta = make_meta(mdat_payload);
  std::string mdat;
  for (const Item &it : f.items) mdat += it.bytes;
  return ftyp + meta + Box("mdat", mdat);
}

}  // namespace heif_boxes
