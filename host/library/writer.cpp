// Writing: a caller's image as a new PCX file or as one more page of a DCX
// file, through fltSave. The library hands the filter a working bitmap that
// describes the page and fills each line it asks for in the layout of the
// page's depth; the filter does the encoding, the header, the palette and
// the directory.
//
// An append is an update session of one page (update.cpp): the file is
// locked for the whole call and the filter writes through the session's
// descriptor, so the page count it checks and the page the filter adds are
// one step for every other appender. Pages may also come row by row from a
// caller's fill callback, with no whole image held.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <cerrno>

#include "filter/exports.h"
#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/kernel/host_files.h"
#include "host/library/entry_points.h"
#include "host/library/include/pcx/pcx.h"
#include "host/library/page_facts.h"
#include "host/library/pixel_rows.h"
#include "host/library/reader.h"
#include "host/library/writer.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::library {

namespace {

struct Page {
  const pcx_image* image = nullptr;
  std::int32_t depth = 0;
  std::uint64_t stride = 0;
  BitmapDescriptor source{};
  BitmapDescriptor working{};
  std::vector<std::uint8_t> line;
  std::int32_t exists = 0;  // for an append: the file holds pages already
  pcx_fill_fn fill = nullptr;  // rows from the caller, one at a time
  void* user = nullptr;
  std::vector<std::uint8_t> row;  // the row fill writes
  std::uint64_t rowBytes = 0;     // a row's pixels in the image's format
};

// Rows in the page's own layout: a pixel of 1 or 4 bits packed high bits
// first, of 8 bits one index a byte, of 24 bits red, green, blue.
bool Packed(const pcx_image& image) { return image.format == PCX_FORMAT_PACKED; }

// What GetLine answers when the caller's fill stops the page, or gives an
// index its depth cannot hold; fltSave passes both back unchanged.
constexpr std::int32_t kFillStopped = 2;
constexpr std::int32_t kIndexTooLarge = 3;

std::int32_t Check(const pcx_image* image, Page& page) {
  if (image == nullptr || (image->pixels == nullptr && page.fill == nullptr) || image->width <= 0 || image->height <= 0 ||
      image->width > 65535 || image->height > 65535) {
    return PCX_ERR_ARGUMENT;
  }
  const std::uint32_t bytes = FormatBytes(image->format);
  if (bytes == 0 && !Packed(*image)) return PCX_ERR_FORMAT;
  page.image = image;
  const std::int32_t packedBits = image->bits_per_pixel == 0 ? 8 : image->bits_per_pixel;
  const std::uint64_t rowBytes =
      Packed(*image) ? (static_cast<std::uint64_t>(image->width) * static_cast<std::uint32_t>(packedBits) + 7) / 8
                     : static_cast<std::uint64_t>(image->width) * bytes;
  page.rowBytes = rowBytes;
  page.stride = image->stride == 0 ? rowBytes : image->stride;
  if (page.stride < rowBytes) return PCX_ERR_ARGUMENT;
  switch (image->format) {
    case PCX_FORMAT_RGB8:
    case PCX_FORMAT_RGBA8:
      if (image->bits_per_pixel != 0 && image->bits_per_pixel != 24) return PCX_ERR_FORMAT;
      page.depth = 24;
      break;
    case PCX_FORMAT_GREY8:
      if (image->bits_per_pixel != 0 && image->bits_per_pixel != 8) return PCX_ERR_FORMAT;
      page.depth = 8;
      break;
    case PCX_FORMAT_PACKED:
      // Every value a packed pixel can hold names a colour (those past the
      // palette's are black), so nothing is to be checked.
      if (packedBits != 1 && packedBits != 4 && packedBits != 8 && packedBits != 24) return PCX_ERR_FORMAT;
      if (packedBits != 24 && (image->palette == nullptr || image->colours == 0 || image->colours > 256)) {
        return PCX_ERR_ARGUMENT;
      }
      page.depth = packedBits;
      break;
    default: {
      if (image->palette == nullptr || image->colours == 0 || image->colours > 256) return PCX_ERR_ARGUMENT;
      const std::int32_t bits = image->bits_per_pixel == 0 ? 8 : image->bits_per_pixel;
      if (bits != 1 && bits != 4 && bits != 8) return PCX_ERR_FORMAT;
      page.depth = bits;
      // Every index must name a colour of the page's depth (rows that come
      // from a fill are checked as they come).
      const std::uint32_t most = std::min<std::uint32_t>(1u << bits, 256);
      for (std::int32_t y = 0; page.fill == nullptr && y < image->height; ++y) {
        const std::uint8_t* row = image->pixels + static_cast<std::uint64_t>(y) * page.stride;
        for (std::int32_t x = 0; x < image->width; ++x) {
          if (row[x] >= most) return PCX_ERR_ARGUMENT;
        }
      }
    }
  }
  return PCX_OK;
}

void SetUp(Page& page) {
  const pcx_image& image = *page.image;
  BitmapDescriptor& w = page.working;
  w.Width = image.width;
  w.Height = image.height;
  w.BitsPerPixel = page.depth;
  w.BytesPerLine = filter::BitmapBytesPerLine(image.width, page.depth);
  w.XResolution = image.x_dpi > 0 ? image.x_dpi : 72;
  w.YResolution = image.y_dpi > 0 ? image.y_dpi : 72;
  if (image.format == PCX_FORMAT_INDEX8 || (Packed(image) && page.depth != 24)) {
    for (std::uint32_t i = 0; i < image.colours; ++i) {
      w.Palette[i] = RgbQuad{image.palette[3 * i + 2], image.palette[3 * i + 1], image.palette[3 * i], 0};
    }
  } else if (image.format == PCX_FORMAT_GREY8) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      w.Palette[i] = RgbQuad{v, v, v, 0};
    }
  }
  page.source = w;
  page.source.BitsPerPixel = page.depth == 24 ? 24 : 8;
}

