#include "filter/info_query.h"

#include <cstring>

#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::filter {

namespace {
constexpr char kCompressionName[] = "Run Length";
}

std::uint32_t BitmapSizeInBytes(std::int32_t width, std::int32_t height,
                                std::int32_t bitsPerPixel) noexcept {
  // A line of no or negative length holds nothing, and neither does a page
  // of no lines: the size is 0, not a wrapped product.
  const std::int64_t bits = std::int64_t{width} * bitsPerPixel;
  if (bits <= 0 || height <= 0) return 0;
  // A size past 32 bits (a 65536 x 65536 24-bit page would wrap to 0) would
  // let a host allocate too little, so the size saturates instead.
  const auto lineBytes = static_cast<std::uint64_t>((bits + 31) / 32 * 4);
  const std::uint64_t total = lineBytes * static_cast<std::uint64_t>(height);
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
}

std::int32_t DescribePage(FilterInfoRequest& request) noexcept {
  const std::int32_t handle = request.FileHandle;
  PageLocation location{request.PageNumber, 0, 0};
  (void)KernelSeek(handle, 0, PCX_SEEK_START);
  if (LocatePage(handle, location) != kSuccess) return kInfoFailed;

  std::uint8_t bytes[kPcxHeaderSize] = {};
  (void)KernelSeek(handle, static_cast<std::int32_t>(location.Start), PCX_SEEK_START);
  if (KernelRead(handle, bytes, kPcxHeaderSize) != static_cast<std::int32_t>(kPcxHeaderSize)) {
    return kInfoFailed;
  }
  const PcxHeader header = ParsePcxHeader(bytes);
  if (!IsPcxHeader(header)) {
    return kInfoFailed;
  }

  std::int32_t depth = header.FileDepth();
  if (depth == 2 || depth == 3) depth = 4;
  FileInfoRecord& info = *request.Info;
  info.Format = 1;
  info.Width = header.Width();
  info.Height = header.Height();
  info.BitsPerPixel = depth;
  info.SizeInBytes = BitmapSizeInBytes(info.Width, info.Height, depth);
  // Only the name and its terminating zero; the rest of the field is the kernel's.
  std::memcpy(info.Compression, kCompressionName, sizeof kCompressionName);
  info.Field60 = 0;
  info.Field64 = 0;
  info.PageNumber = location.PageNumber;
  return kSuccess;
}

}  // namespace pcx::filter
