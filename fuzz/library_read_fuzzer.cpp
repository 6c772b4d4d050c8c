// The embedding library on arbitrary bytes from memory: open, count, describe
// and decode every page under small limits, rows through a callback and,
// for small pages, into a buffer too. An input that starts as a PCX or DCX
// file does is the file (the format picked by its size); any other gives its
// first byte for the format and the rest is the file. Whatever the bytes, every decode either refuses or
// delivers exactly the page's rows, and the two ways agree.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/property.h"
#include "pcx/pcx.h"

namespace {

struct Rows {
  std::vector<std::uint8_t> pixels;
  std::int32_t next = 0;
  std::uint32_t rowBytes = 0;
};

std::int32_t Keep(void* user, std::int32_t y, const std::uint8_t* pixels, std::uint32_t bytes) {
  auto* r = static_cast<Rows*>(user);
  PCX_FUZZ_CHECK(y == r->next);
  PCX_FUZZ_CHECK(bytes == r->rowBytes);
  r->pixels.insert(r->pixels.end(), pixels, pixels + bytes);
  ++r->next;
  return 0;
}

constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 22;
// Pages up to this many bytes are also decoded into a buffer.
constexpr std::uint64_t kBufferDecode = std::uint64_t{1} << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool whole = data[0] == 0x0A || data[0] == 0xB1;
  const std::int32_t format = PCX_FORMAT_RGBA8 + static_cast<std::int32_t>((whole ? size : data[0]) % 4);
  if (!whole) {
    ++data;
    --size;
  }
  const std::uint32_t pixelBytes = format == PCX_FORMAT_RGBA8 ? 4 : format == PCX_FORMAT_RGB8 ? 3 : 1;
  pcx_reader* reader = pcx_reader_new();
  PCX_FUZZ_CHECK(reader != nullptr);
  PCX_FUZZ_CHECK(pcx_reader_set_limits(reader, kMaxPixels, kMaxBytes) == PCX_OK);
  PCX_FUZZ_CHECK(pcx_reader_open_memory(reader, data, size) == PCX_OK);
  std::int32_t count = 0;
  const std::int32_t counted = pcx_page_count(reader, &count);
  PCX_FUZZ_CHECK(counted == PCX_OK || counted == PCX_ERR_NOT_PCX);
  PCX_FUZZ_CHECK(counted != PCX_OK || (count >= 1 && count <= 1023));
  for (std::int32_t page = 1; page <= count; ++page) {
    pcx_page_info info;
    PCX_FUZZ_CHECK(pcx_describe(reader, page, &info) == PCX_OK);
    PCX_FUZZ_CHECK(info.number == page);
    PCX_FUZZ_CHECK(info.end <= size);
    PCX_FUZZ_CHECK(info.palette_colours <= 256);
    if ((info.damage & PCX_DAMAGE_HEADER) != 0) PCX_FUZZ_CHECK(info.width == 0 && info.height == 0);
    Rows rows;
    rows.rowBytes = static_cast<std::uint32_t>(info.width > 0 ? info.width : 0) * pixelBytes;
    const std::int32_t status = pcx_decode_rows(reader, page, format, &Keep, &rows);
    if (status != PCX_OK) {
      PCX_FUZZ_CHECK(status < 0);
      PCX_FUZZ_CHECK(status != PCX_ERR_SHORT_PAGE || rows.next < info.height);
      continue;
    }
    // What was decoded passed the limits and the work bound.
    PCX_FUZZ_CHECK((info.damage & (PCX_DAMAGE_HEADER | PCX_DAMAGE_NO_PIXELS | PCX_DAMAGE_IMPLAUSIBLE)) == 0);
    PCX_FUZZ_CHECK(rows.next == info.height);
    PCX_FUZZ_CHECK(static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) <= kMaxPixels);
    std::uint64_t bytes = 0;
    PCX_FUZZ_CHECK(pcx_decoded_size(reader, page, format, &bytes) == PCX_OK);
    PCX_FUZZ_CHECK(bytes == rows.pixels.size());
    if (bytes > kBufferDecode) continue;
    std::vector<std::uint8_t> out(bytes + 16, 0xA5);
    PCX_FUZZ_CHECK(pcx_decode(reader, page, format, out.data(), bytes, nullptr, nullptr) == PCX_OK);
    PCX_FUZZ_CHECK(std::memcmp(out.data(), rows.pixels.data(), bytes) == 0);
    for (std::size_t k = bytes; k < out.size(); ++k) PCX_FUZZ_CHECK(out[k] == 0xA5);
  }
  pcx_reader_free(reader);
  return 0;
}
