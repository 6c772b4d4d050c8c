// Page lists as users write them: "3,1,5-7" (1-based, in the order given,
// ranges either way round, pages may repeat).
#ifndef PCX_HOST_TOOL_PAGE_LIST_H
#define PCX_HOST_TOOL_PAGE_LIST_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcx::tool {

// The pages `text` names, each from 1 to `count`; false with a sentence in
// error for a malformed list or a page the file does not have.
[[nodiscard]] bool ParsePageList(const std::string& text, std::int32_t count, std::vector<std::int32_t>& pages,
                                 std::string& error);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_LIST_H
