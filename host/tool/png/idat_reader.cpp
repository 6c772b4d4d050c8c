/*
 * Turns the chunked, compressed image data into one filtered row per call. Next lets the Inflater
 * fill out_ until a whole row lies there; when the Inflater has used up its input, Refill hands it
 * another piece through in_, checking a finished chunk's CRC before opening the next. The last row
 * is returned only after Finish has looked at what follows it. failed_ is never cleared, so after
 * one failure every later Next returns null.
 */
#include "host/tool/png/idat_reader.h"

#include <algorithm>
#include <cstring>

#if defined(PCX_HAVE_ISAL)
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace pcx::tool {

namespace {

constexpr std::size_t kInputPiece = std::size_t{64} << 10;
constexpr std::size_t kOutputPiece = std::size_t{256} << 10;
constexpr std::uint32_t kLongestChunk = 0x7FFFFFFFu;
constexpr std::size_t kLongestSurplus = std::size_t{1} << 20;

// The bytes are widened before the shift, since a first byte of 128 or more would overflow a
// signed int. 00 00 20 00 gives 8192.
std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
#if defined(PCX_HAVE_ISAL)
  return crc32_gzip_refl(crc, data, n);
#else
  return static_cast<std::uint32_t>(crc32_z(crc, data, n));
#endif
}

}  // namespace

// One zlib stream, inflated from whatever input it has into whatever room
// the output has; it checks the stream's Adler-32 at its end.
class IdatReader::Inflater {
 public:
  enum class Result { kProgress, kNeedInput, kEnd, kDamaged };
#if defined(PCX_HAVE_ISAL)
  Inflater() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_ZLIB;
  }
  // Only the pointer is kept, so the bytes must stay untouched until HasInput is false; Refill is
  // called only then, and may overwrite in_.
  void Give(const std::uint8_t* in, std::size_t n) {
    state_.next_in = const_cast<std::uint8_t*>(in);
    state_.avail_in = static_cast<std::uint32_t>(n);
  }
  [[nodiscard]] bool HasInput() const { return state_.avail_in > 0; }
  Result Inflate(std::uint8_t* out, std::size_t room, std::size_t& made) {
    state_.next_out = out;
    state_.avail_out = static_cast<std::uint32_t>(room);
    const int status = isal_inflate(&state_);
    made = room - state_.avail_out;
    if (status != ISAL_DECOMP_OK) return Result::kDamaged;
    // ISA-L returns the same OK status when it runs out of input, fills the output or ends, so the
    // end shows only in the block state.
    if (state_.block_state == ISAL_BLOCK_FINISH) return Result::kEnd;
    return made > 0 ? Result::kProgress : Result::kNeedInput;
  }

 private:
  inflate_state state_{};
#else
  // A constructor cannot return failure, so ok_ keeps it and Inflate reports it as kDamaged.
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() { inflateEnd(&stream_); }
  void Give(const std::uint8_t* in, std::size_t n) {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(n);
  }
  [[nodiscard]] bool HasInput() const { return stream_.avail_in > 0; }
  Result Inflate(std::uint8_t* out, std::size_t room, std::size_t& made) {
    if (!ok_) return Result::kDamaged;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    made = room - stream_.avail_out;
    if (status == Z_STREAM_END) return Result::kEnd;
    // Z_BUF_ERROR is not fatal, it means no progress was possible. Z_OK without output happens
    // when the input held only header bytes, for instance.
    if (status == Z_BUF_ERROR || (status == Z_OK && made == 0)) return Result::kNeedInput;
    return status == Z_OK ? Result::kProgress : Result::kDamaged;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
#endif
};

// out_ holds at least two rows, so a partial row moved to its front always leaves room to complete
// it: rowBytes of 200000 gives 400002 bytes, not 262144.
IdatReader::IdatReader(std::FILE* in, std::size_t rowBytes, std::uint32_t rows)
    : file_(in),
      rowBytes_(rowBytes),
      rowsLeft_(rows),
      inflater_(std::make_unique<Inflater>()),
      in_(kInputPiece),
      out_(std::max(kOutputPiece, 2 * (rowBytes + 1))) {
  failed_ = !ReadHeader() || lastChunk_;
}

IdatReader::~IdatReader() = default;

