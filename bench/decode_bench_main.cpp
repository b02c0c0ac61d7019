// decode_bench: decodes each file named on the command line through the sniffer and the decode
// dispatch (or, with --lanes, through the format's artifact wrapper on the async lanes), N times
// each, and prints the format, sizes, median milliseconds, megapixels per second and the peak of
// arena memory committed during the repetitions (above what was committed before them) per file.
//
//   decode_bench [--repeat=N] [--lanes] [--out=DIR] FILE...
//
// --out=DIR writes each decoded image's first frame as DIR/<file name>.pam (RGBA8).
//
// A file ending in .cbz is opened as a comic book archive instead (CBZ_Open under the
// application's limits: the page listing, its natural sort and ComicInfo); its row gives the
// page count in place of the pixels.
#include <stdlib.h>
#include <time.h>

#include "tw_artifact_cache/artifact_cache.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_base/cmdline.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_process.h"
#include "tw_protocols/raster/cbz.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

struct DecodeRun {
  RasterImage image;  // of the last repetition, on `arena`
  Arena *arena;
  f64 milliseconds;
};

// Nanosecond clock: small files decode in well under a microsecond.
f64 NowMilliseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (f64)now.tv_sec * 1e3 + (f64)now.tv_nsec / 1e6;
}

Arena *DecodeArena(void) {
  return ArenaAlloc(ArenaParams{arena_defaults.flags, arena_defaults.reserve_size, arena_defaults.commit_size, 0,
                                "decode_bench"});
}

DecodeRun DecodeDirect(RasterFormat format, Str8 bytes) {
  DecodeRun run = {};
  run.arena = DecodeArena();
  f64 start = NowMilliseconds();
  Raster_Decode(&run.image, run.arena, format, bytes);
  run.milliseconds = NowMilliseconds() - start;
  return run;
}

// A JPEG XL codestream ends with its last frame and bytes after it are refused, so the
// repetition goes into a box of its own after the codestream: a bare codestream is first put in
// a container (signature, file type and jxlc boxes), whose reading costs nothing worth measuring.
Str8 JxlKeyWithRepetition(Arena *arena, Str8 bytes, u64 repetition) {
  static const u8 kHead[] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A,
                             0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' '};
  b32 bare = bytes.size >= 2 && bytes.str[0] == 0xFF && bytes.str[1] == 0x0A;
  u64 size = bytes.size + 16 + (bare ? sizeof(kHead) + 16 : 0);
  u8 *keyed = PushArrayNoZero(arena, u8, size);
  u8 *at = keyed;
  auto box_header = [&](u64 payload, const char *type) {
    // Always the 64-bit size form: size 1, the type, then the size of the whole box.
    u8 head[16] = {0, 0, 0, 1, (u8)type[0], (u8)type[1], (u8)type[2], (u8)type[3]};
    for (u32 i = 0; i < 8; i++) head[8 + i] = (u8)((payload + 16) >> (56 - 8 * i));
    MemoryCopy(at, head, 16);
    at += 16;
  };
  if (bare) {
    MemoryCopy(at, kHead, sizeof(kHead));
    at += sizeof(kHead);
    box_header(bytes.size, "jxlc");
  }
  MemoryCopy(at, bytes.str, bytes.size);
  at += bytes.size;
  // The repetition is the payload of a box of a type no reader knows.
  u8 tail[8] = {0, 0, 0, 16, 'x', 'r', 'e', 'p'};
  MemoryCopy(at, tail, 8);
  MemoryCopy(at + 8, &repetition, 8);
  return Str8Make(keyed, size);
}

