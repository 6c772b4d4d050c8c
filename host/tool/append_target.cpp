#include "host/tool/append_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/tool/file_names.h"
#include "host/tool/interrupts.h"

#if defined(_WIN32)
#include "filter/page_locator.h"
#include "kernel/services.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/kernel/host_files.h"
#endif

namespace pcx::tool {

#if defined(_WIN32)

// Windows keeps the in-place append; the filter's own ordering is what
// protects the pages there.
AppendTarget::~AppendTarget() = default;
void AppendTarget::Abandon() {}

bool AppendTarget::Open(const std::string& path, std::string& error) {
  path_ = target_ = filterName_ = path;
  const std::int32_t handle = KernelOpen(path.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  if (handle >= 0) {
    const std::int32_t count = filter::CountPages(handle);
    KernelClose(handle);
    pages_ = count > 0 ? count : 0;
  }
  error.clear();
  return true;
}

bool AppendTarget::Commit(std::string&) { return true; }

bool AppendTarget::OpenToRewrite(const std::string& path, std::string& error) {
  error = "cannot rewrite " + path + " in place on this system; write the result to another name";
  return false;
}

#else

namespace {

std::string Reason() { return std::strerror(errno); }

bool Retrying(int result) { return result != 0 && errno == EINTR; }

// Takes both exclusive locks, waiting for each; says that it waits unless
// told already.
bool LockExclusively(int fd, const std::string& path, bool& told, std::string& error) {
  auto tell = [&] {
    if (!told) std::fprintf(stderr, "pcx: waiting for another writer of %s\n", path.c_str());
    told = true;
  };
  int result;
  while (Retrying(result = ::flock(fd, LOCK_EX | LOCK_NB))) {}
  if (result != 0 && errno == EWOULDBLOCK) {
    tell();
    while (Retrying(result = ::flock(fd, LOCK_EX))) {}
  }
  if (result != 0) {
    error = "cannot lock " + path + ": " + Reason();
    return false;
  }
#ifdef F_OFD_SETLK
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (Retrying(result = ::fcntl(fd, F_OFD_SETLK, &whole))) {}
  if (result != 0 && (errno == EAGAIN || errno == EACCES)) {
    tell();
    while (Retrying(result = ::fcntl(fd, F_OFD_SETLKW, &whole))) {}
  }
  // Without open file description locks (an old kernel, some network file
  // systems) flock alone has to do.
  if (result != 0 && errno != EINVAL) {
    error = "cannot lock " + path + ": " + Reason();
    return false;
  }
#endif
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies length bytes from the start of in to out; false with errno set.
bool CopyBytes(int in, int out, std::uint64_t length) {
  off_t inAt = 0, outAt = 0;
  while (static_cast<std::uint64_t>(inAt) < length) {
    const auto left = static_cast<std::size_t>(length - static_cast<std::uint64_t>(inAt));
    const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, left, 0);
    if (n > 0) continue;
    if (n == 0) {
      errno = EIO;  // the file shrank under its lock
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    // No kernel copy between these files: through a buffer.
    static thread_local char buffer[1 << 16];
    while (static_cast<std::uint64_t>(inAt) < length) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof buffer, length - static_cast<std::uint64_t>(inAt)));
      const ssize_t got = ::pread(in, buffer, want, inAt);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::pwrite(out, buffer + done, static_cast<std::size_t>(got - done), outAt);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
          if (put == 0) errno = ENOSPC;
          return false;
        }
        done += put;
        outAt += put;
      }
      inAt += got;
    }
  }
  return true;
}

void SyncFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

AppendTarget::~AppendTarget() { Abandon(); }

void AppendTarget::Abandon() {
  if (lent_) PcxHostEndLoan(filterName_.c_str());
  lent_ = false;
  if (copyFd_ >= 0) ::close(copyFd_);
  copyFd_ = -1;
  if (!committed_ && !copyName_.empty()) ::unlink(copyName_.c_str());
  UnregisterTemporary(copyRegistration_);
  copyRegistration_ = -1;
  copyName_.clear();
  if (fd_ >= 0) {
    // An empty file that only this run's lock made is not left behind.
    struct stat held {}, now {};
    if (!committed_ && created_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 &&
        ::stat(target_.c_str(), &now) == 0 && SameFile(held, now)) {
      ::unlink(target_.c_str());
    }
    ::close(fd_);  // releases the locks
  }
  UnregisterTemporary(placeholderRegistration_);
  placeholderRegistration_ = -1;
  fd_ = -1;
}

bool AppendTarget::Open(const std::string& path, std::string& error) { return OpenLocked(path, false, error); }

bool AppendTarget::OpenToRewrite(const std::string& path, std::string& error) { return OpenLocked(path, true, error); }

