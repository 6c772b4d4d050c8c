// The stand-in kernel's file services over POSIX. Handles are file
// descriptors. Every transfer happens at the current position (never in
// append mode: the directory update rewrites the start of a file it keeps).
// Interrupted calls are retried; a short transfer reports its true count.
// A file opened for writing is locked exclusively, before anything is
// emptied or read, until it is closed, so concurrent appends queue up: with
// flock and with an open file description lock, which POSIX record locks of
// other programs respect too. A file the host lent is never emptied: an
// open for create on a lent name fails, since the host holds that file for
// what it already contains.
// Writes gather in a buffer of each handle opened for writing and reach the
// file in pieces of 64 KiB: every seek, read and close writes what is
// gathered first, so the file sees the filter's writes in its own order and
// at its own positions. A failed write of gathered bytes is reported by the
// call that made it (a write, seek or read), or, at close, kept for the host
// to ask for.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>

#include "host/kernel/host_files.h"
#include "host/kernel/served_files.h"
#include "kernel/services.h"

namespace {

std::mutex& LoanMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, int>& Loans() {
  static std::map<std::string, int> loans;
  return loans;
}

// A duplicate of a lent file, or -1 when the name is not lent.
int BorrowLent(const char* fileName) {
  const std::lock_guard<std::mutex> hold(LoanMutex());
  const auto it = Loans().find(fileName);
  if (it == Loans().end()) return -1;
  const int fd = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0) (void)::lseek(fd, 0, SEEK_SET);
  return fd;
}

bool IsLent(const char* fileName) {
  const std::lock_guard<std::mutex> hold(LoanMutex());
  return Loans().count(fileName) != 0;
}

// Waits for both kinds of exclusive lock on the whole file. Open file
// description locks may be missing (an old kernel, some network file
// systems); flock alone then has to do.
bool LockForWriting(int fd) { return PcxHostLockWhole(fd, nullptr, nullptr) == 1; }

constexpr mode_t kOrdinaryPermissions = 0666;  // narrowed by the umask

template <typename Transfer>
int32_t TransferAll(uint32_t count, Transfer transfer) {
  uint64_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int32_t>(done);
}

// The bytes written to a handle and not yet given to the file; they belong
// at the descriptor's current position.
struct WriteBuffer {
  static constexpr uint32_t kCapacity = 64 * 1024;
  uint32_t used = 0;
  unsigned char bytes[kCapacity];
};

// One slot per descriptor below kBufferedHandles, found without a lock: a
// slot is filled before its descriptor is handed out and emptied before the
// descriptor is closed, so no other handle can meet it. A handle at or above
// the limit, or one whose buffer could not be had, writes straight through.
constexpr int kBufferedHandles = 1024;
std::atomic<WriteBuffer*> gBuffers[kBufferedHandles];

thread_local int tLastCloseError = 0;

WriteBuffer* BufferOf(int32_t handle) {
  if (handle < 0 || handle >= kBufferedHandles) return nullptr;
  return gBuffers[handle].load(std::memory_order_acquire);
}

void GiveBuffer(int fd) {
  if (fd < 0 || fd >= kBufferedHandles) return;
  gBuffers[fd].store(new (std::nothrow) WriteBuffer, std::memory_order_release);
}

int32_t WriteThrough(int32_t handle, const void* buffer, uint32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  return TransferAll(count, [&](uint64_t at, size_t n) { return ::write(handle, bytes + at, n); });
}

// Gives the gathered bytes to the file; false (errno set) when not all of
// them got there. They are dropped either way: the failure is reported once.
bool Flush(int32_t handle, WriteBuffer* buffer) {
  if (buffer == nullptr || buffer->used == 0) return true;
  const uint32_t count = buffer->used;
  buffer->used = 0;
  errno = 0;
  const int32_t written = WriteThrough(handle, buffer->bytes, count);
  if (written == static_cast<int32_t>(count)) return true;
  if (errno == 0) errno = ENOSPC;  // a short count with no reason: the file could take no more
  return false;
}

}  // namespace

