// What the stand-in kernel offers its host beyond the filter's services: a
// file the host already holds open and locked can be lent to KernelOpen, so
// that a save the host starts on that name writes through the host's own
// open file (and its lock) instead of opening and locking the name anew,
// which would wait for the host itself (POSIX only). A block of memory or a
// held descriptor can be served under a name for loads and descriptions.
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

// Until PcxHostEndServing(name), KernelOpen(name) for reading opens the size
// bytes at data, which must stay valid and unchanged until every handle so
// opened is closed; each open has its own position. 1, or 0 when refused
// (no name, or more than 2 GiB - 1). Any platform; no file is made.
int32_t PcxHostServeMemory(const char* name, const void* data, uint64_t size);
// The same for the file open on fd: read at positions of its own (POSIX:
// pread, so fd's offset is left alone), its length asked of fd. The caller
// keeps fd open until every such handle is closed.
int32_t PcxHostServeDescriptor(const char* name, int32_t fd);
// Withdraws a served name; handles already open keep reading.
void PcxHostEndServing(const char* name);
// KernelWrite gathers bytes and KernelClose writes the last of them, but
// KernelClose reports nothing: a save that returned success may still have
// lost its last bytes. This answers the system error (an errno value) of the
// last KernelClose on the calling thread whose file did not take all that was
// written to it, or 0 when there was none since the last call; each call
// clears it. A host calls it after each save on the same thread. POSIX only:
// the Windows kernel writes straight through.
int32_t PcxHostTakeCloseError(void);

#if !defined(_WIN32)
// Takes an exclusive flock and an exclusive open file description lock on
// the whole file open on fd (flock alone where the system has no such
// locks), waiting for each: the locks the kernel takes on every file it
// opens for writing. waiting (may be null) is called once, before the first
// wait, when another writer holds the file. 1, or 0 with errno set.
int32_t PcxHostLockWhole(int32_t fd, void (*waiting)(void* user), void* user);
#endif

// The stand-in kernel's version, such as "1.0".
const char* PcxKernelVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PCX_HOST_KERNEL_HOST_FILES_H
