// Virtual memory through mmap/mprotect/madvise and the numeric system facts.
#include "tw_os/os_memory.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

static OS_SystemFacts os_facts;
static std::once_flag os_facts_once;

static u64 OS_LNX_HugePageSizeFromMeminfo(void) {
  FILE *file = fopen("/proc/meminfo", "re");
  if (!file) return 0;
  char line[256];
  u64 kib = 0;
  while (fgets(line, sizeof(line), file)) {
    unsigned long long value = 0;
    if (sscanf(line, "Hugepagesize: %llu kB", &value) == 1) {
      kib = value;
      break;
    }
  }
  fclose(file);
  return kib * 1024;
}

static void OS_LNX_ReadFacts(void) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  long page = sysconf(_SC_PAGESIZE);
  os_facts.processor_count = cpus > 0 ? (u32)cpus : 1;
  os_facts.large_page_size = OS_LNX_HugePageSizeFromMeminfo();
  os_facts.allocation_granularity = page > 0 ? (u64)page : 4096;
  os_facts.process_id = (u32)getpid();
  os_facts.counter_frequency = 1000000000ull;
  os_facts.page_size = page > 0 ? (u64)page : 4096;
}

const OS_SystemFacts *OS_SystemFactsGet(void) {
  std::call_once(os_facts_once, OS_LNX_ReadFacts);
  return &os_facts;
}

u64 OS_PageSizeOr4K(void) { return OS_SystemFactsGet()->page_size; }

// A transparent huge page backs a fault only when the whole aligned 2 MiB range around it lies
// in one read-write mapping, so reservations large enough to be advised start on such a boundary.
#define OS_LNX_HUGE_STEP MB(2)
#define OS_LNX_HUGE_RESERVE_MIN MB(4)

void *OS_ReserveMemory(u64 size) {
  if (size < OS_LNX_HUGE_RESERVE_MIN) {
    void *ptr = mmap(0, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return ptr == MAP_FAILED ? 0 : ptr;
  }
  // The kernel aligns mappings whose length is a multiple of 2 MiB itself; others are
  // reserved one huge step larger and trimmed at both ends.
  u8 *plain = (u8 *)mmap(0, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (plain == MAP_FAILED) return 0;
  if ((u64)(uintptr_t)plain % OS_LNX_HUGE_STEP == 0) {
    madvise(plain, size, MADV_HUGEPAGE);
    return plain;
  }
  munmap(plain, size);
  u64 padded = 0;
  if (AddU64Overflow(size, OS_LNX_HUGE_STEP, &padded)) return 0;
  u8 *raw = (u8 *)mmap(0, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return 0;
  u8 *ptr = (u8 *)AlignPow2((u64)(uintptr_t)raw, OS_LNX_HUGE_STEP);
  u64 head = (u64)(ptr - raw);
  u64 tail = padded - head - size;
  if (head) munmap(raw, head);
  if (tail) munmap(ptr + size, tail);
  // Committed runs that cover whole aligned 2 MiB ranges then fault in 2 MiB at a time.
  madvise(ptr, size, MADV_HUGEPAGE);
  return ptr;
}

u64 OS_ReserveHugeStep(u64 reserve_size) { return reserve_size >= OS_LNX_HUGE_RESERVE_MIN ? OS_LNX_HUGE_STEP : 0; }

void *OS_ReserveLargeMemory(u64 size) {
  void *ptr = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
  if (ptr != MAP_FAILED) return ptr;
  // No huge pages reserved on this system: normal pages committed whole, with a hint.
  ptr = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (ptr == MAP_FAILED) return 0;
  madvise(ptr, size, MADV_HUGEPAGE);
  return ptr;
}

b32 OS_CommitMemory(void *ptr, u64 size) { return mprotect(ptr, size, PROT_READ | PROT_WRITE) == 0; }

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void OS_PrefaultMemory(void *ptr, u64 size) {
  // One call instead of a trap per page; kernels before 5.14 refuse it and the pages fault in
  // on first touch as before.
  madvise(ptr, size, MADV_POPULATE_WRITE);
}

void OS_DecommitMemory(void *ptr, u64 size) {
  madvise(ptr, size, MADV_DONTNEED);
  mprotect(ptr, size, PROT_NONE);
}

void OS_ReleaseMemory(void *ptr, u64 size) { munmap(ptr, size); }
