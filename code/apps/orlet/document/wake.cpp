// The frame's wake from the open request's reader thread and decode lanes: an armed flag the
// frame sets and the first report clears, and the gate that keeps reports off the window
// manager outside the application's run.
#include "apps/orlet/document/wake.h"

#include <atomic>

#include "tw_base/async.h"
#include "tw_os/os_time.h"
#include "tw_os/os_window.h"

static std::atomic<u32> app_wake_armed;
static std::atomic<u32> app_wake_open;
// Reports past the gate: the stop waits until none is left, as a detached reader or a lane may
// report while the application shuts down.
static std::atomic<u32> app_wake_in_flight;

void App_OpenWakeStart(void) {
  app_wake_armed.store(0, std::memory_order_relaxed);
  app_wake_open.store(1, std::memory_order_seq_cst);
  Async_SetProgressFn(App_OpenProgressed);
}

void App_OpenWakeStop(void) {
  Async_SetProgressFn(0);
  app_wake_open.store(0, std::memory_order_seq_cst);
  app_wake_armed.store(0, std::memory_order_relaxed);
  while (app_wake_in_flight.load(std::memory_order_seq_cst) != 0) OS_SleepMilliseconds(1);
}

void App_OpenWakeArm(void) {
  app_wake_armed.store(1, std::memory_order_relaxed);
  // Pairs with the reporter's fence: either it sees the flag, or this thread's look after the
  // fence sees what it published before its report.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void App_OpenWakeDisarm(void) { app_wake_armed.store(0, std::memory_order_relaxed); }

void App_OpenProgressed(void) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (app_wake_armed.load(std::memory_order_relaxed) == 0) return;
  app_wake_in_flight.fetch_add(1, std::memory_order_seq_cst);
  if (app_wake_open.load(std::memory_order_seq_cst) && app_wake_armed.exchange(0, std::memory_order_acq_rel)) {
    OS_WakeWait();
  }
  app_wake_in_flight.fetch_sub(1, std::memory_order_seq_cst);
}
