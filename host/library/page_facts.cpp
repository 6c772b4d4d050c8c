#include "host/library/page_facts.h"

#include <algorithm>

#include "filter/code_count.h"
#include "filter/exports.h"
#include "filter/page_directory.h"
#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"

namespace pcx::library {

namespace {

// The depth the filter delivers lines at for a file depth, as the load
// chooses it: 1, 4 for 2 to 4, 8, and 24 for every other value.
std::int32_t LoadDepth(std::int32_t fileDepth) noexcept {
  if (fileDepth == 1) return 1;
  if (fileDepth >= 2 && fileDepth <= 4) return 4;
  if (fileDepth == 8) return 8;
  return 24;
}

bool ReadRange(std::int32_t handle, PageFacts& page) noexcept {
  filter::PageLocation where{page.number, 0, 0};
  if (filter::LocatePage(handle, where) != 1) return false;
  page.start = where.Start;
  page.end = where.End;
  std::uint8_t bytes[filter::kPcxHeaderSize];
  if (KernelSeek(handle, static_cast<std::int32_t>(where.Start), PCX_SEEK_START) < 0 ||
      KernelRead(handle, bytes, sizeof bytes) != static_cast<std::int32_t>(sizeof bytes)) {
    return false;
  }
  const filter::PcxHeader h = filter::ParsePcxHeader(bytes);
  page.version = h.Version;
  page.encoding = h.Encoding;
  page.planeBits = h.PlaneBits;
  page.planeCount = h.PlaneCount;
  page.planeLineBytes = h.PlaneLineBytes;
  page.xDpi = h.HorizontalDpi;
  page.yDpi = h.VerticalDpi;
  const std::int32_t depth = h.FileDepth();
  page.loadDepth = LoadDepth(depth);
  if (depth == 8) {
    std::uint8_t marker = 0;
    const auto markerAt = static_cast<std::int32_t>(where.End - filter::kExtendedPaletteSize);
    page.paletteKind = filter::HasRoomForExtendedPalette(where) &&
                               KernelSeek(handle, markerAt, PCX_SEEK_START) >= 0 &&
                               KernelRead(handle, &marker, 1) == 1 && marker == filter::kExtendedPaletteMarker
                           ? PCX_PALETTE_EXTENDED
                           : PCX_PALETTE_GREY_RAMP;
  } else if (depth == 3 && h.Version == 4) {
    page.paletteKind = PCX_PALETTE_FIXED_EIGHT;
  } else if (depth >= 1 && depth <= 4) {
    page.paletteKind = PCX_PALETTE_HEADER;
  } else {
    page.paletteKind = PCX_PALETTE_NONE;
  }
  return true;
}

void AddHeaderDamage(PageFacts& page) noexcept {
  const FileInfoRecord& i = page.info;
  if (i.Width <= 0 || i.Height <= 0) page.damage |= PCX_DAMAGE_NO_PIXELS;
  if (!filter::IsKnownLayout(page.planeBits, page.planeCount)) page.damage |= PCX_DAMAGE_UNKNOWN_LAYOUT;
  const std::int64_t needed = (std::int64_t{std::max(i.Width, 0)} * std::max(page.planeBits, 0) + 7) / 8;
  if (page.planeLineBytes < needed) page.damage |= PCX_DAMAGE_SHORT_LINES;
  if (page.paletteKind == PCX_PALETTE_GREY_RAMP) page.damage |= PCX_DAMAGE_NO_PALETTE;
  if (ClaimsTooMuch(page)) page.damage |= PCX_DAMAGE_IMPLAUSIBLE;
}

}  // namespace

std::int32_t CountPages(std::int32_t handle, std::int32_t& count) noexcept {
  count = 0;
  std::uint8_t first[filter::kPcxHeaderSize] = {};
  if (KernelSeek(handle, 0, PCX_SEEK_START) != 0) return PCX_ERR_OPEN;
  const std::int32_t got = KernelRead(handle, first, sizeof first);
  if (got < 0) return PCX_ERR_OPEN;
  const std::int32_t listed = filter::CountPages(handle);
  if (listed < 0) return PCX_ERR_NO_MEMORY;
  if (listed == 0) return PCX_ERR_NOT_PCX;
  // A DCX file is known by its directory; any other file must start with a
  // header the filter accepts.
  if (filter::ReadLe32(first) != filter::kPageDirectoryMagic &&
      !filter::IsPcxHeader(first, static_cast<std::uint64_t>(got))) {
    return PCX_ERR_NOT_PCX;
  }
  count = listed;
  return PCX_OK;
}

bool ProbePage(std::int32_t handle, std::int32_t number, PageFacts& page) noexcept {
  page = PageFacts{};
  page.number = number;
  FilterInfoRequest request{};
  request.FileHandle = handle;
  request.Info = &page.info;
  request.PageNumber = number;
  if (fltInfo(&request) != 1 || page.info.PageNumber != number || !ReadRange(handle, page)) {
    const std::int32_t numberKept = page.number;
    page = PageFacts{};
    page.number = numberKept;
    page.damage = PCX_DAMAGE_HEADER;
    return true;
  }
  page.described = true;
  AddHeaderDamage(page);
  return true;
}

void AddDirectoryDamage(std::int32_t handle, std::int32_t pageCount, PageFacts& page) noexcept {
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  if (KernelSeek(handle, 0, PCX_SEEK_START) != 0) return;
  (void)KernelRead(handle, directory, filter::kPageDirectorySize);
  const std::int32_t length = KernelSeek(handle, 0, PCX_SEEK_END);
  if (length < 0 || filter::ReadLe32(directory) != filter::kPageDirectoryMagic) return;
  const std::uint32_t used = filter::DirectorySizeWithOneMore(pageCount) - 4;
  const auto k = static_cast<std::uint32_t>(page.number - 1);
  const std::uint32_t entry = filter::DirectoryEntry(directory, k);
  if (entry > static_cast<std::uint32_t>(length)) page.damage |= PCX_DAMAGE_ENTRY_PAST_END;
  if (entry < used) page.damage |= PCX_DAMAGE_ENTRY_IN_DIRECTORY;
  for (std::uint32_t j = 0; j < k; ++j) {
    if (filter::DirectoryEntry(directory, j) == entry) {
      page.damage |= PCX_DAMAGE_ENTRY_REPEATED;
      break;
    }
  }
}

std::int32_t FirstShortRow(std::int32_t handle, const PageFacts& page) noexcept {
  const std::int64_t perLine = std::int64_t{page.planeLineBytes} * page.planeCount;
  const std::int32_t height = page.info.Height;
  if (!page.described || perLine <= 0 || height <= 0) return 0;
  std::uint64_t dataEnd = page.end;
  if (page.paletteKind == PCX_PALETTE_EXTENDED) dataEnd -= filter::kExtendedPaletteSize;
  const std::uint64_t dataStart = std::uint64_t{page.start} + filter::kPcxHeaderSize;
  const auto needed = static_cast<std::uint64_t>(perLine) * static_cast<std::uint64_t>(height);
  filter::CodeCount count(page.encoding == 0);
  // Without a buffer nothing is counted, and the page is not called short.
  constexpr std::uint32_t kPiece = 1u << 16;
  auto* buffer = static_cast<std::uint8_t*>(KernelAlloc(kPiece));
  if (buffer == nullptr) return 0;
  if (dataEnd > dataStart && KernelSeek(handle, static_cast<std::int32_t>(dataStart), PCX_SEEK_START) >= 0) {
    std::uint64_t left = dataEnd - dataStart;
    while (left > 0 && count.decoded() < needed) {
      const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, left));
      const std::int32_t n = KernelRead(handle, buffer, want);
      if (n <= 0) break;
      count.Take(buffer, static_cast<std::size_t>(n));
      left -= static_cast<std::uint64_t>(n);
    }
  }
  KernelFree(buffer);
  if (count.decoded() >= needed) return 0;
  return static_cast<std::int32_t>(count.decoded() / static_cast<std::uint64_t>(perLine)) + 1;
}

