#include "host/library/entry_points.h"

#include <mutex>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#endif

#include "host/library/include/pcx/pcx.h"

namespace pcx::library {

namespace {

#if defined(_WIN32)
// The toolkit finds the entry points by ordinal: DllMain 1, fltInfo 100,
// fltLoad 101, fltSave 102.
template <typename Fn>
Fn Find(void* handle, const char*, unsigned ordinal) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), MAKEINTRESOURCEA(ordinal))));
}
void* OpenLibrary(const char* path) { return LoadLibraryA(path); }
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
// The system's loader calls DllMain itself on this platform.
constexpr bool kCallDllMain = false;
#elif defined(__EMSCRIPTEN__)
// A module for the web is one piece: it holds its filter and loads none.
template <typename Fn>
Fn Find(void*, const char*, unsigned) {
  return nullptr;
}
void* OpenLibrary(const char*) { return nullptr; }
void CloseLibrary(void*) {}
constexpr bool kCallDllMain = false;
#else
template <typename Fn>
Fn Find(void* handle, const char* name, unsigned) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}
void* OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void CloseLibrary(void* handle) { dlclose(handle); }
// Loaded as the toolkit loads it: the host calls DllMain on attach and detach.
constexpr bool kCallDllMain = true;
#endif

// A filter library loaded at run time, kept until the process ends, when
// it hears DllMain's detach before it is closed.
class LoadedFilter {
 public:
  ~LoadedFilter() {
    if (handle_ == nullptr) return;
    if (kCallDllMain && attached_) (void)table_.dllMain(handle_, PCX_DLL_PROCESS_DETACH, nullptr);
    CloseLibrary(handle_);
  }
  std::int32_t Open(const char* path) noexcept {
    handle_ = OpenLibrary(path);
    if (handle_ == nullptr) return PCX_ERR_OPEN;
    table_.dllMain = Find<DllMainFn>(handle_, "DllMain", 1);
    table_.info = Find<FltInfoFn>(handle_, "fltInfo", 100);
    table_.load = Find<FltLoadFn>(handle_, "fltLoad", 101);
    table_.save = Find<FltSaveFn>(handle_, "fltSave", 102);
    if (table_.dllMain == nullptr || table_.info == nullptr || table_.load == nullptr || table_.save == nullptr) {
      return PCX_ERR_FILTER;
    }
    if (kCallDllMain && table_.dllMain(handle_, PCX_DLL_PROCESS_ATTACH, nullptr) != 1) return PCX_ERR_FILTER;
    attached_ = true;
    return PCX_OK;
  }
  [[nodiscard]] const EntryPoints& table() const noexcept { return table_; }

 private:
  void* handle_ = nullptr;
  bool attached_ = false;
  EntryPoints table_;
};

struct Choice {
  std::mutex lock;
  bool fixed = false;    // a reader or writer has asked for the table, or a library was chosen
  std::string path;      // the chosen library; empty: the linked filter
  LoadedFilter* loaded = nullptr;
  EntryPoints linked{&fltInfo, &fltLoad, &fltSave, &DllMain};
  const EntryPoints* table = &linked;
};

Choice& TheChoice() noexcept {
  // Never destroyed before the readers and writers of static objects are
  // done; the loaded library is released by the process's exit handlers.
  static Choice* choice = new Choice;
  return *choice;
}

// Releases the library loaded at run time when the process exits.
struct Release {
  ~Release() {
    Choice& c = TheChoice();
    const std::lock_guard<std::mutex> hold(c.lock);
    delete c.loaded;
    c.loaded = nullptr;
    c.table = &c.linked;
  }
};

}  // namespace

const EntryPoints& Filter() noexcept {
  Choice& c = TheChoice();
  const std::lock_guard<std::mutex> hold(c.lock);
  c.fixed = true;
  return *c.table;
}

std::int32_t UseFilterLibrary(const char* path) noexcept {
  Choice& c = TheChoice();
  const std::lock_guard<std::mutex> hold(c.lock);
  const std::string wanted = path == nullptr ? std::string() : std::string(path);
  if (c.fixed) return wanted == c.path ? PCX_OK : PCX_ERR_STATE;
  if (path == nullptr) {
    c.fixed = true;
    return PCX_OK;
  }
  auto* loaded = new (std::nothrow) LoadedFilter;
  if (loaded == nullptr) return PCX_ERR_NO_MEMORY;
  if (const std::int32_t status = loaded->Open(path); status != PCX_OK) {
    delete loaded;
    return status;
  }
  static Release release;
  c.loaded = loaded;
  c.table = &loaded->table();
  c.path = wanted;
  c.fixed = true;
  return PCX_OK;
}

}  // namespace pcx::library

extern "C" {

PCX_API int32_t pcx_use_filter_library(const char* path) { return pcx::library::UseFilterLibrary(path); }

PCX_API void* pcx_filter_entry_point(const char* name) {
  if (name == nullptr) return nullptr;
  const pcx::library::EntryPoints& table = pcx::library::Filter();
  const std::string n(name);
  if (n == "fltInfo") return reinterpret_cast<void*>(table.info);
  if (n == "fltLoad") return reinterpret_cast<void*>(table.load);
  if (n == "fltSave") return reinterpret_cast<void*>(table.save);
  if (n == "DllMain") return reinterpret_cast<void*>(table.dllMain);
  return nullptr;
}

}  // extern "C"
