// The encoder's vector step: writes the code of sixteen bytes at a time.
// Each block's run starts and lengths come from one compare of the block
// with itself shifted by a byte; the first byte of every run is packed to
// the front with a byte shuffle, then spread out with its prefix (the run's
// length, or 1 for a lone byte of 192 or more) before it where it needs
// one. Needs SSSE3; callers ask ShuffleStepsEnabled() first.
#ifndef PCX_SAVE_VECTOR_ENCODER_H
#define PCX_SAVE_VECTOR_ENCODER_H

#include <cstdint>

#include "filter/processor_features.h"

namespace pcx::save {

struct EncodeProgress {
  std::uint32_t Consumed;  // source bytes encoded
  std::uint32_t Written;   // code bytes written
};

#if PCX_HAS_SHUFFLE_STEPS
// Encodes from source, whose first byte is unlike the byte before it and of
// which available bytes may be read, while at least 17 are left. Writes up
// to 32 bytes past Written, which stays within 2 * Consumed + 32 bytes: the
// caller's destination holds twice the source, so this is inside it while
// 17 source bytes remain.
[[nodiscard]] EncodeProgress EncodeVector(const std::uint8_t* source, std::uint32_t available,
                                           std::uint8_t* destination) noexcept;
#endif

}  // namespace pcx::save

#endif  // PCX_SAVE_VECTOR_ENCODER_H