std::uint64_t MostDecodedBytes(const PageFacts& page) noexcept {
  // One code byte pair yields at most 63 decoded bytes (a page stored
  // without compression yields fewer: its bytes as they are).
  constexpr std::uint64_t kMostBytesPerCodePair = 63;
  return (std::uint64_t{page.CompressedBytes()} + 1) / 2 * kMostBytesPerCodePair;
}

bool ClaimsTooMuch(const PageFacts& page) noexcept {
  const FileInfoRecord& i = page.info;
  if (i.Width <= 0 || i.Height <= 0) return false;
  // The work is the pixels made, whatever the plane lines claim: a page
  // whose lines are declared empty or too short still makes every pixel of
  // its size. A page cut short is decoded whole, its missing rows blank, so
  // the lines and pixels may exceed what the data decodes to by a fair
  // share (64 times, or 16 MiB at least); a header claiming vastly more is
  // what a bomb looks like. The tool holds pages to the same bound.
  const std::uint64_t lines = static_cast<std::uint64_t>(std::max(page.planeLineBytes, 0)) *
                              static_cast<std::uint64_t>(std::max(page.planeCount, 1)) *
                              static_cast<std::uint64_t>(i.Height);
  const std::uint64_t pixelBytes =
      (static_cast<std::uint64_t>(i.Width) * static_cast<std::uint64_t>(std::max(i.BitsPerPixel, 1)) + 7) / 8 *
      static_cast<std::uint64_t>(i.Height);
  constexpr std::uint64_t kBlankShare = 64;
  constexpr std::uint64_t kBlankFloor = std::uint64_t{1} << 24;
  return std::max(lines, pixelBytes) > std::max(MostDecodedBytes(page) * kBlankShare, kBlankFloor);
}

}  // namespace pcx::library
