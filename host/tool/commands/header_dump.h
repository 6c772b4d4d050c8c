// pcx info --verbose: every field of a page's header as stored, its
// 256-colour palette when it has one, and where the page lies in the file.
#ifndef PCX_HOST_TOOL_HEADER_DUMP_H
#define PCX_HOST_TOOL_HEADER_DUMP_H

#include <string>

#include "host/tool/pages/page_probe.h"

namespace pcx::tool {

// The lines to print under the page's summary, each ending in a newline;
// empty when the header cannot be read.
[[nodiscard]] std::string HeaderDump(const std::string& path, const PageFacts& page);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_HEADER_DUMP_H
