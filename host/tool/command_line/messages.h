// The filter's status codes as one clear sentence for a person.
#ifndef PCX_HOST_TOOL_MESSAGES_H
#define PCX_HOST_TOOL_MESSAGES_H

#include <cstdint>
#include <string>

namespace pcx::tool {

// Why a page could not be read, e.g. "photo.pcx: not a PCX file".
[[nodiscard]] std::string LoadFailure(std::int32_t status, const std::string& file, std::int32_t page);
// Why a page could not be written, e.g. "out.dcx: cannot write page 3: No
// space left on device". systemError: errno as the failed save left it.
[[nodiscard]] std::string SaveFailure(std::int32_t status, const std::string& file, std::int32_t page,
                                      int systemError = 0);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_MESSAGES_H
