// Content sniffing in its fixed order, and the extension table.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace raster_sniff_test {
using namespace raster_test;

// Builds a chunk as big-endian data length, four-letter type, data, then four zero bytes where PNG
// keeps the CRC. No checksum is computed, so the cases below pass only while sniffing ignores the
// CRC.
std::string PngChunk(const char *type, const std::string &data) {
  return U32BE((u32)data.size()) + type + data + Zeros(4);
}
const std::string png_signature = "\x89PNG\r\n\x1A\n";
// Thirteen is the length PNG fixes for IHDR, so the chunk takes 4 + 4 + 13 + 4 = 25 bytes. Width
// and height are zero here, and the cases still expect a PNG or APNG result, so sniffing must not
// reject an empty size.
const std::string ihdr = PngChunk("IHDR", Zeros(13));

// The explicit length 4 keeps the NUL in the magic, which a plain literal conversion would drop.
// The offset 8 puts the first directory straight after the 8-byte header, so after_header begins
// with that directory's entry count. Offsets inside it count from the start of the file: with one
// entry the directory ends at 8 + 2 + 12 + 4 = 26, which is why the SubIFD case points to 26.
std::string TiffLE(const std::string &after_header) { return std::string("II*\0", 4) + U32LE(8) + after_header; }
// One 12-byte directory entry. The value field is written as a 32-bit little-endian number
// whatever the type, which also suits shorter types because TIFF stores them from the field's
// first byte: 32803 as a SHORT fills the first two bytes, and 0x00000401 as four BYTEs reads 1, 4,
// 0, 0.
std::string IfdEntryLE(u32 tag, u32 type, u32 count, u32 value) {
  return U16LE(tag) + U16LE(type) + U32LE(count) + U32LE(value);
}

// A bare 18-byte TGA header with colour-map type 0 and the remaining fields zero. The identifier
// bytes that id_length announces are not appended, so a case with id_length 2 is still 18 bytes
// long.
std::string Tga(int id_length, int type) { return Sized(Bytes({id_length, 0, type}), 18); }

