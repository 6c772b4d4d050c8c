// The stand-in kernel's file services on Windows, over the C runtime's file
// functions. The open flags and modes are the C runtime's own values: 0x8000
// binary, 0x0002 read-write, 0x0100 create, 0x0200 truncate, 0x0400
// exclusive; 0x800A also holds the append bit 0x0008, which is not honoured,
// since the directory update rewrites the start of a file it keeps. A file
// opened for writing is locked exclusively, before it is emptied, until it is
// closed.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "host/kernel/served_files.h"
#include "kernel/services.h"

namespace {

bool LockWhole(int fd) {
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

}  // namespace

extern "C" {

int32_t KernelOpen(const char* fileName, uint32_t openFlags, uint32_t /*mode*/) {
  if (fileName == nullptr) return -1;
  if (const int32_t served = pcx::host::OpenServed(fileName, openFlags); served != pcx::host::kNotServed) return served;
  int flags = _O_BINARY | _O_NOINHERIT;
  bool writing = true, empty = false;
  switch (openFlags) {
    case PCX_OPEN_READ: flags |= _O_RDONLY; writing = false; break;
    case PCX_OPEN_UPDATE: flags |= _O_RDWR; break;
    case PCX_OPEN_CREATE: flags |= _O_RDWR | _O_CREAT; empty = true; break;
    case PCX_OPEN_CREATE_NEW: flags |= _O_RDWR | _O_CREAT | _O_EXCL; break;
    default: return -1;
  }
  const int fd = _open(fileName, flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  if (pcx::host::IsServedHandle(fd)) {
    _close(fd);
    return -1;
  }
  if (writing && (!LockWhole(fd) || (empty && _chsize(fd, 0) != 0))) {
    _close(fd);
    return -1;
  }
  return fd;
}

void KernelClose(int32_t handle) {
  if (pcx::host::IsServedHandle(handle)) return pcx::host::CloseServed(handle);
  if (handle >= 0) _close(handle);
}

int32_t KernelRead(int32_t handle, void* buffer, uint32_t count) {
  if (pcx::host::IsServedHandle(handle)) return pcx::host::ReadServed(handle, buffer, count);
  if (handle < 0 || (buffer == nullptr && count > 0)) return -1;
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const unsigned piece = count - done > INT_MAX ? INT_MAX : count - done;
    const int n = _read(handle, bytes + done, piece);
    if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t KernelWrite(int32_t handle, const void* buffer, uint32_t count) {
  if (pcx::host::IsServedHandle(handle)) return -1;  // served files are read only
  if (handle < 0 || (buffer == nullptr && count > 0)) return -1;
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const unsigned piece = count - done > INT_MAX ? INT_MAX : count - done;
    const int n = _write(handle, bytes + done, piece);
    if (n <= 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t KernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  if (pcx::host::IsServedHandle(handle)) return pcx::host::SeekServed(handle, offset, origin);
  if (handle < 0 || (origin != PCX_SEEK_START && origin != PCX_SEEK_END)) return -1;
  const __int64 position = _lseeki64(handle, offset, origin == PCX_SEEK_START ? SEEK_SET : SEEK_END);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

}  // extern "C"
