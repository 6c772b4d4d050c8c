#include "load/run_length_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "filter/code_count.h"
#include "filter/processor_features.h"
#include "kernel/services.h"
#include "load/vector_decoder.h"

namespace pcx::load {

namespace {

constexpr std::uint8_t kPrefixMark = 0xC0;
constexpr std::uint8_t kCountMask = 0x3F;

// Takes the next byte into state.PendingValue; false when none can be taken.
// A refill asks for as many bytes as the previous one delivered, so reads
// never grow. A negative result is a refill that delivered nothing, and a
// result above the count asked is taken as the count asked. Once the page's
// data is used up, nothing more is read.
[[nodiscard]] inline bool TakeByte(std::int32_t handle, std::uint8_t* readBuffer,
                                   DecoderState& state) noexcept {
  if (state.ReadPosition < state.BufferFill) {
    state.PendingValue = readBuffer[state.ReadPosition++];
    return true;
  }
  if (state.DataLeft == 0) return false;
  const std::int32_t got = KernelRead(handle, readBuffer, state.BufferFill);
  std::uint32_t fill = got <= 0 ? 0u : static_cast<std::uint32_t>(got);
  if (fill > state.BufferFill) fill = state.BufferFill;
  // Bytes read past the page's data are not the page's.
  if (fill > state.DataLeft) fill = state.DataLeft;
  state.DataLeft -= fill;
  state.BufferFill = fill;
  if (fill == 0) return false;
  state.ReadPosition = 1;
  state.PendingValue = readBuffer[0];
  return true;
}

// Delivers as much of the pending run as fits; returns the new produced count.
[[nodiscard]] inline std::int32_t DeliverPending(std::uint8_t* destination, std::int32_t count,
                                                 std::int32_t produced,
                                                 DecoderState& state) noexcept {
  std::int32_t n = count - produced;
  if (n <= 0 || state.PendingCount == 0) return produced;
  if (n > state.PendingCount) n = state.PendingCount;
  std::memset(destination + produced, state.PendingValue, static_cast<std::size_t>(n));
  state.PendingCount -= n;
  return produced + n;
}

// Index of the first byte of 192 or more among the next `limit` bytes of p,
// or limit when there is none; eight bytes at a time where the host allows.
[[nodiscard]] inline std::uint32_t LiteralStretch(const std::uint8_t* p,
                                                  std::uint32_t limit) noexcept {
  std::uint32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    for (; i + 8 <= limit; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Bit 7 of a byte is set here exactly when its two top bits are set.
      const std::uint64_t prefixes = w & (w << 1) & kHighBits;
      if (prefixes != 0) {
        return i + static_cast<std::uint32_t>(std::countr_zero(prefixes) / 8);
      }
    }
  }
  while (i < limit && p[i] < kPrefixMark) ++i;
  return i;
}

// One step of the exact path: takes a literal or a whole count prefix and its
// value. False when the data ran out.
[[nodiscard]] inline bool ExactStep(std::uint8_t* destination, std::int32_t handle,
                                    std::int32_t count, std::uint8_t* readBuffer,
                                    DecoderState& state, std::int32_t& produced) noexcept {
  if (!TakeByte(handle, readBuffer, state)) return false;
  const std::uint8_t byte = state.PendingValue;
  if (byte >= kPrefixMark) {
    state.PendingCount = byte & kCountMask;
    if (!TakeByte(handle, readBuffer, state)) {
      state.PendingCount = 0;  // a dangling prefix delivers nothing
      return false;
    }
    produced = DeliverPending(destination, count, produced, state);
  } else {
    destination[produced++] = byte;
    state.PendingValue = 0;
    state.PendingCount = 0;
  }
  return true;
}

}  // namespace

std::int32_t RunLengthDecoderExact(std::uint8_t* destination, std::int32_t handle,
                                   std::int32_t count, std::uint8_t* readBuffer,
                                   DecoderState& state) noexcept {
  if (count > 0) std::memset(destination, 0, static_cast<std::size_t>(count));
  std::int32_t produced = DeliverPending(destination, count, 0, state);
  if (state.PendingCount != 0) return produced;
  while (produced < count) {
    if (!ExactStep(destination, handle, count, readBuffer, state, produced)) return produced;
  }
  return produced;
}