// Through the format's artifact wrapper on the running lanes, waiting for the finished value.
// Each repetition asks with a key the cache has not seen (the file's bytes followed by the
// repetition's number, after the end of the image where decoders stop), so every repetition
// is a whole decode from a fresh request: a new generation of the same key would find the
// finished record and step nothing. The cache owns the result: the run has no arena of its own.
DecodeRun DecodeOnLanes(Arena *arena, RasterFormat format, Str8 bytes, u64 repetition) {
  DecodeRun run = {};
  Raster_ArtifactComputeFn *kind = Raster_ArtifactMakerFromFormat(format);
  if (!kind) return run;
  Str8 key = {};
  if (format == RasterFormat_Jxl) {
    key = JxlKeyWithRepetition(arena, bytes, repetition);
  } else {
    u8 *keyed = PushArrayNoZero(arena, u8, bytes.size + sizeof(repetition));
    MemoryCopy(keyed, bytes.str, bytes.size);
    MemoryCopy(keyed + bytes.size, &repetition, sizeof(repetition));
    key = Str8Make(keyed, bytes.size + sizeof(repetition));
  }
  AC_ArtifactParams params = {};
  params.create = kind;
  params.destroy = Raster_ArtifactDestroy;
  params.idle_time_us = 60000000;
  params.flags = AC_Flag_Wait;
  // The application asks for these with high priority, which runs them on every lane.
  if (format == RasterFormat_Png || format == RasterFormat_Jpeg || format == RasterFormat_Gif ||
      format == RasterFormat_Tiff || format == RasterFormat_Apng) {
    params.flags |= AC_Flag_HighPriority;
  }
  u32 pending = 0;
  params.pending_out = &pending;
  f64 start = NowMilliseconds();
  AC_Artifact value = AC_ArtifactFromKey(0, key, &params, U64Max);
  while (pending) {
    struct timespec pause = {0, 20000};
    nanosleep(&pause, 0);
    value = AC_ArtifactFromKey(0, key, &params, U64Max);
  }
  run.milliseconds = NowMilliseconds() - start;
  RasterArtifact *record = (RasterArtifact *)(uintptr_t)value.u64s[0];
  if (record) run.image = record->image;
  return run;
}

int CompareF64(const void *a, const void *b) {
  f64 x = *(const f64 *)a, y = *(const f64 *)b;
  return (x > y) - (x < y);
}

Str8 FileNameOf(Str8 path) {
  u64 start = path.size;
  while (start > 0 && path.str[start - 1] != '/') start--;
  return Str8Skip(path, start);
}

// PAM of the first frame: the header, then width x height RGBA8 pixels.
b32 WritePam(Arena *arena, Str8 path, const RasterImage *image) {
  Str8 header = PushStr8F(arena, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                          image->width, image->height);
  u64 pixel_bytes = (u64)image->width * image->height * 4;
  return OS_WriteDataToFilePath(path, PushStr8Cat(arena, header, Str8Make(image->pixels, pixel_bytes)));
}

void Print(Str8 text) { OS_WriteStdout(text); }

b32 IsComicArchive(Str8 path) {
  return path.size >= 4 && MemoryCompareCaseInsensitive(path.str + path.size - 4, ".cbz", 4) == 0;
}

