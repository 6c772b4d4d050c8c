// The Adler-32 check of a zlib stream's uncompressed bytes, 16 bytes at a
// time where SSE2 is there (the system zlib's is a byte at a time, and a
// PNG's every filtered byte passes through it). Same results as zlib's
// adler32_z for every start value and length.
#ifndef PCX_HOST_TOOL_ADLER32_H
#define PCX_HOST_TOOL_ADLER32_H

#include <cstddef>
#include <cstdint>

namespace pcx::tool {

// The check of `length` bytes at data following bytes whose check was
// `adler` (1 for none).
[[nodiscard]] std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length) noexcept;

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_ADLER32_H
