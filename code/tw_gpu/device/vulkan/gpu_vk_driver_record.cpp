// The driver record kept beside the pipeline cache: which Vulkan driver manifest gave the adapter
// the last full enumeration chose, under which inputs. A start whose inputs all match asks the
// loader for that driver alone, which spares loading every other installed driver (and the
// libraries they pull in); the caller checks the result and falls back to the full enumeration
// whenever it differs.
#include "tw_gpu/device/vulkan/gpu_vk.h"

#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "tw_base/checksum.h"
#include "tw_os/os_file.h"

extern char **environ;

// "ODRV" and the layout's version.
#define GPU_VK_DRIVER_RECORD_MAGIC 0x5652444Fu
#define GPU_VK_DRIVER_RECORD_VERSION 1u
// A manifest is a few hundred bytes; anything far larger is not one.
#define GPU_VK_MANIFEST_CAP KB(64)

static_assert(sizeof(GPU_VK_DriverRecord) == 144, "the record file is the record as it stands");

////////////////////////////////
// The file

static u64 GPU_VK_DriverRecordChecksum(const GPU_VK_DriverRecord *record) {
  return HashXXH3_64(record, offsetof(GPU_VK_DriverRecord, checksum), 0x647276ull);
}

// A name the loader's driver filter takes literally: a plain file name of a JSON manifest,
// without the filter's list separator or glob characters.
b32 GPU_VK_DriverManifestNameIsPlain(Str8 name) {
  if (name.size < 6 || name.size >= GPU_VK_DRIVER_MANIFEST_NAME_CAP) return 0;
  if (!Str8Match(Str8Skip(name, name.size - 5), Str8Lit(".json"), 0)) return 0;
  for (u64 i = 0; i < name.size; i += 1) {
    u8 c = name.str[i];
    if (c <= ' ' || c >= 0x7F || c == '/' || c == ',' || c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') return 0;
  }
  return 1;
}

Str8 GPU_VK_DriverRecordToFile(Arena *arena, const GPU_VK_DriverRecord *record) {
  GPU_VK_DriverRecord copy = *record;
  copy.magic = GPU_VK_DRIVER_RECORD_MAGIC;
  copy.version = GPU_VK_DRIVER_RECORD_VERSION;
  copy.checksum = GPU_VK_DriverRecordChecksum(&copy);
  u8 *bytes = PushArrayNoZero(arena, u8, sizeof(copy));
  MemoryCopy(bytes, &copy, sizeof(copy));
  return Str8Make(bytes, sizeof(copy));
}

b32 GPU_VK_DriverRecordFromFile(Str8 file, GPU_VK_DriverRecord *out) {
  GPU_VK_DriverRecord record;
  if (file.size != sizeof(record)) return 0;
  MemoryCopy(&record, file.str, sizeof(record));
  if (record.magic != GPU_VK_DRIVER_RECORD_MAGIC || record.version != GPU_VK_DRIVER_RECORD_VERSION) return 0;
  if (record.checksum != GPU_VK_DriverRecordChecksum(&record)) return 0;
  if (record.pref_present > 1 || record.warp_wanted > 1 || record.reserved != 0) return 0;
  // The name ends in its NUL inside the field and the rest is zero, so one record has one form.
  u64 length = 0;
  while (length < GPU_VK_DRIVER_MANIFEST_NAME_CAP && record.manifest[length]) length += 1;
  if (length == GPU_VK_DRIVER_MANIFEST_NAME_CAP) return 0;
  for (u64 i = length; i < GPU_VK_DRIVER_MANIFEST_NAME_CAP; i += 1) {
    if (record.manifest[i]) return 0;
  }
  if (!GPU_VK_DriverManifestNameIsPlain(Str8Make((u8 *)record.manifest, length))) return 0;
  *out = record;
  return 1;
}

b32 GPU_VK_DriverRecordFits(const GPU_VK_DriverRecord *record, const GPU_VK_DriverInputs *now) {
  if (record->build_hash != now->build_hash || record->loader_fingerprint != now->loader_fingerprint) return 0;
  if (record->warp_wanted != now->warp_wanted || record->pref_present != now->pref_present) return 0;
  if (now->pref_present && (record->pref_lo != now->pref_lo || record->pref_hi != now->pref_hi)) return 0;
  return 1;
}

////////////////////////////////
// What the loader would find: its manifest folders, their files and the libraries they name

// Environment variables that name or filter the drivers: with any of them set the user steers
// the loader, and a start neither reads nor writes the record.
static const char *gpu_vk_driver_override_vars[] = {
    "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES", "VK_LOADER_DRIVERS_SELECT", "VK_LOADER_DRIVERS_DISABLE",
};

// Environment variables that change what the loader and its layers enumerate, or in which
// order: their values are part of the fingerprint.
static const char *gpu_vk_driver_fingerprint_vars[] = {
    "VK_INSTANCE_LAYERS", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH", "VK_LOADER_LAYERS_ENABLE", "VK_LOADER_LAYERS_DISABLE",
    "VK_LOADER_DISABLE_INST_EXT_FILTER", "MESA_VK_DEVICE_SELECT", "MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE",
    "DRI_PRIME", "LD_LIBRARY_PATH", "DISPLAY", "WAYLAND_DISPLAY",
};

b32 GPU_VK_DriverChoiceOverridden(void) {
  for (u32 i = 0; i < ArrayCount(gpu_vk_driver_override_vars); i += 1) {
    if (getenv(gpu_vk_driver_override_vars[i])) return 1;
  }
  return 0;
}

static Str8 GPU_VK_EnvOr(Arena *arena, const char *name, Str8 fallback) {
  const char *value = getenv(name);
  if (value && value[0]) return PushStr8Copy(arena, Str8C(value));
  return fallback;
}

// The loader's search folders for one kind of manifest ("icd.d", "implicit_layer.d"), in its
// order: the user's and system configuration folders, then the user's and system data folders.
static Str8List GPU_VK_ManifestFolders(Arena *arena, Str8 kind) {
  Str8List result = {};
  Str8 home = GPU_VK_EnvOr(arena, "HOME", Str8{});
  Str8 config_home = GPU_VK_EnvOr(arena, "XDG_CONFIG_HOME", home.size ? PushStr8F(arena, "%S/.config", home) : Str8{});
  Str8 config_dirs = GPU_VK_EnvOr(arena, "XDG_CONFIG_DIRS", Str8Lit("/etc/xdg"));
  Str8 data_home = GPU_VK_EnvOr(arena, "XDG_DATA_HOME", home.size ? PushStr8F(arena, "%S/.local/share", home) : Str8{});
  Str8 data_dirs = GPU_VK_EnvOr(arena, "XDG_DATA_DIRS", Str8Lit("/usr/local/share:/usr/share"));
  Str8 groups[5] = {config_home, config_dirs, Str8Lit("/etc"), data_home, data_dirs};
  for (u32 g = 0; g < ArrayCount(groups); g += 1) {
    Str8 list = groups[g];
    u64 start = 0;
    for (u64 i = 0; i <= list.size; i += 1) {
      if (i < list.size && list.str[i] != ':') continue;
      Str8 folder = Str8Substr(list, start, i);
      if (folder.size) Str8ListPush(arena, &result, PushStr8F(arena, "%S/vulkan/%S", folder, kind));
      start = i + 1;
    }
  }
  return result;
}

Str8 GPU_VK_ManifestLibraryPath(Arena *arena, Str8 manifest) {
  Str8 key = Str8Lit("\"library_path\"");
  u64 at = Str8FindNeedle(manifest, 0, key, 0);
  if (at >= manifest.size) return Str8{};
  u64 pos = at + key.size;
  while (pos < manifest.size && (manifest.str[pos] == ' ' || manifest.str[pos] == '\t' || manifest.str[pos] == '\r' || manifest.str[pos] == '\n')) pos += 1;
  if (pos >= manifest.size || manifest.str[pos] != ':') return Str8{};
  pos += 1;
  while (pos < manifest.size && (manifest.str[pos] == ' ' || manifest.str[pos] == '\t' || manifest.str[pos] == '\r' || manifest.str[pos] == '\n')) pos += 1;
  if (pos >= manifest.size || manifest.str[pos] != '"') return Str8{};
  pos += 1;
  // The value up to its closing quote; an escape keeps the character after it ("\/" is "/").
  u8 *out = PushArrayNoZero(arena, u8, manifest.size - pos + 1);
  u64 size = 0;
  while (pos < manifest.size && manifest.str[pos] != '"') {
    if (manifest.str[pos] == '\\') {
      pos += 1;
      if (pos >= manifest.size) return Str8{};
    }
    out[size++] = manifest.str[pos++];
  }
  if (pos >= manifest.size || size == 0) return Str8{};
  out[size] = 0;
  return Str8Make(out, size);
}

// A manifest's library as the loader opens it: an absolute path, a path relative to the
// manifest's folder, or a bare name the dynamic linker searches for.
static Str8 GPU_VK_ManifestLibraryTarget(Arena *arena, Str8 folder, Str8 library) {
  if (library.size == 0 || library.str[0] == '/') return library;
  if (Str8FindNeedle(library, 0, Str8Lit("/"), 0) < library.size) return PushStr8F(arena, "%S/%S", folder, library);
  return library;
}

struct GPU_VK_ManifestVisit {
  Str8 folder;
  Str8 name;
  Str8 library;  // as the loader opens it; empty when the manifest names none
};

typedef void GPU_VK_ManifestVisitFn(GPU_VK_ManifestVisit *visit, void *user);

// Every manifest file of one kind, in the loader's folder order and each folder's listing order.
static void GPU_VK_ForEachManifest(Arena *arena, Str8 kind, GPU_VK_ManifestVisitFn *fn, void *user) {
  Str8List folders = GPU_VK_ManifestFolders(arena, kind);
  for (Str8Node *n = folders.first; n; n = n->next) {
    OS_FileIter *iter = OS_FileIterBegin(arena, n->string, OS_FileIterFlag_SkipFolders);
    OS_FileInfo info;
    while (OS_FileIterNext(arena, iter, &info)) {
      GPU_VK_ManifestVisit visit = {};
      visit.folder = n->string;
      visit.name = info.name;
      Str8 path = PushStr8F(arena, "%S/%S", n->string, info.name);
      if (info.props.size <= GPU_VK_MANIFEST_CAP) {
        Str8 text = OS_DataFromFilePathRange(arena, path, Rng1U64{0, info.props.size});
        visit.library = GPU_VK_ManifestLibraryTarget(arena, n->string, GPU_VK_ManifestLibraryPath(arena, text));
      }
      fn(&visit, user);
    }
    OS_FileIterEnd(iter);
  }
}

struct GPU_VK_FingerprintState {
  Arena *arena;
  u64 hash;
};

static void GPU_VK_HashStamp(GPU_VK_FingerprintState *f, Str8 path) {
  OS_FileStamp stamp = OS_FileStampFromPath(path);
  f->hash = HashXXH3_64(path, f->hash);
  f->hash = HashXXH3_64(&stamp, sizeof(stamp), f->hash);
}

static void GPU_VK_FingerprintManifest(GPU_VK_ManifestVisit *visit, void *user) {
  GPU_VK_FingerprintState *f = (GPU_VK_FingerprintState *)user;
  // The manifest as a file (a package upgrade replaces it), and the library it names when that
  // is a path; a bare name is hashed as it stands, its search path through LD_LIBRARY_PATH.
  GPU_VK_HashStamp(f, PushStr8F(f->arena, "%S/%S", visit->folder, visit->name));
  if (visit->library.size && visit->library.str[0] == '/') GPU_VK_HashStamp(f, visit->library);
  else f->hash = HashXXH3_64(visit->library, f->hash);
}

// The display devices a hardware driver could find: the render and card nodes, and the PCI
// display controllers with their vendor and device.
static void GPU_VK_FingerprintHardware(GPU_VK_FingerprintState *f) {
  Arena *arena = f->arena;
  Str8 dri = Str8Lit("/dev/dri");
  OS_FileIter *iter = OS_FileIterBegin(arena, dri, 0);
  OS_FileInfo info;
  while (OS_FileIterNext(arena, iter, &info)) f->hash = HashXXH3_64(info.name, f->hash ^ 0x1);
  OS_FileIterEnd(iter);
  Str8 pci = Str8Lit("/sys/bus/pci/devices");
  iter = OS_FileIterBegin(arena, pci, 0);
  while (OS_FileIterNext(arena, iter, &info)) {
    Str8 device = PushStr8F(arena, "%S/%S", pci, info.name);
    Str8 device_class = OS_DataFromFilePathRange(arena, PushStr8F(arena, "%S/class", device), Rng1U64{0, 64});
    // PCI base class 0x03: display controllers.
    if (!Str8Match(Str8Prefix(device_class, 4), Str8Lit("0x03"), 0)) continue;
    f->hash = HashXXH3_64(info.name, f->hash ^ 0x2);
    f->hash = HashXXH3_64(OS_DataFromFilePathRange(arena, PushStr8F(arena, "%S/vendor", device), Rng1U64{0, 64}), f->hash);
    f->hash = HashXXH3_64(OS_DataFromFilePathRange(arena, PushStr8F(arena, "%S/device", device), Rng1U64{0, 64}), f->hash);
  }
  OS_FileIterEnd(iter);
  // Devices of drivers that do not go through the DRM nodes.
  iter = OS_FileIterBegin(arena, Str8Lit("/dev"), OS_FileIterFlag_SkipFolders);
  while (OS_FileIterNext(arena, iter, &info)) {
    if (Str8Match(Str8Prefix(info.name, 6), Str8Lit("nvidia"), 0)) f->hash = HashXXH3_64(info.name, f->hash ^ 0x3);
  }
  OS_FileIterEnd(iter);
}

u64 GPU_VK_LoaderFingerprint(void) {
  TempArena scratch = ScratchBegin(0, 0);
  GPU_VK_FingerprintState f = {scratch.arena, 0x6c6f61646572ull};
  GPU_VK_ForEachManifest(scratch.arena, Str8Lit("icd.d"), GPU_VK_FingerprintManifest, &f);
  f.hash = HashXXH3_64(Str8Lit("|layers|"), f.hash);
  GPU_VK_ForEachManifest(scratch.arena, Str8Lit("implicit_layer.d"), GPU_VK_FingerprintManifest, &f);
  for (u32 i = 0; i < ArrayCount(gpu_vk_driver_fingerprint_vars); i += 1) {
    const char *value = getenv(gpu_vk_driver_fingerprint_vars[i]);
    f.hash = HashXXH3_64(Str8C(gpu_vk_driver_fingerprint_vars[i]), f.hash);
    f.hash = value ? HashXXH3_64(Str8C(value), f.hash) : f.hash ^ 0x9e3779b97f4a7c15ull;
  }
  GPU_VK_FingerprintHardware(&f);
  ScratchEnd(scratch);
  return f.hash ? f.hash : 1;
}

////////////////////////////////
// The manifest of a loaded driver

struct GPU_VK_ManifestSearch {
  Arena *arena;
  Str8 loaded_real;  // the driver library's resolved path
  Str8 loaded_base;  // and its file name
  Str8 found;
};

static Str8 GPU_VK_RealPath(Arena *arena, Str8 path) {
  char buffer[PATH_MAX];
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 terminated = PushStr8Copy(scratch.arena, path);
  Str8 result = realpath((const char *)terminated.str, buffer) ? PushStr8Copy(arena, Str8C(buffer)) : Str8{};
  ScratchEnd(scratch);
  return result;
}

static Str8 GPU_VK_FileName(Str8 path) {
  u64 slash = path.size;
  while (slash > 0 && path.str[slash - 1] != '/') slash -= 1;
  return Str8Skip(path, slash);
}

static void GPU_VK_MatchManifest(GPU_VK_ManifestVisit *visit, void *user) {
  GPU_VK_ManifestSearch *search = (GPU_VK_ManifestSearch *)user;
  if (search->found.size || visit->library.size == 0) return;
  b32 match = 0;
  if (visit->library.str[0] == '/') {
    Str8 real = GPU_VK_RealPath(search->arena, visit->library);
    match = real.size && Str8Match(real, search->loaded_real, 0);
  } else {
    match = Str8Match(visit->library, search->loaded_base, 0);
  }
  if (match) search->found = PushStr8Copy(search->arena, visit->name);
}

// The manifest whose library holds the device's own commands: a device-level command comes
// straight from the driver's library, and the loader opened that library for one manifest.
Str8 GPU_VK_DriverManifestOfDevice(Arena *arena, VkDevice device) {
  PFN_vkVoidFunction command = vkGetDeviceProcAddr(device, "vkCmdDraw");
  Dl_info info = {};
  if (!command || !dladdr((void *)command, &info) || !info.dli_fname) return Str8{};
  // A layer in between would give its own library, which has no driver entry point.
  void *library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  b32 is_driver = library && dlsym(library, "vk_icdGetInstanceProcAddr");
  if (library) dlclose(library);
  if (!is_driver) return Str8{};
  TempArena scratch = ScratchBegin(&arena, 1);
  GPU_VK_ManifestSearch search = {};
  search.arena = scratch.arena;
  search.loaded_real = GPU_VK_RealPath(scratch.arena, Str8C(info.dli_fname));
  search.loaded_base = GPU_VK_FileName(Str8C(info.dli_fname));
  Str8 result = {};
  if (search.loaded_real.size) {
    GPU_VK_ForEachManifest(scratch.arena, Str8Lit("icd.d"), GPU_VK_MatchManifest, &search);
    if (GPU_VK_DriverManifestNameIsPlain(search.found)) result = PushStr8Copy(arena, search.found);
  }
  ScratchEnd(scratch);
  return result;
}

////////////////////////////////
// The record's place, load and save

static Str8 GPU_VK_DriverRecordPath(Arena *arena, b32 make) {
  Str8 folder = OS_PrivateCacheFolder(arena, make);
  if (folder.size == 0) return Str8{};
  return PushStr8F(arena, "%S/adapter_driver.vkrecord", folder);
}

b32 GPU_VK_DriverRecordLoad(GPU_VK_DriverRecord *out) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = GPU_VK_DriverRecordPath(scratch.arena, 0);
  b32 ok = 0;
  if (path.size) {
    Str8 file = OS_DataFromFilePathRange(scratch.arena, path, Rng1U64{0, sizeof(GPU_VK_DriverRecord) + 1});
    ok = GPU_VK_DriverRecordFromFile(file, out);
  }
  ScratchEnd(scratch);
  return ok;
}

