// Ctrl-C, SIGTERM and SIGHUP: every temporary output is removed and pcx
// exits with 128 + the signal's number. Where stopping halfway would leave
// a file worse than stopping at a chosen point (pages appended in place, a
// rename in progress), the signal waits until the work under a
// DeferInterrupts is done, or until its owner takes it and stops itself.
#ifndef PCX_HOST_TOOL_INTERRUPTS_H
#define PCX_HOST_TOOL_INTERRUPTS_H

#include <string>

namespace pcx::tool {

// Installs the handlers; once, at the start of main.
void InstallInterruptHandlers();

// A file removed if a signal ends the process while it is registered. The
// handle is -1 when no slot is free (the file is then not removed).
[[nodiscard]] int RegisterTemporary(const std::string& path);
// Forgets a registration (the file was renamed into place or removed).
void UnregisterTemporary(int handle);

// While one lives, a signal is held back and takes effect when the last
// one ends.
class DeferInterrupts {
 public:
  DeferInterrupts();
  ~DeferInterrupts();
  DeferInterrupts(const DeferInterrupts&) = delete;
  DeferInterrupts& operator=(const DeferInterrupts&) = delete;
};

// The signal held back since the last call (0 if none), which is then no
// longer pending: its taker stops and exits with 128 + its number.
[[nodiscard]] int TakeInterrupt();
// Whether a signal is held back, without taking it; safe on any thread.
[[nodiscard]] bool InterruptPending();
// The work a signal could interrupt is complete (its files are in place):
// from now on a signal neither exits nor is held back, so the run ends
// with the status that says the work is done.
void CompleteWork();
// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
[[nodiscard]] std::string SignalName(int signal);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_INTERRUPTS_H