bool IdatReader::ReadHeader() {
  std::uint8_t header[8];
  if (std::fread(header, 1, 8, file_) != 8) return false;
  const std::uint32_t length = Big32(header);
  if (length > kLongestChunk) return false;
  if (std::memcmp(header + 4, "IDAT", 4) != 0) {
    lastChunk_ = true;
    return true;
  }
  chunkLeft_ = length;
  // PNG's chunk CRC covers the type and the data, but not the length.
  crc_ = Crc(0, header + 4, 4);
  return true;
}

bool IdatReader::Refill() {
  // A loop, because an IDAT chunk may be empty.
  while (chunkLeft_ == 0) {
    if (lastChunk_) return false;
    std::uint8_t stored[4];
    // The order matters: ReadHeader starts crc_ afresh for the next chunk, so the stored CRC must
    // be compared first.
    if (std::fread(stored, 1, 4, file_) != 4 || Big32(stored) != crc_ || !ReadHeader()) {
      failed_ = true;
      return false;
    }
    if (lastChunk_) return false;
  }
  const std::size_t n = std::min<std::size_t>(chunkLeft_, in_.size());
  if (std::fread(in_.data(), 1, n, file_) != n) {
    failed_ = true;
    return false;
  }
  chunkLeft_ -= static_cast<std::uint32_t>(n);
  crc_ = Crc(crc_, in_.data(), n);
  inflater_->Give(in_.data(), n);
  return true;
}

const std::uint8_t* IdatReader::Next() {
  const std::size_t need = rowBytes_ + 1;
  while (!failed_ && outEnd_ - outBegin_ < need && !ended_) {
    // Moves the partial row to the front. With rows of 100 bytes, a full 262144-byte buffer gives
    // 2621 rows and the 44 bytes left over move.
    if (outBegin_ > 0) {
      std::memmove(out_.data(), out_.data() + outBegin_, outEnd_ - outBegin_);
      outEnd_ -= outBegin_;
      outBegin_ = 0;
    }
    if (!inflater_->HasInput() && !Refill()) {
      failed_ = true;  // the data ends before the image does
      break;
    }
    std::size_t made = 0;
    const Inflater::Result result = inflater_->Inflate(out_.data() + outEnd_, out_.size() - outEnd_, made);
    outEnd_ += made;
    if (result == Inflater::Result::kDamaged) failed_ = true;
    if (result == Inflater::Result::kEnd) ended_ = true;
  }
  if (failed_ || outEnd_ - outBegin_ < need) {
    failed_ = true;
    return nullptr;
  }
  const std::uint8_t* row = out_.data() + outBegin_;
  outBegin_ += need;
  // Finish may overwrite in_ but leaves out_ alone, so row stays valid. If it fails, the caller
  // gets null instead of the last row.
  if (--rowsLeft_ == 0 && !Finish()) {
    failed_ = true;
    return nullptr;
  }
  return row;
}

bool IdatReader::Finish() {
  // Data after the image's rows is not the image's; the stream must still
  // end, its Adler-32 match, and its last chunk's CRC too. A surplus that
  // goes on (a stream made to expand without end) is left unread.
  std::size_t surplus = 0;
  std::vector<std::uint8_t> scratch;  // not out_, which holds the last row
  while (!ended_) {
    // Reached after 17 full pieces of 64 KiB, as 16 make exactly the limit; the checksums are then
    // not checked.
    if (surplus > kLongestSurplus) return true;
    if (!inflater_->HasInput() && !Refill()) return false;
    scratch.resize(kInputPiece);
    std::size_t made = 0;
    const Inflater::Result result = inflater_->Inflate(scratch.data(), scratch.size(), made);
    if (result == Inflater::Result::kDamaged) return false;
    surplus += made;
    ended_ = result == Inflater::Result::kEnd;
  }
  // The stream has ended, so these bytes are read only for the CRC.
  while (chunkLeft_ > 0) {
    const std::size_t n = std::min<std::size_t>(chunkLeft_, in_.size());
    if (std::fread(in_.data(), 1, n, file_) != n) return false;
    chunkLeft_ -= static_cast<std::uint32_t>(n);
    crc_ = Crc(crc_, in_.data(), n);
  }
  std::uint8_t stored[4];
  return std::fread(stored, 1, 4, file_) == 4 && Big32(stored) == crc_;
}

}  // namespace pcx::tool