// Several formats have weak signatures, so the order of the checks decides the result. Cases named
// "beats" hold bytes that fit two formats and fail if those checks are swapped. Many others sit
// just beside a limit, such as a VICAR label whose RECSIZE is 3 while NS is 2, or 15 bytes of
// farbfeld where 16 are accepted.
TEST(RasterSniff, ClassifiesByContentInOrder) {
  // Start of image, an APP0 segment of length 4 (two length bytes and two of data), end of image:
  // 10 bytes in total. The Ultra HDR cases append their text after the end marker, so the text
  // search must not stop at that marker.
  const std::string jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xD9});
  // The leading size field, 128, matches the padded length. The case that beats QOI overwrites
  // this field with "qoif" and still expects Aseprite, so recognition has to rest on the later
  // fields and not on the size.
  const std::string aseprite = Sized(U32LE(128) + U16LE(0xA5E0) + U16LE(1) + U16LE(4) + U16LE(4) + U16LE(32), 128);
  // A 16-byte directory entry for a 16 x 16 image of 40 bytes at offset 22. That offset is the
  // 6-byte file header plus this single entry, so the cases must put ico_bitmap directly after it;
  // a second entry would need a new offset.
  const std::string ico_entry = Bytes({16, 16, 0, 0}) + U16LE(1) + U16LE(32) + U32LE(40) + U32LE(22);
  // The bitmap header gives its own size, 40, and zeros fill it up to the 40 bytes that ico_entry
  // declares.
  const std::string ico_bitmap = U32LE(40) + Zeros(36);
  // The label says it takes 100 bytes, and the image needs 2 lines x 2 samples x 1 band x 1 byte =
  // 4 more, hence 104. RECSIZE equals NS because the binary prefix NBB is 0.
  const std::string vicar = Sized(
      "LBLSIZE=100 FORMAT='BYTE' TYPE='IMAGE' ORG='BSQ' NL=2 NS=2 NB=1 RECSIZE=2 NBB=0 NLB=0", 104);
  struct Case {
    const char *what;
    // A std::string and not a C string, since many cases contain zero bytes and their exact length
    // matters. A literal with a NUL inside must be given with its length or made by the builders,
    // or it is cut at the first NUL.
    std::string bytes;
    // 0 means that no format is recognised.
    RasterFormat format;
  } cases[] = {
      {"empty", "", 0},
      {"one byte", "B", 0},
      {"MNG", "\x8AMNG\r\n\x1A\n", RasterFormat_Mng},
      {"PNG", png_signature + ihdr + PngChunk("IDAT", "x") + PngChunk("IEND", ""), RasterFormat_Png},
      {"bare PNG signature", png_signature, RasterFormat_Png},
      {"APNG", png_signature + ihdr + PngChunk("acTL", Zeros(8)) + PngChunk("IEND", ""), RasterFormat_Apng},
      {"APNG, acTL after IDAT", png_signature + ihdr + PngChunk("IDAT", "x") + PngChunk("acTL", Zeros(8)),
       RasterFormat_Apng},
      {"acTL after IEND", png_signature + ihdr + PngChunk("IEND", "") + PngChunk("acTL", Zeros(8)), RasterFormat_Png},
      {"chunk past the end", png_signature + ihdr + U32BE(1000) + "acTL", RasterFormat_Png},
      {"AVIF major brand", Sized(U32BE(24) + "ftypavif", 24), RasterFormat_Avif},
      {"AVIF compatible brand beats HEIC", U32BE(24) + "ftypmif1" + U32BE(0) + "avifheic", RasterFormat_Avif},
      {"HEIC", Sized(U32BE(24) + "ftypheic", 24), RasterFormat_Heic},
      {"HEIF compatible brand", U32BE(24) + "ftypisom" + U32BE(0) + "mif1", RasterFormat_Heic},
      {"HEIC brand beyond 64 bytes", Sized(U32BE(24) + "ftypisom", 64) + "heic", 0},
      {"WebP", "RIFF" + U32LE(4) + "WEBP", RasterFormat_WebP},
      {"JPEG XL codestream", "\xFF\x0A", RasterFormat_Jxl},
      {"JPEG XL box", Bytes({0, 0, 0, 0x0C}) + "JXL \r\n\x87\n", RasterFormat_Jxl},
      {"JP2 box", Bytes({0, 0, 0, 0x0C}) + "jP  \r\n\x87\n", RasterFormat_Jp2},
      {"JPEG 2000 codestream", "\xFF\x4F\xFF\x51", RasterFormat_Jp2},
      {"PCX", Put(Put(Sized(Bytes({0x0A, 5, 1, 8}) + U16LE(0) + U16LE(0) + U16LE(9) + U16LE(9), 128), 65, "\x03"), 66,
                  U16LE(10)),
       RasterFormat_Pcx},
      {"DDS", Put(Sized("DDS " + U32LE(124) + U32LE(0) + U32LE(4) + U32LE(4), 128), 76, U32LE(32)), RasterFormat_Dds},
      {"SGI", Sized(U16BE(474) + Bytes({0, 1}) + U16BE(2) + U16BE(4) + U16BE(4) + U16BE(3), 512), RasterFormat_Sgi},
      {"SVG after BOM, declaration, comment and doctype",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <svg> -->\n<!DOCTYPE svg>\n<svg width=\"4\">", RasterFormat_Svg},
      {"HTML first", "<html><svg>", 0},
      {"svgx element", "<svgx width='1'>", 0},
      {"HP-GL", "IN;SP1;PU0,0;", RasterFormat_Hpgl},
      {"HP-GL after ESC and line breaks", "\x1B\r\nIN;PA0,0;", RasterFormat_Hpgl},
      {"HP-GL without a ';' in reach", "IN" + std::string(60, ' ') + ";", 0},
      {"CGM clear text", "  BEGMF 'pic';", RasterFormat_Cgm},
      {"CGM binary", U16BE(0x0024) + Zeros(4), RasterFormat_Cgm},
      {"CGM keyword running on", "BEGMFX 'pic';", 0},
      {"TinyVG", Sized("\x72\x56\x01", 8), RasterFormat_TinyVg},
      {"XCF", std::string("gimp xcf v011\0", 14), RasterFormat_Xcf},
      {"PSP", Sized("Paint Shop Pro Image File\n\x1A", 36), RasterFormat_Psp},
      {"PICT", Sized(Zeros(10) + std::string("\0\x11\x02", 3), 13), RasterFormat_Pict},
      {"PICT after a 512-byte header", Sized(Zeros(522) + std::string("\0\x11\x02", 3), 525), RasterFormat_Pict},
      {"PICT beats TGA", Put(Tga(0, 2), 10, std::string("\0\x11\x02", 3)), RasterFormat_Pict},
      {"DOS EPS", Sized("\xC5\xD0\xD3\xC6", 30), RasterFormat_Eps},
      {"VICAR", vicar, RasterFormat_Vicar},
      {"VICAR with a record size other than NS",
       Sized("LBLSIZE=100 FORMAT='BYTE' ORG='BSQ' NL=2 NS=2 RECSIZE=3", 104), 0},
      {"VICAR of 16-bit samples", Sized("LBLSIZE=100 FORMAT='HALF' ORG='BSQ' NL=2 NS=2 RECSIZE=2", 104), 0},
      {"ILBM", "FORM" + U32BE(4) + "ILBM", RasterFormat_Ilbm},
      {"ILBM form longer than the file", "FORM" + U32BE(5) + "ILBM", 0},
      {"Sun raster", Sized(U32BE(0x59A66A95), 32), RasterFormat_SunRaster},
      {"FITS", Sized("SIMPLE  =                    T", 80), RasterFormat_Fits},
      {"FITS not simple", Sized("SIMPLE  =                    F", 80), 0},
      {"JPEG", jpeg, RasterFormat_Jpeg},
      {"MPO", MpoFile(), RasterFormat_Mpo},
      {"JPS", JpsFile(4, 1), RasterFormat_Jps},
      {"Ultra HDR beats MPO", MpoFile() + "hdrgm", RasterFormat_UltraHdr},
      {"Ultra HDR container", jpeg + "GContainer", RasterFormat_UltraHdr},
      {"gain map text beyond 256 KiB", jpeg + Zeros(262144) + "hdrgm", RasterFormat_Jpeg},
      {"BMP of 2 bytes", "BM", RasterFormat_Bmp},
      {"GIF87a", "GIF87a", RasterFormat_Gif},
      {"GIF89a", "GIF89a", RasterFormat_Gif},
      {"PSD", "8BPS", RasterFormat_Psd},
      {"Radiance", "#?RADIANCE", RasterFormat_Hdr},
      {"RGBE", "#?RGBE", RasterFormat_Hdr},
      {"OpenEXR", "\x76\x2F\x31\x01", RasterFormat_Exr},
      {"PPM", "P6", RasterFormat_Pnm},
      {"PAM", "P7\nWIDTH 1", RasterFormat_Pnm},
      {"P8", "P8", 0},
      {"XPM", "/* XPM */\nstatic char *x[] = {", RasterFormat_Xpm},
      {"XPM marker beyond 256 bytes", "static char *x;" + std::string(250, 'x') + "/* XPM */", 0},
      {"XBM", "#define im_width 8\n#define im_height 2\nstatic char im_bits[] = {0x01,0x02};", RasterFormat_Xbm},
      {"XBM after a comment", "/* x */ #define w_width 0x8 // w\n#define w_height 2\n", RasterFormat_Xbm},
      {"XBM of width 0", "#define im_width 0\n#define im_height 2\nstatic char b[] = {};", 0},
      {"classic TIFF", TiffLE(U16LE(0) + U32LE(0)), RasterFormat_Tiff},
      {"big-endian TIFF", std::string("MM\0*", 4) + U32BE(8) + Zeros(6), RasterFormat_Tiff},
      {"4-byte TIFF header", std::string("II*\0", 4), RasterFormat_Tiff},
      {"BigTIFF", std::string("II+\0", 4) + U16LE(8) + U16LE(0) + Zeros(8), RasterFormat_Tiff},
      {"big-endian BigTIFF", std::string("MM\0+", 4) + U16BE(8) + U16BE(0) + Zeros(8), RasterFormat_Tiff},
      {"BigTIFF signature with the bytes swapped", std::string("II\0+", 4) + Zeros(12), 0},
      {"TIFF looking like QOI, PIC and TGA afterwards", std::string("MM\0*", 4) + "qoif" + Zeros(20), RasterFormat_Tiff},
      {"DNG", TiffLE(U16LE(1) + IfdEntryLE(50706, 1, 4, 0x00000401) + U32LE(0)), RasterFormat_Raw},
      {"TIFF raw with a maker marker", std::string("II*\0", 4) + U32LE(16) + "CR" + Zeros(12), RasterFormat_Raw},
      {"colour filter array in a SubIFD",
       TiffLE(U16LE(1) + IfdEntryLE(330, 4, 1, 26) + U32LE(0) + U16LE(2) + IfdEntryLE(262, 3, 1, 32803) +
              IfdEntryLE(273, 4, 1, 100) + U32LE(0)),
       RasterFormat_Raw},
      {"colour filter array without strips",
       TiffLE(U16LE(1) + IfdEntryLE(262, 3, 1, 32803) + U32LE(0)), RasterFormat_Tiff},
      {"IIRS raw", "IIRS" + Zeros(4), RasterFormat_Raw},
      {"IIU raw", std::string("IIU\0", 4) + Zeros(4), RasterFormat_Raw},
      {"FUJIFILM raw", "FUJIFILMCCD-RAW ", RasterFormat_Raw},
      {"CR3 raw", Sized(U32BE(24) + "ftypcrx ", 24), RasterFormat_Raw},
      {"Softimage PIC", Sized("\x53\x80\xF6\x34", 104), RasterFormat_Pic},
      {"OpenRaster beats Krita", "PK\x03\x04....mergedimage.png...mimetypeimage/openraster", RasterFormat_Ora},
      {"Krita", "PK\x03\x04....mimetypeapplication/x-krita", RasterFormat_Kra},
      {"OpenDocument drawing", "PK\x03\x04mimetypeapplication/vnd.oasis.opendocument.graphics", RasterFormat_Odg},
      {"other zip", "PK\x03\x04....comic/page1.jpg", 0},
      {"Aseprite", aseprite, RasterFormat_Aseprite},
      {"Aseprite beats QOI", Put(aseprite, 0, "qoif"), RasterFormat_Aseprite},
      {"QOI", Sized("qoif", 22), RasterFormat_Qoi},
      {"farbfeld", Sized("farbfeld", 16), RasterFormat_Farbfeld},
      {"short farbfeld", Sized("farbfeld", 15), 0},
      {"EMF", Put(Sized(U32LE(1) + U32LE(88), 88), 40, " EMF"), RasterFormat_Emf},
      {"WMF", U16LE(1) + U16LE(9) + U16LE(0x300) + Zeros(12), RasterFormat_Wmf},
      {"placeable WMF", Sized(Sized(U32LE(0x9AC6CDD7), 22) + U16LE(2) + U16LE(9) + U16LE(0x100), 40), RasterFormat_Wmf},
      {"ICO", U16LE(0) + U16LE(1) + U16LE(1) + ico_entry + ico_bitmap, RasterFormat_Ico},
      {"cursor beats TGA", U16LE(0) + U16LE(2) + U16LE(1) + ico_entry + ico_bitmap, RasterFormat_Ico},
      {"TGA", Tga(0, 2), RasterFormat_Tga},
      {"TGA, 2-byte identifier, run-length grey", Tga(2, 11), RasterFormat_Tga},
      {"TGA of 17 bytes", Tga(0, 2).substr(0, 17), 0},
      {"TGA with a 5-byte identifier", Tga(5, 2), 0},
      {"colour-mapped TGA", Tga(0, 1), 0},
      {"run-length colour-mapped TGA", Tga(0, 9), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Raster_SniffFormat(S8(c.bytes)), c.format) << c.what;
  }
  // A null pointer with a non-zero size must give 0, so a check of the size alone is not enough
  // before the first byte is read.
  EXPECT_EQ(Raster_SniffFormat(Str8Make(0, 10)), 0u);
}

