// The decoder's vector step. It reads the code in blocks of 64 bytes, one
// after the other: compares find which bytes are count prefixes, then a
// block of literals and runs of 1 and 2 (most of the code of a photograph)
// is packed with byte shuffles (a prefix of 1 is dropped, a prefix of 2
// becomes a second copy of its value); other runs are stored whole with
// wide stores. Needs SSSE3; callers ask ShuffleStepsEnabled() first.
#ifndef PCX_LOAD_VECTOR_DECODER_H
#define PCX_LOAD_VECTOR_DECODER_H

#include <cstdint>

#include "filter/processor_features.h"

namespace pcx::load {

struct VectorProgress {
  std::uint32_t Consumed;  // code bytes taken, each token whole
  std::uint32_t Produced;  // bytes delivered
  bool EndsWithRun;        // the last token taken was a prefix and its value
};

// The code bytes a block of the vector step reads (its 64 and the value of
// a prefix in its last byte), and the bytes a step may write past what it
// delivers; the step needs more room than that.
inline constexpr std::uint32_t kVectorCodeNeeded = 65;
inline constexpr std::uint32_t kVectorRoomNeeded = 64;

#if PCX_HAS_SHUFFLE_STEPS
// Decodes from code, whose first byte starts a token and of which available
// bytes may be read, into destination, which has room bytes, while at least
// kVectorCodeNeeded bytes of code and more than kVectorRoomNeeded bytes of
// room are left; called with those, it takes at least one token. Every run is delivered whole. May write up to 64 bytes past
// Produced, never past room.
[[nodiscard]] VectorProgress VectorDecode(const std::uint8_t* code, std::uint32_t available,
                                          std::uint8_t* destination, std::uint32_t room) noexcept;
#endif
#if PCX_HAS_WIDE_STEPS
// The same steps built for AVX2 (32-byte compares, the processor's bit
// count); callers ask WideStepsEnabled().
[[nodiscard]] VectorProgress VectorDecodeWide(const std::uint8_t* code, std::uint32_t available,
                                              std::uint8_t* destination, std::uint32_t room) noexcept;
#endif
#if PCX_HAS_COMPRESS_STEPS
// The same steps built for AVX-512 BW and VBMI2: a block's 64 bytes are
// compared at once, and a block of literals and runs of 1 and 2 is packed
// by one byte compress; callers ask CompressStepsEnabled().
[[nodiscard]] VectorProgress VectorDecodeCompress(const std::uint8_t* code, std::uint32_t available,
                                                  std::uint8_t* destination, std::uint32_t room) noexcept;
#endif

}  // namespace pcx::load

#endif  // PCX_LOAD_VECTOR_DECODER_H
