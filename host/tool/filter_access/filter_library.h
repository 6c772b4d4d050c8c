// The filter the tool drives, as the embedding library chose it for the
// whole process (pcx_use_filter_library): the library loads it, and the
// tool takes its entry points from there for what it asks of the filter
// itself (decoding line by line, writing pages). The library is looked for
// beside the executable unless a path is given (option --filter, or the
// PCX_FILTER environment variable).
#ifndef PCX_HOST_TOOL_FILTER_LIBRARY_H
#define PCX_HOST_TOOL_FILTER_LIBRARY_H

#include <string>

#include "filter/exports.h"

namespace pcx::tool {

class FilterLibrary {
 public:
  FilterLibrary() = default;
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  // Has the library use the filter at path for the process; false with a
  // sentence in error when it cannot be used.
  [[nodiscard]] bool Open(const std::string& path, std::string& error);

  FltInfoFn info = nullptr;
  FltLoadFn load = nullptr;
  FltSaveFn save = nullptr;
};

// The filter's path: explicit if given, else PCX_FILTER, else beside the executable.
[[nodiscard]] std::string FilterPath(const std::string& explicitPath);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FILTER_LIBRARY_H
