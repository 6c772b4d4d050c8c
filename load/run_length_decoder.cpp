#include "load/run_length_decoder.h"

#include <bit>
#include <cstring>

#include "kernel/services.h"

namespace pcx::load {

namespace {

constexpr std::uint8_t kPrefixMark = 0xC0;
constexpr std::uint8_t kCountMask = 0x3F;

// Takes the next byte into state.PendingValue; false when none can be taken.
// A refill asks for as many bytes as the previous one delivered, so reads
// never grow. A negative result is a refill that delivered nothing, and a
// result above the count asked is taken as the count asked.
[[nodiscard]] inline bool TakeByte(std::int32_t handle, std::uint8_t* readBuffer,
                                   DecoderState& state) noexcept {
  if (state.ReadPosition < state.BufferFill) {
    state.PendingValue = readBuffer[state.ReadPosition++];
    return true;
  }
  const std::int32_t got = KernelRead(handle, readBuffer, state.BufferFill);
  std::uint32_t fill = got <= 0 ? 0u : static_cast<std::uint32_t>(got);
  if (fill > state.BufferFill) fill = state.BufferFill;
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

std::int32_t RunLengthDecoder(std::uint8_t* destination, std::int32_t handle,
                              std::int32_t count, std::uint8_t* readBuffer,
                              DecoderState& state) noexcept {
  if (count > 0) std::memset(destination, 0, static_cast<std::size_t>(count));
  std::int32_t produced = DeliverPending(destination, count, 0, state);
  if (state.PendingCount != 0) return produced;
  while (produced < count) {
    // Fast path: while a prefix and its value both lie in ReadBuffer, work on
    // the buffered bytes in bulk; the exact path takes over at the buffer's end.
    while (produced < count && state.ReadPosition < state.BufferFill &&
           state.BufferFill - state.ReadPosition >= 2) {
      const std::uint8_t* p = readBuffer + state.ReadPosition;
      if (p[0] < kPrefixMark) {
        std::uint32_t limit = state.BufferFill - state.ReadPosition;
        const auto wanted = static_cast<std::uint32_t>(count - produced);
        if (limit > wanted) limit = wanted;
        const std::uint32_t n = LiteralStretch(p, limit);
        std::memcpy(destination + produced, p, n);
        produced += static_cast<std::int32_t>(n);
        state.ReadPosition += n;
        state.PendingValue = 0;
        state.PendingCount = 0;
      } else {
        state.PendingCount = p[0] & kCountMask;
        state.PendingValue = p[1];
        state.ReadPosition += 2;
        produced = DeliverPending(destination, count, produced, state);
      }
    }
    if (produced >= count) break;
    if (!ExactStep(destination, handle, count, readBuffer, state, produced)) return produced;
  }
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

}  // namespace pcx::load
