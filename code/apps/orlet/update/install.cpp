// The test hooks, digests and verification of a bundle, the staging folder and the resumable
// download, file and folder copies, shared packages, the build probes, the running lock and the
// installation.
#include "apps/orlet/update/install.h"

#include <sodium.h>

#include "tw_base/checksum.h"
#include "tw_base/intrinsics.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_http/http.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

#define UPDATE_IO_BLOCK 65536ull
#define UPDATE_PROBE_OUTPUT_CAP 4096ull

static UpdateStepHook *update_step_hook;
static UpdateDiskSpaceHook *update_disk_space_hook;
static b32 update_exchange_disabled;

void Update_SetStepHook(UpdateStepHook *hook) { update_step_hook = hook; }
void Update_SetDiskSpaceHook(UpdateDiskSpaceHook *hook) { update_disk_space_hook = hook; }
UpdateDiskSpaceHook *Update_GetDiskSpaceHook(void) { return update_disk_space_hook; }
void Update_SetRenameExchangeDisabled(b32 disabled) { update_exchange_disabled = disabled; }

static b32 Update_StepAllowed(u32 step) { return update_step_hook ? update_step_hook(step) : 1; }

static b32 Update_StartsWithCaseless(Str8 text, Str8 prefix) {
  return text.size >= prefix.size && Str8Match(Str8Prefix(text, prefix.size), prefix, StringMatchFlag_CaseInsensitive);
}

b32 Update_IsHttpUrl(Str8 text) {
  return Update_StartsWithCaseless(text, Str8Lit("https://")) || Update_StartsWithCaseless(text, Str8Lit("http://"));
}

b32 Update_IsHttpsUrl(Str8 text) { return Update_StartsWithCaseless(text, Str8Lit("https://")); }

static b32 Update_SodiumReady(void) {
  static i32 state;  // 0 not tried, 1 ready, -1 failed
  if (state == 0) state = sodium_init() < 0 ? -1 : 1;
  return state == 1;
}

static void Update_DigestBytes(XXH128_hash_t hash, u8 out[UPDATE_DIGEST_SIZE]) {
  for (u32 i = 0; i < 8; i += 1) {
    out[i] = (u8)(hash.low64 >> (8 * i));
    out[8 + i] = (u8)(hash.high64 >> (8 * i));
  }
}

////////////////////////////////
// Digests and verification

// One pass over the file from its start: the content digest and, when a signature state is
// given, the signed stream. Returns the bytes read, or U64Max on a read error.
static u64 Update_HashFile(u64 file, u8 out_digest[UPDATE_DIGEST_SIZE], crypto_sign_state *sign_state) {
  TempArena scratch = ScratchBegin(0, 0);
  XXH3_state_t *xxh = XXH3StatePush(scratch.arena, 0);
  XXH3_128bits_reset_withSeed(xxh, UPDATE_DIGEST_SEED);
  u8 *buffer = PushArrayNoZero(scratch.arena, u8, UPDATE_IO_BLOCK);
  u64 total = 0;
  for (;;) {
    i64 got = OS_FileReadSome(file, total, buffer, UPDATE_IO_BLOCK);
    if (got == OS_FILE_READ_FAILED) {
      total = ~0ull;
      break;
    }
    if (got == 0) break;
    XXH3_128bits_update(xxh, buffer, (size_t)got);
    if (sign_state) crypto_sign_update(sign_state, buffer, (unsigned long long)got);
    total += (u64)got;
  }
  Update_DigestBytes(XXH3_128bits_digest(xxh), out_digest);
  ScratchEnd(scratch);
  return total;
}

b32 Update_FileDigest(Str8 path, u8 out_digest[UPDATE_DIGEST_SIZE]) {
  u64 file = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_NoWait, path, 0);
  if (file == 0) return 0;
  b32 ok = OS_FileEntryFromHandle(file).kind == OS_FileKind_Regular && Update_HashFile(file, out_digest, 0) != ~0ull;
  OS_FileClose(file);
  return ok;
}

