// Virtual memory and the numeric system facts that the arenas and the start-up read.
#pragma once

#include "tw_base/base_core.h"

struct OS_SystemFacts {
  u32 processor_count;
  u64 page_size;  // doubles as the flag that the facts have been read
  u64 large_page_size;  // 0 when the system offers none
  u64 allocation_granularity;
  u32 process_id;
  u64 counter_frequency;
};

// Reads the facts once; later calls return the stored record.
const OS_SystemFacts *OS_SystemFactsGet(void);
// Page size when the facts have been read, else 4096.
u64 OS_PageSizeOr4K(void);

// Reserves address space, nothing committed; null when the system refuses.
void *OS_ReserveMemory(u64 size);
// The huge-page size a reservation of this size is aligned to and advised for, or 0. A commit
// that ends on a multiple of it lets the pages of every whole range come in as huge pages.
u64 OS_ReserveHugeStep(u64 reserve_size);
// Reserves and commits the whole range with large pages; null when the system refuses.
void *OS_ReserveLargeMemory(u64 size);
b32 OS_CommitMemory(void *ptr, u64 size);
// Makes committed pages resident (zeroed) now rather than at their first write; a hint.
void OS_PrefaultMemory(void *ptr, u64 size);
void OS_DecommitMemory(void *ptr, u64 size);
void OS_ReleaseMemory(void *ptr, u64 size);
