// The updater's engine: the resumable bundle download into a staging folder, verification of
// a bundle (size, XXH3-128 content digest and the publisher's Ed25519ph signature over the
// whole file), and the installation that unpacks the verified bundle beside the installed
// build, probes both builds and swaps the folders so that an interruption at any point leaves
// a build that starts.
#pragma once

#include "apps/orlet/update/format.h"
#include "tw_os/os_file.h"

// The seed of every content digest of the updater and of the publisher's tools.
#define UPDATE_DIGEST_SEED 0x4F524C4554555044ull
#define UPDATE_PUBLIC_KEY_SIZE 32u
#define UPDATE_PROBE_TIMEOUT_MS 5000u
#define UPDATE_PROBE_KILLED_CODE 999u

// The publisher's verification key, a build setting (no runtime override).
extern const u8 update_builtin_public_key[UPDATE_PUBLIC_KEY_SIZE];

enum UpdateApplyResult : u32 {
  UpdateApply_Installed = 0,
  UpdateApply_BadRequest = 1,
  UpdateApply_VerifyFailed = 2,
  UpdateApply_InUse = 3,
  UpdateApply_ProbeFailed = 4,
  UpdateApply_NotNewer = 5,
  UpdateApply_SharedPackageFailed = 6,
  UpdateApply_FileStepFailed = 7,
};

struct UpdateApplyRequest {
  const u8 *public_key;  // 32 bytes
  const UpdateManifest *manifest;
  Str8 bundle_path;
  Str8 installation_parent;
  Str8 executable_name;  // "orlet"
  b32 relaunch;
};

struct UpdateDownloadResult {
  b32 ok;
  Str8 path;
};

// The file-system steps of an installation, in order, as the step hook sees them.
enum UpdateStep : u32 {
  UpdateStep_DeleteNew = 1,
  UpdateStep_CreateNew,
  UpdateStep_Extract,
  UpdateStep_SharedPackages,
  UpdateStep_CarryLocal,
  UpdateStep_WriteReleaseVer,
  UpdateStep_SyncNew,
  UpdateStep_DeleteOld,
  UpdateStep_Swap,
  UpdateStep_SetOldAside,
  UpdateStep_Relaunch,
  UpdateStep_COUNT,
};

// Test hooks: called before each installation step (0 makes the step fail), and in place of the
// volume query of the download. Null restores the plain behaviour.
typedef b32 UpdateStepHook(u32 step);
typedef OS_DiskSpace UpdateDiskSpaceHook(Str8 folder);
void Update_SetStepHook(UpdateStepHook *hook);
void Update_SetDiskSpaceHook(UpdateDiskSpaceHook *hook);
UpdateDiskSpaceHook *Update_GetDiskSpaceHook(void);
// Tests only: makes the swap take the two-rename path as where the file system refuses the
// exchange.
void Update_SetRenameExchangeDisabled(b32 disabled);

u32 Update_ApplyBundle(Arena *arena, const UpdateApplyRequest *request);
b32 Update_VerifyBundle(const u8 *public_key, const UpdateManifest *manifest, Str8 bundle_path);
// The same over an open file, read from its start.
b32 Update_VerifyBundleFd(const u8 *public_key, const UpdateManifest *manifest, int fd);
UpdateDownloadResult Update_DownloadBundle(Arena *arena, const u8 *public_key, const UpdateManifest *manifest,
                                           Str8 staging_folder);
// "%S/.update_staging/%S/%S" of the per-user folder, the product and the version (both safe
// names); the folders are made when create_all is set.
b32 Update_StagingFolder(Arena *arena, Str8 *out_folder, Str8 product, Str8 version, b32 create_all);
// Copies the manifest's shared packages from the extracted build in new_build_folder to its own
// "local/.shared", where the package loader looks first. Sources are relative paths inside that build; URLs and
// absolute paths are refused.
b32 Update_InstallSharedPackages(Arena *arena, const UpdateApplyRequest *request, Str8 new_build_folder);
// Copies what the destination lacks from the source folder, depth at most 8; links are skipped
// and existing destination files are never overwritten.
b32 Update_CopyFolder(Arena *arena, Str8 destination, Str8 source, u32 depth);
b32 Update_CopyFile(Str8 target, Str8 source);
b32 Update_FileDigest(Str8 path, u8 out_digest[UPDATE_DIGEST_SIZE]);
// Runs the program with one argument and UPD_PROBE set, standard output into
// "upd_probe_out.txt" in the output folder; the answer is the first line without trailing
// blanks. Success needs an exit of its own within 5 s with code 0 and a non-empty answer.
b32 Update_ProbeExecutable(Arena *arena, Str8 working_folder, Str8 output_folder, Str8 executable_path, Str8 argument,
                           Str8 *out_text);
b32 Update_IsHttpUrl(Str8 text);
b32 Update_IsHttpsUrl(Str8 text);

// Every running instance holds a shared lock on "local/running.lock" in the executable's
// folder; the installation takes it exclusively. Called once at start-up; failures are
// ignored (a folder that cannot be written cannot be updated in place either).
void Update_HoldRunningLock(Str8 executable_folder);
