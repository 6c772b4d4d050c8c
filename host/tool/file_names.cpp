/*
 * Looks names up with error codes, so a failed lookup yields the path reached so far, or false,
 * and not an exception.
 */
#include "host/tool/file_names.h"

#include <filesystem>

namespace pcx::tool {

std::string ResolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(p, error))) break;
    const fs::path next = fs::read_symlink(p, error);
    if (error) break;
    // A relative target counts from the link's folder: a/link pointing to b.dcx gives a/b.dcx.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace pcx::tool
