// Page lists as users write them: "3,1,5-7" (1-based, in the order given,
// ranges either way round, pages may repeat).
#ifndef PCX_HOST_TOOL_PAGE_LIST_H
#define PCX_HOST_TOOL_PAGE_LIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcx::tool {

enum class PageListStatus {
  kListed,     // pages holds them
  kMalformed,  // a mistake of the command line: error is a sentence
  kNoSuchPage  // a page past the file's last, which pages then holds alone: error is
               // "has no page N (it has M)", to follow the file's name
};

// The pages `text` names, each from 1 to `count`.
[[nodiscard]] PageListStatus ParsePageList(const std::string& text, std::int32_t count,
                                           std::vector<std::int32_t>& pages, std::string& error);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_LIST_H
