// The flags that stop device work. Jobs on several threads read the abort flag, so it is atomic.
#include "services/stop.h"

#include <atomic>

namespace {
std::atomic<bool> g_abort{false};
thread_local bool t_device_wait = false;
bool g_update_busy = false;
}  // namespace

bool abort_requested() { return g_abort.load(std::memory_order_relaxed); }
void request_abort() { g_abort.store(true, std::memory_order_relaxed); }
void set_device_wait(bool waiting) { t_device_wait = waiting; }
bool device_wait_active() { return t_device_wait; }
bool update_busy() { return g_update_busy; }
void set_update_busy(bool busy) { g_update_busy = busy; }
