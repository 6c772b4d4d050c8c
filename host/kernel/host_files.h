// What the stand-in kernel offers its host beyond the filter's services: a
// file the host already holds open and locked can be lent to KernelOpen, so
// that a save the host starts on that name writes through the host's own
// open file (and its lock) instead of opening and locking the name anew,
// which would wait for the host itself. POSIX only.
#ifndef PCX_HOST_KERNEL_HOST_FILES_H
#define PCX_HOST_KERNEL_HOST_FILES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Until PcxHostEndLoan(name), KernelOpen(name) for writing hands out a
// duplicate of fd (open for reading and writing), positioned at offset 0.
void PcxHostLendFile(const char* name, int32_t fd);
void PcxHostEndLoan(const char* name);

// KernelWrite gathers bytes and KernelClose writes the last of them, but
// KernelClose reports nothing: a save that returned success may still have
// lost its last bytes. This answers the system error (an errno value) of the
// last KernelClose on the calling thread whose file did not take all that was
// written to it, or 0 when there was none since the last call; each call
// clears it. A host calls it after each save on the same thread.
int32_t PcxHostTakeCloseError(void);

// The stand-in kernel's version, such as "1.0".
const char* PcxKernelVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PCX_HOST_KERNEL_HOST_FILES_H
