// RunLengthEncoder: the run-length code of one plane line, in one pass with
// constant state. Runs are at most 63 long and never cross the end of the
// line, so each line's code decodes to exactly its own bytes. A pair of equal
// bytes is always a prefix and a value; a single byte of 192 or more always
// costs two bytes; a count of 0 is never written.
#ifndef PCX_SAVE_RUN_LENGTH_ENCODER_H
#define PCX_SAVE_RUN_LENGTH_ENCODER_H

#include <cstdint>

namespace pcx::save {

// Encodes count (at least 1) bytes of source into destination, which must
// hold 2 * count bytes; returns the code's size, 1 to 2 * count. Bytes of
// destination behind the code may be written too, never past 2 * count.
// Returns 0 and writes nothing for a count of 0 or less.
[[nodiscard]] std::int32_t RunLengthEncoder(const std::uint8_t* source, std::int32_t count,
                                            std::uint8_t* destination) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_RUN_LENGTH_ENCODER_H
