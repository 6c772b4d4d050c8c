// Rows of an image read ahead on a thread of their own, so that unpacking
// the input (inflating a PNG, parsing PNM) runs beside the encoding of the
// rows before. A ring of a few chunks of rows is all it holds.
#ifndef PCX_HOST_TOOL_READ_AHEAD_H
#define PCX_HOST_TOOL_READ_AHEAD_H

#include <memory>

#include "host/tool/images/image.h"

namespace pcx::tool {

// Rows of rowBytes from `rows`, read ahead; height rows at most are asked of
// it. In builds without threads the rows are read as they are asked for.
[[nodiscard]] std::unique_ptr<RowSource> ReadAhead(std::unique_ptr<RowSource> rows, std::size_t rowBytes,
                                                   std::int32_t height);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_READ_AHEAD_H
