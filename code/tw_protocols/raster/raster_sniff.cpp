// Format recognition by content and by file-name ending. The order of the content tests decides
// which decoder may accept a file, since several decoders sniff their input again.
#include "tw_protocols/raster/raster_sniff.h"

#include "tw_base/intrinsics.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

// The AVIF and JPEG XL recognisers live here rather than with their decoders: the sniffer
// needs them and those decoders sit beside the raster core, not below it.
b32 AVIF_Probe(Str8 bytes) {
  if (!bytes.str || bytes.size < 12 || !Bytes_MatchLit(bytes, 4, "ftyp")) return 0;
  if (Bytes_MatchLit(bytes, 8, "avif") || Bytes_MatchLit(bytes, 8, "avis")) return 1;
  if (bytes.size < 20) return 0;
  u64 limit = Min(bytes.size, (u64)64);
  for (u64 offset = 16; offset + 4 <= limit; offset += 4) {
    if (Bytes_MatchLit(bytes, offset, "avif") || Bytes_MatchLit(bytes, offset, "avis")) return 1;
  }
  return 0;
}

b32 JXL_Probe(Str8 bytes) {
  return Bytes_MatchLit(bytes, 0, "\xFF\x0A") || Bytes_MatchLit(bytes, 0, "\x00\x00\x00\x0C\x4A\x58\x4C\x20");
}

namespace {

const u64 sniff_zip_window = 4194304;

b32 IsHeic(Str8 bytes) {
  if (bytes.size < 12 || !Bytes_MatchLit(bytes, 4, "ftyp")) return 0;
  static const char *const brands[] = {"heic", "heix", "hevc", "hevx", "mif1", "msf1"};
  u64 limit = Min(bytes.size, (u64)64);
  for (u64 b = 0; b < ArrayCount(brands); b++) {
    for (u64 offset = 8; offset + 4 <= limit; offset += 4) {
      if (MemoryMatch(bytes.str + offset, brands[b], 4)) return 1;
    }
  }
  return 0;
}

b32 Contains(Str8 haystack, const char *needle) {
  u64 length = strlen(needle);
  return length <= haystack.size && FindSubstring(haystack.str, haystack.size, (const u8 *)needle, length) < haystack.size;
}

// Zip archives are recognised only as the documents that are zips inside.
RasterFormat SniffZipDocument(Str8 bytes) {
  Str8 window = Str8Prefix(bytes, sniff_zip_window);
  if (Contains(window, "mimetypeapplication/openraster") || Contains(window, "mimetypeimage/openraster")) {
    return RasterFormat_Ora;
  }
  if (Contains(window, "mergedimage.png") || Contains(window, "preview.png") || Contains(window, "application/x-krita")) {
    return RasterFormat_Kra;
  }
  if (Contains(window, "mimetypeapplication/vnd.oasis.opendocument.graphics")) return RasterFormat_Odg;
  return RasterFormat_Unknown;
}

RasterFormat SniffJpegFamily(Str8 bytes) {
  if (UltraHdr_Probe(bytes)) return RasterFormat_UltraHdr;
  MpoIndex index;
  MPO_ParseIndex(&index, bytes);
  if (index.found) return RasterFormat_Mpo;
  if (JPS_HasStereoMarker(bytes, 0)) return RasterFormat_Jps;
  return RasterFormat_Jpeg;
}

}  // namespace