bool AppendTarget::OpenLocked(const std::string& path, bool rewrite, std::string& error) {
  path_ = path;
  target_ = ResolveLinks(path);
  struct stat held {};
  bool toldWaiting = false;
  // The lock comes first; a file replaced or removed while this run waited
  // for it is opened again.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 100) {
      error = "cannot " + std::string(rewrite ? "rewrite " : "append to ") + path + ": it keeps being replaced";
      return false;
    }
    created_ = !rewrite;
    fd_ = rewrite ? -1 : ::open(target_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (rewrite || (fd_ < 0 && errno == EEXIST)) {
      created_ = false;
      fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd_ < 0 && errno == ENOENT && !rewrite) continue;
    }
    if (fd_ < 0) {
      error = "cannot open " + path + (rewrite ? ": " : " for appending: ") + Reason();
      return false;
    }
    if (!LockExclusively(fd_, path, toldWaiting, error)) return false;
    struct stat now {};
    if (::fstat(fd_, &held) == 0 && ::stat(target_.c_str(), &now) == 0 && SameFile(held, now)) break;
    ::close(fd_);
    fd_ = -1;
  }
  // A file this run made exists only for the lock: a signal removes it.
  if (created_) placeholderRegistration_ = RegisterTemporary(target_);
  if (!S_ISREG(held.st_mode)) {
    error = path + " is not a regular file; nothing was " + (rewrite ? "written" : "appended");
    return false;
  }
  if (rewrite) return MakeCopy(held, false, error);

  std::uint8_t directory[filter::kPageDirectorySize] = {};
  std::size_t got = 0;
  while (got < sizeof directory) {
    const ssize_t n = ::pread(fd_, directory + got, sizeof directory - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + Reason();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (held.st_size > 0x7FFFFFFF) {
    error = path + " is larger than a DCX file can be (2 GiB); nothing was appended";
    return false;
  }
  const filter::DirectoryShape shape =
      filter::ReadDirectoryShape(directory, static_cast<std::uint32_t>(held.st_size));
  if (shape.Kind == filter::FileKind::kForeign) {
    error = path + " is not a PCX or DCX file; nothing was appended";
    return false;
  }
  if (shape.ListsPastEnd) {
    error = path + " is damaged: its page directory lists a page past the end of the file; nothing was appended";
    return false;
  }
  pages_ = shape.Kind == filter::FileKind::kEmpty ? 0 : shape.PageCount;

  if (shape.Kind == filter::FileKind::kDcx && !filter::NeedsWidening(shape)) {
    filterName_ = target_;
    PcxHostLendFile(filterName_.c_str(), fd_);
    lent_ = true;
    return true;
  }
  // Widening moves every page: it is done on a copy, never on the file.
  return MakeCopy(held, true, error);
}

bool AppendTarget::MakeCopy(const struct stat& held, bool withContent, std::string& error) {
  const std::string& path = path_;
  copyName_ = target_ + ".tmp-XXXXXX";
  copyFd_ = ::mkstemp(copyName_.data());
  if (copyFd_ < 0) {
    copyName_.clear();
    error = "cannot create a copy of " + path + (withContent ? " to widen: " : ": ") + Reason();
    return false;
  }
  copyRegistration_ = RegisterTemporary(copyName_);
  // The owner first: changing it clears the set-user and set-group bits.
  if (::fchown(copyFd_, held.st_uid, held.st_gid) != 0) (void)::fchown(copyFd_, static_cast<uid_t>(-1), held.st_gid);
  (void)::fchmod(copyFd_, held.st_mode & 07777);
  if (withContent && !CopyBytes(fd_, copyFd_, static_cast<std::uint64_t>(held.st_size))) {
    error = "cannot copy " + path + " to widen it: " + Reason() + "; " + path + " is unchanged";
    return false;
  }
  filterName_ = copyName_;
  return true;
}

bool AppendTarget::Commit(std::string& error) {
  if (lent_) {
    PcxHostEndLoan(filterName_.c_str());
    lent_ = false;
    if (::fsync(fd_) != 0) {
      error = "cannot write " + path_ + ": " + Reason();
      return false;
    }
    committed_ = true;
    Abandon();
    return true;
  }
  if (::fsync(copyFd_) != 0 || ::close(copyFd_) != 0) {
    copyFd_ = -1;
    error = "cannot write " + path_ + ": " + Reason() + "; " + path_ + " is unchanged";
    return false;
  }
  copyFd_ = -1;
  // Once renamed, the file's name is the copy's: no longer to be removed.
  UnregisterTemporary(placeholderRegistration_);
  placeholderRegistration_ = -1;
  if (::rename(copyName_.c_str(), target_.c_str()) != 0) {
    error = "cannot replace " + path_ + ": " + Reason() + "; " + path_ + " is unchanged";
    return false;
  }
  committed_ = true;
  SyncFolderOf(target_);
  Abandon();
  return true;
}

#endif

}  // namespace pcx::tool
