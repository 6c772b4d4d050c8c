// An output that is written under a temporary name beside its final one,
// synced, and renamed only when complete, so a failed, interrupted or
// powered-off run never leaves a file that looks whole. A symlink's target
// is written and the link kept. A file being replaced keeps its mode (and,
// where the process may set it, its owner); one the user could not open for
// writing is refused. Only a regular file is replaced: a FIFO or a character
// device (a terminal, /dev/null) is written as a stream, anything else (a
// folder, a socket, a block device) is refused. "-" writes standard output
// directly.
#ifndef PCX_HOST_TOOL_OUTPUT_FILE_H
#define PCX_HOST_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>

#include "host/tool/threads/background_writer.h"

namespace pcx::tool {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Creates the temporary file (or takes stdout for "-"); false with error set.
  [[nodiscard]] bool Create(const std::string& path, std::string& error);
  // Flushes, closes and renames into place; false with error set.
  [[nodiscard]] bool Commit(std::string& error);

  [[nodiscard]] std::FILE* stream() const { return stream_; }
  // The stream's writer where bytes may be made in place; null for stdout.
  [[nodiscard]] BackgroundWriter* inPlace() const {
    return writer_ != nullptr && writer_->FillsInPlace() ? writer_.get() : nullptr;
  }
  // The name the content is being written under.
  [[nodiscard]] const std::string& workingName() const { return temporary_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  // Whether the output is a FIFO or a device written as a stream, which a
  // writer that seeks cannot be given by name.
  [[nodiscard]] bool streamed() const { return streamed_; }

 private:
  std::string path_, target_, temporary_;  // the name given, the file behind its links
  int registration_ = -1;                  // the temporary file, removed on a signal
  std::unique_ptr<BackgroundWriter> writer_;  // outlives stream_
  std::FILE* stream_ = nullptr;
  int syncFd_ = -1;                        // the temporary file, for the sync before the rename
  bool toStdout_ = false;
  bool streamed_ = false;                  // a FIFO or a device, written directly
  bool committed_ = false;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_OUTPUT_FILE_H
