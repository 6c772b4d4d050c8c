#include "host/tool/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pcx::tool {

namespace {
constexpr std::size_t kStreamBuffer = 1 << 20;
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr && !toStdout_) std::fclose(stream_);
  if (!committed_ && !toStdout_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::Create(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    toStdout_ = true;
    stream_ = stdout;
    temporary_ = "-";
    return true;
  }
  std::string pattern = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; give it the permissions of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  temporary_ = pattern;
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    ::close(fd);
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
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
    const bool failed = std::ferror(stream_) != 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (failed || !closed) {
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace pcx::tool
