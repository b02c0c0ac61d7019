// The manifest from an https address or a local file with the product check and comparison,
// one piece of the bundle appended to the part file, and the free space of a folder.
#include "apps/orlet/update/fetch.h"

#include "apps/orlet/update/install.h"
#include "tw_base/fmt.h"
#include "tw_http/http.h"
#include "tw_os/os_time.h"

// Local files are opened not to wait, so that a FIFO or device cannot block the open.
#define UPDATE_LOCAL_READ_FLAGS (OS_OpenFlag_Read | OS_OpenFlag_NoWait)

// The whole of a regular local file of 1 byte to the cap; empty otherwise. A FIFO or device
// is refused before it could block the read.
static Str8 Update_ReadLocalCapped(Arena *arena, Str8 path, u64 cap) {
  // Kind and size are taken from the open handle, not the path, so they describe the very file
  // that is read even if the path is replaced meanwhile.
  u64 file = OS_FileOpenWith(UPDATE_LOCAL_READ_FLAGS, path, 0);
  if (file == 0) return Str8Zero();
  OS_FileEntry entry = OS_FileEntryFromHandle(file);
  Str8 result = {};
  if (entry.kind == OS_FileKind_Regular && entry.size > 0 && entry.size <= cap) {
    u64 size = entry.size;
    // The extra byte holds a terminating zero that the returned size leaves out.
    u8 *buffer = PushArrayNoZero(arena, u8, size + 1);
    u64 done = OS_FileRead(file, R1U64(0, size), buffer);
    buffer[done] = 0;
    // A file that changed size while read is taken as it was at the end of the read only
    // when it still fits.
    if (done == size) result = Str8Make(buffer, size);
  }
  OS_FileClose(file);
  return result;
}

u32 Update_LoadManifestFrom(Arena *arena, Str8 address, UpdateManifest *out) {
  MemoryZeroStruct(out);
  if (address.size == 0) return UpdateFetch_NoAddress;
  // Anything that is not an http or https address is taken as a local path. Plain http is refused
  // before any request is sent.
  b32 network = Update_IsHttpUrl(address);
  if (network && !Update_IsHttpsUrl(address)) return UpdateFetch_Failed;
  // The caller's arena is named as a conflict so that scratch is a different one; otherwise
  // ScratchEnd could release what the parser put there.
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 bytes = {};
  u32 status = UpdateFetch_Failed;
  if (network) {
    HttpRequestParams params = {};
    params.method = HttpMethod_Get;
    params.follow_redirects = 1;
    params.max_redirects = HTTP_DEFAULT_MAX_REDIRECTS;
    params.timeout_ms = UPDATE_MANIFEST_TIMEOUT_MS;
    params.deadline_us = OS_NowMicroseconds() + (u64)UPDATE_MANIFEST_TIMEOUT_MS * 1000;
    params.body_cap = UPDATE_MANIFEST_CAP;
    HttpResponse response = Http_Request(scratch.arena, address, Str8Zero(), &params);
    // Only a 404 means that nothing is published. Other statuses and an empty 200 reply leave the
    // status at failed.
    if (response.ok && response.status == 404) status = UpdateFetch_NotFound;
    if (response.ok && response.status == 200 && response.body.size > 0) bytes = response.body;
  } else {
    bytes = Update_ReadLocalCapped(scratch.arena, address, UPDATE_MANIFEST_CAP);
  }
  if (bytes.size > 0) {
    status = Update_ParseManifest(arena, bytes, out) ? UpdateFetch_Parsed : UpdateFetch_NotParsable;
    if (status == UpdateFetch_Parsed) out->read_from_local_path = !network;
  }
  ScratchEnd(scratch);
  return status;
}

UpdateFetchResult Update_FetchManifest(Arena *arena, Str8 address, Str8 expected_product, Str8 local_track,
                                       Str8 local_version) {
  UpdateFetchResult result = {};
  UpdateManifest manifest;
  result.status = Update_LoadManifestFrom(arena, address, &manifest);
  if (result.status != UpdateFetch_Parsed) return result;
  // An empty expected product accepts any manifest. On a mismatch the version and track stay
  // empty, so callers must look at the status first.
  if (expected_product.size && !Str8Match(manifest.product, expected_product, 0)) {
    result.status = UpdateFetch_OtherProduct;
    return result;
  }
  result.comparison = Update_CompareBuilds(local_track, local_version, manifest.track, manifest.version);
  result.version = manifest.version;
  result.track = manifest.track;
  result.value4 = manifest.value4;
  return result;
}

