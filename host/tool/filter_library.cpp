/*
 * Loads the filter with dlopen and speaks the DllMain protocol to it: attach at the end of Open,
 * detach in the destructor. The entry points may be called only after Open has returned true and
 * while the object lives, since the destructor closes the library.
 */
#include "host/tool/filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace pcx::tool {

namespace {
constexpr const char* kLibraryName = "libpcxfilter.so";

template <typename Fn>
Fn Find(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}
}  // namespace

FilterLibrary::~FilterLibrary() {
  if (handle_ == nullptr) return;
  // The detach call runs code inside the library, so it has to come before dlclose may unmap it.
  if (dllMain_ != nullptr) (void)dllMain_(handle_, PCX_DLL_PROCESS_DETACH, nullptr);
  dlclose(handle_);
}

bool FilterLibrary::Open(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // filter's symbols out of later lookups by other libraries.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error = "cannot load the PCX filter " + path + ": " + dlerror();
    return false;
  }
  dllMain_ = Find<DllMainFn>(handle_, "DllMain");
  info = Find<FltInfoFn>(handle_, "fltInfo");
  load = Find<FltLoadFn>(handle_, "fltLoad");
  save = Find<FltSaveFn>(handle_, "fltSave");
  if (dllMain_ == nullptr || info == nullptr || load == nullptr || save == nullptr) {
    error = "the PCX filter " + path + " lacks one of its entry points";
    return false;
  }
  if (dllMain_(handle_, PCX_DLL_PROCESS_ATTACH, nullptr) != 1) {
    error = "the PCX filter " + path + " refused to start";
    // Keeps the destructor from sending a detach to a filter that refused the attach; the handle
    // is still closed there.
    dllMain_ = nullptr;
    return false;
  }
  return true;
}

std::string FilterPath(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  if (const char* env = std::getenv("PCX_FILTER"); env != nullptr && *env != '\0') return env;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return kLibraryName;
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  return dir + kLibraryName;
}

}  // namespace pcx::tool
