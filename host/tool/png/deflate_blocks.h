// Where the blocks of a raw deflate stream lie, found by reading their
// headers and codes without producing the data they hold: the PNG writer
// joins bands compressed as streams of their own, and must clear the final
// mark of a band's last block and end it on a byte. Reads only the bytes it
// is given, allocates nothing past its tables, and never loops on a stream
// that is cut short or damaged: it says so instead.
#ifndef PCX_HOST_TOOL_PNG_DEFLATE_BLOCKS_H
#define PCX_HOST_TOOL_PNG_DEFLATE_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace pcx::tool {

struct LastBlock {
  std::size_t header = 0;  // bit where the last block's header starts (its final mark), from the stream's start
  std::size_t end = 0;     // bit just after its end-of-block code: where the data ends
};

// The last block of the stream in data[0, length): the first block whose
// final mark is set. False if the stream ends before that block does, or
// holds anything deflate does not allow (a reserved block type, a code
// over-subscribed or a symbol no code gives, a stored length that does not
// match its complement, a distance code past 29, a repeat before any length).
[[nodiscard]] bool FindLastDeflateBlock(const std::uint8_t* data, std::size_t length, LastBlock& last) noexcept;

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PNG_DEFLATE_BLOCKS_H
