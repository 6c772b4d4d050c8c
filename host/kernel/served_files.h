// Files the stand-in kernel serves from something other than a path: a
// block of memory or a descriptor the host already holds, registered under a
// name (host_files.h). KernelOpen of that name for reading gives a handle of
// its own, with its own position, in a range no descriptor of the system
// reaches, and the file services hand every call on such a handle here.
// Thread-safe: any thread may open, read and close served files at once.
#ifndef PCX_HOST_KERNEL_SERVED_FILES_H
#define PCX_HOST_KERNEL_SERVED_FILES_H

#include <cstdint>

namespace pcx::host {

// Handles from kServedBase up are served files; system descriptors at or
// above it are refused by KernelOpen so the two never meet.
inline constexpr std::int32_t kServedBase = 0x40000000;
// OpenServed's answer for a name that is not served.
inline constexpr std::int32_t kNotServed = -2;

[[nodiscard]] inline bool IsServedHandle(std::int32_t handle) noexcept { return handle >= kServedBase; }

// A handle for a served name opened for reading; -1 when it is served but
// asked for writing (a served file is never written) or no slot is free;
// kNotServed when the name is not served.
[[nodiscard]] std::int32_t OpenServed(const char* fileName, std::uint32_t openFlags) noexcept;
void CloseServed(std::int32_t handle) noexcept;
// As KernelRead and KernelSeek; -1 for a handle that is not open.
[[nodiscard]] std::int32_t ReadServed(std::int32_t handle, void* buffer, std::uint32_t count) noexcept;
[[nodiscard]] std::int32_t SeekServed(std::int32_t handle, std::int32_t offset, std::int32_t origin) noexcept;

}  // namespace pcx::host

#endif  // PCX_HOST_KERNEL_SERVED_FILES_H
