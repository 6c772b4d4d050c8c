/*
 * Finds the path of the filter and has the embedding library load it, then takes the three entry
 * points as typed function pointers. FilterPath supplies a path that Open can be given, and the
 * pointers stay null until Open has succeeded.
 */
#include "host/tool/filter_access/filter_library.h"

#include <cstdlib>

#include <pcx/pcx.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace pcx::tool {

namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "pcxfilter.dll";

std::string LoadError() { return "error " + std::to_string(GetLastError()); }
#else
constexpr const char* kLibraryName = "libpcxfilter.so.1";  // its SONAME: what a runtime package has

std::string LoadError() {
  // dlerror clears its message when asked, so it is called once and the result kept; it gives null
  // when no error is pending.
  const char* why = dlerror();
  return why != nullptr ? why : "cannot be loaded";
}
#endif

}  // namespace

bool FilterLibrary::Open(const std::string& path, std::string& error) {
  const std::int32_t status = pcx_use_filter_library(path.c_str());
  if (status == PCX_ERR_OPEN) {
    error = "cannot load the PCX filter " + path + ": " + LoadError();
    return false;
  }
  if (status == PCX_ERR_FILTER) {
    error = "the PCX filter " + path + " lacks one of its entry points or refused to start";
    return false;
  }
  if (status != PCX_OK) {
    error = "cannot use the PCX filter " + path + ": " + pcx_error_message(status);
    return false;
  }
  info = reinterpret_cast<FltInfoFn>(pcx_filter_entry_point("fltInfo"));
  load = reinterpret_cast<FltLoadFn>(pcx_filter_entry_point("fltLoad"));
  save = reinterpret_cast<FltSaveFn>(pcx_filter_entry_point("fltSave"));
  return true;
}

std::string FilterPath(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  if (const char* env = std::getenv("PCX_FILTER"); env != nullptr && *env != '\0') return env;
  char self[4096];
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  // A result as long as the buffer means the path was cut off, so it is treated like a failure.
  const long n = length == 0 || length >= sizeof self ? -1 : static_cast<long>(length);
#else
  const long n = static_cast<long>(readlink("/proc/self/exe", self, sizeof self - 1));
#endif
  // Without the executable's folder, the bare name leaves the search to the system's loader.
  if (n <= 0) return kLibraryName;
  std::string dir(self, static_cast<std::size_t>(n));
  // Keeps the final slash. If there is none, npos + 1 wraps to 0 and the whole string is erased,
  // which leaves a relative name.
  dir.erase(dir.find_last_of("/\\") + 1);
  // Beside the tool in a build, in the library folder beside bin/ installed.
  const std::string beside = dir + kLibraryName;
#if !defined(_WIN32)
  // The copy beside the tool wins. If neither file exists, the path beside the tool is returned,
  // so a load error names that one.
  if (::access(beside.c_str(), F_OK) != 0) {
    const std::string installed = dir + PCX_BIN_TO_LIB + "/" + kLibraryName;
    if (::access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  return beside;
}

}  // namespace pcx::tool
