// Reader threads of open requests and the reclaiming of cancelled reads.
#include "apps/orlet/app_read.h"

#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"

ImageReadJob *App_ReadJobAlloc(Str8 path) {
  Arena *arena = ArenaAllocDefault();
  ImageReadJob *job = PushStruct(arena, ImageReadJob);
  job->arena = arena;
  job->path = PushStr8Copy(arena, path);
  return job;
}

static b32 App_ReadCancelled(ImageReadJob *job) { return __atomic_load_n(&job->cancel, __ATOMIC_ACQUIRE) != 0; }

void App_ReadFileThread(void *param) {
  ImageReadJob *job = (ImageReadJob *)param;
  u64 count = 0;
  u8 *bytes = 0;
  u32 reads = 0;
  // Read-only is enough: no other process is kept out on this system, and the size comes from
  // the open handle so the file read is the file measured (a FIFO or device measures 0).
  u64 file = OS_FileOpen(OS_AccessFlag_Read, job->path);
  OS_FileStamp stamp = file ? OS_FileStampFromHandle(file) : OS_FileStamp{};
  u64 size = stamp.size;
  b32 regular = file && stamp.exists && !(stamp.flags & FilePropertyFlag_Folder);
  if (regular && size != 0 && size <= OS_READ_SIZE_CAP && !App_ReadCancelled(job)) {
    bytes = PushArrayNoZero(job->arena, u8, size);
    while (count < size && !App_ReadCancelled(job)) {
      u64 chunk = Min(size - count, (u64)APP_READ_CHUNK);
      u64 got = OS_FileRead(file, Rng1U64{count, count + chunk}, bytes + count);
      reads += 1;
      if (got == 0) break;
      count += got;
      if (got != chunk) break;
    }
  }
  if (file) OS_FileClose(file);
  job->chunk_reads = reads;
  if (count != 0 && !App_ReadCancelled(job)) {
    job->bytes = bytes;
    job->byte_count = count;
    __atomic_store_n(&job->result, (u64)AppReadResult_Ok, __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&job->result, (u64)AppReadResult_Failed, __ATOMIC_RELEASE);
  }
  // The last access to the job: after this the main thread may release its arena.
  __atomic_store_n(&job->done, 1ull, __ATOMIC_RELEASE);
}

b32 App_ReadJobLaunch(ImageReadJob *job) {
  OS_Handle thread = OS_ThreadLaunch(App_ReadFileThread, job);
  if (OS_HandleIsZero(thread)) return 0;
  OS_ThreadJoin(thread, 0);
  return 1;
}

b32 App_ReadJobDone(ImageReadJob *job) {
  u64 expected = 1;
  return __atomic_compare_exchange_n(&job->done, &expected, 1ull, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void App_ReadJobCancel(ImageReadJob **finished_list, ImageReadJob *job) {
  if (!job) return;
  __atomic_exchange_n(&job->cancel, 1ull, __ATOMIC_ACQ_REL);
  job->next = *finished_list;
  *finished_list = job;
}

u64 App_ReadJobsReclaim(ImageReadJob **finished_list) {
  u64 remaining = 0;
  for (ImageReadJob **link = finished_list; *link;) {
    ImageReadJob *job = *link;
    if (App_ReadJobDone(job)) {
      *link = job->next;
      ArenaRelease(job->arena);
    } else {
      link = &job->next;
      remaining += 1;
    }
  }
  return remaining;
}
