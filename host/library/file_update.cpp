#include "host/library/file_update.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/kernel/host_files.h"
#include "host/library/page_facts.h"
#include "host/library/reader.h"
#include "kernel/services.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pcx::library {

namespace {

#if !defined(_WIN32)
// The file a path names once every symlink on the way is followed; a
// dangling link gives the name it points at, which the update then creates.
std::string ResolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(p, error))) break;
    const fs::path next = fs::read_symlink(p, error);
    if (error) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

std::string Reason() { return std::strerror(errno); }
#endif

}  // namespace

FileUpdate::FileUpdate(const pcx_update_hooks* hooks) {
  if (hooks != nullptr) hooks_ = *hooks;
}

void FileUpdate::Notice(std::int32_t what) const {
  if (hooks_.notice != nullptr) hooks_.notice(hooks_.user, what, path_.c_str());
}

std::int32_t FileUpdate::Made(const std::string& name) const {
  return hooks_.made != nullptr ? hooks_.made(hooks_.user, name.c_str()) : -1;
}

void FileUpdate::Forget(std::int32_t& handle) const {
  if (handle >= 0 && hooks_.forget != nullptr) hooks_.forget(hooks_.user, handle);
  handle = -1;
}

void FileUpdate::Hold(bool on) const {
  if (hooks_.hold != nullptr) hooks_.hold(hooks_.user, on ? 1 : 0);
}

namespace {

// Steps a stop must not cut: between them, the host holds its signals back.
class Holding {
 public:
  explicit Holding(const FileUpdate& update, void (FileUpdate::*hold)(bool) const) : update_(update), hold_(hold) {
    (update_.*hold_)(true);
  }
  ~Holding() { (update_.*hold_)(false); }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  const FileUpdate& update_;
  void (FileUpdate::*hold_)(bool) const;
};

}  // namespace

#define PCX_HOLDING(name) const Holding name(*this, &FileUpdate::Hold)

#if defined(_WIN32)

// Windows keeps the in-place append; the filter's own ordering is what
// protects the pages there.
FileUpdate::~FileUpdate() = default;
void FileUpdate::Abandon() {}
void FileUpdate::Lend(int) {}
void FileUpdate::EndLoan() {}
bool FileUpdate::StillNamed() const { return true; }
void FileUpdate::RemoveStaleCopies() const {}
std::int32_t FileUpdate::MakeCopy(const struct stat&, bool) { return PCX_ERR_WRITE; }
std::int32_t FileUpdate::OpenLocked(const std::string&, bool) { return PCX_ERR_WRITE; }

