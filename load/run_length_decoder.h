// RunLengthDecoder: turns the run-length code of a page back into plain bytes,
// one request per call (a plane segment, or all the segments of a scan line
// at once), reading the file through ReadBuffer.
//
// The decoder only counts bytes: a run that starts in one request goes on in
// the next (across plane segments and lines), carried in DecoderState. It
// never seeks, writes the destination only within count bytes, takes a byte
// from ReadBuffer only below BufferFill, never asks KernelRead for more
// than the previous refill delivered, and takes no byte beyond the page's
// data (DataLeft): what follows a page, the next DCX page or an 8-bit page's
// palette, is never read as pixels.
#ifndef PCX_LOAD_RUN_LENGTH_DECODER_H
#define PCX_LOAD_RUN_LENGTH_DECODER_H

#include <cstdint>

namespace pcx::load {

struct DecoderState {
  std::uint32_t BufferFill;    // valid bytes in ReadBuffer: the last refill's count
  std::uint32_t ReadPosition;  // index of the next byte to take
  std::uint8_t PendingValue;   // value of the run being delivered
  std::int32_t PendingCount;   // copies of PendingValue still owed, 0 to 63
  std::uint32_t DataLeft;      // bytes of the page's data not yet read from the file
};

// The state before the first call of a load with a ReadBuffer of bufferSize
// bytes and dataLength bytes of page data from the file's current position:
// the first byte taken finds the buffer empty and starts the first read.
[[nodiscard]] constexpr DecoderState StartDecoding(
    std::uint32_t bufferSize, std::uint32_t dataLength = 0xFFFFFFFFu) noexcept {
  return DecoderState{bufferSize, bufferSize + 1, 0, 0, dataLength};
}

// Produces up to count bytes into destination and returns how many (0 to
// count). A result below count means the data ran out; the destination bytes
// behind it are 0. A count prefix that is the last byte of the data is dropped.
[[nodiscard]] std::int32_t RunLengthDecoder(std::uint8_t* destination, std::int32_t handle,
                                            std::int32_t count, std::uint8_t* readBuffer,
                                            DecoderState& state) noexcept;

// The same contract for pages stored without compression (Encoding 0): every
// byte taken is delivered as it is, with the same buffer and refill rules.
[[nodiscard]] std::int32_t LiteralDecoder(std::uint8_t* destination, std::int32_t handle,
                                          std::int32_t count, std::uint8_t* readBuffer,
                                          DecoderState& state) noexcept;

inline constexpr std::uint64_t kCodeRunsOut = ~std::uint64_t{0};

// How many bytes of run-length code, from the file's current position, make
// the first `needed` bytes of output (a run counts as far as it goes), where
// they lie among the next dataLength bytes; kCodeRunsOut when the data ends
// first or a read fails. Reads only as far as the output needs, never past
// dataLength, through a buffer of its own on the stack; nothing is decoded.
[[nodiscard]] std::uint64_t RunLengthCodeLength(std::int32_t handle, std::uint32_t dataLength,
                                                std::uint64_t needed) noexcept;

// The byte-by-byte decoder that RunLengthDecoder must equal in output and in
// state; kept callable so tests can hold the two side by side.
[[nodiscard]] std::int32_t RunLengthDecoderExact(std::uint8_t* destination,
                                                 std::int32_t handle, std::int32_t count,
                                                 std::uint8_t* readBuffer,
                                                 DecoderState& state) noexcept;

}  // namespace pcx::load

#endif  // PCX_LOAD_RUN_LENGTH_DECODER_H
