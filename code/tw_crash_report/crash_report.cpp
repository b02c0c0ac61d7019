// Crash reports: sections, the section list, the zstd container sealed with libsodium's
// sealed box behind the "ENCR" header, the attachment hooks, the crash handler's writer and
// the pruning of the reports folder.
#include "tw_crash_report/crash_report.h"

#include <sodium.h>

#include <atomic>

#include "tw_base/blob.h"
#include "tw_base/fmt.h"
#include "tw_base/log.h"
#include "tw_os/os_crash.h"
#include "tw_os/os_file.h"
#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"

static void CrashWriteU32(u8 *p, u32 v) {
  for (u32 i = 0; i < 4; i += 1) p[i] = (u8)(v >> (8 * i));
}
static void CrashWriteU64(u8 *p, u64 v) {
  for (u32 i = 0; i < 8; i += 1) p[i] = (u8)(v >> (8 * i));
}
static u32 CrashReadU32(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }
static u64 CrashReadU64(const u8 *p) { return (u64)CrashReadU32(p) | ((u64)CrashReadU32(p + 4) << 32); }

////////////////////////////////
// Report and sections

CrashReport *CrashReport_Begin(Arena *arena, u32 exception_code, AssertRecord assertion) {
  CrashReport *report = PushStruct(arena, CrashReport);
  report->arena = arena;
  report->exception_code = exception_code;
  report->assertion = assertion;
  return report;
}

void CrashReport_AddSection(CrashReport *report, u32 kind, Str8 data) {
  if (!report || data.size == 0) return;
  CrashReportSection *section = PushStruct(report->arena, CrashReportSection);
  section->kind = kind;
  section->data = data;
  SLLQueuePush(report->first, report->last, section);
  report->section_count += 1;
}

void CrashReport_SetText(CrashReport *report, Str8 text) {
  if (report) report->text = text;
}

u64 CrashReport_SectionListSize(CrashReport *report) {
  u64 size = 8;
  for (CrashReportSection *s = report->first; s; s = s->next) size += 16 + s->data.size;
  return size;
}

void CrashReport_SerializeSections(u8 *buffer, u64 capacity, CrashReport *report) {
  if (!buffer || !report || capacity < CrashReport_SectionListSize(report)) return;
  CrashWriteU32(buffer, (u32)report->section_count);
  CrashWriteU32(buffer + 4, 0);
  u64 at = 8;
  for (CrashReportSection *s = report->first; s; s = s->next) {
    if (16 + s->data.size > capacity - at) break;
    CrashWriteU32(buffer + at, s->kind);
    CrashWriteU32(buffer + at + 4, 0);
    CrashWriteU64(buffer + at + 8, s->data.size);
    MemoryCopy(buffer + at + 16, s->data.str, s->data.size);
    at += 16 + s->data.size;
  }
}

////////////////////////////////
// Header

void CrashReport_WriteHeader(u8 *dst, const CrashReportHeader *header) {
  MemoryZero(dst, CRASH_REPORT_HEADER_SIZE);
  CrashWriteU32(dst, header->magic);
  CrashWriteU32(dst + 4, header->version);
  CrashWriteU32(dst + 8, header->header_version);
  CrashWriteU32(dst + 12, header->exception_code);
  CrashWriteU64(dst + 16, header->sealed_size);
  CrashWriteU64(dst + 24, header->created_unix_seconds);
  CrashWriteU32(dst + 32, header->process_id);
  CrashWriteU32(dst + 36, header->key_generation);
  MemoryCopy(dst + 40, header->app_name, CRASH_REPORT_APP_NAME_SIZE - 1);
}

b32 CrashReport_ReadHeader(Str8 bytes, CrashReportHeader *out) {
  if (bytes.size < CRASH_REPORT_HEADER_SIZE) return 0;
  const u8 *p = bytes.str;
  MemoryZeroStruct(out);
  out->magic = CrashReadU32(p);
  out->version = CrashReadU32(p + 4);
  out->header_version = CrashReadU32(p + 8);
  out->exception_code = CrashReadU32(p + 12);
  out->sealed_size = CrashReadU64(p + 16);
  out->created_unix_seconds = CrashReadU64(p + 24);
  out->process_id = CrashReadU32(p + 32);
  out->key_generation = CrashReadU32(p + 36);
  MemoryCopy(out->app_name, p + 40, CRASH_REPORT_APP_NAME_SIZE - 1);
  return 1;
}

////////////////////////////////
// Writing

