// Crash reports: the crash text and attachments serialised as sections, compressed into a
// zstd blob container, sealed to the maker's public key behind a readable "ENCR" header,
// written beside the executable and pruned; and where the report keys come from.
#pragma once

#include "tw_base/str8.h"

#define CRASH_REPORT_MAGIC 0x52434E45u  // "ENCR" in file order
#define CRASH_REPORT_VERSION 3
#define CRASH_REPORT_HEADER_SIZE 80
#define CRASH_REPORT_V2_HEADER_SIZE 40
#define CRASH_REPORT_APP_NAME_SIZE 40
#define CRASH_REPORT_ZSTD_LEVEL 3
#define CRASH_REPORT_KEY_SIZE 32
#define CRASH_REPORT_SEAL_OVERHEAD 48  // ephemeral public key and authentication tag
#define CRASH_REPORT_PRUNE_COUNT 20
#define CRASH_REPORT_PRUNE_AGE_SECONDS 2592000  // 30 days
#define CRASH_REPORT_PRUNE_LIST_MAX 256
#define CRASH_REPORT_ATTACHMENT_HOOKS_MAX 8

enum CrashReportSectionKind : u32 {
  CrashReportSectionKind_Text = 1,
  CrashReportSectionKind_GpuCapture = 2,
  CrashReportSectionKind_Minidump = 3,
  CrashReportSectionKind_LogRecords = 4,
};

// The data is not copied: it must live as long as the report.
struct CrashReportSection {
  CrashReportSection *next;
  u32 kind;
  Str8 data;
};

struct CrashReport {
  Arena *arena;
  CrashReportSection *first;
  CrashReportSection *last;
  u64 section_count;
  Str8 text;
  u32 exception_code;
  AssertRecord assertion;
};

// The readable 80-byte header of a report file.
struct CrashReportHeader {
  u32 magic;
  u32 version;
  u32 header_version;  // written as 3, never read
  u32 exception_code;
  u64 sealed_size;
  u64 created_unix_seconds;
  u32 process_id;
  u32 key_generation;
  char app_name[CRASH_REPORT_APP_NAME_SIZE];  // always zero-terminated
};

CrashReport *CrashReport_Begin(Arena *arena, u32 exception_code, AssertRecord assertion);
void CrashReport_AddSection(CrashReport *report, u32 kind, Str8 data);
void CrashReport_SetText(CrashReport *report, Str8 text);
// 8 + the sum of (16 + section size) bytes.
u64 CrashReport_SectionListSize(CrashReport *report);
// Writes the section list when the whole list fits the capacity; nothing otherwise.
void CrashReport_SerializeSections(u8 *buffer, u64 capacity, CrashReport *report);

// Seals the report to the key folder's public key (else the built-in one) and writes the file;
// prunes the folder when it is named "crashes". False, with no file left, on any failure.
b32 CrashReport_Write(CrashReport *report, Str8 path);
// The same with a given public key and generation.
b32 CrashReport_WriteSealed(CrashReport *report, Str8 path, const u8 public_key[CRASH_REPORT_KEY_SIZE], u32 key_generation);
void CrashReport_WriteHeader(u8 *dst, const CrashReportHeader *header);
b32 CrashReport_ReadHeader(Str8 bytes, CrashReportHeader *out);
// Deletes reports older than max age (seconds), then the oldest beyond max count; 0 turns a
// rule off.
void CrashReport_PruneFolder(Str8 folder, u64 max_count, u64 max_age_seconds);

// Attachment hooks add sections to the report being written, in registration order; at most
// 8, each once.
typedef void CrashReport_AttachmentHook(CrashReport *report);
void CrashReport_RegisterAttachmentHook(CrashReport_AttachmentHook *hook);
// Registers the writer with the crash handler and the log-records attachment.
void CrashReport_Install(void);

// Keys
// "<user data folder>/crash_report_tool/local", else the data root of "crash_report_tool".
Str8 CrashReport_ToolDataFolder(Arena *arena);
// "<tool data folder>/private_keys/current"; empty when the tool data folder is.
Str8 CrashReport_PrivateKeysFolder(Arena *arena);
// True when the file holds exactly 32 bytes.
b32 CrashReport_ReadKey32(Str8 path, u8 out[CRASH_REPORT_KEY_SIZE]);
// The key folder's "public.key" when it is valid, else the key built into the program.
void CrashReport_PublicKey(u8 out[CRASH_REPORT_KEY_SIZE]);
extern const u8 crash_report_builtin_public_key[CRASH_REPORT_KEY_SIZE];
// The maker's source tree near the executable, or empty.
Str8 CrashReport_FindKeysHeader(Arena *arena);
// The generation named in the source tree's key header; the built-in one otherwise.
u32 CrashReport_KeyGeneration(Arena *arena);
u32 CrashReport_KeyGenerationFromText(Str8 text);
