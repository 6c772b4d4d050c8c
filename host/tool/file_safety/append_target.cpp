#include "host/tool/file_safety/append_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <set>

#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/tool/file_safety/file_names.h"
#include "host/tool/file_safety/interrupts.h"

#if defined(_WIN32)
#include "filter/page_locator.h"
#include "kernel/services.h"
#else
#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/kernel/host_files.h"
#endif

namespace pcx::tool {

namespace {

// A spin lock: the names are touched a few times per page, and some builds'
// C++ libraries have no std::mutex (mingw's win32 thread model).
std::atomic_flag g_heldBusy = ATOMIC_FLAG_INIT;
struct HeldLock {
  HeldLock() {
    while (g_heldBusy.test_and_set(std::memory_order_acquire)) {}
  }
  ~HeldLock() { g_heldBusy.clear(std::memory_order_release); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
};
std::set<std::string>& HeldNames() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

void HoldName(const std::string& name) {
  const HeldLock hold;
  HeldNames().insert(name);
}

void ForgetName(const std::string& name) {
  const HeldLock hold;
  HeldNames().erase(name);
}

std::int32_t HeldFileExists(const char* name, std::int32_t* exists) {
  {
    const HeldLock hold;
    if (HeldNames().count(name) != 0) {
      *exists = 1;
      return 1;
    }
  }
  // Only a name that is certainly missing counts as new: a file that cannot
  // be looked at is opened for update, which then fails, and is never emptied.
  std::error_code ignored;
  *exists = std::filesystem::status(name, ignored).type() != std::filesystem::file_type::not_found ? 1 : 0;
  return 1;
}

#if defined(_WIN32)

// Windows keeps the in-place append; the filter's own ordering is what
// protects the pages there.
AppendTarget::~AppendTarget() = default;
void AppendTarget::Abandon() {}

bool AppendTarget::Open(const std::string& path, std::int32_t, std::string& error) {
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
bool AppendTarget::Undo(std::string& error) {
  error = "the pages written so far stay in " + path_ + "; run pcx repair on it to remove a partial one";
  return false;
}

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

// The folder a file is in, "." for a bare name.
std::string FolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// A name for a descriptor that only a loan answers: nothing can be opened
// or created under it, so a filter that went round the loan would fail
// rather than open the file anew (and wait for its own lock).
std::string UnopenableName(int fd) { return "/proc/self/fd/" + std::to_string(fd) + "/held"; }

// Writes all of bytes at offset; false with errno set.
bool WriteAt(int fd, const char* bytes, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, bytes, count, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

AppendTarget::~AppendTarget() {
  std::string ignored;
  if (lent_ && !committed_) (void)Undo(ignored);
  Abandon();
}

void AppendTarget::Abandon() {
  if (lent_) {
    PcxHostEndLoan(filterName_.c_str());
    ForgetName(filterName_);
  }
  lent_ = false;
  if (copyFd_ >= 0) ::close(copyFd_);  // a copy of no name goes with it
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

bool AppendTarget::Open(const std::string& path, std::int32_t pagesToAdd, std::string& error) {
  pagesToAdd_ = std::max<std::int32_t>(pagesToAdd, 1);
  return OpenLocked(path, false, error);
}

bool AppendTarget::OpenToRewrite(const std::string& path, std::string& error) { return OpenLocked(path, true, error); }

bool AppendTarget::StillNamed() const {
  struct stat held {}, now {};
  return ::fstat(fd_, &held) == 0 && ::stat(target_.c_str(), &now) == 0 && SameFile(held, now);
}

// Copies a killed run left beside the file (named ones, made where a copy
// of no name is not possible, or one killed between its link and its
// rename). Only this run holds the file's lock, so no live run of this file
// owns them; a copy still locked by its maker is left alone all the same.
void AppendTarget::RemoveStaleCopies() const {
  const std::string folder = FolderOf(target_);
  const std::string prefix = std::filesystem::path(target_).filename().string() + ".tmp-copy-";
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = folder + "/" + name;
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      (void)::unlink(full.c_str());
    }
    ::close(fd);
  }
  ::closedir(listing);
}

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
    {
      // A signal cannot fall between the creation and its registration.
      DeferInterrupts creating;
      fd_ = rewrite ? -1 : ::open(target_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ >= 0) placeholderRegistration_ = RegisterTemporary(target_);
    }
    if (rewrite || (fd_ < 0 && errno == EEXIST)) {
      created_ = false;
      fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0 && errno == ENOENT && !rewrite) continue;
    }
    if (fd_ < 0) {
      error = "cannot open " + path + (rewrite ? ": " : " for appending: ") + Reason();
      return false;
    }
    if (!LockExclusively(fd_, path, toldWaiting, error)) return false;
    if (::fstat(fd_, &held) == 0 && StillNamed()) break;
    ::close(fd_);
    fd_ = -1;
    UnregisterTemporary(placeholderRegistration_);
    placeholderRegistration_ = -1;
  }
  if (!S_ISREG(held.st_mode)) {
    error = path + " is not a regular file; nothing was " + (rewrite ? "written" : "appended");
    return false;
  }
  RemoveStaleCopies();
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
  // A plain page must start with a whole header, not merely its first byte.
  if (shape.Kind == filter::FileKind::kForeign ||
      (shape.Kind == filter::FileKind::kPlainPcx && !filter::IsPcxHeader(directory, got))) {
    error = path + " is not a PCX or DCX file; nothing was appended";
    return false;
  }
  if (shape.ListsPastEnd) {
    error = path + " is damaged: its page directory lists a page past the end of the file; nothing was appended";
    return false;
  }
  pages_ = shape.Kind == filter::FileKind::kEmpty ? 0 : shape.PageCount;