static b32 CrashTextContains(Str8 text, Str8 needle) {
  if (needle.size == 0 || text.size < needle.size) return 0;
  for (u64 i = 0; i + needle.size <= text.size; i += 1) {
    if (memcmp(text.str + i, needle.str, needle.size) == 0) return 1;
  }
  return 0;
}

static std::atomic<b32> crash_sodium_ready;

b32 CrashReport_WriteSealed(CrashReport *report, Str8 path, const u8 public_key[CRASH_REPORT_KEY_SIZE], u32 key_generation) {
  if (!report || path.size == 0) return 0;
  Arena *arena = report->arena;
  Str8 app_name = OS_CrashAppName();
  Str8 header_line = PushStr8F(arena, "Application: %S\n", app_name);
  if (report->text.size == 0) {
    report->text = header_line;
  } else if (!CrashTextContains(report->text, Str8Lit("Application:"))) {
    report->text = PushStr8Cat(arena, header_line, report->text);
  }
  b32 has_text_section = 0;
  for (CrashReportSection *s = report->first; s; s = s->next) {
    if (s->kind == CrashReportSectionKind_Text) has_text_section = 1;
  }
  if (report->text.size && !has_text_section) {
    CrashReport_AddSection(report, CrashReportSectionKind_Text, PushStr8Copy(arena, report->text));
  }

  u64 list_size = CrashReport_SectionListSize(report);
  u8 *list = PushArray(arena, u8, list_size);
  CrashReport_SerializeSections(list, list_size, report);
  Str8 container = CompressedBlob_Encode(arena, Str8Make(list, list_size), CompressedBlobMethod_Zstd, CRASH_REPORT_ZSTD_LEVEL);
  if (container.size == 0) return 0;

  if (!crash_sodium_ready.load()) {
    if (sodium_init() < 0) return 0;
    crash_sodium_ready.store(1);
  }
  u64 sealed_size = container.size + crypto_box_SEALBYTES;
  u8 *file = PushArrayNoZero(arena, u8, CRASH_REPORT_HEADER_SIZE + sealed_size);
  if (crypto_box_seal(file + CRASH_REPORT_HEADER_SIZE, container.str, container.size, public_key) != 0) return 0;

  CrashReportHeader header = {};
  header.magic = CRASH_REPORT_MAGIC;
  header.version = CRASH_REPORT_VERSION;
  header.header_version = CRASH_REPORT_VERSION;
  header.exception_code = report->exception_code;
  header.sealed_size = sealed_size;
  header.created_unix_seconds = OS_NowUnixSeconds();
  header.process_id = OS_SystemFactsGet()->process_id;
  header.key_generation = key_generation;
  MemoryCopy(header.app_name, app_name.str, Min(app_name.size, (u64)CRASH_REPORT_APP_NAME_SIZE - 1));
  CrashReport_WriteHeader(file, &header);

  u64 cut = path.size;
  while (cut > 0 && path.str[cut - 1] != '/' && path.str[cut - 1] != '\\') cut -= 1;
  Str8 folder = Str8Prefix(path, cut > 0 ? cut - 1 : 0);
  if (folder.size) OS_MakeDirectory(folder);
  b32 written = OS_WriteDataToFilePath(path, Str8Make(file, CRASH_REPORT_HEADER_SIZE + sealed_size));

  if (written && folder.size) {
    u64 name_start = folder.size;
    while (name_start > 0 && folder.str[name_start - 1] != '/' && folder.str[name_start - 1] != '\\') name_start -= 1;
    Str8 folder_name = Str8Skip(folder, name_start);
    if (folder_name.size == 7 && memcmp(folder_name.str, "crashes", 7) == 0) {
      CrashReport_PruneFolder(folder, CRASH_REPORT_PRUNE_COUNT, CRASH_REPORT_PRUNE_AGE_SECONDS);
    }
  }
  return written;
}

b32 CrashReport_Write(CrashReport *report, Str8 path) {
  if (!report || path.size == 0) return 0;
  u8 public_key[CRASH_REPORT_KEY_SIZE];
  CrashReport_PublicKey(public_key);
  return CrashReport_WriteSealed(report, path, public_key, CrashReport_KeyGeneration(report->arena));
}

////////////////////////////////
// Pruning

struct CrashReportFile {
  Str8 name;
  u64 time;
};