int32_t Prepare(BitmapDescriptor*, BitmapDescriptor** working, int32_t, uint32_t*, uint8_t** line, int32_t,
                uintptr_t user1, uintptr_t, uintptr_t*) {
  auto* page = reinterpret_cast<Page*>(user1);
  // The filter reads 3 x Width bytes at 24 bits and an even plane line otherwise.
  try {
    page->line.assign(static_cast<std::size_t>(std::max(page->working.BytesPerLine, 3 * page->working.Width)) + 8, 0);
    if (page->fill != nullptr) {
      page->row.assign(static_cast<std::size_t>(page->rowBytes), 0);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  *working = &page->working;
  *line = page->line.data();
  return 1;
}

int32_t Finish(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }

int32_t GetLine(BitmapDescriptor*, BitmapDescriptor*, uint8_t* buffer, int32_t index, int32_t, uint32_t,
                uintptr_t user1, uintptr_t) {
  auto* page = reinterpret_cast<Page*>(user1);
  const pcx_image& image = *page->image;
  if (index < 0 || index >= image.height) return kNotPcx;
  const auto width = static_cast<std::size_t>(image.width);
  const std::uint8_t* row;
  if (page->fill != nullptr) {
    if (page->fill(page->user, index, page->row.data(), static_cast<std::uint32_t>(page->row.size())) != 0) {
      return kFillStopped;
    }
    row = page->row.data();
    if (image.format == PCX_FORMAT_INDEX8) {
      const std::uint32_t most = std::min<std::uint32_t>(1u << page->depth, 256);
      for (std::size_t x = 0; x < width; ++x) {
        if (row[x] >= most) return kIndexTooLarge;
      }
    }
  } else {
    row = image.pixels + static_cast<std::uint64_t>(index) * page->stride;
  }
  if (Packed(image)) {
    // The caller's row is the line; the bytes behind it are padding, 0 on
    // every line (the filter may have complemented the last one in place).
    const auto bytes = static_cast<std::size_t>(page->rowBytes);
    std::memcpy(buffer, row, bytes);
    std::memset(buffer + bytes, 0, page->line.size() - bytes);
    return 1;
  }
  // The bytes behind the last pixel are padding: always 0.
  std::memset(buffer, 0, page->line.size());
  switch (page->depth) {
    case 24:
      if (image.format == PCX_FORMAT_RGB8) {
        std::memcpy(buffer, row, 3 * width);
      } else {
        for (std::size_t x = 0; x < width; ++x) std::memcpy(buffer + 3 * x, row + 4 * x, 3);
      }
      break;
    case 8: std::memcpy(buffer, row, width); break;
    case 4:
      for (std::size_t x = 0; x < width; ++x) buffer[x / 2] = static_cast<std::uint8_t>(buffer[x / 2] | (row[x] << (x % 2 == 0 ? 4 : 0)));
      break;
    default:
      for (std::size_t x = 0; x < width; ++x) {
        if (row[x] != 0) buffer[x / 8] = static_cast<std::uint8_t>(buffer[x / 8] | (0x80u >> (x % 8)));
      }
      break;
  }
  return 1;
}

// Whether the file an append goes to holds pages. The filter asks through a
// callback without a user value, on the thread that called fltSave, so the
// answer is kept per thread.
thread_local std::int32_t appendTargetExists = 0;

int32_t ExistsForAppend(const char*, int32_t* exists) {
  *exists = appendTargetExists;
  return 1;
}

std::int32_t SaveFailure(std::int32_t status) {
  switch (status) {
    case kFillStopped: return PCX_ERR_STOPPED;
    case kIndexTooLarge: return PCX_ERR_ARGUMENT;
    case kNoMemory: return PCX_ERR_NO_MEMORY;
    case kOpenForSaveFailed:
    case kWriteFailed:
    case kSeekFailed:
    case kReadFailed: return PCX_ERR_WRITE;
    default: return PCX_ERR_FILTER;
  }
}

std::int32_t Save(const char* path, Page& page, bool append, SaveResult& result) {
  SetUp(page);
  FilterSaveRequest request{};
  request.FileName = path;
  request.Bitmap = &page.source;
  request.TargetBitsPerPixel = page.depth;
  request.SaveFlags = append ? PCX_SAVE_MULTI_PAGE : 0;
  request.UserData1 = reinterpret_cast<uintptr_t>(&page);
  request.PageNumber = 1;
  request.FileExistsCallback = &ExistsForAppend;  // asked by appends only
  request.PrepareCallback = &Prepare;
  request.FinishCallback = &Finish;
  request.GetLineCallback = &GetLine;
  appendTargetExists = page.exists;
#if !defined(_WIN32)
  (void)PcxHostTakeCloseError();
#endif
  errno = 0;
  std::int32_t status = Filter().save(&request);
  result.systemError = errno;
#if !defined(_WIN32)
  // The kernel writes a page's last bytes when the filter closes the file,
  // and a close reports nothing to the filter.
  if (const int closeError = PcxHostTakeCloseError(); closeError != 0 && status == kSuccess) {
    status = kWriteFailed;
    result.systemError = closeError;
  }
#endif
  result.filterStatus = status;
  if (status == kSuccess) result.systemError = 0;
  return status == kSuccess ? PCX_OK : SaveFailure(status);
}

}  // namespace

std::int32_t CheckImage(const pcx_image* image) noexcept {
  Page page;
  return Check(image, page);
}

std::int32_t SaveImage(const char* path, const pcx_image* image, pcx_fill_fn fill, void* user, bool append,
                       bool exists, SaveResult& result) noexcept try {
  Page page;
  page.fill = fill;
  page.user = user;
  result = SaveResult{};
  if (const std::int32_t status = Check(image, page); status != PCX_OK) return status;
  page.exists = append && exists ? 1 : 0;
  return Save(path, page, append, result);
} catch (const std::bad_alloc&) {
  return PCX_ERR_NO_MEMORY;
}

}  // namespace pcx::library

