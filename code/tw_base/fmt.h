// The system's printf-family formatter: writes through a callback in chunks, never allocates,
// and adds "%S" (Str8), "%M"/"%m" (byte counts) and "%r" (byte ranges).
#pragma once

#include <stdarg.h>

#include "tw_base/base_core.h"

#define FMT_MIN_CHUNK 512

// Receives a full chunk; returns the buffer for the next chunk, or null to stop.
typedef char *FmtCallback(const char *buf, void *user, i32 len);

i32 FmtVsprintfCallback(FmtCallback *callback, void *user, char *buf, const char *fmt, va_list args);
i32 FmtVsnprintf(char *dst, i32 count, const char *fmt, va_list args);
i32 FmtSnprintf(char *dst, i32 count, const char *fmt, ...) TW_PRINTF_FORMAT(3, 4);
i32 FmtSprintf(char *dst, const char *fmt, ...) TW_PRINTF_FORMAT(2, 3);