// Appends the next piece to the part file, whose size alone says where to resume, so a download
// survives a restart. Once the part's size is known, downloaded reports it even on failure. The
// result is 1 when the part is complete or has grown, and the caller repeats the call until
// downloaded reaches bundle_size.
b32 Update_DownloadPiece(Arena *arena, Str8 address, b32 local_allowed, Str8 part_path, u64 bundle_size,
                         u64 *downloaded, u64 *progress, void (*progress_moved)(void)) {
  *downloaded = 0;
  if (address.size == 0 || bundle_size == 0 || part_path.size == 0) return 0;
  b32 network = Update_IsHttpUrl(address);
  if (network && !Update_IsHttpsUrl(address)) return 0;
  if (!network && !local_allowed) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  OS_FileEntry existing = OS_FileEntryFromPath(part_path);
  u64 offset = 0;
  if (existing.kind != OS_FileKind_None) {
    if (existing.kind != OS_FileKind_Regular) {
      ScratchEnd(scratch);
      return 0;
    }
    offset = existing.size;
    // A part longer than the bundle cannot be its beginning, so the download starts over.
    if (offset > bundle_size) {
      OS_DeleteFile(part_path);
      offset = 0;
    }
  }
  *downloaded = offset;
  // Written atomically so that another thread can poll it. Relaxed order is enough, as the number
  // guards no other data.
  if (progress) __atomic_store_n(progress, offset, __ATOMIC_RELAXED);
  if (offset >= bundle_size) {
    ScratchEnd(scratch);
    return 1;
  }
  // The end is inclusive, as an HTTP range is. With pieces of 100, a bundle of 250 and an offset
  // of 200 it is min(299, 249) = 249, so the last 50 bytes are asked for.
  u64 end = Min(offset + UPDATE_PIECE_SIZE - 1, bundle_size - 1);
  b32 ok = 0;
  OS_OpenFlags part_flags = OS_OpenFlag_Read | OS_OpenFlag_Write | OS_OpenFlag_Create | OS_OpenFlag_NoFollow;
  // Truncated only for a fresh start; when resuming, the bytes already there must stay.
  if (offset == 0) part_flags |= OS_OpenFlag_Truncate;
  u64 part = OS_FileOpenWith(part_flags, part_path, 0644);
  if (part != 0 && network) {
    HttpRequestParams params = {};
    params.method = HttpMethod_Get;
    params.follow_redirects = 1;
    params.max_redirects = HTTP_DEFAULT_MAX_REDIRECTS;
    params.timeout_ms = UPDATE_PIECE_TIMEOUT_MS;
    params.deadline_us = OS_NowMicroseconds() + (u64)UPDATE_PIECE_TIMEOUT_MS * 1000;
    // The cap is the whole bundle and not one piece, because a server may ignore the range and
    // answer 200 with everything.
    params.body_cap = bundle_size;
    params.output_file = part;
    params.output_end = progress;
    params.output_moved = progress ? progress_moved : 0;
    params.resume_offset = offset;
    params.extra_header_lines = PushStr8F(scratch.arena, "Range: bytes=%llu-%llu\r\n", offset, end);
    HttpResponse response = Http_Request(scratch.arena, address, Str8Zero(), &params);
    ok = response.ok && (response.status == 200 || response.status == 206);
    // A whole reply replaces the part from its first byte; nothing of the older part stays
    // behind it.
    if (ok && response.status == 200 && !OS_FileTruncate(part, response.bytes_written)) ok = 0;
    if (!OS_FileSync(part)) ok = 0;
    // The size is asked from the file, since a request that failed midway may still have added
    // bytes.
    OS_FileEntry now_entry = OS_FileEntryFromHandle(part);
    u64 now = now_entry.kind != OS_FileKind_None ? now_entry.size : offset;
    *downloaded = now;
    // A reply that adds nothing counts as failure, so a caller that repeats the call cannot loop
    // forever.
    ok = ok && (now >= bundle_size || now > offset);
  } else if (part != 0) {
    u64 in = OS_FileOpenWith(UPDATE_LOCAL_READ_FLAGS, address, 0);
    ok = in != 0 && OS_FileEntryFromHandle(in).kind == OS_FileKind_Regular;
    u8 *buffer = PushArrayNoZero(scratch.arena, u8, UPDATE_LOCAL_COPY_BLOCK);
    u64 copied = 0, want = end + 1 - offset;
    while (ok && copied < want) {
      // A read may return less than asked, hence the loop. The end of the source stops it without
      // an error.
      i64 got = OS_FileReadSome(in, offset + copied, buffer, Min(UPDATE_LOCAL_COPY_BLOCK, want - copied));
      if (got == OS_FILE_READ_FAILED) ok = 0;
      if (got <= 0) break;
      u64 at = offset + copied;
      ok = OS_FileWrite(part, R1U64(at, at + (u64)got), buffer) == (u64)got;
      if (ok) copied += (u64)got;
      if (progress) __atomic_store_n(progress, offset + copied, __ATOMIC_RELAXED);
      if (progress && progress_moved) progress_moved();
    }
    if (in != 0) OS_FileClose(in);
    if (!OS_FileSync(part)) ok = 0;
    *downloaded = offset + copied;
    // A source shorter than the bundle still succeeds while it yields bytes; the first call that
    // finds none left fails.
    ok = ok && copied > 0;
  }
  if (part != 0) OS_FileClose(part);
  ScratchEnd(scratch);
  return ok;
}

OS_DiskSpace Update_DiskSpace(Str8 folder) {
  // A registered hook replaces the system's answer entirely.
  UpdateDiskSpaceHook *hook = Update_GetDiskSpaceHook();
  return hook ? hook(folder) : OS_DiskSpaceFromPath(folder);
}
