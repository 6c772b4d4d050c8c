#include "host/library/page_facts.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "filter/code_count.h"
#include "filter/info_query.h"
#include "filter/pcx_layout.h"
#include "host/library/entry_points.h"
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

// Up to count bytes at offset; the count read, or -1 when a seek or read fails.
std::int32_t ReadAt(std::int32_t handle, std::uint32_t offset, std::uint8_t* bytes, std::uint32_t count) noexcept {
  if (KernelSeek(handle, static_cast<std::int32_t>(offset), PCX_SEEK_START) < 0) return -1;
  return KernelRead(handle, bytes, count);
}

// What the header says about the page and its palette, the description
// fltInfo gives from the same fields by the same rules; the filter's own
// answer replaces it where the filter finds this page.
bool Describe(std::int32_t handle, const std::uint8_t* bytes, PageFacts& page) noexcept {
  const filter::PcxHeader h = filter::ParsePcxHeader(bytes);
  std::int32_t depth = h.FileDepth();
  if (depth == 2 || depth == 3) depth = 4;
  FileInfoRecord& info = page.info;
  info.Format = 1;
  info.Width = h.Width();
  info.Height = h.Height();
  info.BitsPerPixel = depth;
  info.SizeInBytes = filter::BitmapSizeInBytes(info.Width, info.Height, depth);
  std::memcpy(info.Compression, "Run Length", sizeof "Run Length");
  info.PageNumber = page.number;
  page.version = h.Version;
  page.encoding = h.Encoding;
  page.planeBits = h.PlaneBits;
  page.planeCount = h.PlaneCount;
  page.planeLineBytes = h.PlaneLineBytes;
  page.xDpi = h.HorizontalDpi;
  page.yDpi = h.VerticalDpi;
  page.loadDepth = LoadDepth(h.FileDepth());
  if (h.FileDepth() == 8) {
    std::uint8_t marker = 0;
    const bool room = page.end >= page.start &&
                      page.end - page.start >= filter::kPcxHeaderSize + filter::kExtendedPaletteSize;
    std::int32_t got = 0;
    if (room) {
      got = ReadAt(handle, page.end - filter::kExtendedPaletteSize, &marker, 1);
      if (got < 0) return false;
    }
    page.paletteKind = got == 1 && marker == filter::kExtendedPaletteMarker ? PCX_PALETTE_EXTENDED
                                                                            : PCX_PALETTE_GREY_RAMP;
  } else if (h.FileDepth() == 3 && h.Version == 4) {
    page.paletteKind = PCX_PALETTE_FIXED_EIGHT;
  } else if (h.FileDepth() >= 1 && h.FileDepth() <= 4) {
    page.paletteKind = PCX_PALETTE_HEADER;
  } else {
    page.paletteKind = PCX_PALETTE_NONE;
  }
  FileInfoRecord answer{};
  FilterInfoRequest request{};
  request.FileHandle = handle;
  request.Info = &answer;
  request.PageNumber = page.number;
  if (Filter().info(&request) == 1) {
    page.filterNumber = answer.PageNumber;
    if (answer.PageNumber == page.number) info = answer;
  }
  page.described = true;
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

// A page nothing can be known of but its place: the reason bits with
// PCX_DAMAGE_HEADER.
void Undescribed(PageFacts& page, std::uint32_t why) noexcept {
  page.info = FileInfoRecord{};
  page.described = false;
  page.damage |= PCX_DAMAGE_HEADER | why;
}

// Describes the page whose header starts at page.start; its range is set.
bool ProbeHeader(std::int32_t handle, const FileLayout& layout, PageFacts& page) noexcept {
  std::uint8_t header[filter::kPcxHeaderSize] = {};
  const std::int32_t read =
      ReadAt(handle, page.start, header, std::min(layout.length - page.start, filter::kPcxHeaderSize));
  if (read < 0) return false;
  // The header test looks at the file's bytes; the page holds only those up
  // to the next page.
  const std::uint32_t room = std::min(page.end - page.start, static_cast<std::uint32_t>(read));
  page.headerStart = filter::IsPcxHeader(header, static_cast<std::uint64_t>(read));
  if (!page.headerStart) {
    Undescribed(page, PCX_DAMAGE_NOT_A_HEADER);
  } else if (room < filter::kPcxHeaderSize) {
    Undescribed(page, PCX_DAMAGE_HEADER_CUT);
  } else {
    if (!Describe(handle, header, page)) return false;
    AddHeaderDamage(page);
  }
  return true;
}

}  // namespace