RasterFormat Raster_SniffFormat(Str8 bytes) {
  if (!bytes.str || bytes.size == 0) return RasterFormat_Unknown;
  Str8 b = bytes;
  const u64 size = b.size;
  if (Bytes_MatchLit(b, 0, "\x8A\x4D\x4E\x47\x0D\x0A\x1A\x0A")) return RasterFormat_Mng;
  if (Bytes_MatchLit(b, 0, "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A")) return APNG_Probe(b) ? RasterFormat_Apng : RasterFormat_Png;
  if (AVIF_Probe(b)) return RasterFormat_Avif;
  if (IsHeic(b)) return RasterFormat_Heic;
  if (size >= 12 && Bytes_MatchLit(b, 0, "RIFF") && Bytes_MatchLit(b, 8, "WEBP")) return RasterFormat_WebP;
  if (JXL_Probe(b)) return RasterFormat_Jxl;
  if ((size >= 12 && Bytes_MatchLit(b, 4, "jP  ")) || Bytes_MatchLit(b, 0, "\xFF\x4F")) return RasterFormat_Jp2;
  if (PCX_Probe(b)) return RasterFormat_Pcx;
  if (DDS_HasMagic(b)) return RasterFormat_Dds;
  if (SGI_Probe(b)) return RasterFormat_Sgi;
  if (SVG_Probe(b)) return RasterFormat_Svg;
  if (HPGL_Probe(b)) return RasterFormat_Hpgl;
  if (CGM_Probe(b)) return RasterFormat_Cgm;
  if (size >= 8 && Bytes_MatchLit(b, 0, "\x72\x56\x01")) return RasterFormat_TinyVg;
  if (XCF_Probe(b)) return RasterFormat_Xcf;
  if (PSP_Probe(b)) return RasterFormat_Psp;
  if (PICT_Probe(b)) return RasterFormat_Pict;
  if (size >= 30 && Bytes_MatchLit(b, 0, "\xC5\xD0\xD3\xC6")) return RasterFormat_Eps;
  if (VICAR_Probe(b)) return RasterFormat_Vicar;
  if (ILBM_Probe(b)) return RasterFormat_Ilbm;
  if (size >= 32 && Bytes_MatchLit(b, 0, "\x59\xA6\x6A\x95")) return RasterFormat_SunRaster;
  if (FITS_Probe(b)) return RasterFormat_Fits;
  if (Bytes_MatchLit(b, 0, "\xFF\xD8\xFF")) return SniffJpegFamily(b);
  if (Bytes_MatchLit(b, 0, "BM")) return RasterFormat_Bmp;
  if (Bytes_MatchLit(b, 0, "GIF87a") || Bytes_MatchLit(b, 0, "GIF89a")) return RasterFormat_Gif;
  if (Bytes_MatchLit(b, 0, "8BPS")) return RasterFormat_Psd;
  if (Bytes_MatchLit(b, 0, "#?RADIANCE") || Bytes_MatchLit(b, 0, "#?RGBE")) return RasterFormat_Hdr;
  if (Bytes_MatchLit(b, 0, "\x76\x2F\x31\x01")) return RasterFormat_Exr;
  if (size >= 2 && b.str[0] == 'P' && b.str[1] >= '1' && b.str[1] <= '7') return RasterFormat_Pnm;
  if (XPM_Probe(b)) return RasterFormat_Xpm;
  if (XBM_Probe(b)) return RasterFormat_Xbm;
  // Every TIFF-headed file ends the sniff here: it never reaches the PIC, QOI or TGA tests.
  // BigTIFF too: the TIFF decoder reads both layouts (the raw probe looks at classic headers only).
  if (TIFF_HasSignature(b)) return Raw_Probe(b) ? RasterFormat_Raw : RasterFormat_Tiff;
  if (Raw_Probe(b)) return RasterFormat_Raw;
  if (Bytes_MatchLit(b, 0, "\x53\x80\xF6\x34")) return RasterFormat_Pic;
  if (Bytes_MatchLit(b, 0, "PK\x03\x04")) return SniffZipDocument(b);
  if (Aseprite_Probe(b)) return RasterFormat_Aseprite;
  if (Bytes_MatchLit(b, 0, "qoif")) return RasterFormat_Qoi;
  if (Farbfeld_Probe(b)) return RasterFormat_Farbfeld;
  if (EMF_Probe(b)) return RasterFormat_Emf;
  if (WMF_Probe(b)) return RasterFormat_Wmf;
  if (ICO_Probe(b)) return RasterFormat_Ico;
  // TGA has no magic: true-colour or grey, raw or run-length, with no or a 2-byte identifier.
  if (size >= 18 && (b.str[0] == 0 || b.str[0] == 2) &&
      (b.str[2] == 2 || b.str[2] == 3 || b.str[2] == 10 || b.str[2] == 11)) {
    return RasterFormat_Tga;
  }
  return RasterFormat_Unknown;
}

RasterFormat Raster_FormatFromExtension(Str8 name) {
  RasterEndingTable table = Raster_EndingTable();
  for (u32 i = 0; i < table.count; i++) {
    const RasterEnding *row = &table.rows[i];
    if (Raster_FormatEndings(row->format).count == 0) continue;
    if (Str8EndsWith(name, Str8C(row->text), StringMatchFlag_CaseInsensitive)) return row->format;
  }
  return RasterFormat_Unknown;
}
