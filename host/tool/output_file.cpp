/*
 * Writes an output in stages: Create opens a new file in the target's own folder and hands out a
 * stream on it through a background writer, Commit closes that stream and renames the file over
 * the target, and the destructor removes what was not committed. Commit has to come after the last
 * write. For "-" the stream is stdout, with no temporary file, writer or rename.
 */
#include "host/tool/output_file.h"

#include "host/tool/file_names.h"
#include "host/tool/interrupts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pcx::tool {

namespace {

#if defined(_WIN32)
// A new file of a name of its own beside path; -1 on failure.
int CreateBeside(const std::string& path, std::string& name) {
  static long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
    // Only a name already taken is worth another try, with the next counter value; other errors
    // return -1 at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
void Remove(const std::string& name) { _unlink(name.c_str()); }
bool Replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
int CreateBeside(const std::string& path, std::string& name) {
  name = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return -1;
  // mkstemp makes the file private; give it the permissions of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  return fd;
}
void Remove(const std::string& name) { ::unlink(name.c_str()); }
bool Replace(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }
#endif

}  // namespace

OutputFile::~OutputFile() {
  // Closed before the removal, since Windows does not normally delete a file that is open; writer_
  // is still alive here because members are destroyed after this body.
  if (stream_ != nullptr && !toStdout_) std::fclose(stream_);
  if (!committed_ && !toStdout_ && !temporary_.empty()) Remove(temporary_);
  UnregisterTemporary(registration_);
}

bool OutputFile::Create(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    stream_ = stdout;
    temporary_ = "-";
    return true;
  }
  target_ = ResolveLinks(path);
  const int fd = CreateBeside(target_, temporary_);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    // Nothing was created, so the name is cleared and the destructor has no file to remove.
    temporary_.clear();
    return false;
  }
  registration_ = RegisterTemporary(temporary_);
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
    // Read before fclose, which ends the stream. fclose can fail too, as it writes out what is
    // still buffered.
    const bool failed = std::ferror(stream_) != 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (failed || !closed) {
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!Replace(temporary_, target_)) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // The temporary name is gone after the rename, so it must no longer be removed on a signal.
  UnregisterTemporary(registration_);
  registration_ = -1;
  committed_ = true;
  return true;
}

}  // namespace pcx::tool
