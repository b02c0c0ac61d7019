// Desktop settings read from the display: integer and string entries of the XSETTINGS property,
// the desktop's light or dark look, and the Xft.dpi resource. They come from other programs, so
// every read is bounds-checked.
#include <stdlib.h>

#include "tw_os_linux/window_manager/os_wm_linux.h"

// A forward cursor over the settings bytes. The failure flag is sticky: after one read or skip
// past the end, later ones return 0 and move nothing, so a caller may do several and test once.
// pos stays at or below data.size, which keeps data.size - pos from wrapping.
struct OS_LNX_SettingsReader {
  Str8 data;
  u64 pos;
  b32 big_endian;
  b32 failed;
};

// Builds the value byte by byte, so neither alignment nor the host's byte order matters. The bytes
// 01 02 give 258 in big-endian data and 513 otherwise. bytes must not exceed 4, the width of the
// result.
static u32 OS_LNX_SettingsRead(OS_LNX_SettingsReader *r, u32 bytes) {
  if (r->failed || r->data.size - r->pos < bytes) {
    r->failed = 1;
    return 0;
  }
  const u8 *p = r->data.str + r->pos;
  r->pos += bytes;
  u32 value = 0;
  for (u32 i = 0; i < bytes; i += 1) {
    u32 shift = r->big_endian ? 8 * (bytes - 1 - i) : 8 * i;
    value |= (u32)p[i] << shift;
  }
  return value;
}

static void OS_LNX_SettingsSkip(OS_LNX_SettingsReader *r, u64 bytes) {
  if (r->failed || r->data.size - r->pos < bytes) {
    r->failed = 1;
    return;
  }
  r->pos += bytes;
}

// Walks the settings to the entry of that name and type; r then stands at its value.
static b32 OS_LNX_XSettingsFind(OS_LNX_SettingsReader *r, Str8 name, u32 wanted_type) {
  OS_LNX_SettingsReader &rr = *r;
  if (rr.data.size < 12) return 0;
  // The byte order has to be known before the first multi-byte read below.
  rr.big_endian = rr.data.str[0] == 1;
  OS_LNX_SettingsSkip(r, 4);
  OS_LNX_SettingsRead(r, 4);  // serial
  u32 count = OS_LNX_SettingsRead(r, 4);
  for (u32 i = 0; i < count && !rr.failed; i += 1) {
    u32 type = OS_LNX_SettingsRead(r, 1);
    OS_LNX_SettingsSkip(r, 1);
    u32 name_size = OS_LNX_SettingsRead(r, 2);
    if (rr.failed || rr.data.size - rr.pos < name_size) return 0;
    Str8 entry_name = Str8Make(rr.data.str + rr.pos, name_size);
    // Names are padded to a multiple of 4: a 13-byte name takes up 16.
    OS_LNX_SettingsSkip(r, AlignPow2((u64)name_size, 4));
    OS_LNX_SettingsRead(r, 4);  // last-change serial
    if (rr.failed) return 0;
    // Tested before the value is skipped, which is what leaves r standing at it.
    if (type == wanted_type && Str8Match(entry_name, name, 0)) return 1;
    if (type == 0) {
      OS_LNX_SettingsSkip(r, 4);
    } else if (type == 1) {
      u32 value_size = OS_LNX_SettingsRead(r, 4);
      // Widened to 64 bits first: a size near the 32-bit limit would round up to 0 and pass the
      // bounds check.
      OS_LNX_SettingsSkip(r, AlignPow2((u64)value_size, 4));
    } else if (type == 2) {
      OS_LNX_SettingsSkip(r, 8);
    } else {
      // The length of an unknown type is unknown too, so the next entry cannot be located.
      return 0;
    }
  }
  return 0;
}

// On success out is a view into data, not a copy, and lives only as long as data does. On failure
// it is left untouched.
b32 OS_LNX_XSettingsFindString(Str8 data, Str8 name, Str8 *out) {
  OS_LNX_SettingsReader r = {data, 0, 0, 0};
  if (!OS_LNX_XSettingsFind(&r, name, 1)) return 0;
  u32 size = OS_LNX_SettingsRead(&r, 4);
  if (r.failed || r.data.size - r.pos < size) return 0;
  *out = Str8Make(r.data.str + r.pos, size);
  return 1;
}

// A known theme name decides alone, even against gtk_theme. Otherwise a variant after the colon
// counts, as in "Name:dark", then a "-dark" ending; with neither source the answer is dark.
b32 OS_LNX_DarkFromThemeNames(b32 theme_name_known, Str8 theme_name, Str8 gtk_theme) {
  if (theme_name_known) return Str8EndsWith(theme_name, Str8Lit("-dark"), StringMatchFlag_CaseInsensitive);
  if (gtk_theme.size) {
    u64 colon = Str8FindNeedle(gtk_theme, 0, Str8Lit(":"), 0);
    if (colon < gtk_theme.size) {
      return Str8Match(Str8Skip(gtk_theme, colon + 1), Str8Lit("dark"), StringMatchFlag_CaseInsensitive);
    }
    return Str8EndsWith(gtk_theme, Str8Lit("-dark"), StringMatchFlag_CaseInsensitive);
  }
  return 1;
}

b32 OS_DesktopPrefersDark(void) {
  if (os_lnx_wm) return os_lnx_wm->desktop_dark;
  return OS_LNX_DarkFromThemeNames(0, Str8Zero(), Str8C(getenv("GTK_THEME")));
}

b32 OS_LNX_XSettingsFindInt(Str8 data, Str8 name, i32 *out) {
  OS_LNX_SettingsReader r = {data, 0, 0, 0};
  if (OS_LNX_XSettingsFind(&r, name, 0)) {
    u32 value = OS_LNX_SettingsRead(&r, 4);
    if (r.failed) return 0;
    *out = (i32)value;
    return 1;
  }
  return 0;
}

// The first line with the key decides; 0 means no usable value.
f32 OS_LNX_DpiFromResources(Str8 resources) {
  Str8 key = Str8Lit("Xft.dpi:");
  u64 pos = 0;
  while (pos < resources.size) {
    u64 end = pos;
    while (end < resources.size && resources.str[end] != '\n') end += 1;
    Str8 line = Str8Substr(resources, pos, end);
    pos = end + 1;
    if (line.size < key.size || !Str8Match(Str8Prefix(line, key.size), key, 0)) continue;
    // Digits with an optional fraction after blanks; anything else makes the value unusable.
    u64 i = key.size;
    while (i < line.size && (line.str[i] == ' ' || line.str[i] == '\t')) i += 1;
    f64 value = 0;
    u64 digits = 0;
    // At most six digits are taken; a seventh stays unread and fails the end-of-line test below.
    while (i < line.size && line.str[i] >= '0' && line.str[i] <= '9' && digits < 6) {
      value = value * 10 + (line.str[i] - '0');
      i += 1;
      digits += 1;
    }
    if (i < line.size && line.str[i] == '.') {
      i += 1;
      f64 scale = 0.1;
      while (i < line.size && line.str[i] >= '0' && line.str[i] <= '9') {
        value += (line.str[i] - '0') * scale;
        scale *= 0.1;
        i += 1;
      }
    }
    while (i < line.size && (line.str[i] == ' ' || line.str[i] == '\t' || line.str[i] == '\r')) i += 1;
    if (digits == 0 || i != line.size || value < 24 || value > 960) return 0;
    return (f32)value;
  }
  return 0;
}