TEST(RasterSniff, ZipSearchStopsAt4MiB) {
  // The needle is 15 bytes long and starts at 4194294, ten bytes before the 4 MiB limit, so its
  // last five bytes lie outside.
  std::string zip = "PK\x03\x04" + Zeros(4194304 - 4 - 10) + "mergedimage.png";
  // The needle starts inside the window but ends past it.
  EXPECT_EQ(Raster_SniffFormat(S8(zip)), 0u);
  // Now the needle starts at 4194289 and ends exactly at 4194304, the last place where it still
  // fits. With the pair of cases, an error of one byte at the upper end of the window shows up
  // here. The entry name alone, with no mimetype text, is enough for Krita.
  zip = "PK\x03\x04" + Zeros(4194304 - 4 - 15) + "mergedimage.png";
  EXPECT_EQ(Raster_SniffFormat(S8(zip)), (u32)RasterFormat_Kra);
}

TEST(RasterExtensions, EveryEndingMapsToItsIdentifier) {
  // Starts at 1 because 0 stands for no format.
  for (RasterFormat f = 1; f < RasterFormat_COUNT; f++) {
    RasterFormatEndings endings = Raster_FormatEndings(f);
    // The identifiers are written as plain numbers, so this also pins the enum's values: inserting
    // a format in the middle shifts the later ones and breaks the expectation. Formats outside
    // this set must list no endings.
    b32 has_endings = f == 11 || f == 12 || f >= 19;
    EXPECT_EQ(endings.count != 0, has_endings) << f;
    for (u32 i = 0; i < endings.count; i++) {
      // The dot in the folder name checks that the lookup does not take the first dot of the path.
      // The ending is appended as it stands, so the table's strings have to bring their own dot.
      std::string name = std::string("folder.x/picture") + endings.endings[i];
      // The lookup returns one format per name, so an ending listed under two formats would fail
      // here for one of them.
      EXPECT_EQ(Raster_FormatFromExtension(S8(name)), f) << name;
      // The folder and the ending are both upper-cased, so the lookup has to ignore case for each
      // listed ending.
      for (char &ch : name) ch = (char)toupper(ch);
      EXPECT_EQ(Raster_FormatFromExtension(S8(name)), f) << name;
    }
  }
}