using namespace pcx::library;

extern "C" {

PCX_API int32_t pcx_write_file(const char* path, const pcx_image* image) {
  if (path == nullptr) return PCX_ERR_ARGUMENT;
  SaveResult result;
  return SaveImage(path, image, nullptr, nullptr, false, false, result);
}

PCX_API int32_t pcx_append_page(const char* path, const pcx_image* image, int32_t* page_number) {
  if (path == nullptr) return PCX_ERR_ARGUMENT;
  if (page_number != nullptr) *page_number = 0;
  // An image the filter cannot take never touches the file.
  if (const std::int32_t status = CheckImage(image); status != PCX_OK) return status;
#if defined(PCX_LIBRARY_IN_MEMORY_FILES)
  // Files in a module's memory have no other writer and no crash to
  // outlive: the filter adds the page in place, after the same refusals.
  std::uint8_t directory[pcx::filter::kPageDirectorySize] = {};
  std::int32_t length = 0;
  if (const std::int32_t handle = KernelOpen(path, PCX_OPEN_READ, PCX_MODE_READ); handle >= 0) {
    length = KernelSeek(handle, 0, PCX_SEEK_END);
    const bool read = length >= 0 && KernelSeek(handle, 0, PCX_SEEK_START) == 0 &&
                      KernelRead(handle, directory, pcx::filter::kPageDirectorySize) >= 0;
    KernelClose(handle);
    if (!read) return PCX_ERR_WRITE;
  }
  const pcx::filter::DirectoryShape shape =
      pcx::filter::ReadDirectoryShape(directory, static_cast<std::uint32_t>(length));
  if (shape.Kind == pcx::filter::FileKind::kForeign) return PCX_ERR_NOT_PCX;
  if (shape.ListsPastEnd || shape.MissingInside) return PCX_ERR_DIRECTORY;
  if (shape.PageCount >= pcx::filter::kMaxPages) return PCX_ERR_FULL;
  SaveResult result;
  const bool exists = shape.Kind != pcx::filter::FileKind::kEmpty;
  const std::int32_t saved = SaveImage(path, image, nullptr, nullptr, true, exists, result);
  if (saved == PCX_OK && page_number != nullptr) *page_number = exists ? shape.PageCount + 1 : 1;
  return saved;
#else
  pcx_update* update = nullptr;
  std::int32_t status = pcx_update_open_append(path, 1, nullptr, &update);
  if (status == PCX_OK) status = pcx_update_add_image(update, image, page_number);
  if (status == PCX_OK) status = pcx_update_commit(update);
  if (status != PCX_OK && page_number != nullptr) *page_number = 0;
  pcx_update_free(update);
  return status;
#endif
}

}  // extern "C"