  // In place only when the directory area holds an entry for every page of
  // the run: a widening halfway through would move pages the run has
  // already written.
  const std::uint32_t directoryBytes =
      filter::DirectorySizeWithOneMore(shape.PageCount + pagesToAdd_ - 1);
  if (shape.Kind == filter::FileKind::kDcx && shape.PageCount + pagesToAdd_ <= 1023 &&
      shape.FirstPageOffset >= directoryBytes) {
    oldLength_ = static_cast<std::uint64_t>(held.st_size);
    oldDirectory_.assign(reinterpret_cast<const char*>(directory), std::min<std::size_t>(got, directoryBytes));
    filterName_ = UnopenableName(fd_);
    HoldName(filterName_);
    PcxHostLendFile(filterName_.c_str(), fd_);
    lent_ = true;
    return true;
  }
  // Widening moves every page: it is done on a copy, never on the file.
  return MakeCopy(held, true, error);
}

bool AppendTarget::MakeCopy(const struct stat& held, bool withContent, std::string& error) {
  const std::string& path = path_;
  {
    DeferInterrupts creating;  // no named copy without its registration
#ifdef O_TMPFILE
    // A copy of no name vanishes with the process, however it ends.
    copyFd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copyFd_ >= 0) {
      const std::string name = "/proc/self/fd/" + std::to_string(copyFd_);
      if (::access(name.c_str(), F_OK) == 0) {
        anonymousCopy_ = true;
        filterName_ = name;
      } else {
        ::close(copyFd_);  // it could not be linked in later
        copyFd_ = -1;
      }
    }
#endif
    if (copyFd_ < 0) {
      copyName_ = target_ + ".tmp-copy-XXXXXX";
      copyFd_ = ::mkstemp(copyName_.data());
      if (copyFd_ >= 0) {
        copyRegistration_ = RegisterTemporary(copyName_);
        // Held while this run lives: a later run then knows the copy is not
        // a leftover.
        (void)::flock(copyFd_, LOCK_EX | LOCK_NB);
        filterName_ = withContent ? UnopenableName(copyFd_) : copyName_;
      }
    }
  }
  if (copyFd_ < 0) {
    copyName_.clear();
    error = "cannot create a copy of " + path + (withContent ? " to widen: " : ": ") + Reason();
    return false;
  }
  // The owner first: changing it clears the set-user and set-group bits.
  if (::fchown(copyFd_, held.st_uid, held.st_gid) != 0) (void)::fchown(copyFd_, static_cast<uid_t>(-1), held.st_gid);
  (void)::fchmod(copyFd_, held.st_mode & 07777);
  if (withContent && !CopyBytes(fd_, copyFd_, static_cast<std::uint64_t>(held.st_size))) {
    error = "cannot copy " + path + " to widen it: " + Reason() + "; " + path + " is unchanged";
    return false;
  }
  if (withContent) {
    if (anonymousCopy_) filterName_ = UnopenableName(copyFd_);
    HoldName(filterName_);
    PcxHostLendFile(filterName_.c_str(), copyFd_);
    lent_ = true;
  }
  return true;
}