b32 Update_VerifyBundleFd(const u8 *public_key, const UpdateManifest *manifest, int fd) {
  if (!public_key || !manifest || fd < 0 || !Update_SodiumReady()) return 0;
  u64 file = OS_FileHandleFromFd(fd);
  OS_FileEntry entry = OS_FileEntryFromHandle(file);
  if (entry.kind != OS_FileKind_Regular) return 0;
  if (manifest->bundle_size != 0 && entry.size != manifest->bundle_size) return 0;
  crypto_sign_state sign_state;
  crypto_sign_init(&sign_state);
  u8 digest[UPDATE_DIGEST_SIZE];
  u64 read = Update_HashFile(file, digest, &sign_state);
  if (read == ~0ull || (manifest->bundle_size != 0 && read != manifest->bundle_size)) return 0;
  if (sodium_memcmp(digest, manifest->digest, UPDATE_DIGEST_SIZE) != 0) return 0;
  // The digest guards against damage and tells a resumed download apart; only the signature
  // over the whole file says who made it.
  return crypto_sign_final_verify(&sign_state, (unsigned char *)manifest->signature, public_key) == 0;
}

b32 Update_VerifyBundle(const u8 *public_key, const UpdateManifest *manifest, Str8 bundle_path) {
  if (!public_key || !manifest || bundle_path.size == 0) return 0;
  u64 file = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_NoWait, bundle_path, 0);
  if (file == 0) return 0;
  b32 ok = Update_VerifyBundleFd(public_key, manifest, OS_FdFromFileHandle(file));
  OS_FileClose(file);
  return ok;
}

////////////////////////////////
// Staging and download

static b32 Update_MakeFolder(Str8 path) { return OS_MakeDirectory(path) || OS_FolderExists(path); }

b32 Update_StagingFolder(Arena *arena, Str8 *out_folder, Str8 product, Str8 version, b32 create_all) {
  *out_folder = Str8Zero();
  if (!Update_IsSafeName(product) || !Update_IsSafeName(version)) return 0;
  Str8 user = UserDataFolderPath(arena);
  if (user.size == 0) return 0;
  Str8 staging = PushStr8F(arena, "%S/.update_staging", user);
  Str8 product_folder = PushStr8F(arena, "%S/%S", staging, product);
  Str8 folder = PushStr8F(arena, "%S/%S", product_folder, version);
  if (create_all && (!Update_MakeFolder(user) || !Update_MakeFolder(staging) || !Update_MakeFolder(product_folder) ||
                     !Update_MakeFolder(folder))) {
    return 0;
  }
  *out_folder = folder;
  return 1;
}

static u64 Update_FileSizeOrZero(Str8 path, b32 *exists) {
  OS_FileEntry entry = OS_FileEntryFromPath(path);
  *exists = entry.kind == OS_FileKind_Regular;
  return *exists ? entry.size : 0;
}

// Copies at most `cap` bytes from `in` to `out` (when `ok`), syncs and closes both; a read or
// write error fails the copy.
static b32 Update_CopyFileAndClose(Arena *scratch, b32 ok, u64 in, u64 out, u64 cap) {
  u8 *buffer = PushArrayNoZero(scratch, u8, UPDATE_IO_BLOCK);
  for (u64 done = 0; ok && done < cap;) {
    i64 got = OS_FileReadSome(in, done, buffer, Min((u64)UPDATE_IO_BLOCK, cap - done));
    if (got == OS_FILE_READ_FAILED) ok = 0;
    if (got <= 0) break;
    ok = OS_FileWrite(out, R1U64(done, done + (u64)got), buffer) == (u64)got;
    done += (u64)got;
  }
  // A failed sync still closes the file.
  if (out != 0) {
    if (!OS_FileSync(out)) ok = 0;
    if (!OS_FileClose(out)) ok = 0;
  }
  if (in != 0) OS_FileClose(in);
  return ok;
}