b32 GPU_VK_DriverRecordSave(const GPU_VK_DriverRecord *record) {
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = GPU_VK_DriverRecordPath(scratch.arena, 1);
  // Written beside the target and renamed over it: a reader never sees half a record.
  b32 written = path.size && OS_WriteDataToFilePath(path, GPU_VK_DriverRecordToFile(scratch.arena, record));
  ScratchEnd(scratch);
  return written;
}

////////////////////////////////
// The loader's driver filter for one instance creation

// setenv and unsetenv edit the environment's array in place or free it, while other threads of
// the start (the window manager's, the lanes) may be walking it in getenv; and the filter must
// not reach a child process. So the filter goes into a copy of the array that `environ` points
// at only while the loader reads it, and the untouched original comes back afterwards. getenv
// walks whichever array it found when it began; copies are never freed (one small array a
// start), so a late reader still walks valid memory.
static Arena *gpu_vk_environ_arena;
static char **gpu_vk_environ_saved;
static char **gpu_vk_environ_ours;

#define GPU_VK_DRIVERS_SELECT "VK_LOADER_DRIVERS_SELECT="

static char **GPU_VK_EnvironCopy(char **from, Str8 added) {
  if (!gpu_vk_environ_arena) gpu_vk_environ_arena = ArenaAllocDefault();
  u64 count = 0;
  for (char **e = from; e && *e; e += 1) count += 1;
  char **copy = PushArray(gpu_vk_environ_arena, char *, count + 2);
  u64 kept = 0;
  Str8 prefix = Str8Lit(GPU_VK_DRIVERS_SELECT);
  for (u64 i = 0; i < count; i += 1) {
    if (strncmp(from[i], (const char *)prefix.str, prefix.size) == 0) continue;
    copy[kept++] = from[i];
  }
  if (added.size) {
    Str8 entry = PushStr8F(gpu_vk_environ_arena, "%S%S", prefix, added);
    copy[kept++] = (char *)entry.str;
  }
  copy[kept] = 0;
  return copy;
}

void GPU_VK_DriverFilterBegin(Str8 manifest) {
  Assert(gpu_vk_environ_saved == 0 && manifest.size);
  gpu_vk_environ_saved = environ;
  gpu_vk_environ_ours = GPU_VK_EnvironCopy(environ, manifest);
  __atomic_store_n(&environ, gpu_vk_environ_ours, __ATOMIC_RELEASE);
}

void GPU_VK_DriverFilterEnd(void) {
  Assert(gpu_vk_environ_ours != 0);
  // Someone's setenv meanwhile made a new array from ours: take the filter out of that one.
  char **restored = environ == gpu_vk_environ_ours ? gpu_vk_environ_saved : GPU_VK_EnvironCopy(environ, Str8{});
  __atomic_store_n(&environ, restored, __ATOMIC_RELEASE);
  gpu_vk_environ_saved = 0;
  gpu_vk_environ_ours = 0;
}
