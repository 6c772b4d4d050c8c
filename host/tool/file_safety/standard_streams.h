// PCX and DCX files through pipes. The filter reads and writes files by name
// and seeks in them, so standard input that cannot seek is first copied to a
// temporary file, and a page for standard output is written to a temporary
// file and copied out when complete. Temporary files go with the object,
// and on a signal.
#ifndef PCX_HOST_TOOL_STANDARD_STREAMS_H
#define PCX_HOST_TOOL_STANDARD_STREAMS_H

#include <cstdio>
#include <string>

namespace pcx::tool {

// Copies the file `from` to the stream; false with error set.
[[nodiscard]] bool CopyFileTo(const std::string& from, std::FILE* out, std::string& error);

class TemporaryName {
 public:
  TemporaryName() = default;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName();

  // Standard input as a file: itself when it is a regular file, else a copy.
  [[nodiscard]] bool SpoolStandardInput(std::string& error);
  // An empty file for a writer to fill.
  [[nodiscard]] bool CreateEmpty(std::string& error);
  // Copies the file to standard output.
  [[nodiscard]] bool CopyToStandardOutput(std::string& error) const;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  [[nodiscard]] int Create(std::string& error);
  std::string path_;
  bool owned_ = false;
  int registration_ = -1;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_STANDARD_STREAMS_H
