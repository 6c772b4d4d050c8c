/*
 * Writes an output under a temporary name beside its target and renames it into place once
 * complete, so the final name keeps the old content until then. Create resolves links, makes the
 * temporary and opens a stream through a BackgroundWriter; Commit closes the stream and does the
 * rename. Without a successful Commit, the destructor removes the temporary. Standard output and,
 * outside Windows, FIFOs and character devices take the bytes directly, with no rename or removal.
 */
#include "host/tool/file_safety/output_file.h"

#include "host/tool/file_safety/file_names.h"
#include "host/tool/file_safety/interrupts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace pcx::tool {

namespace {

#if defined(_WIN32)
// A new file of a name of its own beside path; -1 on failure.
int CreateBeside(const std::string& path, std::string& name) {
  static long counter = 0;
  // _O_EXCL refuses a name already taken, and only that failure (EEXIST) is worth the next counter
  // value; another error returns -1 at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
void Remove(const std::string& name) { _unlink(name.c_str()); }
bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
// A new file beside path, registered for removal on a signal; -1 on failure.
int CreateBeside(const std::string& path, std::string& name, int& registration) {
  name = path + ".tmp-XXXXXX";
  // A signal cannot fall between the creation and the registration.
  const DeferInterrupts creating;
  // mkstemp writes the chosen letters over the X's in name, so the registration that follows sees
  // the real file name.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return -1;
  registration = RegisterTemporary(name);
  // mkstemp makes the file private; give it the permissions of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  return fd;
}
void Remove(const std::string& name) { ::unlink(name.c_str()); }
bool Replace(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// The rename is an entry in the folder, which reaches the disk for certain only when the folder
// itself is synced. Failure is not reported, as the new file is already in place.
void SyncFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
#endif

}  // namespace

OutputFile::~OutputFile() {
  if (stream_ != nullptr && !toStdout_) std::fclose(stream_);
  // For a FIFO or device temporary_ is the target itself, so without the streamed_ test a failed
  // run would delete it.
  if (!committed_ && !toStdout_ && !streamed_ && !temporary_.empty()) Remove(temporary_);
  // Released after the removal, so a signal arriving before it still finds the name registered.
  UnregisterTemporary(registration_);
#if !defined(_WIN32)
  if (syncFd_ >= 0) ::close(syncFd_);
#endif
}

bool OutputFile::Create(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    stream_ = stdout;
    temporary_ = "-";
    return true;
  }
  // Renaming over a symlink would replace the link, so the file behind it becomes the target.
  target_ = ResolveLinks(path);
#if defined(_WIN32)
  const int fd = CreateBeside(target_, temporary_);
  if (fd >= 0) registration_ = RegisterTemporary(temporary_);
#else
  struct stat existing {};
  const bool replacing = ::stat(target_.c_str(), &existing) == 0;
  if (replacing && (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode))) {
    // Not replaced but written: a reader at the other end of a FIFO, or a
    // device, takes the bytes as they come.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    streamed_ = true;
    temporary_ = target_;
    writer_ = std::make_unique<BackgroundWriter>();
    stream_ = writer_->Open(fd);
    if (stream_ == nullptr) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // A rename would put a plain file where a socket or block device stood, so these are refused
  // before a temporary exists.
  if (replacing && !S_ISREG(existing.st_mode)) {
    error = path + " is not a regular file, a FIFO or a character device; nothing was written";
    return false;
  }
  // A rename needs write permission on the folder only, so without this test a read-only file
  // would be replaced.
  if (replacing && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno) + " (it is not writable); nothing was written";
    return false;
  }
  const int fd = CreateBeside(target_, temporary_, registration_);
  // The new file takes over the old one's owner, group and mode, so 0640 stays 0640 whatever the
  // umask. Where the owner may not be changed, the group alone is tried; -1 leaves the owner
  // alone.
  if (fd >= 0 && replacing) {
    // The owner first: changing it clears the set-user and set-group bits.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
    (void)::fchmod(fd, existing.st_mode & 07777);
  }
  // This second descriptor stays open when the stream is closed, so Commit can sync after the last
  // buffered bytes are out.
  if (fd >= 0) syncFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    // No file was made, so the name is cleared to keep the destructor from removing something
    // under it.
    temporary_.clear();
    return false;
  }
  writer_ = std::make_unique<BackgroundWriter>();
  stream_ = writer_->Open(fd);
  if (stream_ == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (toStdout_) {
    if (std::fflush(stdout) != 0) {
      error = "cannot write to standard output: " + std::string(std::strerror(errno));
      return false;
    }
    committed_ = true;
    return true;
  }
  if (stream_ != nullptr) {
    // Read before fclose, after which the stream is gone. fclose flushes what is still buffered,
    // so it can fail even when the earlier writes succeeded.
    const bool failed = std::ferror(stream_) != 0;
    const bool closed = std::fclose(stream_) == 0;
    // fclose ends the stream even when it fails; cleared here, it is not closed again by the
    // destructor.
    stream_ = nullptr;
    if (failed || !closed) {
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  if (streamed_) {
    committed_ = true;
    return true;
  }
#if !defined(_WIN32)
  // Synced before the rename, so a power cut cannot leave an empty file
  // under the final name.
  if (syncFd_ >= 0) {
    const bool synced = ::fsync(syncFd_) == 0;
    ::close(syncFd_);
    syncFd_ = -1;
    if (!synced) {
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
#endif
  // If this fails, the target keeps its old content and the temporary is left to the destructor.
  if (!Replace(temporary_, target_)) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  UnregisterTemporary(registration_);
  // The freed slot may soon hold another file's name, so the destructor must not release it a
  // second time.
  registration_ = -1;
  committed_ = true;
#if !defined(_WIN32)
  SyncFolderOf(target_);
#endif
  return true;
}

}  // namespace pcx::tool
