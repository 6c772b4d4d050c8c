// What a name on the command line stands for: the file behind its links,
// and whether two names are one file.
#ifndef PCX_HOST_TOOL_FILE_NAMES_H
#define PCX_HOST_TOOL_FILE_NAMES_H

#include <string>
#include <vector>

namespace pcx::tool {

// The file a path names once every symlink on the way is followed; a
// dangling link gives the name it points at, which a writer then creates.
[[nodiscard]] std::string ResolveLinks(const std::string& path);

// Whether both names exist and are one file (same device and inode, through
// links and hard links alike).
[[nodiscard]] bool SameFile(const std::string& a, const std::string& b);

// A file's name without its folder and last extension ("scans/a.pcx": "a").
[[nodiscard]] std::string StemOf(const std::string& path);

// The output in `folder` for an input: its stem followed by `suffix`.
[[nodiscard]] std::string OutputInFolder(const std::string& folder, const std::string& input,
                                         const std::string& suffix);

// The first name that appears twice in `names` (as written), or "".
[[nodiscard]] std::string FirstRepeated(const std::vector<std::string>& names);

// The outputs of a batch (--out): each input's stem and `suffix` in the
// folder. "" when they can be written, else why not (no such folder,
// standard input among the inputs, an output that is an input, two inputs
// with one output); nothing has been written either way.
[[nodiscard]] std::string FolderOutputs(const std::vector<std::string>& inputs, const std::string& folder,
                                        const std::string& suffix, std::vector<std::string>& names);

// Whether the path is a folder (through links).
[[nodiscard]] bool IsFolder(const std::string& path);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FILE_NAMES_H