namespace {

constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;

inline void Store8(std::uint8_t* at, std::uint64_t w) noexcept { std::memcpy(at, &w, 8); }

// The fast path: works only on bytes already in ReadBuffer, while a prefix
// and its value both lie there, and stops for everything else. It may write
// up to 16 bytes past `produced` (never past count) that later output
// overwrites; the caller clears whatever is left behind a short result.
[[nodiscard]] inline std::int32_t DecodeBuffered(std::uint8_t* destination, std::int32_t count,
                                                 std::int32_t produced, const std::uint8_t* readBuffer,
                                                 DecoderState& state, [[maybe_unused]] bool shuffleSteps,
                                                 [[maybe_unused]] bool wideSteps,
                                                 [[maybe_unused]] bool compressSteps) noexcept {
  const std::uint8_t* const buffer = readBuffer;
  std::uint32_t position = state.ReadPosition;
  const std::uint32_t fill = state.BufferFill;
  if constexpr (std::endian::native == std::endian::little) {
    // One token per step: a literal stretch (up to 8 bytes below 192) or a
    // run, both stored as whole words: two for up to 16 bytes, eight for a
    // longer run where the request has the room. (Selecting with masks
    // instead of branches measured slower here.)
    std::uint8_t pendingValue = state.PendingValue;
    while (count - produced >= 16 && position < fill && fill - position >= 8) {
#if PCX_HAS_SHUFFLE_STEPS
      if (shuffleSteps && fill - position >= kVectorCodeNeeded &&
          static_cast<std::uint32_t>(count - produced) > kVectorRoomNeeded) {
        const auto room = static_cast<std::uint32_t>(count - produced);
#if PCX_HAS_COMPRESS_STEPS
        const VectorProgress step =
            compressSteps ? VectorDecodeCompress(buffer + position, fill - position, destination + produced, room)
            : wideSteps   ? VectorDecodeWide(buffer + position, fill - position, destination + produced, room)
                          : VectorDecode(buffer + position, fill - position, destination + produced, room);
#elif PCX_HAS_WIDE_STEPS
        const VectorProgress step = wideSteps
                                        ? VectorDecodeWide(buffer + position, fill - position, destination + produced, room)
                                        : VectorDecode(buffer + position, fill - position, destination + produced, room);
#else
        const VectorProgress step = VectorDecode(buffer + position, fill - position, destination + produced, room);
#endif
        position += step.Consumed;
        produced += static_cast<std::int32_t>(step.Produced);
        pendingValue = step.EndsWithRun ? buffer[position - 1] : 0;
        if (count - produced < 16 || fill - position < 8) break;
      }
#endif
      std::uint64_t w;
      std::memcpy(&w, buffer + position, 8);
      const std::uint64_t prefixes = w & (w << 1) & 0x8080808080808080ull;
      const bool isRun = (w & 0xC0) == 0xC0;
      const auto literals = static_cast<std::uint32_t>(std::countr_zero(prefixes) / 8);
      const auto value = static_cast<std::uint8_t>(w >> 8);
      const std::uint64_t pattern = kByteOnes * value;
      const std::uint32_t length = isRun ? static_cast<std::uint32_t>(w & kCountMask) : literals;
      if (length <= 16) {
        Store8(destination + produced, isRun ? pattern : w);
        Store8(destination + produced + 8, pattern);
      } else if (count - produced >= 64) {
        // Only a run is this long, and at most 63: eight whole words.
        for (int k = 0; k < 8; ++k) Store8(destination + produced + 8 * k, pattern);
      } else {
        // A run longer than the request is left to the careful loop below,
        // which keeps the rest pending.
        if (length > static_cast<std::uint32_t>(count - produced)) break;
        std::memset(destination + produced, value, length);
      }
      produced += static_cast<std::int32_t>(length);
      position += isRun ? 2u : literals;
      pendingValue = isRun ? value : 0;
    }
    state.PendingValue = pendingValue;
  }
  while (produced < count && position < fill && fill - position >= 2) {
    const std::uint8_t* p = buffer + position;
    const std::int32_t room = count - produced;
    if (p[0] < kPrefixMark) {
      if constexpr (std::endian::native == std::endian::little) {
        if (room >= 8 && fill - position >= 8) {
          std::uint64_t w;
          std::memcpy(&w, p, 8);
          const std::uint64_t prefixes = w & (w << 1) & 0x8080808080808080ull;
          const std::uint32_t n = prefixes == 0 ? 8u : static_cast<std::uint32_t>(std::countr_zero(prefixes) / 8);
          Store8(destination + produced, w);
          produced += static_cast<std::int32_t>(n);
          position += n;
          state.PendingValue = 0;
          continue;
        }
      }
      const std::uint32_t n = LiteralStretch(p, std::min(fill - position, static_cast<std::uint32_t>(room)));
      std::memcpy(destination + produced, p, n);
      produced += static_cast<std::int32_t>(n);
      position += n;
      state.PendingValue = 0;
      continue;
    }
    const std::int32_t run = p[0] & kCountMask;
    const std::uint8_t value = p[1];
    position += 2;
    state.PendingValue = value;
    if (run <= room && room >= 16 && run <= 16) {
      const std::uint64_t pattern = kByteOnes * value;
      Store8(destination + produced, pattern);
      Store8(destination + produced + 8, pattern);
      produced += run;
      continue;
    }
    state.PendingCount = run;
    produced = DeliverPending(destination, count, produced, state);
  }
  state.ReadPosition = position;
  return produced;
}

}  // namespace

