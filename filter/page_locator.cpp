#include "filter/page_locator.h"

#include <cstring>

#include "filter/kernel_holders.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::filter {

std::int32_t LocatePage(std::int32_t handle, PageLocation& location) noexcept {
  KernelBlock directory;
  if (!directory.allocate(kPageDirectorySize)) return kNoMemory;
  const std::uint8_t* words = directory.data();
  auto entry = [words](std::uint32_t k) { return ReadLe32(words + 4 + 4 * k); };

  std::int32_t wanted = location.PageNumber;
  if (wanted < 1) wanted = 1;
  if (wanted > kMaxPages) wanted = kMaxPages;
  location.PageNumber = wanted;

  (void)KernelSeek(handle, 0, PCX_SEEK_START);
  std::memset(directory.data(), 0, kPageDirectorySize);
  // A short file reads as if padded with zeros, so the count is not needed.
  (void)KernelRead(handle, directory.data(), kPageDirectorySize);

  if (ReadLe32(words) == kPageDirectoryMagic) {
    std::uint32_t start = 0;
    std::int32_t found = 0;
    while (found < wanted) {
      const std::uint32_t offset = entry(static_cast<std::uint32_t>(found));
      if (offset == 0) break;
      ++found;
      start = offset;
    }
    location.PageNumber = found;
    location.Start = start;
    // Pages need not lie in directory order: the page ends at the nearest
    // listed offset above its start, or at the end of the file.
    std::uint32_t end = static_cast<std::uint32_t>(KernelSeek(handle, 0, PCX_SEEK_END));
    for (std::uint32_t k = 0; k < kDirectoryEntries - 1; ++k) {
      const std::uint32_t offset = entry(k);
      if (offset == 0) break;
      if (start < offset && offset < end) end = offset;
    }
    location.End = end;
  } else {
    location.PageNumber = 1;
    location.Start = 0;
    location.End = static_cast<std::uint32_t>(KernelSeek(handle, 0, PCX_SEEK_END));
  }
  directory.reset();
  return kSuccess;
}

std::int32_t CountPages(std::int32_t handle) noexcept {
  PageLocation last{kMaxPages, 0, 0};
  if (LocatePage(handle, last) != kSuccess) return kNoMemory;
  return last.End == 0 ? 0 : last.PageNumber;
}

bool HasRoomForExtendedPalette(const PageLocation& page) noexcept {
  return page.End >= page.Start && page.End - page.Start >= kPcxHeaderSize + kExtendedPaletteSize;
}

}  // namespace pcx::filter
