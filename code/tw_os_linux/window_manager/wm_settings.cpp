// Desktop settings read from the display: integer entries of the XSETTINGS property and the
// Xft.dpi resource. Both come from other programs, so every read is bounds-checked.
#include "tw_os_linux/window_manager/os_wm_linux.h"

struct OS_LNX_SettingsReader {
  Str8 data;
  u64 pos;
  b32 big_endian;
  b32 failed;
};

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

b32 OS_LNX_XSettingsFindInt(Str8 data, Str8 name, i32 *out) {
  OS_LNX_SettingsReader r = {data, 0, 0, 0};
  if (data.size < 12) return 0;
  r.big_endian = data.str[0] == 1;
  OS_LNX_SettingsSkip(&r, 4);
  OS_LNX_SettingsRead(&r, 4);  // serial
  u32 count = OS_LNX_SettingsRead(&r, 4);
  for (u32 i = 0; i < count && !r.failed; i += 1) {
    u32 type = OS_LNX_SettingsRead(&r, 1);
    OS_LNX_SettingsSkip(&r, 1);
    u32 name_size = OS_LNX_SettingsRead(&r, 2);
    if (r.failed || r.data.size - r.pos < name_size) return 0;
    Str8 entry_name = Str8Make(r.data.str + r.pos, name_size);
    OS_LNX_SettingsSkip(&r, AlignPow2((u64)name_size, 4));
    OS_LNX_SettingsRead(&r, 4);  // last-change serial
    if (type == 0) {
      u32 value = OS_LNX_SettingsRead(&r, 4);
      if (!r.failed && Str8Match(entry_name, name, 0)) {
        *out = (i32)value;
        return 1;
      }
    } else if (type == 1) {
      u32 value_size = OS_LNX_SettingsRead(&r, 4);
      OS_LNX_SettingsSkip(&r, AlignPow2((u64)value_size, 4));
    } else if (type == 2) {
      OS_LNX_SettingsSkip(&r, 8);
    } else {
      return 0;
    }
  }
  return 0;
}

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
