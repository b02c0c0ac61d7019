// Judging dropped bytes without decoding them: image signatures, the pixel count from the
// header, whether the end marker has arrived, and the reread of a file its source still writes.
#include <sys/stat.h>
#include <unistd.h>

#include "tw_base/intrinsics.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_file.h"
#include "tw_os/os_time.h"

// These checks work on a plain byte string and keep no state between calls, so a caller may run
// them in whatever order it likes. The text match tests its own bounds, but the integer readers do
// not: each branch must prove the size first. The file read at the end leans on the completeness
// test to decide whether a deferred file needs another pass.
static b32 OS_DropSniffAt(Str8 bytes, u64 offset, const char *text, u64 size) {
  return offset + size <= bytes.size && MemoryMatch(bytes.str + offset, text, size);
}

// Built byte by byte, so alignment and host byte order do not matter: 34 12 reads as 0x1234 here
// and as 0x3412 in the BE twin.
static u32 OS_DropSniffU16LE(Str8 b, u64 at) { return (u32)b.str[at] | (u32)b.str[at + 1] << 8; }
static u32 OS_DropSniffU16BE(Str8 b, u64 at) { return (u32)b.str[at] << 8 | (u32)b.str[at + 1]; }
static u32 OS_DropSniffU24LE(Str8 b, u64 at) { return OS_DropSniffU16LE(b, at) | (u32)b.str[at + 2] << 16; }
static u32 OS_DropSniffU32LE(Str8 b, u64 at) { return OS_DropSniffU16LE(b, at) | OS_DropSniffU16LE(b, at + 2) << 16; }
static u32 OS_DropSniffU32BE(Str8 b, u64 at) { return OS_DropSniffU16BE(b, at) << 16 | OS_DropSniffU16BE(b, at + 2); }

static const char os_drop_png_signature[] = "\x89PNG\r\n\x1a\n";

b32 OS_W32_LooksLikeImage(Str8 b) {
  if (b.size < 4) return 0;
  // Lengths are passed explicitly because the TIFF marks contain a zero byte.
  b32 signature = (b.size >= 8 && OS_DropSniffAt(b, 0, os_drop_png_signature, 8)) ||
                  (b.size >= 12 && OS_DropSniffAt(b, 0, "RIFF", 4) && OS_DropSniffAt(b, 8, "WEBP", 4)) ||
                  OS_DropSniffAt(b, 0, "\xFF\xD8\xFF", 3) || OS_DropSniffAt(b, 0, "BM", 2) ||
                  (b.size >= 6 && (OS_DropSniffAt(b, 0, "GIF87a", 6) || OS_DropSniffAt(b, 0, "GIF89a", 6))) ||
                  OS_DropSniffAt(b, 0, "8BPS", 4) || OS_DropSniffAt(b, 0, "#?RADIANCE", 10) ||
                  OS_DropSniffAt(b, 0, "#?RGBE", 6) || (b.str[0] == 'P' && b.str[1] >= '1' && b.str[1] <= '6') ||
                  OS_DropSniffAt(b, 0, "\x53\x80\xF0\x97", 4) || OS_DropSniffAt(b, 0, "II*\0", 4) ||
                  OS_DropSniffAt(b, 0, "MM\0*", 4);
  // A zip archive is accepted as well, although it is no image signature.
  b32 zip = OS_DropSniffAt(b, 0, "PK\x03\x04", 4);
  b32 result = 0;
  u8 tga_type = b.size >= 18 ? b.str[2] : 0;
  if (b.size >= 18 && (tga_type == 2 || tga_type == 3 || tga_type == 10 || tga_type == 11)) {
    // A TGA header has no signature: a non-zero size stands for one.
    result = signature || (OS_DropSniffU16LE(b, 12) != 0 && OS_DropSniffU16LE(b, 14) != 0) || zip;
  } else {
    result = signature || zip;
  }
  // Only the major brand at offset 8 is compared; the compatible brands after it are not searched.
  if (b.size >= 12 && OS_DropSniffAt(b, 4, "ftyp", 4)) {
    static const char *brands[] = {"avif", "avis", "heic", "heix", "mif1"};
    for (u32 i = 0; i < ArrayCount(brands); i += 1) result |= OS_DropSniffAt(b, 8, brands[i], 4);
  }
  return result;
}

