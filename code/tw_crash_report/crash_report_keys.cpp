// Where the report keys come from: the crash-report tool's key folder under the user's data
// folder, the public key built into the program, and the key generation of the source tree.
#include "tw_crash_report/crash_report.h"
#include "tw_crash_report/crash_report_keys.h"

#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_sysinfo.h"

// The public half of the maker's key pair, 64 hexadecimal digits; a build setting.
#ifndef CRASH_REPORT_PUBLIC_KEY_HEX
#error "CRASH_REPORT_PUBLIC_KEY_HEX must be set by the build"
#endif

#define CRASH_REPORT_FIND_LEVELS 10
// The key header is a few lines; the read stops well past it.
#define CRASH_REPORT_KEYS_HEADER_READ_MAX KB(64)

static constexpr u8 CrashHexDigit(char c) {
  return c >= '0' && c <= '9' ? (u8)(c - '0') : c >= 'a' && c <= 'f' ? (u8)(c - 'a' + 10) : (u8)(c - 'A' + 10);
}

static constexpr b32 CrashHexKeyValid(const char *hex) {
  for (u32 i = 0; i < 2 * CRASH_REPORT_KEY_SIZE; i += 1) {
    char c = hex[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
  }
  return hex[2 * CRASH_REPORT_KEY_SIZE] == 0;
}
static_assert(CrashHexKeyValid(CRASH_REPORT_PUBLIC_KEY_HEX), "the public key setting must be 64 hexadecimal digits");

struct CrashKeyBytes {
  u8 bytes[CRASH_REPORT_KEY_SIZE];
};

static constexpr CrashKeyBytes CrashKeyFromHex(const char *hex) {
  CrashKeyBytes key = {};
  for (u32 i = 0; i < CRASH_REPORT_KEY_SIZE; i += 1) {
    key.bytes[i] = (u8)(CrashHexDigit(hex[2 * i]) << 4 | CrashHexDigit(hex[2 * i + 1]));
  }
  return key;
}

static constexpr CrashKeyBytes crash_builtin_key = CrashKeyFromHex(CRASH_REPORT_PUBLIC_KEY_HEX);
const u8 crash_report_builtin_public_key[CRASH_REPORT_KEY_SIZE] = {
#define K(i) crash_builtin_key.bytes[i]
    K(0),  K(1),  K(2),  K(3),  K(4),  K(5),  K(6),  K(7),  K(8),  K(9),  K(10), K(11), K(12), K(13), K(14), K(15),
    K(16), K(17), K(18), K(19), K(20), K(21), K(22), K(23), K(24), K(25), K(26), K(27), K(28), K(29), K(30), K(31),
#undef K
};

Str8 CrashReport_ToolDataFolder(Arena *arena) {
  Str8 user_folder = UserDataFolderPath(arena);
  if (user_folder.size) return PushStr8F(arena, "%S/%S/%S", user_folder, Str8Lit("crash_report_tool"), Str8Lit("local"));
  return DataRootPath(arena, Str8Lit("crash_report_tool"));
}

Str8 CrashReport_PrivateKeysFolder(Arena *arena) {
  // No fallback relative to the current folder: the working folder must not decide which
  // public key seals a report.
  Str8 tool_folder = CrashReport_ToolDataFolder(arena);
  if (tool_folder.size == 0) return Str8{};
  Str8 keys = PushStr8F(arena, "%S/private_keys", tool_folder);
  return PushStr8F(arena, "%S/current", keys);
}

// The crash path reads its small files directly: the whole-file read goes through the lanes
// and the caches, which the crashed thread may hold locked or which may be stuck.
b32 CrashReport_ReadKey32(Str8 path, u8 out[CRASH_REPORT_KEY_SIZE]) {
  if (path.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  // One byte more than a key shows a longer file.
  Str8 data = OS_DataFromFilePathRange(scratch.arena, path, R1U64(0, CRASH_REPORT_KEY_SIZE + 1));
  b32 ok = data.size == CRASH_REPORT_KEY_SIZE;
  if (ok) MemoryCopy(out, data.str, CRASH_REPORT_KEY_SIZE);
  ScratchEnd(scratch);
  return ok;
}

void CrashReport_PublicKey(u8 out[CRASH_REPORT_KEY_SIZE]) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 folder = CrashReport_PrivateKeysFolder(scratch.arena);
  b32 found = folder.size && CrashReport_ReadKey32(PushStr8F(scratch.arena, "%S/%S", folder, Str8Lit("public.key")), out);
  if (!found) MemoryCopy(out, crash_report_builtin_public_key, CRASH_REPORT_KEY_SIZE);
  ScratchEnd(scratch);
}

static Str8 CrashParentFolder(Str8 folder) {
  u64 cut = folder.size;
  while (cut > 0 && folder.str[cut - 1] != '/' && folder.str[cut - 1] != '\\') cut -= 1;
  return Str8Prefix(folder, cut > 0 ? cut - 1 : 0);
}

Str8 CrashReport_FindKeysHeader(Arena *arena) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 result = {};
  Str8 folder = CrashParentFolder(OS_SystemInfoGet()->exe_folder);
  for (u32 level = 0; level < CRASH_REPORT_FIND_LEVELS && folder.size; level += 1) {
    Str8 header = PushStr8F(scratch.arena, "%S/code/tw_crash_report/crash_report_keys.h", folder);
    Str8 secret = PushStr8F(scratch.arena, "%S/private_keys/current/secret.key", folder);
    if (OS_FileExists(header) || OS_FileExists(secret)) {
      result = PushStr8Copy(arena, folder);
      break;
    }
    folder = CrashParentFolder(folder);
  }
  ScratchEnd(scratch);
  return result;
}

u32 CrashReport_KeyGenerationFromText(Str8 text) {
  Str8 needle = Str8Lit("#define CRASH_REPORT_KEY_GENERATION ");
  for (u64 i = 0; i + needle.size <= text.size; i += 1) {
    if (memcmp(text.str + i, needle.str, needle.size) != 0) continue;
    u64 at = i + needle.size;
    while (at < text.size && !(text.str[at] >= '0' && text.str[at] <= '9')) at += 1;
    u64 value = 0;
    while (at < text.size && text.str[at] >= '0' && text.str[at] <= '9' && value <= U32Max) {
      value = value * 10 + (text.str[at] - '0');
      at += 1;
    }
    return (value == 0 || value > U32Max) ? 0 : (u32)value;
  }
  return 0;
}

u32 CrashReport_KeyGeneration(Arena *arena) {
  // The source tree's header decides on a developer's machine; elsewhere the generation this
  // program was built with. Nothing is read relative to the current folder.
  TempArena scratch = ScratchBegin(&arena, 1);
  u32 generation = 0;
  Str8 tree = CrashReport_FindKeysHeader(scratch.arena);
  if (tree.size) {
    Str8 header = PushStr8F(scratch.arena, "%S/code/tw_crash_report/crash_report_keys.h", tree);
    generation = CrashReport_KeyGenerationFromText(
        OS_DataFromFilePathRange(scratch.arena, header, R1U64(0, CRASH_REPORT_KEYS_HEADER_READ_MAX)));
  }
  ScratchEnd(scratch);
  return generation ? generation : CRASH_REPORT_KEY_GENERATION;
}