// Opens the archive `repeat` times, each on a fresh arena, and prints its row; 0 when it fails.
b32 BenchComicArchive(Arena *arena, Str8 path, Str8 bytes, u64 repeat) {
  f64 *times = PushArray(arena, f64, repeat);
  u64 pages = 0;
  b32 ok = 1;
  u64 committed_before = ArenaPeakCommittedReset();
  for (u64 i = 0; i < repeat; i++) {
    Arena *run = DecodeArena();
    f64 start = NowMilliseconds();
    CbzArchive *archive = CBZ_Open(run, bytes, CbzLimits{536870912ull, 8192});
    times[i] = NowMilliseconds() - start;
    ok = archive->ok;
    pages = archive->page_count;
    Zip_CloseReader(&archive->reader);
    ArenaRelease(run);
  }
  u64 peak = ArenaPeakCommitted() - committed_before;
  qsort(times, repeat, sizeof(f64), CompareF64);
  f64 median = repeat % 2 ? times[repeat / 2] : (times[repeat / 2 - 1] + times[repeat / 2]) / 2;
  Print(PushStr8F(arena, "%-32S %-9s %10llu %11S %10.4f %9s %9.1f\n", FileNameOf(path), "CBZ",
                  (unsigned long long)bytes.size, PushStr8F(arena, "%llu pages", (unsigned long long)pages), median,
                  "-", (f64)peak / (1 << 20)));
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // As the viewer's process entry does: a named zone spares glibc a zone-file stat per mktime,
  // which libzip makes for every archive entry.
  if (!getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
  Arena *arena = DecodeArena();
  Str8List arguments = {};
  for (int i = 0; i < argc; i++) Str8ListPush(arena, &arguments, Str8C(argv[i]));
  CmdLine cmd_line = CmdLine_FromArgList(arena, &arguments, CmdLineFlag_OptionsAfterInputs);

  u64 repeat = 5;
  CmdLineOpt *repeat_option = CmdLine_FindOption(&cmd_line, Str8Lit("repeat"));
  if (repeat_option && (!U64FromStr8(repeat_option->joined_value, &repeat) || repeat == 0)) {
    Print(Str8Lit("--repeat needs a count of at least 1\n"));
    return 2;
  }
  CmdLineOpt *out_option = CmdLine_FindOption(&cmd_line, Str8Lit("out"));
  Str8 out_folder = out_option ? out_option->joined_value : Str8Zero();
  b32 on_lanes = CmdLine_FindOption(&cmd_line, Str8Lit("lanes")) != 0;
  if (cmd_line.inputs.node_count == 0) {
    Print(Str8Lit("usage: decode_bench [--repeat=N] [--lanes] [--out=DIR] FILE...\n"));
    return 2;
  }
  if (out_folder.size) OS_MakeDirectory(out_folder);
  if (on_lanes) {
    Async_Init(&cmd_line);
    AC_Init();
  }

  Print(PushStr8F(arena, "%-32s %-9s %10s %11s %10s %9s %9s\n", "file", "format", "bytes", "pixels", "median ms",
                         "MP/s", "peak MB"));
  int exit_code = 0;
  for (Str8Node *node = cmd_line.inputs.first; node; node = node->next) {
    TempArena temp = TempArenaBegin(arena);
    Str8 path = node->string;
    Str8 bytes = OS_DataFromFilePath(temp.arena, path);
    if (IsComicArchive(path)) {
      if (!BenchComicArchive(temp.arena, path, bytes, repeat)) exit_code = 1;
      TempArenaEnd(temp);
      continue;
    }
    RasterFormat format = Raster_SniffFormat(bytes);
    // A PNS picture is a PNG told apart only by its ending.
    if (format == RasterFormat_Png && Raster_FormatFromExtension(FileNameOf(path)) == RasterFormat_Pns) {
      format = RasterFormat_Pns;
    }
    f64 *times = PushArray(temp.arena, f64, repeat);
    DecodeRun last = {};
    u64 committed_before = ArenaPeakCommittedReset();
    for (u64 i = 0; i < repeat; i++) {
      if (last.arena) ArenaRelease(last.arena);
      last = on_lanes ? DecodeOnLanes(temp.arena, format, bytes, i + 1) : DecodeDirect(format, bytes);
      times[i] = last.milliseconds;
    }
    u64 peak = ArenaPeakCommitted() - committed_before;
    qsort(times, repeat, sizeof(f64), CompareF64);
    f64 median = repeat % 2 ? times[repeat / 2] : (times[repeat / 2 - 1] + times[repeat / 2]) / 2;
    b32 valid = Raster_ImageIsValid(&last.image);
    f64 megapixels = valid ? (f64)last.image.width * last.image.height / 1e6 : 0;
    Str8 pixels = valid ? PushStr8F(temp.arena, "%ux%u", last.image.width, last.image.height) : Str8Lit("-");
    Print(PushStr8F(temp.arena, "%-32S %-9S %10llu %11S %10.4f %9.2f %9.1f\n", FileNameOf(path),
                           Raster_FormatDisplayName(format), (unsigned long long)bytes.size, pixels, median,
                           median > 0 ? megapixels / (median / 1000.0) : 0.0, (f64)peak / (1 << 20)));
    if (!valid) exit_code = 1;
    if (valid && out_folder.size) {
      Str8 out_path = PushStr8F(temp.arena, "%S/%S.pam", out_folder, FileNameOf(path));
      if (!WritePam(temp.arena, out_path, &last.image)) {
        Print(PushStr8F(temp.arena, "cannot write %S\n", out_path));
        exit_code = 1;
      }
    }
    if (last.arena) ArenaRelease(last.arena);
    TempArenaEnd(temp);
  }
  if (on_lanes) {
    Async_Shutdown();
    AC_Shutdown();
  }
  return exit_code;
}
