// What a name on the command line stands for: the file behind its links,
// and whether two names are one file.
#ifndef PCX_HOST_TOOL_FILE_NAMES_H
#define PCX_HOST_TOOL_FILE_NAMES_H

#include <string>

namespace pcx::tool {

// The file a path names once every symlink on the way is followed; a
// dangling link gives the name it points at, which a writer then creates.
[[nodiscard]] std::string ResolveLinks(const std::string& path);

// Whether both names exist and are one file (same device and inode, through
// links and hard links alike).
[[nodiscard]] bool SameFile(const std::string& a, const std::string& b);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FILE_NAMES_H