std::int32_t ReadLayout(std::int32_t handle, FileLayout& layout) noexcept {
  layout = FileLayout{};
  if (handle < 0) return PCX_ERR_OPEN;
  std::uint8_t first[filter::kPageDirectorySize] = {};
  const std::int32_t got = ReadAt(handle, 0, first, sizeof first);
  const std::int32_t length = KernelSeek(handle, 0, PCX_SEEK_END);
  if (got < 0 || length < 0) return PCX_ERR_OPEN;
  layout.length = static_cast<std::uint32_t>(length);
  if (got < 4 || filter::ReadLe32(first) != filter::kPageDirectoryMagic) {
    // A plain page: the whole file, which must start as a PCX header does.
    if (!filter::IsPcxHeader(first, static_cast<std::uint64_t>(got))) return PCX_ERR_NOT_PCX;
    layout.kind = PCX_FILE_PCX;
    layout.pageCount = 1;
    return PCX_OK;
  }
  layout.kind = PCX_FILE_DCX;
  for (std::uint32_t k = 0; k < filter::kDirectoryEntries; ++k) {
    const std::uint32_t entry = filter::DirectoryEntry(first, k);
    if (entry == 0) break;
    layout.entries[k] = entry;
    ++layout.entryCount;
  }
  // Entries in the order of their offsets, the earlier entry first among
  // equal ones: each run of equal offsets names its first entry.
  std::array<std::int16_t, filter::kDirectoryEntries> order{};
  const auto used = static_cast<std::size_t>(layout.entryCount);
  for (std::size_t k = 0; k < used; ++k) order[k] = static_cast<std::int16_t>(k);
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(used), [&](std::int16_t a, std::int16_t b) {
    const std::uint32_t ea = layout.entries[static_cast<std::size_t>(a)], eb = layout.entries[static_cast<std::size_t>(b)];
    return ea != eb ? ea < eb : a < b;
  });
  for (std::size_t i = 0; i < used; ++i) {
    const auto k = static_cast<std::size_t>(order[i]);
    layout.sorted[i] = layout.entries[k];
    const bool runStarts = i == 0 || layout.entries[static_cast<std::size_t>(order[i - 1])] != layout.entries[k];
    layout.firstSame[k] = runStarts ? order[i] : layout.firstSame[static_cast<std::size_t>(order[i - 1])];
  }
  layout.pageCount = std::min(layout.entryCount, filter::kMaxPages);
  if (layout.entryCount > filter::kMaxPages) {
    layout.damage |= PCX_FILE_DAMAGE_ENTRY_AFTER_LAST;
    layout.extraEntry = layout.entries[filter::kDirectoryEntries - 1];
  }
  layout.directoryEnd =
      std::min<std::uint32_t>(4 * static_cast<std::uint32_t>(layout.pageCount) + 8, filter::kPageDirectorySize);
  return layout.pageCount == 0 ? PCX_ERR_NOT_PCX : PCX_OK;
}

bool ProbePage(std::int32_t handle, const FileLayout& layout, std::int32_t number, PageFacts& page) noexcept {
  page = PageFacts{};
  page.number = number;
  if (layout.kind == PCX_FILE_PCX) {
    page.end = page.ownEnd = layout.length;
    page.headerStart = true;
    if (layout.length < filter::kPcxHeaderSize) {
      Undescribed(page, PCX_DAMAGE_HEADER_CUT);
      return true;
    }
    return ProbeHeader(handle, layout, page);
  }
  const auto k = static_cast<std::size_t>(number - 1);
  page.start = layout.entries[k];
  // Where the filter's load ends it: at the nearest offset above its start
  // that lies inside the file, else at the file's end.
  const auto sortedEnd = layout.sorted.begin() + layout.entryCount;
  const auto next = std::upper_bound(layout.sorted.begin(), sortedEnd, page.start);
  page.end = page.ownEnd = next != sortedEnd && *next < layout.length ? *next : layout.length;
  assert(page.end == filter::PageEnd(page.start, layout.entryCount, layout.length, [&](std::int32_t j) {
           return layout.entries[static_cast<std::size_t>(j)];
         }));
  if (const auto j = static_cast<std::size_t>(layout.firstSame[k]); j != k) {
    // The same bytes as an earlier entry: the same page again, as the
    // filter finds it under this number.
    const auto first = static_cast<std::int32_t>(j + 1);
    if (!ProbePage(handle, layout, first, page)) return false;
    page.number = number;
    if (page.described) page.info.PageNumber = number;
    page.sameAs = first;
    if (page.filterNumber == first) page.filterNumber = number;
    page.damage |= PCX_DAMAGE_ENTRY_REPEATED;
    return true;
  }
  if (page.start == layout.length) {
    Undescribed(page, PCX_DAMAGE_ENTRY_AT_END);
  } else if (page.start > layout.length) {
    Undescribed(page, PCX_DAMAGE_ENTRY_PAST_END);
  } else if (page.start < layout.directoryEnd) {
    Undescribed(page, PCX_DAMAGE_ENTRY_IN_DIRECTORY);
  } else {
    return ProbeHeader(handle, layout, page);
  }
  return true;
}

