/*
 * Lets code that works on named files take part in a pipe. Both ways of making a file go through
 * Create, which records the name in the object and in the interrupt registry, and the destructor
 * undoes both. CopyToStandardOutput opens the file again by name, so whoever filled it must have
 * flushed or closed it first.
 */
#include "host/tool/file_safety/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/tool/file_safety/interrupts.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pcx::tool {

// The file goes before its registration, so a signal between the two steps still finds the name
// registered. owned_ is false for borrowed standard input and after a failed creation, and then
// nothing is removed.
TemporaryName::~TemporaryName() {
  if (owned_) std::remove(path_.c_str());
  UnregisterTemporary(registration_);
}

int TemporaryName::Create(std::string& error) {
#if defined(_WIN32)
  static int counter = 0;
  const char* folder = std::getenv("TEMP");
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    path_ = std::string(folder != nullptr ? folder : ".") + "\\pcx-" + std::to_string(_getpid()) + "-" +
            std::to_string(++counter) + ".tmp";
    fd = _open(path_.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
    // Only a name already taken is worth another try, with the next counter value; any other error
    // ends the loop with errno kept for the message.
    if (fd < 0 && errno != EEXIST) break;
  }
#else
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkstemp overwrites the X's in path_ itself, so path_ then
  // holds the real name.
  path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/pcx-XXXXXX";
  // A signal cannot fall between the creation and the registration.
  const DeferInterrupts creating;
  const int fd = ::mkstemp(path_.data());
#endif
  if (fd < 0) {
    error = "cannot create a temporary file: " + std::string(std::strerror(errno));
    return -1;
  }
  owned_ = true;
  registration_ = RegisterTemporary(path_);
  return fd;
}

bool TemporaryName::CreateEmpty(std::string& error) {
  const int fd = Create(error);
  if (fd < 0) return false;
#if defined(_WIN32)
  _close(fd);
#else
  ::close(fd);
#endif
  return true;
}

bool TemporaryName::SpoolStandardInput(std::string& error) {
#if !defined(_WIN32)
  struct stat input {};
  if (::fstat(0, &input) == 0 && S_ISREG(input.st_mode)) {
    // owned_ stays false here, so the destructor leaves the user's file alone.
    path_ = "/dev/fd/0";
    return true;
  }
#endif
  const int fd = Create(error);
  if (fd < 0) return false;
  std::FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    error = "cannot write a temporary file: " + std::string(std::strerror(errno));
    return false;
  }
#if defined(_WIN32)
  // In text mode Windows would change line ends and stop at a Ctrl-Z byte, which damages binary
  // data.
  _setmode(0, _O_BINARY);
#endif
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
    if (std::fwrite(buffer, 1, n, out) != n) break;
  }
  // The error flags must be read before fclose, after which the stream is gone. fclose itself may
  // fail while writing out the last buffer, so its result counts too.
  const bool failed = std::ferror(stdin) != 0 || std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    error = "cannot copy standard input: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

bool CopyFileTo(const std::string& from, std::FILE* out, std::string& error) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read back " + from + ": " + std::strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  bool written = true;
  for (std::size_t n; written && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    written = std::fwrite(buffer, 1, n, out) == n;
  }
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (readFailed || !written) {
    error = (readFailed ? "cannot read back " + from : std::string("cannot write the copy")) + ": " +
            std::strerror(errno);
    return false;
  }
  return true;
}

bool TemporaryName::CopyToStandardOutput(std::string& error) const {
#if defined(_WIN32)
  _setmode(1, _O_BINARY);
#endif
  if (!CopyFileTo(path_, stdout, error) || std::fflush(stdout) != 0) {
    // CopyFileTo sets its own message, so an empty error here means that the flush failed; this
    // relies on error being empty on entry.
    if (error.empty()) error = "cannot write to standard output: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace pcx::tool
