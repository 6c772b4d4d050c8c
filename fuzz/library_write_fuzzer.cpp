// The embedding library's writers on images made from the input: a new PCX
// file and two appended DCX pages, read back through the library, then an
// update session that adds the page row by row and one whose fill stops at
// a row the input chooses. The first bytes choose the size, the format, the
// depth and the palette's colours; the rest fills the pixels. A write either
// refuses the image as a whole, leaving no file, or reads back exactly as
// given; a stopped update leaves the file byte for byte as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "pcx/pcx.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/pcx-library-write-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    PCX_FUZZ_CHECK(made != nullptr);
    return std::string(made);
  }();
  return folder;
}

std::vector<std::uint8_t> ReadBack(pcx_reader* reader, std::int32_t page, std::int32_t format, std::uint64_t size) {
  std::vector<std::uint8_t> back(size);
  PCX_FUZZ_CHECK(pcx_decode(reader, page, format, back.data(), back.size(), nullptr, nullptr) == PCX_OK);
  return back;
}

// Read back as written; at 1 bit the filter may store a page whose palette is
// white then black the other way round, its bits complemented, so the
// indices may come back complemented, all of them.
bool SameImage(const std::vector<std::uint8_t>& back, const std::vector<std::uint8_t>& written, std::int32_t format,
               std::int32_t bits) {
  if (back == written) return true;
  if (format != PCX_FORMAT_INDEX8 || bits != 1) return false;
  for (std::size_t k = 0; k < back.size(); ++k) {
    if (back[k] != 1 - written[k]) return false;
  }
  return true;
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Rows {
  const std::vector<std::uint8_t>* pixels;
  std::int32_t stopAt;  // -1: none
};

std::int32_t FillFrom(void* user, std::int32_t y, std::uint8_t* row, std::uint32_t bytes) {
  const auto* rows = static_cast<const Rows*>(user);
  if (y == rows->stopAt) return 1;
  std::memcpy(row, rows->pixels->data() + static_cast<std::size_t>(y) * bytes, bytes);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::int32_t width = 1 + data[0] % 80, height = 1 + data[1] % 40;
  const std::int32_t format = PCX_FORMAT_RGBA8 + data[2] % 4;
  const std::int32_t depths[] = {0, 1, 4, 8, 24, 2};
  const std::int32_t bits = depths[data[3] % 6];
  const std::uint32_t colours = 1u + data[4];
  const std::uint32_t pixelBytes = format == PCX_FORMAT_RGBA8 ? 4 : format == PCX_FORMAT_RGB8 ? 3 : 1;
  const std::uint8_t* fill = data + 5;
  const std::size_t fillSize = size - 5;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixelBytes);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = fill[k % fillSize];
  // RGBA's alpha is not kept: the page reads back opaque.
  if (format == PCX_FORMAT_RGBA8) {
    for (std::size_t k = 3; k < pixels.size(); k += 4) pixels[k] = 255;
  }
  std::vector<std::uint8_t> palette(3 * colours);
  for (std::size_t k = 0; k < palette.size(); ++k) palette[k] = fill[(k * 7 + 3) % fillSize];
  pcx_image image{};
  image.width = width;
  image.height = height;
  image.format = format;
  image.pixels = pixels.data();
  image.palette = palette.data();
  image.colours = colours;
  image.bits_per_pixel = bits;
  const std::string pcx = Folder() + "/page.pcx", dcx = Folder() + "/book.dcx";
  std::remove(pcx.c_str());
  std::remove(dcx.c_str());
  const std::int32_t written = pcx_write_file(pcx.c_str(), &image);
  if (written != PCX_OK) {
    PCX_FUZZ_CHECK(written == PCX_ERR_ARGUMENT || written == PCX_ERR_FORMAT);
    PCX_FUZZ_CHECK(::access(pcx.c_str(), F_OK) != 0);
    PCX_FUZZ_CHECK(pcx_append_page(dcx.c_str(), &image, nullptr) == written);
    return 0;
  }
  const std::uint64_t bytes = pixels.size();
  pcx_reader* reader = pcx_reader_new();
  PCX_FUZZ_CHECK(pcx_reader_open_file(reader, pcx.c_str()) == PCX_OK);
  PCX_FUZZ_CHECK(SameImage(ReadBack(reader, 1, format, bytes), pixels, format, bits));
  pcx_reader_free(reader);
  for (std::int32_t k = 1; k <= 2; ++k) {
    std::int32_t number = 0;
    PCX_FUZZ_CHECK(pcx_append_page(dcx.c_str(), &image, &number) == PCX_OK);
    PCX_FUZZ_CHECK(number == k);
  }
  reader = pcx_reader_new();
  PCX_FUZZ_CHECK(pcx_reader_open_file(reader, dcx.c_str()) == PCX_OK);
  std::int32_t count = 0;
  PCX_FUZZ_CHECK(pcx_page_count(reader, &count) == PCX_OK && count == 2);
  PCX_FUZZ_CHECK(SameImage(ReadBack(reader, 2, format, bytes), pixels, format, bits));
  pcx_reader_free(reader);

  // Row by row, the page reads back as from the buffer.
  pcx_image geometry = image;
  geometry.pixels = nullptr;
  pcx_update* update = nullptr;
  PCX_FUZZ_CHECK(pcx_update_open_append(dcx.c_str(), 1, nullptr, &update) == PCX_OK);
  Rows rows{&pixels, -1};
  std::int32_t number = 0;
  PCX_FUZZ_CHECK(pcx_update_add_rows(update, &geometry, &FillFrom, &rows, &number) == PCX_OK && number == 3);
  PCX_FUZZ_CHECK(pcx_update_commit(update) == PCX_OK);
  pcx_update_free(update);
  reader = pcx_reader_new();
  PCX_FUZZ_CHECK(pcx_reader_open_file(reader, dcx.c_str()) == PCX_OK);
  PCX_FUZZ_CHECK(SameImage(ReadBack(reader, 3, format, bytes), pixels, format, bits));
  pcx_reader_free(reader);

  // A fill that stops leaves the file as it was.
  const std::vector<std::uint8_t> before = FileBytes(dcx);
  rows.stopAt = data[5 % size] % height;
  PCX_FUZZ_CHECK(pcx_update_open_append(dcx.c_str(), 1, nullptr, &update) == PCX_OK);
  PCX_FUZZ_CHECK(pcx_update_add_rows(update, &geometry, &FillFrom, &rows, nullptr) == PCX_ERR_STOPPED);
  pcx_update_free(update);
  PCX_FUZZ_CHECK(FileBytes(dcx) == before);
  return 0;
}
