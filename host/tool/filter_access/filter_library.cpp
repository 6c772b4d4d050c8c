#include "host/tool/filter_access/filter_library.h"

#include <cstdlib>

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

// The toolkit finds the entry points by ordinal: DllMain 1, fltInfo 100,
// fltLoad 101, fltSave 102.
template <typename Fn>
Fn Find(void* handle, const char*, unsigned ordinal) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle), MAKEINTRESOURCEA(ordinal))));
}
void* OpenLibrary(const std::string& path, std::string& why) {
  void* handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) why = "error " + std::to_string(GetLastError());
  return handle;
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
// The system's loader calls DllMain itself on this platform.
constexpr bool kCallDllMain = false;
#else
constexpr const char* kLibraryName = "libpcxfilter.so.1";  // its SONAME: what a runtime package has

template <typename Fn>
Fn Find(void* handle, const char* name, unsigned) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}
void* OpenLibrary(const std::string& path, std::string& why) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) why = dlerror();
  return handle;
}
void CloseLibrary(void* handle) { dlclose(handle); }
// Loaded as the toolkit loads it: the host calls DllMain on attach and detach.
constexpr bool kCallDllMain = true;
#endif

}  // namespace

FilterLibrary::~FilterLibrary() {
  if (handle_ == nullptr) return;
  if (kCallDllMain && dllMain_ != nullptr) (void)dllMain_(handle_, PCX_DLL_PROCESS_DETACH, nullptr);
  CloseLibrary(handle_);
}

bool FilterLibrary::Open(const std::string& path, std::string& error) {
  std::string why;
  handle_ = OpenLibrary(path, why);
  if (handle_ == nullptr) {
    error = "cannot load the PCX filter " + path + ": " + why;
    return false;
  }
  dllMain_ = Find<DllMainFn>(handle_, "DllMain", 1);
  info = Find<FltInfoFn>(handle_, "fltInfo", 100);
  load = Find<FltLoadFn>(handle_, "fltLoad", 101);
  save = Find<FltSaveFn>(handle_, "fltSave", 102);
  if (dllMain_ == nullptr || info == nullptr || load == nullptr || save == nullptr) {
    error = "the PCX filter " + path + " lacks one of its entry points";
    return false;
  }
  if (kCallDllMain && dllMain_(handle_, PCX_DLL_PROCESS_ATTACH, nullptr) != 1) {
    error = "the PCX filter " + path + " refused to start";
    dllMain_ = nullptr;
    return false;
  }
  return true;
}

std::string FilterPath(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  if (const char* env = std::getenv("PCX_FILTER"); env != nullptr && *env != '\0') return env;
  char self[4096];
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  const long n = length == 0 || length >= sizeof self ? -1 : static_cast<long>(length);
#else
  const long n = static_cast<long>(readlink("/proc/self/exe", self, sizeof self - 1));
#endif
  if (n <= 0) return kLibraryName;
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of("/\\") + 1);
  // Beside the tool in a build, in the library folder beside bin/ installed.
  const std::string beside = dir + kLibraryName;
#if !defined(_WIN32)
  if (::access(beside.c_str(), F_OK) != 0) {
    const std::string installed = dir + PCX_BIN_TO_LIB + "/" + kLibraryName;
    if (::access(installed.c_str(), F_OK) == 0) return installed;
  }
#endif
  return beside;
}

}  // namespace pcx::tool
