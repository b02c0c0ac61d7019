// The adapter preference file "<data root of gpu>/adapter.pref": GPUPREF1 text whose
// adapter_lo / adapter_hi lines hold the preferred device UUID as two hexadecimal u64.
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include "tw_base/data_root.h"
#include "tw_os/os_file.h"

b32 gpu_adapter_pref_loaded;
b32 gpu_adapter_pref_present;
u64 gpu_adapter_pref_luid_lo;
u64 gpu_adapter_pref_luid_hi;

// Hexadecimal digits, most significant first; the low 64 bits are kept. Other characters
// are skipped (the writer never produces them).
static u64 GPU_VK_HexValue(Str8 text) {
  u64 value = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    u32 digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else continue;
    value = (value << 4) | digit;
  }
  return value;
}

b32 GPU_AdapterPrefParse(Str8 text, u64 *luid_lo_out, u64 *luid_hi_out) {
  b32 have_lo = 0, have_hi = 0;
  u64 lo = 0, hi = 0;
  Str8 key_lo = Str8C("adapter_lo "), key_hi = Str8C("adapter_hi ");
  u64 pos = 0;
  while (pos < text.size) {
    // Lines are separated by runs of CR and LF bytes.
    while (pos < text.size && (text.str[pos] == '\r' || text.str[pos] == '\n')) pos += 1;
    u64 start = pos;
    while (pos < text.size && text.str[pos] != '\r' && text.str[pos] != '\n') pos += 1;
    Str8 line = Str8Substr(text, start, pos);
    if (line.size < 11) continue;
    if (Str8Match(Str8Prefix(line, key_lo.size), key_lo, 0)) {
      lo = GPU_VK_HexValue(Str8Skip(line, key_lo.size));
      have_lo = 1;
    } else if (Str8Match(Str8Prefix(line, key_hi.size), key_hi, 0)) {
      hi = GPU_VK_HexValue(Str8Skip(line, key_hi.size));
      have_hi = 1;
    }
  }
  if (have_lo && have_hi) {
    *luid_lo_out = lo;
    *luid_hi_out = hi;
  }
  return have_lo && have_hi;
}

// The folder and its missing parents (the OS layer makes one level at a time).
static void GPU_VK_MakeFolderPath(Str8 path) {
  for (u64 i = 1; i <= path.size; i += 1) {
    if (i == path.size || path.str[i] == '/') OS_MakeDirectory(Str8Prefix(path, i));
  }
}

void GPU_AdapterPrefLoad(void) {
  if (gpu_adapter_pref_loaded) return;
  gpu_adapter_pref_loaded = 1;
  gpu_adapter_pref_present = 0;
  gpu_adapter_pref_luid_lo = 0;
  gpu_adapter_pref_luid_hi = 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = DataRootPath(scratch.arena, Str8C("gpu"));
  if (folder.size) {
    GPU_VK_MakeFolderPath(folder);
    Str8 text = OS_DataFromFilePath(scratch.arena, PushStr8F(scratch.arena, "%S/adapter.pref", folder));
    u64 lo = 0, hi = 0;
    if (GPU_AdapterPrefParse(text, &lo, &hi)) {
      gpu_adapter_pref_present = 1;
      gpu_adapter_pref_luid_lo = lo;
      gpu_adapter_pref_luid_hi = hi;
    }
  }
  ScratchEnd(scratch);
}

void GPU_AdapterPrefClear(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = DataRootPath(scratch.arena, Str8C("gpu"));
  if (folder.size) {
    GPU_VK_MakeFolderPath(folder);
    OS_DeleteFile(PushStr8F(scratch.arena, "%S/adapter.pref", folder));
  }
  ScratchEnd(scratch);
  gpu_adapter_pref_present = 0;
  gpu_adapter_pref_luid_lo = 0;
  gpu_adapter_pref_luid_hi = 0;
  gpu_adapter_pref_loaded = 1;
}
