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

void *OS_ReserveMemory(u64 size) {
  void *ptr = mmap(0, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (ptr == MAP_FAILED) return 0;
  // Large committed runs (decoded pixels, planes) then fault in 2 MiB at a time instead of 4 KiB;
  // ranges that are only partly committed keep small pages.
  if (size >= MB(4)) madvise(ptr, size, MADV_HUGEPAGE);
  return ptr;
}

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

void OS_DecommitMemory(void *ptr, u64 size) {
  madvise(ptr, size, MADV_DONTNEED);
  mprotect(ptr, size, PROT_NONE);
}

void OS_ReleaseMemory(void *ptr, u64 size) { munmap(ptr, size); }
