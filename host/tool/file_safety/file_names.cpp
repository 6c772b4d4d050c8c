/*
 * Works out which files and output names the command line's names stand for, asking the file
 * system but writing nothing. FolderOutputs is the batch path: it checks the folder first, then
 * builds names from the inputs' stems, stopping at the first conflict with a message.
 */
#include "host/tool/file_safety/file_names.h"

#include <filesystem>
#include <set>

namespace pcx::tool {

std::string ResolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  // The limit of 40 ends a cycle of links; the name reached by then is returned as it is.
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(p, error))) break;
    const fs::path next = fs::read_symlink(p, error);
    if (error) break;
    // A relative link counts from the folder holding it: scans/a.pcx pointing at b.pcx gives
    // scans/b.pcx.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

std::string StemOf(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot starts no extension, so ".pcx" stays whole, while "a.b.pcx" gives "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string OutputInFolder(const std::string& folder, const std::string& input, const std::string& suffix) {
  return folder + (folder.empty() || folder.back() != '/' ? "/" : "") + StemOf(input) + suffix;
}

std::string FirstRepeated(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!seen.insert(name).second) return name;
  }
  return {};
}

std::string FolderOutputs(const std::vector<std::string>& inputs, const std::string& folder,
                          const std::string& suffix, std::vector<std::string>& names) {
  if (!IsFolder(folder)) return "--out needs a folder that exists: " + folder;
  names.clear();
  for (const std::string& input : inputs) {
    if (input == "-") return "--out converts files; standard input cannot be one of them";
    names.push_back(OutputInFolder(folder, input, suffix));
    if (SameFile(input, names.back())) return names.back() + " is also an input; nothing was written";
  }
  // Inputs from different folders can share a stem: x/a.pcx and y/a.pcx would both become a in the
  // folder.
  if (const std::string twice = FirstRepeated(names); !twice.empty()) {
    return "two inputs would both be written as " + twice + "; nothing was written";
  }
  return {};
}

bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

}  // namespace pcx::tool
