// File associations: the desktop entry orlet.desktop and the product's media types in the
// user's mimeapps.list, written only when they differ, and the "Default apps…" click.
#include "apps/orlet/app_desktop.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apps/orlet/app_image_format.h"
#include "apps/orlet/app_open.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"
#include "tw_os/os_sysinfo.h"
#include "tw_protocols/raster/raster_image.h"

#define APP_DESKTOP_ID "orlet.desktop"

// The registered endings, in the order the associations list them.
static const char *const app_registered_endings[] = {
    ".png",  ".apng", ".jpg",   ".jpeg",     ".jpe",  ".jfif",  ".bmp",  ".dib",  ".tga",   ".targa", ".gif",
    ".psd",  ".hdr",  ".exr",   ".pic",      ".pbm",  ".pgm",   ".ppm",  ".pnm",  ".pam",   ".webp",  ".heic",
    ".heif", ".avif", ".jxl",   ".tif",      ".tiff", ".xbm",   ".xpm",  ".mng",  ".fits",  ".fit",   ".fts",
    ".odg",  ".emf",  ".wmf",   ".ora",      ".kra",  ".krz",   ".raw",  ".dng",  ".cr2",   ".cr3",   ".nef",
    ".arw",  ".orf",  ".rw2",   ".raf",      ".ff",   ".farbfeld", ".qoi", ".ico", ".cur",   ".jp2",   ".j2c",
    ".j2k",  ".jpx",  ".pcx",   ".ilbm",     ".lbm",  ".ras",   ".sun",  ".dds",  ".sgi",   ".rgb",   ".rgba",
    ".bw",   ".svg",  ".plt",   ".hpgl",     ".hpg",  ".cgm",   ".tvg",  ".xcf",  ".psp",   ".pspimage", ".pict",
    ".pct",  ".eps",  ".epsf",  ".mpo",      ".jps",  ".pns",   ".vic",  ".vicar", ".ase",  ".aseprite", ".pdf",
    ".cbz",
};
static_assert(ArrayCount(app_registered_endings) == 89, "89 registered endings");

// Endings whose formats the raster core gives no media type: camera raw files, comic-book
// archives and PDF, under the names the shared MIME database uses.
struct AppEndingType {
  const char *ending;
  const char *type;
};
static const AppEndingType app_extra_types[] = {
    {".raw", "image/x-panasonic-raw"}, {".dng", "image/x-adobe-dng"},  {".cr2", "image/x-canon-cr2"},
    {".cr3", "image/x-canon-cr3"},     {".nef", "image/x-nikon-nef"},  {".arw", "image/x-sony-arw"},
    {".orf", "image/x-olympus-orf"},   {".rw2", "image/x-panasonic-rw2"}, {".raf", "image/x-fuji-raf"},
    {".cbz", "application/vnd.comicbook+zip"}, {".pdf", "application/pdf"},
};

static b32 App_ListHas(Str8List *list, Str8 s) {
  for (Str8Node *n = list->first; n; n = n->next) {
    if (Str8Match(n->string, s, 0)) return 1;
  }
  return 0;
}

Str8List App_ProductMimeTypes(Arena *arena) {
  Str8List types = {};
  for (u64 i = 0; i < ArrayCount(app_registered_endings); i += 1) {
    Str8 ending = Str8C(app_registered_endings[i]);
    Str8 type = Raster_FormatMediaType((RasterFormat)ImageFormat_FromExtension(ending));
    for (u64 k = 0; k < ArrayCount(app_extra_types) && type.size == 0; k += 1) {
      if (Str8Match(ending, Str8C(app_extra_types[k].ending), 0)) type = Str8C(app_extra_types[k].type);
    }
    if (type.size && !App_ListHas(&types, type)) Str8ListPush(arena, &types, type);
  }
  return types;
}

////////////////////////////////
// The desktop entry

// Control bytes or broken UTF-8 cannot be carried by a desktop entry's value: a line feed would
// start a key of its own.
static b32 App_DesktopValueAllowed(Str8 s) {
  for (u64 i = 0; i < s.size;) {
    UnicodeDecode d = UTF8Decode(s.str + i, s.size - i, 1);
    if (d.inc == 0 || d.codepoint == 0xFFFFFFFFu || d.codepoint < 0x20 || d.codepoint == 0x7F) return 0;
    i += d.inc;
  }
  return s.size > 0;
}

