// An output that is written under a temporary name beside its final one and
// renamed only when complete, so a failed or interrupted run never leaves a
// file that looks whole. A symlink's target is written and the link kept.
// "-" writes standard output directly.
#ifndef PCX_HOST_TOOL_OUTPUT_FILE_H
#define PCX_HOST_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>

#include "host/tool/background_writer.h"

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

 private:
  std::string path_, target_, temporary_;  // the name given, the file behind its links
  int registration_ = -1;                  // the temporary file, removed on a signal
  std::unique_ptr<BackgroundWriter> writer_;  // outlives stream_
  std::FILE* stream_ = nullptr;
  bool toStdout_ = false;
  bool committed_ = false;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_OUTPUT_FILE_H