// Copies at most `cap` bytes of a local file over the part file.
static b32 Update_CopyLocalCapped(Str8 target, Str8 source, u64 cap) {
  TempArena scratch = ScratchBegin(0, 0);
  u64 in = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_NoWait, source, 0);
  u64 out = OS_FileOpenWith(OS_OpenFlag_Write | OS_OpenFlag_Create | OS_OpenFlag_Truncate | OS_OpenFlag_NoFollow,
                            target, 0644);
  b32 ok = in != 0 && out != 0 && OS_FileEntryFromHandle(in).kind == OS_FileKind_Regular;
  ok = Update_CopyFileAndClose(scratch.arena, ok, in, out, cap);
  ScratchEnd(scratch);
  return ok;
}

UpdateDownloadResult Update_DownloadBundle(Arena *arena, const u8 *public_key, const UpdateManifest *manifest,
                                           Str8 staging_folder) {
  UpdateDownloadResult result = {};
  if (!public_key || !manifest || manifest->bundle_address.size == 0 || manifest->bundle_size == 0) return result;
  Str8 address = manifest->bundle_address;
  b32 network = Update_IsHttpUrl(address);
  // Network bundles come over https only; a local path only from a manifest that was itself
  // read from a locally configured path.
  if (network && !Update_IsHttpsUrl(address)) return result;
  if (!network && !manifest->read_from_local_path) return result;

  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 folder = staging_folder;
  if (folder.size == 0) {
    if (!Update_StagingFolder(scratch.arena, &folder, manifest->product, manifest->version, 1)) {
      ScratchEnd(scratch);
      return result;
    }
  } else if (!Update_MakeFolder(folder)) {
    ScratchEnd(scratch);
    return result;
  }
  u64 size = manifest->bundle_size;
  OS_DiskSpace space = update_disk_space_hook ? update_disk_space_hook(folder) : OS_DiskSpaceFromPath(folder);
  if (space.used_percent < 0 || size > space.free_bytes / 2) {
    ScratchEnd(scratch);
    return result;
  }

  Str8 part_path = PushStr8F(scratch.arena, "%S/bundle.part", folder);
  Str8 bundle_path = PushStr8F(arena, "%S/bundle.cvlu", folder);
  b32 exists = 0;
  u64 offset = Update_FileSizeOrZero(part_path, &exists);
  if (offset > size) {
    OS_DeleteFile(part_path);
    offset = 0;
  }
  b32 complete = exists && offset == size;
  b32 transferred = 0;
  if (!complete && network) {
    OS_OpenFlags part_flags = OS_OpenFlag_Read | OS_OpenFlag_Write | OS_OpenFlag_Create | OS_OpenFlag_NoFollow;
    if (offset == 0) part_flags |= OS_OpenFlag_Truncate;
    u64 part = OS_FileOpenWith(part_flags, part_path, 0644);
    if (part != 0) {
      HttpRequestParams params = {};
      params.method = HttpMethod_Get;
      params.follow_redirects = 1;
      params.max_redirects = HTTP_DEFAULT_MAX_REDIRECTS;
      params.body_cap = size;
      params.output_file = part;
      params.resume_offset = offset;
      if (offset > 0) params.extra_header_lines = PushStr8F(scratch.arena, "Range: bytes=%llu-\r\n", offset);
      HttpResponse response = Http_Request(scratch.arena, address, Str8Zero(), &params);
      transferred = response.ok && (response.status == 200 || response.status == 206);
      // A whole reply replaces the part from its first byte; nothing of the older part stays
      // behind it.
      if (transferred && response.status == 200 && !OS_FileTruncate(part, response.bytes_written)) transferred = 0;
      if (!OS_FileSync(part)) transferred = 0;
      OS_FileClose(part);
    }
  } else if (!complete) {
    transferred = Update_CopyLocalCapped(part_path, address, size);
  }
  if (complete || transferred) {
    if (Update_VerifyBundle(public_key, manifest, part_path)) {
      if (OS_Rename(part_path, bundle_path)) {
        result.ok = 1;
        result.path = bundle_path;
      }
      ScratchEnd(scratch);
      return result;
    }
  }
  // A part that reached the full size (or more) and does not verify is never kept: the next
  // attempt starts from byte 0. A shorter part stays for a later resume.
  u64 now = Update_FileSizeOrZero(part_path, &exists);
  if (exists && now >= size) OS_DeleteFile(part_path);
  ScratchEnd(scratch);
  return result;
}