// The characters that make an Exec argument need quotes.
static b32 App_DesktopExecReserved(u8 c) {
  for (const char *r = " \t\n\"'\\><~|&;$*?#()`"; *r; r += 1) {
    if ((u8)*r == c) return 1;
  }
  return 0;
}

// The executable as the first word of Exec. A path with a reserved character is quoted: inside
// the quotes '"', '`', '$' and '\' take a backslash, then the string escapes of the format double
// every backslash. '%' is doubled either way. A plain path stays unquoted, since xdg-utils'
// generic default-application lookup takes Exec's first word literally, quotes and all.
static Str8 App_DesktopExecProgram(Arena *arena, Str8 exe_path) {
  u8 *out = PushArrayNoZero(arena, u8, exe_path.size * 4 + 2);
  b32 quoted = 0;
  for (u64 i = 0; i < exe_path.size; i += 1) quoted |= App_DesktopExecReserved(exe_path.str[i]);
  u64 n = 0;
  if (quoted) out[n++] = '"';
  for (u64 i = 0; i < exe_path.size; i += 1) {
    u8 c = exe_path.str[i];
    if (c == '"' || c == '`' || c == '$') {
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (c == '\\') {
      out[n++] = '\\';
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (c == '%') {
      out[n++] = '%';
    }
    out[n++] = c;
  }
  if (quoted) out[n++] = '"';
  return Str8Make(out, n);
}

Str8 App_DesktopEntryText(Arena *arena, Str8 exe_path) {
  if (!App_DesktopValueAllowed(exe_path)) return Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List types = App_ProductMimeTypes(scratch.arena);
  Str8List lines = {};
  Str8ListPush(scratch.arena, &lines, Str8Lit("[Desktop Entry]\nType=Application\nName=Orlet\nComment=Image viewer\n"));
  Str8ListPushF(scratch.arena, &lines, "Exec=%S %%f\nMimeType=", App_DesktopExecProgram(scratch.arena, exe_path));
  for (Str8Node *n = types.first; n; n = n->next) Str8ListPushF(scratch.arena, &lines, "%S;", n->string);
  Str8ListPush(scratch.arena, &lines, Str8Lit("\nStartupWMClass=Orlet\n"));
  Str8 text = Str8ListJoin(arena, &lines, 0);
  ScratchEnd(scratch);
  return text;
}

////////////////////////////////
// mimeapps.list

static b32 App_IsBlank(u8 c) { return c == ' ' || c == '\t'; }

static Str8 App_Trim(Str8 s) {
  while (s.size && App_IsBlank(s.str[0])) s = Str8Skip(s, 1);
  while (s.size && App_IsBlank(s.str[s.size - 1])) s.size -= 1;
  return s;
}

// The entry's value with orlet.desktop added: appended to a list of associations, put first
// (and nowhere else) in the defaults. The same value when nothing changes.
static Str8 App_MimeAppsValue(Arena *arena, Str8 value, b32 put_first) {
  Str8 id = Str8Lit(APP_DESKTOP_ID);
  Str8List others = {};
  b32 listed = 0, first_is_ours = 0, first = 1;
  for (u64 at = 0; at <= value.size;) {
    u64 end = at;
    while (end < value.size && value.str[end] != ';') end += 1;
    Str8 item = App_Trim(Str8Substr(value, at, end));
    if (item.size) {
      if (Str8Match(item, id, 0)) {
        listed = 1;
        if (first) first_is_ours = 1;
      } else {
        Str8ListPush(arena, &others, item);
      }
      first = 0;
    }
    at = end + 1;
  }
  if (put_first ? first_is_ours : listed) return value;
  Str8List items = {};
  if (put_first) Str8ListPush(arena, &items, id);
  for (Str8Node *n = others.first; n; n = n->next) Str8ListPush(arena, &items, n->string);
  if (!put_first) Str8ListPush(arena, &items, id);
  Str8List joined = {};
  for (Str8Node *n = items.first; n; n = n->next) Str8ListPushF(arena, &joined, "%S;", n->string);
  return Str8ListJoin(arena, &joined, 0);
}

Str8 App_MimeAppsMerge(Arena *arena, Str8 old_text, Str8 section, Str8List *types) {
  TempArena scratch = ScratchBegin(&arena, 1);
  b32 put_first = Str8Match(section, Str8Lit("Default Applications"), 0);
  Str8 header = PushStr8F(scratch.arena, "[%S]", section);
  u64 type_count = types->node_count;
  b32 *seen = PushArray(scratch.arena, b32, type_count + 1);

  // Every line with its own terminator; lines of our types are replaced in place, the missing
  // types go after the last entry of the section's first occurrence.
  u64 line_cap = 2;
  for (u64 i = 0; i < old_text.size; i += 1) line_cap += old_text.str[i] == '\n';
  Str8 *out = PushArray(scratch.arena, Str8, line_cap + 1);
  u64 out_count = 0;
  i64 insert_after = -1;  // out index after which the missing entries go
  b32 in_section = 0, section_seen = 0, in_first_section = 0;
  for (u64 at = 0; at < old_text.size;) {
    u64 end = at;
    while (end < old_text.size && old_text.str[end] != '\n') end += 1;
    u64 next = end < old_text.size ? end + 1 : end;
    Str8 raw = Str8Substr(old_text, at, next);
    Str8 content = Str8Substr(old_text, at, end);
    Str8 ending = Str8Substr(old_text, end, next);
    if (content.size && content.str[content.size - 1] == '\r') {
      content.size -= 1;
      ending = Str8Substr(old_text, end - 1, next);
    }
    at = next;
    Str8 trimmed = App_Trim(content);
    if (trimmed.size && trimmed.str[0] == '[') {
      in_section = Str8Match(trimmed, header, 0);
      in_first_section = in_section && !section_seen;
      if (in_first_section) {
        section_seen = 1;
        insert_after = (i64)out_count;
      }
      out[out_count++] = raw;
      continue;
    }
    if (!in_section || trimmed.size == 0 || trimmed.str[0] == '#') {
      out[out_count++] = raw;
      continue;
    }
    if (in_first_section) insert_after = (i64)out_count;
    u64 eq = Str8FindNeedle(content, 0, Str8Lit("="), 0);
    Str8 key = eq < content.size ? App_Trim(Str8Prefix(content, eq)) : Str8Zero();
    u64 index = 0;
    Str8Node *type = types->first;
    for (; type && !Str8Match(type->string, key, 0); type = type->next) index += 1;
    if (!type || seen[index]) {
      out[out_count++] = raw;
      continue;
    }
    seen[index] = 1;
    Str8 value = Str8Skip(content, eq + 1);
    Str8 merged = App_MimeAppsValue(scratch.arena, value, put_first);
    out[out_count++] = merged.str == value.str && merged.size == value.size
                           ? raw
                           : PushStr8F(scratch.arena, "%S%S%S", Str8Prefix(content, eq + 1), merged, ending.size ? ending : Str8Lit("\n"));
  }

  Str8List missing = {};
  u64 index = 0;
  for (Str8Node *type = types->first; type; type = type->next, index += 1) {
    if (!seen[index]) Str8ListPushF(scratch.arena, &missing, "%S=%s;\n", type->string, APP_DESKTOP_ID);
  }
  Str8 block = Str8ListJoin(scratch.arena, &missing, 0);

  // The line before an addition may be the file's last one, without its line feed.
  Str8List result = {};
  b32 ends_open = 0;
  for (u64 i = 0; i < out_count; i += 1) {
    Str8ListPush(scratch.arena, &result, out[i]);
    ends_open = out[i].size && out[i].str[out[i].size - 1] != '\n';
    if ((i64)i == insert_after && block.size) {
      if (ends_open) Str8ListPush(scratch.arena, &result, Str8Lit("\n"));
      Str8ListPush(scratch.arena, &result, block);
      ends_open = 0;
    }
  }
  if (!section_seen && block.size) {
    if (ends_open) Str8ListPush(scratch.arena, &result, Str8Lit("\n"));
    if (old_text.size) Str8ListPush(scratch.arena, &result, Str8Lit("\n"));
    Str8ListPushF(scratch.arena, &result, "%S\n", header);
    Str8ListPush(scratch.arena, &result, block);
  }
  Str8 text = Str8ListJoin(arena, &result, 0);
  ScratchEnd(scratch);
  return text;
}

////////////////////////////////
// Writing

// Makes the folder and any missing parent.
static void App_MakeFolders(Str8 path) {
  TempArena scratch = ScratchBegin(0, 0);
  for (u64 i = 1; i <= path.size; i += 1) {
    if (i == path.size || path.str[i] == '/') OS_MakeDirectory(PushStr8Copy(scratch.arena, Str8Prefix(path, i)));
  }
  ScratchEnd(scratch);
}

// 1 when the file now holds the text; *written when it had to be written for that.
static b32 App_WriteIfDifferent(Str8 path, Str8 text, b32 *written) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 old = OS_DataFromFilePath(scratch.arena, path);
  b32 same = old.size == text.size && Str8Match(old, text, 0);
  b32 ok = same || OS_WriteDataToFilePath(path, text);
  *written = !same && ok;
  ScratchEnd(scratch);
  return ok;
}

static b32 App_MergeMimeApps(Str8 config_home, Str8 section, b32 *written) {
  *written = 0;
  if (config_home.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  App_MakeFolders(config_home);
  Str8 path = PushStr8F(scratch.arena, "%S/mimeapps.list", config_home);
  Str8List types = App_ProductMimeTypes(scratch.arena);
  Str8 merged = App_MimeAppsMerge(scratch.arena, OS_DataFromFilePath(scratch.arena, path), section, &types);
  b32 ok = App_WriteIfDifferent(path, merged, written);
  ScratchEnd(scratch);
  return ok;
}

// The desktop's cache of which entry opens which type; the result does not matter, and the
// tool may be missing.
static void App_UpdateDesktopDatabase(Str8 folder) {
  TempArena scratch = ScratchBegin(0, 0);
  OS_ProcessLaunchParams params = {};
  Str8ListPush(scratch.arena, &params.cmd_line, Str8Lit("update-desktop-database"));
  Str8ListPush(scratch.arena, &params.cmd_line, folder);
  params.inherit_env = 1;
  u64 null_out = OS_FileOpen(OS_AccessFlag_Write, Str8Lit("/dev/null"));
  params.stdout_file = null_out;
  params.stderr_file = null_out;
  OS_Handle child = OS_LaunchProcess(&params);
  if (child.u64s[0]) {
    int status = 0;
    while (waitpid((pid_t)child.u64s[0], &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (null_out) OS_FileClose(null_out);
  ScratchEnd(scratch);
}

u32 App_RegisterDesktopEntry(Str8 exe_path, Str8 data_home, Str8 config_home) {
  if (data_home.size == 0 || config_home.size == 0) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 entry = App_DesktopEntryText(scratch.arena, exe_path);
  u32 result = 0;
  if (entry.size == 0) {
    result = App_DesktopRefused;
  } else {
    Str8 folder = PushStr8F(scratch.arena, "%S/applications", data_home);
    App_MakeFolders(folder);
    b32 written = 0;
    App_WriteIfDifferent(PushStr8F(scratch.arena, "%S/%s", folder, APP_DESKTOP_ID), entry, &written);
    if (written) result |= App_DesktopWrote_Entry;
    App_MergeMimeApps(config_home, Str8Lit("Added Associations"), &written);
    if (written) result |= App_DesktopWrote_MimeApps;
    if (result) App_UpdateDesktopDatabase(folder);
  }
  ScratchEnd(scratch);
  return result;
}

// The running executable's full path, from the kernel; empty when it cannot be read or the file
// is gone.
static Str8 App_ExecutablePath(Arena *arena) {
  for (u64 capacity = 4096; capacity <= MB(1); capacity *= 4) {
    char *buffer = PushArrayNoZero(arena, char, capacity + 1);
    ssize_t length = readlink("/proc/self/exe", buffer, capacity);
    if (length < 0) return Str8Zero();
    if ((u64)length < capacity) {
      buffer[length] = 0;
      Str8 path = Str8Make(buffer, (u64)length);
      return OS_FileExists(path) ? path : Str8Zero();
    }
  }
  return Str8Zero();
}

void App_RegisterFileAssociations(void) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 exe = App_ExecutablePath(scratch.arena);
  const OS_SystemInfo *info = OS_SystemInfoGet();
  if (exe.size) App_RegisterDesktopEntry(exe, info->local_data_folder, info->roaming_data_folder);
  ScratchEnd(scratch);
}

b32 App_WriteDefaultApps(Str8 config_home) {
  b32 written = 0;
  return App_MergeMimeApps(config_home, Str8Lit("Default Applications"), &written);
}

void App_DefaultAppsApply(void) {
  if (App_WriteDefaultApps(OS_SystemInfoGet()->roaming_data_folder)) {
    App_SetStatusMessage(Str8Lit("Orlet is now the default app for its image types"));
  } else {
    App_SetStatusMessage(Str8Lit("Could not make Orlet the default app: mimeapps.list not written"));
  }
}