bool AppendTarget::Undo(std::string& error) {
  if (committed_ || undone_) return true;
  undone_ = true;
  bool restored = true;
  if (lent_ && copyFd_ < 0) {
    PcxHostEndLoan(filterName_.c_str());
    ForgetName(filterName_);
    lent_ = false;
    // The directory first: a stop before the truncation then leaves only
    // unlisted bytes at the end.
    std::string now(oldDirectory_.size(), '\0');
    std::size_t got = 0;
    while (got < now.size()) {
      const ssize_t n = ::pread(fd_, now.data() + got, now.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    std::size_t first = 0, last = oldDirectory_.size();
    if (got == now.size()) {
      while (first < last && now[first] == oldDirectory_[first]) ++first;
      while (last > first && now[last - 1] == oldDirectory_[last - 1]) --last;
    }
    restored = (first == last || WriteAt(fd_, oldDirectory_.data() + first, last - first, static_cast<off_t>(first))) &&
               ::ftruncate(fd_, static_cast<off_t>(oldLength_)) == 0 && ::fsync(fd_) == 0;
    if (!restored) {
      error = "cannot put " + path_ + " back as it was: " + Reason() + "; run pcx repair on it";
    }
  }
  Abandon();
  return restored;
}

bool AppendTarget::Commit(std::string& error) {
  const DeferInterrupts committing;  // once begun, the commit is finished
  if (lent_ && copyFd_ < 0) {
    if (::fsync(fd_) != 0) {
      error = "cannot write " + path_ + ": " + Reason();
      std::string undone;
      if (!Undo(undone)) error += "; " + undone;
      else error += "; " + path_ + " is unchanged";
      return false;
    }
    PcxHostEndLoan(filterName_.c_str());
    ForgetName(filterName_);
    lent_ = false;
    committed_ = true;
    if (!StillNamed()) {
      std::fprintf(stderr,
                   "pcx: warning: %s was renamed or removed while the pages were added; they are in the file it "
                   "named\n",
                   path_.c_str());
    }
    Abandon();
    return true;
  }
  if (lent_) {
    PcxHostEndLoan(filterName_.c_str());
    ForgetName(filterName_);
    lent_ = false;
  }
  auto failed = [&](const std::string& what) {
    error = what + "; " + path_ + " is unchanged";
    Abandon();
    return false;
  };
  if (::fsync(copyFd_) != 0) return failed("cannot write " + path_ + ": " + Reason());
  // The copy stands for the locked file: it never replaces a file that took
  // the name meanwhile, nor brings back one that was removed.
  if (!StillNamed()) return failed(path_ + " was renamed, removed or replaced while the pages were added");
  std::string linked = copyName_;
  int linkedRegistration = -1;
  if (anonymousCopy_) {
    static unsigned counter = 0;
    const std::string fdName = "/proc/self/fd/" + std::to_string(copyFd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[7];
      std::snprintf(suffix, sizeof suffix, "%06x", (static_cast<unsigned>(::getpid()) * 2654435761u + ++counter) & 0xFFFFFFu);
      linked = target_ + ".tmp-copy-" + suffix;
      if (::linkat(AT_FDCWD, fdName.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST) return failed("cannot replace " + path_ + ": " + Reason());
      linked.clear();
    }
    if (linked.empty()) return failed("cannot replace " + path_ + ": no free name beside it");
    linkedRegistration = RegisterTemporary(linked);
  }
  if (::close(copyFd_) != 0) {
    copyFd_ = -1;
    if (anonymousCopy_) ::unlink(linked.c_str());
    UnregisterTemporary(linkedRegistration);
    return failed("cannot write " + path_ + ": " + Reason());
  }
  copyFd_ = -1;
  // Once renamed, the file's name is the copy's: no longer to be removed.
  UnregisterTemporary(placeholderRegistration_);
  placeholderRegistration_ = -1;
  if (::rename(linked.c_str(), target_.c_str()) != 0) {
    const std::string reason = Reason();
    ::unlink(linked.c_str());
    UnregisterTemporary(linkedRegistration);
    return failed("cannot replace " + path_ + ": " + reason);
  }
  UnregisterTemporary(linkedRegistration);
  UnregisterTemporary(copyRegistration_);
  copyRegistration_ = -1;
  copyName_.clear();
  committed_ = true;
  SyncFolderOf(target_);
  Abandon();
  return true;
}

#endif

}  // namespace pcx::tool