std::int32_t FileUpdate::OpenToAppend(const std::string& path, std::int32_t pagesToAdd) {
  path_ = target_ = filterName_ = path;
  pagesToAdd_ = std::max<std::int32_t>(pagesToAdd, 1);
  const int fd = OpenForReading(path.c_str());
  fd_ = 0;  // open for the session's purposes: the filter opens the name itself
  ready_ = true;
  if (fd < 0) return PCX_OK;
  const std::string name = NewSourceName();
  std::int32_t status = PCX_OK;
  if (PcxHostServeDescriptor(name.c_str(), fd) == 1) {
    const std::int32_t handle = KernelOpen(name.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
    if (handle >= 0) {
      std::uint8_t directory[filter::kPageDirectorySize] = {};
      const std::int32_t length = KernelSeek(handle, 0, PCX_SEEK_END);
      if (length >= 0 && KernelSeek(handle, 0, PCX_SEEK_START) == 0 &&
          KernelRead(handle, directory, filter::kPageDirectorySize) >= 0) {
        const filter::DirectoryShape shape = filter::ReadDirectoryShape(directory, static_cast<std::uint32_t>(length));
        if (shape.Kind == filter::FileKind::kForeign) {
          error_ = path + " is not a PCX or DCX file; nothing was appended";
          status = PCX_ERR_NOT_PCX;
        }
        pages_ = shape.Kind == filter::FileKind::kEmpty ? 0 : shape.PageCount;
      }
      KernelClose(handle);
    }
    PcxHostEndServing(name.c_str());
  }
  CloseDescriptor(fd);
  if (status == PCX_OK && pages_ + pagesToAdd_ > filter::kMaxPages) {
    error_ = path + " would hold more than 1023 pages (it has " + std::to_string(pages_) + "); nothing was appended";
    status = PCX_ERR_FULL;
  }
  ready_ = status == PCX_OK;
  return status;
}

std::int32_t FileUpdate::OpenToRewrite(const std::string& path) {
  error_ = "cannot rewrite " + path + " in place on this system; write the result to another name";
  return PCX_ERR_WRITE;
}

std::int32_t FileUpdate::Commit() {
  if (!ready_ || committed_ || undone_) {
    error_ = "the update of " + path_ + " is not open";
    return PCX_ERR_STATE;
  }
  committed_ = true;
  return PCX_OK;
}

std::int32_t FileUpdate::Undo() {
  if (committed_ || undone_) return PCX_OK;
  undone_ = true;
  error_ = "the pages written so far stay in " + path_ + "; run pcx repair on it to remove a partial one";
  return PCX_ERR_WRITE;
}

#else

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies length bytes from the start of in to out; false with errno set.
bool CopyBytes(int in, int out, std::uint64_t length) {
  // loff_t: 64 bits on every build; the file is below 2 GiB, so off_t
  // holds every position too.
  loff_t inAt = 0, outAt = 0;
  while (static_cast<std::uint64_t>(inAt) < length) {
    const auto left = static_cast<std::size_t>(length - static_cast<std::uint64_t>(inAt));
#if defined(__EMSCRIPTEN__)
    // The browser's files have no kernel copy: the buffer below serves.
    (void)left;
    errno = ENOSYS;
    const ssize_t n = -1;
#else
    const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, left, 0);
#endif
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
      const ssize_t got = ::pread(in, buffer, want, static_cast<off_t>(inAt));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::pwrite(out, buffer + done, static_cast<std::size_t>(got - done), static_cast<off_t>(outAt));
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

// The folder a file is in, "." for a bare name.
std::string FolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Where the file's pages end: its length, or less when the page that ends
// the file is followed by the start of a page no entry lists (an append
// that was stopped before it wrote its entry). Those bytes belong to no
// page, and a new page must not go behind them. A page's palette, and
// bytes behind it that do not begin as a page, are never cut.
std::uint32_t PagesEnd(int fd, std::uint32_t length) {
  const std::string name = NewSourceName();
  if (PcxHostServeDescriptor(name.c_str(), fd) != 1) return length;
  std::uint32_t end = length;
  const std::int32_t handle = KernelOpen(name.c_str(), PCX_OPEN_READ, PCX_MODE_READ);
  FileLayout layout;
  if (handle >= 0 && ReadLayout(handle, layout) == PCX_OK && layout.length == length) {
    std::int32_t last = 1;
    for (std::int32_t n = 2; n <= layout.pageCount; ++n) {
      if (layout.entries[static_cast<std::size_t>(n - 1)] > layout.entries[static_cast<std::size_t>(last - 1)]) last = n;
    }
    PageFacts page;
    if (ProbePage(handle, layout, last, page) && page.end == length) {
      ScanData(handle, page);
      // Behind an 8-bit page's palette, only bytes that begin as a page do.
      std::uint8_t behind[2] = {};
      const bool pageBegins = (page.damage & PCX_DAMAGE_UNLISTED_BYTES) != 0 ||
                              ((page.damage & PCX_DAMAGE_PALETTE_FOLLOWED) != 0 &&
                               KernelSeek(handle, static_cast<std::int32_t>(page.ownEnd), PCX_SEEK_START) >= 0 &&
                               KernelRead(handle, behind, 2) == 2 && filter::IsPcxHeader(behind, 2));
      if (pageBegins && page.ownEnd > page.start && page.ownEnd < length) end = page.ownEnd;
    }
  }
  if (handle >= 0) KernelClose(handle);
  PcxHostEndServing(name.c_str());
  return end;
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

FileUpdate::~FileUpdate() {
  if (lent_ && !committed_) (void)Undo();
  Abandon();
}

void FileUpdate::Lend(int fd) {
  PcxHostLendFile(filterName_.c_str(), fd);
  lent_ = true;
}

void FileUpdate::EndLoan() {
  if (lent_) PcxHostEndLoan(filterName_.c_str());
  lent_ = false;
}

void FileUpdate::Abandon() {
  EndLoan();
  if (copyFd_ >= 0) ::close(copyFd_);  // a copy of no name goes with it
  copyFd_ = -1;
  if (!committed_ && !copyName_.empty()) ::unlink(copyName_.c_str());
  Forget(copyMade_);
  copyName_.clear();
  if (fd_ >= 0) {
    // An empty file that only this update's lock made is not left behind.
    struct stat held {}, now {};
    if (!committed_ && created_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 &&
        ::stat(target_.c_str(), &now) == 0 && SameFile(held, now)) {
      ::unlink(target_.c_str());
    }
    ::close(fd_);  // releases the locks
  }
  Forget(placeholderMade_);
  fd_ = -1;
}

std::int32_t FileUpdate::OpenToAppend(const std::string& path, std::int32_t pagesToAdd) {
  pagesToAdd_ = std::max<std::int32_t>(pagesToAdd, 1);
  const std::int32_t status = OpenLocked(path, false);
  ready_ = status == PCX_OK;
  return status;
}

std::int32_t FileUpdate::OpenToRewrite(const std::string& path) {
  const std::int32_t status = OpenLocked(path, true);
  ready_ = status == PCX_OK;
  return status;
}

bool FileUpdate::StillNamed() const {
  struct stat held {}, now {};
  return ::fstat(fd_, &held) == 0 && ::stat(target_.c_str(), &now) == 0 && SameFile(held, now);
}

// Copies a stopped update left beside the file (named ones, made where a
// copy of no name is not possible, or one stopped between its link and its
// rename). Only this update holds the file's lock, so no live update of this
// file owns them; a copy still locked by its maker is left alone all the same.
void FileUpdate::RemoveStaleCopies() const {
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

std::int32_t FileUpdate::OpenLocked(const std::string& path, bool rewrite) {
  path_ = path;
  target_ = ResolveLinks(path);
  struct stat held {};
  // Told once, for the first wait of all the attempts.
  bool toldWaiting = false;
  struct Waiter {
    const FileUpdate* update;
    bool* told;
  } waiter{this, &toldWaiting};
  auto waiting = [](void* user) {
    const auto* w = static_cast<const Waiter*>(user);
    if (!*w->told) w->update->Notice(PCX_NOTICE_WAITING);
    *w->told = true;
  };
  // The lock comes first; a file replaced or removed while this update
  // waited for it is opened again.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 100) {
      error_ = "cannot " + std::string(rewrite ? "rewrite " : "append to ") + path + ": it keeps being replaced";
      return PCX_ERR_WRITE;
    }
    created_ = !rewrite;
    {
      // A stop cannot fall between the creation and the host's record of it.
      PCX_HOLDING(creating);
      fd_ = rewrite ? -1 : ::open(target_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ >= 0) placeholderMade_ = Made(target_);
    }
    if (rewrite || (fd_ < 0 && errno == EEXIST)) {
      created_ = false;
      fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
      if (fd_ < 0 && errno == ENOENT && !rewrite) continue;
    }
    if (fd_ < 0) {
      error_ = "cannot open " + path + (rewrite ? ": " : " for appending: ") + Reason();
      return PCX_ERR_WRITE;
    }
    if (PcxHostLockWhole(fd_, waiting, &waiter) != 1) {
      error_ = "cannot lock " + path + ": " + Reason();
      return PCX_ERR_WRITE;
    }
    if (::fstat(fd_, &held) == 0 && StillNamed()) break;
    ::close(fd_);
    fd_ = -1;
    Forget(placeholderMade_);
  }
  if (!S_ISREG(held.st_mode)) {
    error_ = path + " is not a regular file; nothing was " + (rewrite ? "written" : "appended");
    return PCX_ERR_NOT_PCX;
  }
  RemoveStaleCopies();
  if (rewrite) return MakeCopy(held, false);

  std::uint8_t directory[filter::kPageDirectorySize] = {};
  std::size_t got = 0;
  while (got < sizeof directory) {
    const ssize_t n = ::pread(fd_, directory + got, sizeof directory - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = "cannot read " + path + ": " + Reason();
      return PCX_ERR_WRITE;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (held.st_size > 0x7FFFFFFF) {
    error_ = path + " is larger than a DCX file can be (2 GiB); nothing was appended";
    return PCX_ERR_FULL;
  }
  const filter::DirectoryShape shape =
      filter::ReadDirectoryShape(directory, static_cast<std::uint32_t>(held.st_size));
  // A plain page must start with a whole header, not merely its first byte.
  if (shape.Kind == filter::FileKind::kForeign ||
      (shape.Kind == filter::FileKind::kPlainPcx && !filter::IsPcxHeader(directory, got))) {
    error_ = path + " is not a PCX or DCX file; nothing was appended";
    return PCX_ERR_NOT_PCX;
  }
  if (shape.ListsPastEnd) {
    error_ = path + " is damaged: its page directory lists a page past the end of the file; nothing was appended";
    return PCX_ERR_DIRECTORY;
  }
  if (shape.MissingInside) {
    // The new page would take that entry and be listed twice.
    error_ = path + " is damaged: its page directory names the end of the file before a later page; nothing was "
             "appended";
    return PCX_ERR_DIRECTORY;
  }
  pages_ = shape.Kind == filter::FileKind::kEmpty ? 0 : shape.PageCount;
  if (pages_ + pagesToAdd_ > filter::kMaxPages) {
    error_ = path + " would hold more than 1023 pages (it has " + std::to_string(pages_) + "); nothing was appended";
    return PCX_ERR_FULL;
  }

  // Leftovers of a stopped append are cut on a copy: the file keeps them
  // until the copy with the new pages replaces it.
  const auto length = static_cast<std::uint32_t>(held.st_size);
  copyLength_ = length;
  if (shape.Kind != filter::FileKind::kEmpty) copyLength_ = PagesEnd(fd_, length);
  if (copyLength_ < length) return MakeCopy(held, true);

  // In place only when the directory area holds an entry for every page to
  // add: a widening halfway through would move pages already written.
  const std::uint32_t directoryBytes = filter::DirectorySizeWithOneMore(shape.PageCount + pagesToAdd_ - 1);
  if (shape.Kind == filter::FileKind::kDcx && shape.FirstPageOffset >= directoryBytes) {
    oldLength_ = static_cast<std::uint64_t>(held.st_size);
    oldDirectory_.assign(reinterpret_cast<const char*>(directory), std::min<std::size_t>(got, directoryBytes));
    filterName_ = UnopenableName(fd_);
    Lend(fd_);
    return PCX_OK;
  }
  // Widening moves every page: it is done on a copy, never on the file.
  return MakeCopy(held, true);
}

std::int32_t FileUpdate::MakeCopy(const struct stat& held, bool withContent) {
  const std::string& path = path_;
  {
    PCX_HOLDING(creating);  // no named copy without the host's record of it
#ifdef O_TMPFILE
    // A copy of no name vanishes with the process, however it ends.
    copyFd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copyFd_ >= 0) {
      const std::string name = "/proc/self/fd/" + std::to_string(copyFd_);
      if (::access(name.c_str(), F_OK) == 0) {
        anonymousCopy_ = true;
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
        copyMade_ = Made(copyName_);
        // Held while this update lives: a later one then knows the copy is
        // not a leftover.
        (void)::flock(copyFd_, LOCK_EX | LOCK_NB);
      }
    }
  }
  if (copyFd_ < 0) {
    copyName_.clear();
    error_ = "cannot create a copy of " + path + (withContent ? " to widen: " : ": ") + Reason();
    return PCX_ERR_WRITE;
  }
  // The owner first: changing it clears the set-user and set-group bits.
  if (::fchown(copyFd_, held.st_uid, held.st_gid) != 0) (void)::fchown(copyFd_, static_cast<uid_t>(-1), held.st_gid);
  (void)::fchmod(copyFd_, held.st_mode & 07777);
  if (withContent && !CopyBytes(fd_, copyFd_, copyLength_)) {
    error_ = "cannot copy " + path + " to widen it: " + Reason() + "; " + path + " is unchanged";
    return PCX_ERR_WRITE;
  }
  // A rewrite's copy is written by the host through its descriptor.
  if (withContent) {
    filterName_ = UnopenableName(copyFd_);
    Lend(copyFd_);
  }
  return PCX_OK;
}

std::int32_t FileUpdate::Undo() {
  if (committed_ || undone_) return PCX_OK;
  undone_ = true;
  bool restored = true;
  if (lent_ && copyFd_ < 0) {
    EndLoan();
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
    if (!restored) error_ = "cannot put " + path_ + " back as it was: " + Reason() + "; run pcx repair on it";
  }
  Abandon();
  return restored ? PCX_OK : PCX_ERR_WRITE;
}

std::int32_t FileUpdate::Commit() {
  if (!ready_ || fd_ < 0 || committed_ || undone_) {
    error_ = "the update of " + path_ + " is not open";
    return PCX_ERR_STATE;
  }
  PCX_HOLDING(committing);  // once begun, the commit is finished
  if (copyFd_ < 0) {
    if (::fsync(fd_) != 0) {
      error_ = "cannot write " + path_ + ": " + Reason();
      const std::string failure = error_;
      if (Undo() != PCX_OK) {
        error_ = failure + "; " + error_;
      } else {
        error_ = failure + "; " + path_ + " is unchanged";
      }
      return PCX_ERR_WRITE;
    }
    EndLoan();
    committed_ = true;
    if (!StillNamed()) Notice(PCX_NOTICE_MOVED);
    Abandon();
    return PCX_OK;
  }
  EndLoan();
  auto failed = [&](const std::string& what) {
    error_ = what + "; " + path_ + " is unchanged";
    undone_ = true;
    Abandon();
    return PCX_ERR_WRITE;
  };
  if (::fsync(copyFd_) != 0) return failed("cannot write " + path_ + ": " + Reason());
  // The copy stands for the locked file: it never replaces a file that took
  // the name meanwhile, nor brings back one that was removed.
  if (!StillNamed()) return failed(path_ + " was renamed, removed or replaced while the pages were added");
  std::string linked = copyName_;
  std::int32_t linkedMade = -1;
  if (anonymousCopy_) {
    // Updates of different files may commit on several threads at once.
    static std::atomic<unsigned> counter{0};
    const std::string fdName = "/proc/self/fd/" + std::to_string(copyFd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[7];
      std::snprintf(suffix, sizeof suffix, "%06x",
                    (static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1) + 1) & 0xFFFFFFu);
      linked = target_ + ".tmp-copy-" + suffix;
      if (::linkat(AT_FDCWD, fdName.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST) return failed("cannot replace " + path_ + ": " + Reason());
      linked.clear();
    }
    if (linked.empty()) return failed("cannot replace " + path_ + ": no free name beside it");
    linkedMade = Made(linked);
  }
  if (::close(copyFd_) != 0) {
    copyFd_ = -1;
    if (anonymousCopy_) ::unlink(linked.c_str());
    Forget(linkedMade);
    return failed("cannot write " + path_ + ": " + Reason());
  }
  copyFd_ = -1;
  // Once renamed, the file's name is the copy's: no longer to be removed.
  Forget(placeholderMade_);
  if (::rename(linked.c_str(), target_.c_str()) != 0) {
    const std::string reason = Reason();
    ::unlink(linked.c_str());
    Forget(linkedMade);
    return failed("cannot replace " + path_ + ": " + reason);
  }
  Forget(linkedMade);
  Forget(copyMade_);
  copyName_.clear();
  committed_ = true;
  SyncFolderOf(target_);
  Abandon();
  return PCX_OK;
}

#endif

}  // namespace pcx::library