std::int32_t RunLengthDecoder(std::uint8_t* destination, std::int32_t handle,
                              std::int32_t count, std::uint8_t* readBuffer,
                              DecoderState& state) noexcept {
  std::int32_t produced = DeliverPending(destination, count, 0, state);
  if (state.PendingCount == 0) {
    const bool shuffleSteps = filter::ShuffleStepsEnabled(), wideSteps = filter::WideStepsEnabled(),
               compressSteps = filter::CompressStepsEnabled();
    while (produced < count) {
      produced = DecodeBuffered(destination, count, produced, readBuffer, state, shuffleSteps, wideSteps,
                                compressSteps);
      if (produced >= count || state.PendingCount != 0) break;
      // The buffer's end: the exact path refills and takes what is left.
      if (!ExactStep(destination, handle, count, readBuffer, state, produced)) break;
    }
  }
  // Bytes behind a short result are 0, whatever the fast path put there.
  if (produced < count) std::memset(destination + produced, 0, static_cast<std::size_t>(count - produced));
  return produced;
}

std::int32_t LiteralDecoder(std::uint8_t* destination, std::int32_t handle, std::int32_t count,
                            std::uint8_t* readBuffer, DecoderState& state) noexcept {
  if (count > 0) std::memset(destination, 0, static_cast<std::size_t>(count));
  std::int32_t produced = 0;
  while (produced < count) {
    if (state.ReadPosition >= state.BufferFill) {
      if (!TakeByte(handle, readBuffer, state)) return produced;
      destination[produced++] = state.PendingValue;
      continue;
    }
    std::uint32_t n = state.BufferFill - state.ReadPosition;
    const auto wanted = static_cast<std::uint32_t>(count - produced);
    if (n > wanted) n = wanted;
    std::memcpy(destination + produced, readBuffer + state.ReadPosition, n);
    state.ReadPosition += n;
    state.PendingValue = destination[produced + static_cast<std::int32_t>(n) - 1];
    produced += static_cast<std::int32_t>(n);
  }
  return produced;
}

std::uint64_t RunLengthCodeLength(std::int32_t handle, std::uint32_t dataLength,
                                  std::uint64_t needed) noexcept {
  if (needed == 0) return 0;
  std::uint8_t chunk[32768];
  filter::CodeCount count(false);
  std::uint64_t consumed = 0;
  std::uint32_t left = dataLength;
  while (left > 0) {
    const std::uint32_t ask = std::min(left, static_cast<std::uint32_t>(sizeof chunk));
    const std::int32_t got = KernelRead(handle, chunk, ask);
    if (got <= 0) return kCodeRunsOut;
    const std::uint32_t n = std::min(static_cast<std::uint32_t>(got), ask);
    left -= n;
    const std::size_t taken = count.TakeUntil(chunk, n, needed);
    if (count.decoded() >= needed) return consumed + taken;
    consumed += n;
  }
  return kCodeRunsOut;
}

}  // namespace pcx::load
