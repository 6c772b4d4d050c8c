// The information query: describes one page of an already open file without
// decoding it. Does not close the file; leaves it just behind the page header.
#ifndef PCX_FILTER_INFO_QUERY_H
#define PCX_FILTER_INFO_QUERY_H

#include <cstdint>

#include "kernel/records.h"

namespace pcx::filter {

// 1 when the page was described; 0 for every failure, with the record untouched.
[[nodiscard]] std::int32_t DescribePage(FilterInfoRequest& request) noexcept;

// Bytes of a bitmap of this size and depth with lines padded to 4 bytes:
// the exact value when it fits 32 bits, 0xFFFFFFFF when it does not, and 0
// for a page of no width, no lines or no depth (or less).
[[nodiscard]] std::uint32_t BitmapSizeInBytes(std::int32_t width, std::int32_t height,
                                              std::int32_t bitsPerPixel) noexcept;

}  // namespace pcx::filter

#endif  // PCX_FILTER_INFO_QUERY_H