void ScanData(std::int32_t handle, PageFacts& page) noexcept {
  const std::int64_t perLine = std::int64_t{page.planeLineBytes} * page.planeCount;
  const std::int32_t height = page.info.Height;
  if (!page.described || perLine <= 0 || height <= 0) return;
  std::uint64_t dataEnd = page.end;
  if (page.paletteKind == PCX_PALETTE_EXTENDED) dataEnd -= filter::kExtendedPaletteSize;
  const std::uint64_t dataStart = std::uint64_t{page.start} + filter::kPcxHeaderSize;
  const auto needed = static_cast<std::uint64_t>(perLine) * static_cast<std::uint64_t>(height);
  filter::CodeCount count(page.encoding == 0);
  std::uint64_t codeEnd = 0;  // just past the byte that completes the last line
  // Pieces of 64 KiB at most, no larger than the data.
  const auto piece = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(dataEnd > dataStart ? dataEnd - dataStart : 1, 1, std::uint64_t{1} << 16));
  auto* buffer = static_cast<std::uint8_t*>(KernelAlloc(piece));
  if (buffer == nullptr) return;
  if (dataEnd > dataStart && KernelSeek(handle, static_cast<std::int32_t>(dataStart), PCX_SEEK_START) >= 0) {
    for (std::uint64_t at = dataStart; at < dataEnd && codeEnd == 0;) {
      const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, dataEnd - at));
      const std::int32_t n = KernelRead(handle, buffer, want);
      if (n <= 0) break;
      const std::size_t taken = count.TakeUntil(buffer, static_cast<std::size_t>(n), needed);
      if (count.decoded() >= needed) codeEnd = at + taken;
      at += static_cast<std::uint64_t>(n);
    }
  }
  KernelFree(buffer);
  if (count.decoded() < needed) {
    page.damage |= PCX_DAMAGE_SHORT_DATA;
    page.shortRow = static_cast<std::int32_t>(count.decoded() / static_cast<std::uint64_t>(perLine)) + 1;
    return;
  }
  // Behind the code of the last line, an 8-bit page without a palette at its
  // end may hold its palette followed by bytes of no page, and any other
  // page may be followed by the start of a page that no entry lists (an
  // append that stopped before its entry was written).
  if (codeEnd == 0 || codeEnd >= page.end || page.paletteKind == PCX_PALETTE_EXTENDED) return;
  std::uint8_t behind[2] = {};
  const std::int32_t got = ReadAt(handle, static_cast<std::uint32_t>(codeEnd), behind, 2);
  if (got < 0) return;
  const std::uint64_t paletteEnd = codeEnd + filter::kExtendedPaletteSize;
  if (page.paletteKind == PCX_PALETTE_GREY_RAMP) {
    if (got >= 1 && behind[0] == filter::kExtendedPaletteMarker && paletteEnd < page.end) {
      page.ownEnd = static_cast<std::uint32_t>(paletteEnd);
      page.damage |= PCX_DAMAGE_PALETTE_FOLLOWED;
    }
  } else if (filter::IsPcxHeader(behind, static_cast<std::uint64_t>(got))) {
    page.ownEnd = static_cast<std::uint32_t>(codeEnd);
    page.damage |= PCX_DAMAGE_UNLISTED_BYTES;
  }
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
  // what a bomb looks like.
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
