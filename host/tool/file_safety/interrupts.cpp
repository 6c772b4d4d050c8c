#include "host/tool/file_safety/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <stdlib.h>
#define PCX_UNLINK _unlink
#define PCX_EXIT _exit
#else
#include <unistd.h>
#define PCX_UNLINK ::unlink
#define PCX_EXIT ::_exit
#endif

namespace pcx::tool {

namespace {

// Slots a signal handler can walk without locks or the heap: a slot's name
// is read only while its state says it is whole. Enough for every page -j
// can write at once. The names stay untouched (and so cost no memory) until
// a slot is first used.
constexpr int kSlots = 1024;
constexpr std::size_t kLongestName = 4096;
enum SlotState : int { kFree, kFilling, kHeld };
std::atomic<int> g_states[kSlots];
char g_names[kSlots][kLongestName];
std::atomic<int> g_deferred{0};
std::atomic<int> g_pending{0};
std::atomic<bool> g_complete{false};

// Only async-signal-safe calls: unlink and _exit.
[[noreturn]] void RemoveTemporariesAndExit(int signal) {
  for (int k = 0; k < kSlots; ++k) {
    if (g_states[k].load() == kHeld) (void)PCX_UNLINK(g_names[k]);
  }
  PCX_EXIT(128 + signal);
}

extern "C" void OnSignal(int signal) {
  if (g_complete.load()) return;
  if (g_deferred.load() > 0) {
    g_pending.store(signal);
    return;
  }
  RemoveTemporariesAndExit(signal);
}

}  // namespace

void InstallInterruptHandlers() {
  for (const int signal : {SIGINT, SIGTERM
#ifdef SIGHUP
                           , SIGHUP
#endif
       }) {
#if defined(_WIN32)
    std::signal(signal, &OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // A signal that was ignored when pcx started (nohup) stays ignored.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    (void)sigaction(signal, &action, nullptr);
#endif
  }
}

int RegisterTemporary(const std::string& path) {
  if (path.size() >= kLongestName) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int free = kFree;
    if (!g_states[k].compare_exchange_strong(free, kFilling)) continue;
    std::memcpy(g_names[k], path.c_str(), path.size() + 1);
    g_states[k].store(kHeld);
    return k;
  }
  return -1;
}

void UnregisterTemporary(int handle) {
  if (handle >= 0 && handle < kSlots) g_states[handle].store(kFree);
}

void CompleteWork() {
  g_complete.store(true);
  g_pending.store(0);
}

int TakeInterrupt() { return g_pending.exchange(0); }

bool InterruptPending() { return g_pending.load() != 0; }

std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
#ifdef SIGHUP
  if (signal == SIGHUP) return "SIGHUP";
#endif
  return "signal " + std::to_string(signal);
}

DeferInterrupts::DeferInterrupts() { g_deferred.fetch_add(1); }

DeferInterrupts::~DeferInterrupts() {
  if (g_deferred.fetch_sub(1) == 1) {
    const int signal = g_pending.exchange(0);
    if (signal != 0 && !g_complete.load()) RemoveTemporariesAndExit(signal);
  }
}

}  // namespace pcx::tool
