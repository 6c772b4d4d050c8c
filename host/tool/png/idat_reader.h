// The rows of a non-interlaced PNG as stored, each a filter type byte and
// the filtered bytes, read straight from its IDAT chunks: each chunk's CRC
// is checked and the zlib stream inflated a piece at a time (by ISA-L's
// inflate where the build has it, else zlib's).
#ifndef PCX_HOST_TOOL_IDAT_READER_H
#define PCX_HOST_TOOL_IDAT_READER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace pcx::tool {

class IdatReader {
 public:
  // `in` stands at the length field of the first IDAT chunk; the image
  // has `rows` rows of rowBytes bytes (after the type byte).
  IdatReader(std::FILE* in, std::size_t rowBytes, std::uint32_t rows);
  ~IdatReader();
  IdatReader(const IdatReader&) = delete;
  IdatReader& operator=(const IdatReader&) = delete;

  // The next row (rowBytes + 1 bytes), valid until the next call; null when the data is damaged
  // or ends before the row. With the last row, the stream's end and the
  // CRC of the chunk that holds it are checked too.
  [[nodiscard]] const std::uint8_t* Next();

 private:
  class Inflater;
  bool Refill();       // more compressed bytes into in_; false at the last IDAT
  bool ReadHeader();   // the next chunk's length and type
  bool Finish();       // the stream's end, and the rest of its chunk
  std::FILE* file_;
  std::size_t rowBytes_;
  std::uint32_t rowsLeft_;
  std::unique_ptr<Inflater> inflater_;
  std::vector<std::uint8_t> in_, out_;
  std::size_t outBegin_ = 0, outEnd_ = 0;
  std::uint32_t chunkLeft_ = 0;  // bytes of the current IDAT not yet read
  std::uint32_t crc_ = 0;        // of the current chunk's type and data so far
  bool lastChunk_ = false, failed_ = false, ended_ = false;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_IDAT_READER_H