extern "C" {

int32_t KernelOpen(const char* fileName, uint32_t openFlags, uint32_t /*mode*/) {
  if (fileName == nullptr) return -1;
  if (const int32_t served = pcx::host::OpenServed(fileName, openFlags); served != pcx::host::kNotServed) return served;
  int flags = O_CLOEXEC;
  bool writing = true;
  bool empty = false;
  bool creating = false;
  switch (openFlags) {
    case PCX_OPEN_READ: flags |= O_RDONLY; writing = false; break;
    case PCX_OPEN_UPDATE: flags |= O_RDWR; break;
    case PCX_OPEN_CREATE: flags |= O_RDWR | O_CREAT; empty = true; break;
    case PCX_OPEN_CREATE_NEW: flags |= O_RDWR | O_CREAT | O_EXCL; creating = true; break;
    default: return -1;
  }
  if (writing) {
    // A create on a lent name would empty the pages the host holds the file
    // for (a new file there cannot be made either: the name exists).
    if (empty || creating) {
      if (IsLent(fileName)) return -1;
    } else {
      const int lent = BorrowLent(fileName);
      if (lent >= 0) {
        GiveBuffer(lent);
        return lent;
      }
    }
  }
  int fd;
  do {
    fd = ::open(fileName, flags, kOrdinaryPermissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 || fd > INT32_MAX) return -1;
  if (pcx::host::IsServedHandle(fd)) {
    ::close(fd);
    return -1;
  }
  if (writing && (!LockForWriting(fd) || (empty && ::ftruncate(fd, 0) != 0))) {
    ::close(fd);
    return -1;
  }
  if (writing) GiveBuffer(fd);
  return fd;
}

const char* PcxKernelVersion(void) { return PCX_VERSION; }

int32_t PcxHostLockWhole(int32_t fd, void (*waiting)(void* user), void* user) {
  bool told = false;
  // Asked first without waiting, so that a host hears when it must wait.
  auto wait = [&] {
    if (!told && waiting != nullptr) waiting(user);
    told = true;
  };
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    wait();
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) return 0;
#ifdef F_OFD_SETLKW
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  do {
    locked = ::fcntl(fd, F_OFD_SETLK, &whole);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && (errno == EAGAIN || errno == EACCES)) {
    wait();
    do {
      locked = ::fcntl(fd, F_OFD_SETLKW, &whole);
    } while (locked != 0 && errno == EINTR);
  }
  // Without open file description locks (an old kernel, some network file
  // systems) flock alone has to do.
  if (locked != 0 && errno != EINVAL) return 0;
#endif
  return 1;
}

void PcxHostLendFile(const char* name, int32_t fd) {
  if (name == nullptr || fd < 0) return;
  const std::lock_guard<std::mutex> hold(LoanMutex());
  Loans()[name] = fd;
}

void PcxHostEndLoan(const char* name) {
  if (name == nullptr) return;
  const std::lock_guard<std::mutex> hold(LoanMutex());
  Loans().erase(name);
}

int32_t PcxHostTakeCloseError(void) {
  const int error = tLastCloseError;
  tLastCloseError = 0;
  return error;
}

void KernelClose(int32_t handle) {
  if (pcx::host::IsServedHandle(handle)) return pcx::host::CloseServed(handle);
  if (handle < 0) return;
  if (handle < kBufferedHandles) {
    const std::unique_ptr<WriteBuffer> buffer(gBuffers[handle].exchange(nullptr, std::memory_order_acq_rel));
    if (!Flush(handle, buffer.get())) tLastCloseError = errno;
  }
  // Closing releases the lock. Where close itself fails (EINTR leaves the
  // descriptor closed on the systems served here), the file may not hold
  // what was written either.
  if (::close(handle) != 0 && errno != EINTR) tLastCloseError = errno;
}

int32_t KernelRead(int32_t handle, void* buffer, uint32_t count) {
  if (pcx::host::IsServedHandle(handle)) return pcx::host::ReadServed(handle, buffer, count);
  if (handle < 0 || (buffer == nullptr && count > 0)) return -1;
  if (!Flush(handle, BufferOf(handle))) return -1;
  if (count > INT32_MAX) count = INT32_MAX;
  auto* bytes = static_cast<char*>(buffer);
  return TransferAll(count, [&](uint64_t at, size_t n) { return ::read(handle, bytes + at, n); });
}

int32_t KernelWrite(int32_t handle, const void* buffer, uint32_t count) {
  if (pcx::host::IsServedHandle(handle)) return -1;  // served files are read only
  if (handle < 0 || (buffer == nullptr && count > 0)) return -1;
  if (count == 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  WriteBuffer* gathered = BufferOf(handle);
  if (gathered == nullptr) return WriteThrough(handle, buffer, count);
  if (count <= WriteBuffer::kCapacity - gathered->used) {
    std::memcpy(gathered->bytes + gathered->used, buffer, count);
    gathered->used += count;
    if (gathered->used == WriteBuffer::kCapacity && !Flush(handle, gathered)) return -1;
    return static_cast<int32_t>(count);
  }
  // The earlier bytes go first; none of this call's bytes are written when
  // they cannot be.
  if (!Flush(handle, gathered)) return -1;
  if (count >= WriteBuffer::kCapacity) return WriteThrough(handle, buffer, count);
  std::memcpy(gathered->bytes, buffer, count);
  gathered->used = count;
  return static_cast<int32_t>(count);
}

int32_t KernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  if (pcx::host::IsServedHandle(handle)) return pcx::host::SeekServed(handle, offset, origin);
  if (handle < 0) return -1;
  if (!Flush(handle, BufferOf(handle))) return -1;
  int whence;
  if (origin == PCX_SEEK_START) {
    whence = SEEK_SET;
  } else if (origin == PCX_SEEK_END) {
    whence = SEEK_END;
  } else {
    return -1;
  }
  const off_t position = ::lseek(handle, offset, whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

}  // extern "C"
