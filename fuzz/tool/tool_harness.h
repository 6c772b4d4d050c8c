// What the tool's fuzz targets share: inputs as files (in memory, or on
// disk for the code that opens a path) and the filter loaded once.
#ifndef PCX_FUZZ_TOOL_TOOL_HARNESS_H
#define PCX_FUZZ_TOOL_TOOL_HARNESS_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/property.h"
#include "host/tool/filter_access/filter_library.h"


namespace pcx::fuzz {

// The input as an open stream that can seek; the caller closes it.
inline std::FILE* InputStream(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::tmpfile();
  if (f != nullptr && size > 0) (void)std::fwrite(data, 1, size, f);
  if (f != nullptr) std::rewind(f);
  return f;
}

// The input written to a file of this process (replaced by each input).
inline const std::string& InputFile(const std::uint8_t* data, std::size_t size, const char* suffix = ".dcx") {
  static const std::string path = "/tmp/pcx-fuzz-" + std::to_string(::getpid()) + suffix;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (size > 0) (void)std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

// The filter the tool loads, opened once.
inline const tool::FilterLibrary& Filter() {
  static tool::FilterLibrary* filter = [] {
    auto* f = new tool::FilterLibrary;
    std::string error;
    if (!f->Open(PCX_FILTER_PATH, error)) {
      std::fprintf(stderr, "cannot load the filter: %s\n", error.c_str());
      std::abort();
    }
    return f;
  }();
  return *filter;
}

}  // namespace pcx::fuzz

#endif  // PCX_FUZZ_TOOL_TOOL_HARNESS_H