TEST(RasterExtensions, EdgeCases) {
  // PNG, JPEG and TIFF names give 0 because those formats list no endings. A name that consists of
  // the ending alone, ".ff", counts, while "ff" without a dot does not, nor does an ending that
  // belongs to a folder, as in "archive.ora/inside".
  struct Case {
    const char *name;
    RasterFormat format;
  } cases[] = {
      {"photo.JPEG", 0}, {"photo.png", 0}, {"A.KRZ", RasterFormat_Kra}, {".ff", RasterFormat_Farbfeld},
      {"scan.tiff", 0},  {"ff", 0},        {"", 0},                    {"archive.ora/inside", 0},
      {"x.rgba", RasterFormat_Sgi},        {"x.bw", RasterFormat_Sgi},  {"x.Aseprite", RasterFormat_Aseprite},
  };
  for (const Case &c : cases) EXPECT_EQ(Raster_FormatFromExtension(Str8C(c.name)), c.format) << c.name;
}

// A whole file ends where its structure does; every cut of it past the signature ends early;
// damage where a chunk length or a marker belongs is not taken for a cut.
TEST(RasterEndsEarly, CutsOfWholeFilesAndDamage) {
  struct Case {
    const char *folder, *name;
    RasterFormat format;
    u64 signature;  // bytes a cut keeps before it can be told from other bytes
  } cases[] = {
      {"png", "ct0_d16_33x17.png", RasterFormat_Png, 8},
      {"png", "ct0_d16_33x17_i.png", RasterFormat_Png, 8},
      {"jpeg", "b420_64x48.jpg", RasterFormat_Jpeg, 2},
      {"jpeg", "arith420_45x31.jpg", RasterFormat_Jpeg, 2},
      {"jpeg", "prog420_64x48.jpg", RasterFormat_Jpeg, 2},
      {"jpeg", "arith_restart.jpg", RasterFormat_Jpeg, 2},
      {"gif", "gs_many.gif", RasterFormat_Gif, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = raster_fixtures::Fixture(c.folder, c.name);
    // Stops the test when the fixture is empty: the cut loop would then run zero times and
    // file.size() - c.signature would wrap around to a huge unsigned number.
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(Raster_EndsEarly(c.format, raster_fixtures::AsStr8(file)));
    u64 early = 0;
    // n is the number of bytes kept, from the bare signature up to one byte short of the whole. A
    // 100-byte PNG would give the 92 cuts 8 to 99, which is the 100 - 8 expected below.
    for (u64 n = c.signature; n < file.size(); n += 1) {
      early += Raster_EndsEarly(c.format, Str8Make((const u8 *)file.data(), n)) ? 1 : 0;
    }
    // Comparing the count once reports a regression as a single failure, though without naming the
    // lengths that went wrong.
    EXPECT_EQ(early, file.size() - c.signature);
    // The format argument selects the check, not the bytes. For BMP even half a file must give
    // false, so a false result does not prove that a file is whole.
    EXPECT_FALSE(Raster_EndsEarly(RasterFormat_Bmp, Str8Make((const u8 *)file.data(), file.size() / 2)));
  }
  std::string png = raster_fixtures::Fixture("png", "ct0_d16_33x17.png");
  std::string long_chunk = png;
  // Byte 8 is the first after the signature and the highest byte of the big-endian length, so 13
  // becomes 0x8000000D. Such a chunk also reaches past the end of the file, but it must count as
  // damage and not as a cut.
  long_chunk[8] = (char)0x80;  // IHDR's length above 2^31 - 1
  EXPECT_FALSE(Raster_EndsEarly(RasterFormat_Png, raster_fixtures::AsStr8(long_chunk)));
  std::string jpeg = raster_fixtures::Fixture("jpeg", "b420_64x48.jpg");
  std::string no_marker = jpeg;
  // Bytes 0 and 1 still hold the start-of-image marker, so the data is recognisable as JPEG and
  // the walk fails at its first segment.
  no_marker[2] = 0x00;  // where the first segment's marker belongs
  EXPECT_FALSE(Raster_EndsEarly(RasterFormat_Jpeg, raster_fixtures::AsStr8(no_marker)));
  std::string gif = raster_fixtures::Fixture("gif", "gs_many.gif");
  // An extra byte after the end of a whole file must not make it look cut. The joined string is a
  // temporary that lives until the call has returned, so the view passed in stays valid for the
  // check.
  EXPECT_FALSE(Raster_EndsEarly(RasterFormat_Gif, raster_fixtures::AsStr8(gif + "\x3B")));
}

}  // namespace raster_sniff_test
