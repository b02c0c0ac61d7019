// Final entry order and the developer's stage dump. The dump lives in the private per-user
// state folder, created 0700 and opened without following links, so no other local user can
// redirect it onto someone else's file.
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "tw_base/fmt.h"
#include "tw_color/color_spaces.h"
#include "tw_color/palette_stage_dump.h"
#include "tw_os/os_file.h"

// Ranks finished palette entries and writes colour lists to a text file while the environment
// switch is on. The sort asks one comparison whether a later entry belongs before an earlier one.
// Both dump entry points test the switch first, then hand a complete line to one writer, which
// truncates for the start line and appends for stage lines, so the start call has to come first.
static b32 PaletteEntryBefore(const PaletteEntry *j, const PaletteEntry *i) {
  f32 dL = j->oklch.L - i->oklch.L;
  if (dL > 0.000001f) return 1;
  if (fabsf(dL) > 0.000001f) return 0;
  f32 dC = j->oklch.C - i->oklch.C;
  if (dC > 0.000001f) return 1;
  if (fabsf(dC) > 0.000001f) return 0;
  return j->oklch.h > i->oklch.h;
}

// Exchange sort: after pass i, slot i holds the entry ranked first among those from i on. The cost
// is quadratic in n.
void PaletteEntries_SortByLightness(PaletteEntry *entries, u64 n) {
  if (!entries) return;
  for (u64 i = 0; i < n; i += 1) {
    for (u64 j = i + 1; j < n; j += 1) {
      if (PaletteEntryBefore(entries + j, entries + i)) {
        PaletteEntry t = entries[i];
        entries[i] = entries[j], entries[j] = t;
      }
    }
  }
}

static b32 PaletteStageDumpOn(void) {
  const char *v = getenv("SC_STAGE");
  return v && v[0] && v[0] != '0';
}

static void PaletteStageDumpWrite(Str8 line, b32 truncate) {
  u64 file = OS_PrivateStateFileOpen(Str8Lit("tmp/c_sc_stage.txt"), truncate);
  if (file) {
    int fd = OS_FdFromFileHandle(file);
    u64 done = 0;
    // A write may accept only part of the line, so the loop resumes at done; an error or a zero
    // return drops the rest.
    while (done < line.size) {
      ssize_t w = write(fd, line.str + done, line.size - done);
      if (w <= 0) break;
      done += (u64)w;
    }
    OS_FileClose(file);
  }
}

void PaletteExtract_StageDumpStart(Str8 line) {
  if (!PaletteStageDumpOn()) return;
  PaletteStageDumpWrite(line, 1);
}

static u32 PaletteDumpChannel(f32 linear) {
  f32 in[3] = {linear, 0, 0}, out[3];
  SrgbFromLinearRgb(out, in);
  f32 v = out[0] * 255.0f + 0.5f;
  // The negated test also turns NaN into 0 before the cast to an integer. Full intensity gives 255
  // + 0.5, which the next test caps at 255.
  if (!(v > 0)) v = 0;
  if (v > 255) v = 255;
  return (u32)v;
}

void PaletteExtract_StageDump(const char *stage, const PaletteCandidate *list, u64 n) {
  if (!PaletteStageDumpOn()) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8List parts = {};
  Str8ListPushFRaw(scratch.arena, &parts, "SC_STAGE %s n=%llu", stage ? stage : "", (unsigned long long)n);
  // A null list still yields the header with its n, but no colours.
  for (u64 i = 0; list && i < n; i += 1) {
    Vec3F32 lin = LinearSrgbFromOklab(OKLab{list[i].c0, list[i].c1, list[i].c2});
    Str8ListPushFRaw(scratch.arena, &parts, "%c%02X%02X%02X", i == 0 ? ' ' : ',', PaletteDumpChannel(lin.x),
                     PaletteDumpChannel(lin.y), PaletteDumpChannel(lin.z));
  }
  Str8ListPushFRaw(scratch.arena, &parts, "\n");
  PaletteStageDumpWrite(Str8ListJoin(scratch.arena, &parts, 0), 0);
  ScratchEnd(scratch);
}
