// The encoder's vector step: writes the code of bytes that stand alone (each
// unlike the byte after it) sixteen at a time, a byte of 192 or more behind
// its prefix of 1, spreading them out with byte shuffles, and of the short
// runs between them (ending within 16 bytes) as a prefix and a value. Needs
// SSSE3; callers ask ShuffleStepsEnabled() first.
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
// which available bytes may be read, while at least 17 are left, up to the
// first run that goes on for 16 bytes or more. Writes up to 32 bytes past Written,
// which stays within 2 * Consumed + 32 bytes: the caller's destination holds
// twice the source, so this is inside it while 17 source bytes remain.
[[nodiscard]] EncodeProgress EncodeVector(const std::uint8_t* source, std::uint32_t available,
                                           std::uint8_t* destination) noexcept;
#endif

}  // namespace pcx::save

#endif  // PCX_SAVE_VECTOR_ENCODER_H
