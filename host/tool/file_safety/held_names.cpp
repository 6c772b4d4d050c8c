#include "host/tool/file_safety/held_names.h"

#include <atomic>
#include <filesystem>
#include <set>

namespace pcx::tool {

namespace {

// A spin lock: the names are touched a few times per page, and some builds'
// C++ libraries have no std::mutex (mingw's win32 thread model).
std::atomic_flag g_heldBusy = ATOMIC_FLAG_INIT;
struct HeldLock {
  HeldLock() {
    while (g_heldBusy.test_and_set(std::memory_order_acquire)) {}
  }
  ~HeldLock() { g_heldBusy.clear(std::memory_order_release); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
};
std::set<std::string>& HeldNames() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

void HoldName(const std::string& name) {
  const HeldLock hold;
  HeldNames().insert(name);
}

void ForgetName(const std::string& name) {
  const HeldLock hold;
  HeldNames().erase(name);
}

std::int32_t HeldFileExists(const char* name, std::int32_t* exists) {
  {
    const HeldLock hold;
    if (HeldNames().count(name) != 0) {
      *exists = 1;
      return 1;
    }
  }
  // Only a name that is certainly missing counts as new: a file that cannot
  // be looked at is opened for update, which then fails, and is never emptied.
  std::error_code ignored;
  *exists = std::filesystem::status(name, ignored).type() != std::filesystem::file_type::not_found ? 1 : 0;
  return 1;
}

}  // namespace pcx::tool