static b32 CrashNameIsReport(Str8 name) {
  if (name.size < 5) return 0;
  const u8 *tail = name.str + name.size - 5;
  const char *ext = ".encr";
  for (u32 i = 0; i < 5; i += 1) {
    u8 c = tail[i];
    if (c >= 'A' && c <= 'Z') c = (u8)(c + ('a' - 'A'));
    if (c != (u8)ext[i]) return 0;
  }
  return 1;
}

void CrashReport_PruneFolder(Str8 folder, u64 max_count, u64 max_age_seconds) {
  if (folder.size == 0 || !OS_FolderExists(folder)) return;
  TempArena scratch = ScratchBegin(0, 0);
  u64 now = OS_NowUnixSeconds();
  CrashReportFile *files = PushArray(scratch.arena, CrashReportFile, CRASH_REPORT_PRUNE_LIST_MAX);
  u64 count = 0;
  OS_FileIter *iter = OS_FileIterBegin(scratch.arena, folder, OS_FileIterFlag_SkipFolders);
  OS_FileInfo info = {};
  while (count < CRASH_REPORT_PRUNE_LIST_MAX && OS_FileIterNext(scratch.arena, iter, &info)) {
    if (!CrashNameIsReport(info.name)) continue;
    Str8 path = PushStr8F(scratch.arena, "%S/%S", folder, info.name);
    Str8 head = OS_DataFromFilePathRange(scratch.arena, path, R1U64(0, CRASH_REPORT_HEADER_SIZE));
    u64 time = now;
    if (head.size >= CRASH_REPORT_V2_HEADER_SIZE && CrashReadU32(head.str) == CRASH_REPORT_MAGIC) {
      u32 version = CrashReadU32(head.str + 4);
      u64 header_size = version == 2 ? CRASH_REPORT_V2_HEADER_SIZE : version == 3 ? CRASH_REPORT_HEADER_SIZE : 0;
      if (header_size && head.size >= header_size) {
        u64 stamp = CrashReadU64(head.str + 24);
        if (stamp != 0) time = stamp;
      }
    }
    files[count] = CrashReportFile{PushStr8Copy(scratch.arena, path), time};
    count += 1;
  }
  OS_FileIterEnd(iter);

  // Oldest first; insertion sort keeps equal times in listing order.
  for (u64 i = 1; i < count; i += 1) {
    CrashReportFile item = files[i];
    u64 j = i;
    while (j > 0 && files[j - 1].time > item.time) {
      files[j] = files[j - 1];
      j -= 1;
    }
    files[j] = item;
  }

  u64 first = 0;
  if (max_age_seconds != 0) {
    // Written as "time + max age < now" without the overflow a damaged time would cause.
    while (first < count && files[first].time < now && now - files[first].time > max_age_seconds) {
      OS_DeleteFile(files[first].name);
      first += 1;
    }
  }
  if (max_count != 0) {
    while (count - first > max_count) {
      OS_DeleteFile(files[first].name);
      first += 1;
    }
  }
  ScratchEnd(scratch);
}

////////////////////////////////
// Attachment hooks and the crash handler's writer

static CrashReport_AttachmentHook *crash_attachment_hooks[CRASH_REPORT_ATTACHMENT_HOOKS_MAX];
static u32 crash_attachment_hook_count;

void CrashReport_RegisterAttachmentHook(CrashReport_AttachmentHook *hook) {
  if (!hook || crash_attachment_hook_count >= CRASH_REPORT_ATTACHMENT_HOOKS_MAX) return;
  for (u32 i = 0; i < crash_attachment_hook_count; i += 1) {
    if (crash_attachment_hooks[i] == hook) return;
  }
  crash_attachment_hooks[crash_attachment_hook_count] = hook;
  crash_attachment_hook_count += 1;
}

static b32 CrashReport_WriteFromHandler(Arena *arena, u32 exception_code, const AssertRecord *record, Str8 text,
                                        Str8 path) {
  CrashReport *report = CrashReport_Begin(arena, exception_code, *record);
  CrashReport_SetText(report, text);
  for (u32 i = 0; i < crash_attachment_hook_count; i += 1) crash_attachment_hooks[i](report);
  return CrashReport_Write(report, path);
}

// The log sits below this layer, so the hook that attaches its pending records lives here.
static void CrashReport_LogRecordsHook(CrashReport *report) {
  CrashReport_AddSection(report, CrashReportSectionKind_LogRecords, LogCrashAttachment(report->arena));
}

void CrashReport_Install(void) {
  CrashReport_RegisterAttachmentHook(CrashReport_LogRecordsHook);
  OS_SetCrashReportWriter(CrashReport_WriteFromHandler);
}
