// Loads the filter library at run time as the toolkit does: dlopen, then
// DllMain with the attach reason; DllMain with the detach reason before
// dlclose. The library is looked for beside the executable unless a path is
// given (option --filter, or the PCX_FILTER environment variable).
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
  ~FilterLibrary();

  // False with a sentence in error when the library cannot be used.
  [[nodiscard]] bool Open(const std::string& path, std::string& error);

  FltInfoFn info = nullptr;
  FltLoadFn load = nullptr;
  FltSaveFn save = nullptr;

 private:
  void* handle_ = nullptr;
  DllMainFn dllMain_ = nullptr;
};

// The filter's path: explicit if given, else PCX_FILTER, else beside the executable.
[[nodiscard]] std::string FilterPath(const std::string& explicitPath);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FILTER_LIBRARY_H