////////////////////////////////
// Files and folders

b32 Update_CopyFile(Str8 target, Str8 source) {
  TempArena scratch = ScratchBegin(0, 0);
  u64 in = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_NoWait | OS_OpenFlag_NoFollow, source, 0);
  OS_FileEntry entry = OS_FileEntryFromHandle(in);
  b32 ok = in != 0 && entry.kind == OS_FileKind_Regular;
  u64 out = ok ? OS_FileOpenWith(OS_OpenFlag_Write | OS_OpenFlag_Create | OS_OpenFlag_Truncate | OS_OpenFlag_NoFollow,
                                 target, entry.permissions)
               : 0;
  ok = ok && out != 0;
  ok = Update_CopyFileAndClose(scratch.arena, ok, in, out, U64Max);
  ScratchEnd(scratch);
  return ok;
}

b32 Update_CopyFolder(Arena *arena, Str8 destination, Str8 source, u32 depth) {
  if (depth > 8) return 0;
  if (!OS_FolderExists(source)) return 1;
  FileProperties source_props = OS_FilePropertiesFromPath(source);
  if (source_props.flags & FilePropertyFlag_SymLink) return 1;
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_FileIter *iter = OS_FileIterBegin(scratch.arena, source, 0);
  b32 ok = iter->dir != 0;
  OS_FileInfo info;
  while (ok && OS_FileIterNext(scratch.arena, iter, &info)) {
    if (Str8Match(info.name, Str8Lit("."), 0) || Str8Match(info.name, Str8Lit(".."), 0)) continue;
    if (info.props.flags & FilePropertyFlag_SymLink) continue;
    Str8 from = PushStr8F(scratch.arena, "%S/%S", source, info.name);
    Str8 to = PushStr8F(scratch.arena, "%S/%S", destination, info.name);
    FileProperties target = OS_FilePropertiesFromPath(to);
    b32 target_exists = OS_FileExists(to) || OS_FolderExists(to) || (target.flags & FilePropertyFlag_SymLink);
    if (info.props.flags & FilePropertyFlag_Folder) {
      if (target_exists && !OS_FolderExists(to)) continue;
      if (target.flags & FilePropertyFlag_SymLink) continue;
      if (!Update_MakeFolder(to)) ok = 0;
      if (ok) ok = Update_CopyFolder(scratch.arena, to, from, depth + 1);
    } else if (!target_exists) {
      ok = Update_CopyFile(to, from);
    }
  }
  OS_FileIterEnd(iter);
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// Shared packages

b32 Update_InstallSharedPackages(Arena *arena, const UpdateApplyRequest *request, Str8 new_build_folder) {
  const UpdateManifest *manifest = request->manifest;
  if (manifest->package_count == 0) return 1;
  TempArena scratch = ScratchBegin(&arena, 1);
  // Into the new build's local/.shared, the first folder the package loader searches; the
  // carry-over of the old local/ keeps the new build's files.
  Str8 shared = PushStr8F(scratch.arena, "%S/local/.shared", new_build_folder);
  b32 ok = Update_MakeFolder(PushStr8F(scratch.arena, "%S/local", new_build_folder)) && Update_MakeFolder(shared);
  for (u32 i = 0; ok && i < manifest->package_count; i += 1) {
    const UpdateSharedPackage *package = &manifest->packages[i];
    // Sources come from inside the verified build only: a relative path there, never an
    // address or a path of the machine.
    ok = Update_IsSafeName(package->name) && !Update_IsHttpUrl(package->source) &&
         Update_IsSafeRelativePath(package->source);
    Str8 source = ok ? PushStr8F(scratch.arena, "%S/%S", new_build_folder, package->source) : Str8Zero();
    u8 digest[UPDATE_DIGEST_SIZE];
    if (ok) ok = Update_FileDigest(source, digest) && MemoryMatch(digest, package->digest, UPDATE_DIGEST_SIZE);
    if (ok) ok = Update_CopyFile(PushStr8F(scratch.arena, "%S/%S", shared, package->name), source);
  }
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// Probes

static Str8 Update_FirstLineTrimmed(Str8 text) {
  u64 end = 0;
  while (end < text.size && text.str[end] != '\n' && text.str[end] != '\r') end += 1;
  while (end > 0 && (text.str[end - 1] == ' ' || text.str[end - 1] == '\t')) end -= 1;
  return Str8Prefix(text, end);
}

// Waits for the child up to the deadline; kills it afterwards. 1 when it ended by itself,
// with its exit code.
static b32 Update_WaitChild(OS_Handle child, u32 timeout_ms, u32 *out_code) {
  *out_code = 1;
  if (OS_ProcessWait(child, OS_NowMicroseconds() + (u64)timeout_ms * 1000, out_code)) return 1;
  OS_ProcessKill(child);
  *out_code = UPDATE_PROBE_KILLED_CODE;
  return 0;
}

b32 Update_ProbeExecutable(Arena *arena, Str8 working_folder, Str8 output_folder, Str8 executable_path, Str8 argument,
                           Str8 *out_text) {
  *out_text = Str8Zero();
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 output = PushStr8F(scratch.arena, "%S/upd_probe_out.txt", output_folder);
  OS_DeleteFile(output);
  u64 out = OS_FileOpenWith(
      OS_OpenFlag_Read | OS_OpenFlag_Write | OS_OpenFlag_Create | OS_OpenFlag_Exclusive | OS_OpenFlag_NoFollow, output,
      0600);
  if (out == 0) {
    ScratchEnd(scratch);
    return 0;
  }
  OS_ProcessLaunchParams params = {};
  Str8ListPush(scratch.arena, &params.cmd_line, executable_path);
  Str8ListPush(scratch.arena, &params.cmd_line, argument);
  Str8ListPush(scratch.arena, &params.env, PushStr8F(scratch.arena, "UPD_PROBE=%S", argument));
  params.inherit_env = 1;
  params.consoleless = 1;
  params.path = working_folder;
  params.stdout_file = out;
  OS_Handle child = OS_LaunchProcess(&params);
  b32 ok = 0;
  if (!OS_HandleIsZero(child)) {
    u32 code = 1;
    b32 ended = Update_WaitChild(child, UPDATE_PROBE_TIMEOUT_MS, &code);
    u8 *buffer = PushArrayNoZero(scratch.arena, u8, UPDATE_PROBE_OUTPUT_CAP);
    i64 got = OS_FileReadSome(out, 0, buffer, UPDATE_PROBE_OUTPUT_CAP);
    Str8 answer = Update_FirstLineTrimmed(Str8Make(buffer, got > 0 ? (u64)got : 0));
    ok = ended && code == 0 && answer.size != 0;
    if (ok) *out_text = PushStr8Copy(arena, answer);
  }
  OS_FileClose(out);
  OS_DeleteFile(output);
  ScratchEnd(scratch);
  return ok;
}

////////////////////////////////
// Running lock

void Update_HoldRunningLock(Str8 executable_folder) {
  if (executable_folder.size == 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 local = PushStr8F(scratch.arena, "%S/local", executable_folder);
  OS_MakeFolderWith(local, 0755);
  Str8 path = PushStr8F(scratch.arena, "%S/running.lock", local);
  u64 lock = OS_FileLockOpen(path, OS_FileLockFlag_Create);
  // Held, with its handle, for the process lifetime.
  if (lock != 0 && !OS_FileLockTry(lock, 1)) OS_FileClose(lock);
  ScratchEnd(scratch);
}

// 0 when the lock is held by a running instance; otherwise the handle holding it
// exclusively (or no lock file at all: nothing runs from the folder).
static u64 Update_TakeRunningLockExclusive(Str8 installed, b32 *in_use) {
  *in_use = 0;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 path = PushStr8F(scratch.arena, "%S/local/running.lock", installed);
  u64 lock = OS_FileLockOpen(path, 0);
  ScratchEnd(scratch);
  if (lock == 0) return 0;
  if (!OS_FileLockTry(lock, 0)) {
    *in_use = 1;
    OS_FileClose(lock);
    return 0;
  }
  return lock;
}

////////////////////////////////
// Installation

static void Update_SyncFolder(Str8 path) {
  u64 folder = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Folder, path, 0);
  if (folder != 0) {
    OS_FileSync(folder);
    OS_FileClose(folder);
  }
}

static b32 Update_RemoveTree(Str8 path) { return !OS_FolderExists(path) || OS_DeleteFolderRecursive(path); }

u32 Update_ApplyBundle(Arena *arena, const UpdateApplyRequest *request) {
  if (!request || !request->public_key || !request->manifest) return UpdateApply_BadRequest;
  const UpdateManifest *manifest = request->manifest;
  if (!Update_IsSafeName(manifest->product) || !Update_IsSafeRelativePath(request->executable_name) ||
      request->installation_parent.size == 0 || request->bundle_path.size == 0) {
    return UpdateApply_BadRequest;
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  Arena *a = scratch.arena;
  // The file checked is the file unpacked: one descriptor serves both.
  u64 bundle = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_NoWait, request->bundle_path, 0);
  if (bundle == 0 || !Update_VerifyBundleFd(request->public_key, manifest, OS_FdFromFileHandle(bundle))) {
    if (bundle != 0) OS_FileClose(bundle);
    ScratchEnd(scratch);
    return UpdateApply_VerifyFailed;
  }

  Str8 parent = request->installation_parent;
  Str8 installed = PushStr8F(a, "%S/%S", parent, manifest->product);
  Str8 fresh = PushStr8F(a, "%S.new", installed);
  Str8 previous = PushStr8F(a, "%S.old", installed);
  // A run killed between the two renames of the fallback swap left no installed build: the
  // previous one comes back first.
  if (!OS_FolderExists(installed) && OS_FolderExists(previous)) {
    OS_Rename(previous, installed);
    Update_SyncFolder(parent);
  }
  Str8 executable = PushStr8F(a, "%S/%S", installed, request->executable_name);
  Str8 fresh_executable = PushStr8F(a, "%S/%S", fresh, request->executable_name);
  u32 result = UpdateApply_Installed;
  u64 lock = 0;
  b32 fresh_made = 0;
  if (!OS_FileExists(executable)) result = UpdateApply_ProbeFailed;
  if (result == UpdateApply_Installed) {
    b32 in_use = 0;
    lock = Update_TakeRunningLockExclusive(installed, &in_use);
    if (in_use) result = UpdateApply_InUse;
  }
  if (result == UpdateApply_Installed && (!Update_StepAllowed(UpdateStep_DeleteNew) || !Update_RemoveTree(fresh))) {
    result = UpdateApply_FileStepFailed;
  }
  if (result == UpdateApply_Installed) {
    fresh_made = 1;
    if (!Update_StepAllowed(UpdateStep_CreateNew) || OS_MakeFolderWith(fresh, 0755) != OS_MakeFolder_Made ||
        !Update_StepAllowed(UpdateStep_Extract) ||
        !Update_ExtractBundleFromFd(OS_FdFromFileHandle(bundle), fresh, request->executable_name)) {
      result = UpdateApply_FileStepFailed;
    }
  }
  if (result == UpdateApply_Installed) {
    Str8 old_version = {}, old_track = {}, new_version = {}, new_track = {};
    if (!Update_ProbeExecutable(a, installed, parent, executable, Str8Lit("-version"), &old_version) ||
        !Update_ProbeExecutable(a, installed, parent, executable, Str8Lit("-track"), &old_track) ||
        !Update_ProbeExecutable(a, fresh, parent, fresh_executable, Str8Lit("-version"), &new_version) ||
        !Update_ProbeExecutable(a, fresh, parent, fresh_executable, Str8Lit("-track"), &new_track) ||
        !Str8Match(new_version, manifest->version, 0) || !Str8Match(new_track, manifest->track, 0)) {
      result = UpdateApply_ProbeFailed;
    } else if (Update_CompareBuilds(old_track, old_version, manifest->track, manifest->version) !=
               UpdateCompare_Newer) {
      result = UpdateApply_NotNewer;
    }
  }
  if (result == UpdateApply_Installed &&
      (!Update_StepAllowed(UpdateStep_SharedPackages) || !Update_InstallSharedPackages(a, request, fresh))) {
    result = UpdateApply_SharedPackageFailed;
  }
  OS_FileClose(bundle);

  // Everything of the new build is made in its own folder before the swap: the old build's
  // local/ carried over (the new build's own files win), the marker, and all of it on disk.
  if (result == UpdateApply_Installed) {
    Str8 fresh_local = PushStr8F(a, "%S/local", fresh);
    Str8 marker = PushStr8F(a, "version %S\ntrack %S\n", manifest->version, manifest->track);
    u64 fresh_folder = 0;
    if (!Update_StepAllowed(UpdateStep_CarryLocal) || !Update_MakeFolder(fresh_local) ||
        !Update_CopyFolder(a, fresh_local, PushStr8F(a, "%S/local", installed), 0)) {
      result = UpdateApply_FileStepFailed;
    } else if (!Update_StepAllowed(UpdateStep_WriteReleaseVer) ||
               !OS_WriteDataToFilePath(PushStr8F(a, "%S/release.ver", fresh_local), marker)) {
      result = UpdateApply_FileStepFailed;
    } else if (!Update_StepAllowed(UpdateStep_SyncNew) ||
               (fresh_folder = OS_FileOpenWith(OS_OpenFlag_Read | OS_OpenFlag_Folder, fresh, 0)) == 0 ||
               !OS_FileSyncVolume(fresh_folder)) {
      result = UpdateApply_FileStepFailed;
    } else if (!Update_StepAllowed(UpdateStep_DeleteOld) || !Update_RemoveTree(previous)) {
      result = UpdateApply_FileStepFailed;
    }
    if (fresh_folder != 0) OS_FileClose(fresh_folder);
  }

  // The swap. An exchange keeps a complete build at T at every instant; the two renames of the
  // fallback leave a moment without one, which the next run repairs from T.old.
  if (result == UpdateApply_Installed) {
    if (!Update_StepAllowed(UpdateStep_Swap)) {
      result = UpdateApply_FileStepFailed;
    } else {
      b32 exchanged = !update_exchange_disabled && OS_RenameExchange(fresh, installed);
      if (exchanged) {
        Update_SyncFolder(parent);
        fresh_made = 0;
        // T.new now holds the old build; it becomes T.old. A failure here leaves the new
        // build installed and the old one under T.new, removed by the next installation.
        if (Update_StepAllowed(UpdateStep_SetOldAside)) OS_Rename(fresh, previous);
      } else if (!OS_Rename(installed, previous)) {
        result = UpdateApply_FileStepFailed;
      } else if (!Update_StepAllowed(UpdateStep_SetOldAside) || !OS_Rename(fresh, installed)) {
        OS_Rename(previous, installed);
        result = UpdateApply_FileStepFailed;
      } else {
        fresh_made = 0;
      }
      Update_SyncFolder(parent);
    }
  }
  if (result != UpdateApply_Installed && fresh_made) Update_RemoveTree(fresh);
  if (lock != 0) OS_FileClose(lock);

  if (result == UpdateApply_Installed && request->relaunch) {
    OS_ProcessLaunchParams params = {};
    Str8ListPush(a, &params.cmd_line, executable);
    params.path = installed;
    params.inherit_env = 1;
    params.consoleless = 1;
    if (!Update_StepAllowed(UpdateStep_Relaunch) || OS_HandleIsZero(OS_LaunchProcess(&params))) {
      result = UpdateApply_FileStepFailed;
    }
  }
  ScratchEnd(scratch);
  return result;
}