static u64 OS_DropJpegPixelCount(Str8 b) {
  u64 at = 2;
  for (;;) {
    // Nine bytes hold FF, the marker, the length, the precision, the height and the width. Testing
    // at first keeps the subtraction from wrapping.
    if (at > b.size || b.size - at < 9) return 0;
    if (b.str[at] != 0xFF) {
      at += 1;
      continue;
    }
    // Fill bytes: the marker is the first byte after the run of FF.
    while (at < b.size && b.str[at] == 0xFF) at += 1;
    if (at >= b.size) return 0;
    u8 marker = b.str[at];
    at += 1;
    // Past the start of scan comes compressed data, so a frame header not met by now is given up.
    if (marker == 0xD9 || marker == 0xDA) return 0;
    // Restart markers carry no length field.
    if (marker >= 0xD0 && marker <= 0xD7) continue;
    if (at + 2 > b.size) return 0;
    // The length counts its own two bytes, so adding it to at lands on the next marker.
    u32 length = OS_DropSniffU16BE(b, at);
    if (length < 2 || at + length > b.size) return 0;
    // C4, C8 and CC lie in the frame range but are not frame headers.
    b32 frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 7) {
      // Length bytes 00 11, precision 08, then 04 38 07 80 give 1080 by 1920, so 2073600.
      u64 height = OS_DropSniffU16BE(b, at + 3);
      u64 width = OS_DropSniffU16BE(b, at + 5);
      return width * height;
    }
    at += length;
  }
}

// Returns 0 when no size is found, which includes formats with no branch here, such as TIFF and
// PSD.
u64 OS_W32_ImagePixelCount(Str8 b) {
  if (b.size < 8) return 0;
  if (b.size >= 24 && OS_DropSniffAt(b, 0, "\x89PNG", 4)) {
    // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits.
    return (u64)OS_DropSniffU32BE(b, 16) * OS_DropSniffU32BE(b, 20);
  }
  if (b.size >= 10 && OS_DropSniffAt(b, 0, "GIF", 3)) {
    return (u64)OS_DropSniffU16LE(b, 6) * OS_DropSniffU16LE(b, 8);
  }
  if (b.size >= 26 && OS_DropSniffAt(b, 0, "BM", 2)) {
    // Negative heights mark top-down rows; the magnitude is taken in 64 bits so INT_MIN stays sane.
    i64 width = (i32)OS_DropSniffU32LE(b, 18);
    i64 height = (i32)OS_DropSniffU32LE(b, 22);
    return (u64)(width < 0 ? -width : width) * (u64)(height < 0 ? -height : height);
  }
  if (b.size >= 30 && OS_DropSniffAt(b, 0, "RIFF", 4) && OS_DropSniffAt(b, 8, "WEBP", 4) &&
      OS_DropSniffAt(b, 12, "VP8", 3)) {
    u8 kind = b.str[15];
    if (kind == 'X') {
      return ((u64)OS_DropSniffU24LE(b, 24) + 1) * ((u64)OS_DropSniffU24LE(b, 27) + 1);
    }
    // Only a key frame, with the low tag bit clear, carries the size; the top two bits of each
    // field are scaling, hence the mask.
    if (kind == ' ' && (b.str[20] & 1) == 0 && OS_DropSniffAt(b, 23, "\x9D\x01\x2A", 3)) {
      return (u64)(OS_DropSniffU16LE(b, 26) & 0x3FFF) * (OS_DropSniffU16LE(b, 28) & 0x3FFF);
    }
    if (kind == 'L' && b.str[20] == 0x2F) {
      u32 v = OS_DropSniffU32LE(b, 21);
      // Both sizes are stored less one: v = 0xC007 gives 7 + 1 by 3 + 1, so 32.
      return ((u64)(v & 0x3FFF) + 1) * ((u64)((v >> 14) & 0x3FFF) + 1);
    }
  }
  if (b.size >= 21 && OS_DropSniffAt(b, 4, "ftyp", 4)) {
    // The box is searched for bytewise instead of walking the box tree, so the scan is capped at
    // 256 KiB.
    u64 end = Min(b.size, (u64)0x40000);
    // The width and height lie 8 and 12 bytes after the type, so the box must end inside.
    for (u64 at = 4; at + 16 <= end; at += 1) {
      // The size field before the type must be 20: size, type, version with flags, width and
      // height, four bytes each. This rejects chance matches of the letters.
      if (!OS_DropSniffAt(b, at, "ispe", 4) || OS_DropSniffU32BE(b, at - 4) != 20) continue;
      u64 width = OS_DropSniffU32BE(b, at + 8);
      u64 height = OS_DropSniffU32BE(b, at + 12);
      if (width && height && width < 200000 && height < 200000) return width * height;
    }
  }
  if (b.size >= 11 && b.str[0] == 0xFF && b.str[1] == 0xD8) return OS_DropJpegPixelCount(b);
  return 0;
}

// Formats without an end test here count as complete.
b32 OS_W32_ImageBytesComplete(Str8 b) {
  if (b.size < 8) return 0;
  if (OS_DropSniffAt(b, 0, "\x89PNG", 4)) {
    Str8 tail = Str8Skip(b, b.size > 32 ? b.size - 32 : 0);
    return Str8FindNeedle(tail, 0, Str8Lit("IEND"), 0) < tail.size;
  }
  if (b.str[0] == 0xFF && b.str[1] == 0xD8) {
    Str8 tail = Str8Skip(b, b.size > 64 ? b.size - 64 : 0);
    // At least 8 bytes are present, so size - 1 cannot wrap. Up to 62 bytes may trail the marker.
    for (u64 i = tail.size - 1; i > 0; i -= 1) {
      if (tail.str[i - 1] == 0xFF && tail.str[i] == 0xD9) return 1;
    }
    return 0;
  }
  return 1;
}

// The size of the file, 0 when it cannot be read.
static u64 OS_DropFileSize(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 cpath = PushStr8Copy(scratch.arena, path);
  struct stat st;
  u64 size = stat((const char *)cpath.str, &st) == 0 && S_ISREG(st.st_mode) ? (u64)st.st_size : 0;
  ScratchEnd(scratch);
  return size;
}

// The whole file, refused above the read cap before any buffer is pushed.
static Str8 OS_DropReadWhole(Arena *arena, Str8 path) {
  u64 size = OS_DropFileSize(path);
  if (size == 0 || size > OS_READ_SIZE_CAP) return Str8Zero();
  Str8 bytes = OS_DataFromFilePath(arena, path);
  return bytes.size <= OS_READ_SIZE_CAP ? bytes : Str8Zero();
}

// A deferred read blocks the caller: up to 8 passes of 20 polls at 50 ms, about 8 seconds of
// sleep. If the end marker never shows, the last bytes read are returned as they are.
Str8 OS_W32_ReadDroppedFile(Arena *arena, Str8 path, b32 deferred) {
  if (!deferred) return OS_DropReadWhole(arena, path);
  Str8 bytes = {};
  for (u32 pass = 0; pass < 8; pass += 1) {
    // Wait for a size that three more readings confirm.
    u64 last = 0;
    u32 same = 0;
    for (u32 poll = 0; poll < 20; poll += 1) {
      u64 size = OS_DropFileSize(path);
      // Sizes 100, 250, 250, 250, 250 count 0, 0, 1, 2, 3 and stop after 250 ms. Zero never
      // counts, so a file not yet there is not taken for a settled one.
      same = size != 0 && size == last ? same + 1 : 0;
      last = size;
      OS_SleepMilliseconds(50);
      if (same >= 3) break;
    }
    bytes = OS_DropReadWhole(arena, path);
    // An empty read, from a missing or oversized file, ends the passes too.
    if (bytes.size == 0 || OS_W32_ImageBytesComplete(bytes)) break;
  }
  return bytes;
}
