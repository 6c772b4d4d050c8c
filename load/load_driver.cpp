#include "load/load_driver.h"

#include <climits>
#include <cstring>

#include "filter/kernel_holders.h"
#include "filter/page_locator.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "kernel/status.h"
#include "load/load_geometry.h"
#include "load/palette_setup.h"
#include "load/plane_merge.h"
#include "load/run_length_decoder.h"

namespace pcx::load {

namespace {

using filter::KernelBlock;
using filter::KernelFile;
using filter::PcxHeader;

using Decoder = std::int32_t (*)(std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*,
                                 DecoderState&) noexcept;

// Reads 768 colours behind a marker byte at `at` into the bitmap; false when
// the byte there is no marker or the colours cannot be read.
[[nodiscard]] bool ReadPaletteAt(std::int32_t handle, std::uint32_t at, BitmapDescriptor& bitmap,
                                 bool& seekFailed) noexcept {
  if (KernelSeek(handle, static_cast<std::int32_t>(at), PCX_SEEK_START) == -1) {
    seekFailed = true;
    return false;
  }
  std::uint8_t byte = 0;
  std::uint8_t colours[filter::kExtendedPaletteColours] = {};
  if (KernelRead(handle, &byte, 1) != 1 || byte != filter::kExtendedPaletteMarker ||
      KernelRead(handle, colours, filter::kExtendedPaletteColours) !=
          static_cast<std::int32_t>(filter::kExtendedPaletteColours)) {
    return false;
  }
  SetPaletteFromFile(bitmap.Palette, colours, 256);
  return true;
}

// Reads the ExtendedPalette of an 8-bit page into the bitmap, or a grey ramp
// when the page has none, and leaves the file at the page's first code byte
// (where the header read left it). False only when a seek to a palette
// fails; dataEnd is where the page's code ends, its palette where it has one.
//
// The palette is the marker and 768 colours right behind the code of the
// page's lines, wherever the page ends (bytes after it, such as padding or
// the start of an append that never got listed, are no pixels); else the
// last 769 bytes of the page, unless its lines need them: a page without a
// palette whose code ends at the page's end, with a 0x0C 769 bytes before
// it, keeps all its lines, while a cut page with a palette still never shows
// its palette as pixels.
[[nodiscard]] bool LoadExtendedPalette(std::int32_t handle, const filter::PageLocation& page,
                                       const PcxHeader& header, BitmapDescriptor& bitmap,
                                       std::uint32_t& dataEnd,
                                       bool& found) noexcept {
  const std::uint32_t codeStart = page.Start + filter::kPcxHeaderSize;
  found = false;
  dataEnd = page.End;
  bool seekFailed = false;
  // A page shorter than a header and a palette has none: the marker position
  // would lie inside the header, before the file or in another page.
  if (filter::HasRoomForExtendedPalette(page)) {
    const std::uint32_t dataLength = page.End - codeStart;
    const std::uint64_t lines =
        bitmap.Width > 0 && bitmap.Height > 0 ? static_cast<std::uint64_t>(bitmap.Height) : 0;
    const std::uint64_t planeLine =
        header.PlaneLineBytes > 0 ? static_cast<std::uint64_t>(header.PlaneLineBytes) : 0;
    const std::uint64_t planes =
        header.PlaneCount > 0 ? static_cast<std::uint64_t>(header.PlaneCount) : 0;
    const std::uint64_t needed = lines * planes * planeLine;
    const std::uint64_t code =
        header.Encoding == 0 ? (needed <= dataLength ? needed : kCodeRunsOut)
                             : RunLengthCodeLength(handle, dataLength, needed);
    const std::uint32_t marker = page.End - filter::kExtendedPaletteSize;
    const bool reached = code != kCodeRunsOut;
    if (reached && code <= dataLength - filter::kExtendedPaletteSize) {
      const auto behind = codeStart + static_cast<std::uint32_t>(code);
      found = ReadPaletteAt(handle, behind, bitmap, seekFailed);
      if (found) dataEnd = behind;
    }
    // Lines whose code ends exactly at the page's end leave no room for a
    // palette; the marker position was looked at already where the code
    // ends right before it.
    const bool endsAtPageEnd = reached && code == dataLength;
    const bool endsAtMarker = reached && codeStart + code == marker;
    if (!found && !seekFailed && !endsAtPageEnd && !endsAtMarker) {
      found = ReadPaletteAt(handle, marker, bitmap, seekFailed);
      if (found) dataEnd = marker;
    }
    if (seekFailed) return false;
  }
  (void)KernelSeek(handle, static_cast<std::int32_t>(codeStart), PCX_SEEK_START);
  if (!found) SetGreyRamp(bitmap.Palette);
  return true;
}

void FillInfoHeader(BitmapDescriptor& bitmap, std::int32_t requestedDepth) noexcept {
  BitmapInfoHeader& info = bitmap.InfoHeader;
  info.biSize = 40;
  info.biBitCount = static_cast<std::uint16_t>(requestedDepth);
  info.biPlanes = 1;
  info.biCompression = 0;
  info.biXPelsPerMeter = 0;
  info.biYPelsPerMeter = 0;
  info.biClrUsed = 0;
  info.biClrImportant = 0;
}

// Gives the bitmap the page's palette and sets the palette flags and count.
// False only when the seek to an 8-bit page's palette fails; dataEnd is
// where the page's code ends (before its ExtendedPalette, where it has one).
[[nodiscard]] bool SetUpPalette(std::int32_t handle, const filter::PageLocation& page, const PcxHeader& header,
                                const DepthChoice& depth, BitmapDescriptor& bitmap,
                                std::uint32_t& dataEnd) noexcept {
  dataEnd = page.End;
  if (depth.ColorCount == 256) {
    bitmap.Flags |= PCX_BITMAP_HAS_PALETTE;
    bool found = false;
    if (!LoadExtendedPalette(handle, page, header, bitmap, dataEnd, found)) return false;
  } else if (depth.ColorCount == 16) {
    bitmap.Flags |= PCX_BITMAP_HAS_PALETTE;
    if (header.FileDepth() == 3 && header.Version == 4) {
      SetFixedEightColours(bitmap.Palette);
    } else {
      SetPaletteFromFile(bitmap.Palette, header.HeaderPalette, 16);
    }
  } else if (depth.ColorCount == 2) {
    bitmap.Flags |= PCX_BITMAP_HAS_PALETTE;
    SetTwoColours(bitmap.Palette, header.HeaderPalette);
  }
  bitmap.Flags &= ~PCX_BITMAP_FLAG_100;
  if (depth.ColorCount > 0) bitmap.Flags |= PCX_BITMAP_HAS_PALETTE;
  bitmap.ColorCount = depth.ColorCount;
  if (depth.ColorCount > 0) KernelPaletteLoaded(&bitmap);
  return true;
}

// Has the kernel convert the lines from the load depth to the requested one
// and switches the descriptor to the requested depth. False when the kernel
// refuses to start.
[[nodiscard]] bool StartConversion(BitmapDescriptor& bitmap, std::int32_t loadDepth,
                                   std::int32_t requestedDepth) noexcept {
  const std::uint32_t target = TargetColorCount(requestedDepth);
  bitmap.BitsPerPixel = loadDepth;
  if ((bitmap.Flags & PCX_BITMAP_HAS_PALETTE) != 0) {
    bitmap.Flags &= ~PCX_BITMAP_CONVERT_WISH;
    KernelConversionPrepare(&bitmap);
  }
  if (KernelConversionStart(&bitmap, 0, target) == 0) return false;
  bitmap.BitsPerPixel = requestedDepth;
  bitmap.BytesPerLine = filter::BitmapBytesPerLine(bitmap.Width, requestedDepth);
  bitmap.ColorCount = static_cast<std::int32_t>(target);
  KernelConversionTarget(&bitmap);
  bitmap.Flags |= PCX_BITMAP_CONVERT_WISH;
  KernelConversionReady(&bitmap);
  return true;
}

// Widens a line of 2-bit pixels in place to 4-bit pixels of the same index;
// line holds 2 * inputBytes bytes. Works from the end so no input byte is
// overwritten before it is read.
void ExpandTwoBitPixels(std::uint8_t* line, std::int32_t inputBytes) noexcept {
  for (std::int32_t i = inputBytes - 1; i >= 0; --i) {
    const std::uint32_t b = line[i];
    line[2 * i] = static_cast<std::uint8_t>(((b >> 2) & 0x30u) | ((b >> 4) & 0x03u));
    line[2 * i + 1] = static_cast<std::uint8_t>(((b << 2) & 0x30u) | (b & 0x03u));
  }
}

// Clears the bytes behind `written` that a reader of the line may look at,
// so a short or narrow line never shows another line's pixels.
inline void ClearTail(std::uint8_t* line, std::int64_t written, std::int64_t length,
                      std::uint32_t bufferSize) noexcept {
  if (written < length) {
    std::memset(line + written, 0, static_cast<std::size_t>(bufferSize - written));
  }
}

// Bytes of run-length code between the page's header and dataEnd.
[[nodiscard]] std::uint32_t PageDataLength(const filter::PageLocation& page,
                                           std::uint32_t dataEnd) noexcept {
  const std::uint64_t codeStart = std::uint64_t{page.Start} + filter::kPcxHeaderSize;
  return dataEnd > codeStart ? static_cast<std::uint32_t>(dataEnd - codeStart) : 0;
}

// Decodes the planeCount plane segments of one scan line, which lie one
// behind the other in decodedPlanes, and returns what the last of them got.
// Runs go on across segments, so the segments are asked for in one request
// while the code lasts; once a segment comes up short, each one after it is
// asked for on its own, so the kernel sees the same reads as segment by
// segment.
[[nodiscard]] std::int32_t DecodePlaneLines(Decoder decode, std::uint8_t* decodedPlanes, std::int32_t handle,
                                            std::int32_t planeLineBytes, std::int32_t planeCount,
                                            std::uint8_t* readBuffer, DecoderState& state) noexcept {
  const std::int64_t whole = std::int64_t{planeLineBytes} * planeCount;
  std::int32_t shortPlane = 0;
  std::int32_t n = 0;
  if (planeLineBytes > 0 && whole <= INT32_MAX) {
    const std::int32_t got = decode(decodedPlanes, handle, static_cast<std::int32_t>(whole), readBuffer, state);
    if (got == whole) return planeLineBytes;
    shortPlane = got / planeLineBytes;
    n = got - shortPlane * planeLineBytes;
    ++shortPlane;
  }
  for (std::int32_t p = shortPlane; p < planeCount; ++p) {
    n = decode(decodedPlanes + std::int64_t{p} * planeLineBytes, handle, planeLineBytes, readBuffer, state);
  }
  return n;
}

}  // namespace

std::int32_t LoadPage(FilterLoadRequest* request) noexcept {
  if (request == nullptr) return kNoFileName;
  BitmapDescriptor* const bitmap = request->Bitmap;
  if (bitmap == nullptr) return kDepthUnsupported;
  const std::int32_t requestedDepth = bitmap->BitsPerPixel;
  const bool conversionWish = (bitmap->Flags & PCX_BITMAP_CONVERT_WISH) != 0;
  const std::uint32_t entryOption = bitmap->ConversionOption;

  if (!IsLoadableDepth(requestedDepth)) return kDepthUnsupported;
  if (request->FileName == nullptr) return kNoFileName;
  KernelFile file(KernelOpen(request->FileName, PCX_OPEN_READ, PCX_MODE_READ));
  if (!file.open()) return kOpenForLoadFailed;
  const std::int32_t handle = file.handle();

  filter::PageLocation page{request->PageNumber, 0, 0};
  const std::int32_t located = filter::LocatePage(handle, page);
  if (located != kSuccess) {
    file.close();
    return located;
  }
  std::uint8_t headerBytes[filter::kPcxHeaderSize] = {};
  (void)KernelSeek(handle, static_cast<std::int32_t>(page.Start), PCX_SEEK_START);
  if (KernelRead(handle, headerBytes, filter::kPcxHeaderSize) !=
          static_cast<std::int32_t>(filter::kPcxHeaderSize) ||
      headerBytes[0] != filter::kPcxManufacturer) {
    file.close();
    return kNotPcx;
  }
  const PcxHeader header = filter::ParsePcxHeader(headerBytes);
  const std::int32_t fileDepth = header.FileDepth();
  const DepthChoice depth = ChooseLoadDepth(fileDepth);

  // From here on the descriptor is being set up; failures release the bitmap.
  if ((bitmap->Flags & PCX_BITMAP_KEEP_GEOMETRY) == 0) {
    KernelInitBitmap(bitmap, header.Width(), header.Height(), depth.LoadDepth);
  }
  bitmap->AuxField1 = 0;
  bitmap->AuxField2 = 0;
  bitmap->XResolution = header.HorizontalDpi;
  bitmap->YResolution = header.VerticalDpi;
  bitmap->RowOrder = 0;
  bitmap->ConversionOption = entryOption <= 1 ? entryOption : 0;
  bitmap->StatusWord = 1;

  std::uint32_t dataEnd = page.End;
  if (!SetUpPalette(handle, page, header, depth, *bitmap, dataEnd)) {
    file.close();
    KernelFreeBitmap(bitmap);
    return kSeekFailed;
  }
  FillInfoHeader(*bitmap, requestedDepth);

  const bool converting = NeedsConversion(depth.LoadDepth, requestedDepth, conversionWish);
  if (converting && !StartConversion(*bitmap, depth.LoadDepth, requestedDepth)) {
    file.close();
    KernelFreeBitmap(bitmap);
    return kNoMemory;
  }

  const LineBufferSizes sizes = ComputeLineBuffers(LoadShape{
      header.PlaneBits, header.PlaneCount, header.PlaneLineBytes, fileDepth, bitmap->Width,
      bitmap->BytesPerLine, depth.LoadDepth, converting});
  KernelBlock decoded;  // DecodedPlanes or DecodedLine
  KernelBlock merged;
  if (!decoded.allocateCleared(sizes.MultiPlane ? sizes.DecodedPlanes : sizes.DecodedLine)) {
    file.close();
    KernelFreeBitmap(bitmap);
    return kNoMemory;
  }
  if (sizes.MultiPlane && !merged.allocateCleared(sizes.MergedLine)) {
    file.close();
    decoded.reset();
    KernelFreeBitmap(bitmap);
    return kNoMemory;
  }
  KernelBlock readBuffer;
  std::int32_t readSize =
      request->ReadBufferSize > 0 ? request->ReadBufferSize : kDefaultReadBufferSize;
  // Cleared once, so a kernel that reports more bytes than it delivered
  // never hands heap contents on as pixels.
  while (!readBuffer.allocateCleared(readSize)) {
    readSize -= kReadBufferStep;
    if (readSize <= 0) {
      file.close();
      merged.reset();
      decoded.reset();
      KernelFreeBitmap(bitmap);
      return kNoMemory;
    }
  }

  DecoderState state = StartDecoding(readBuffer.size(), PageDataLength(page, dataEnd));
  const Decoder decode = header.Encoding == 0 ? &LiteralDecoder : &RunLengthDecoder;
  const std::int32_t plb = sizes.PlaneLineBytes;
  std::uint8_t* const line = sizes.MultiPlane ? merged.data() : decoded.data();
  const std::uint32_t lineBufferSize = sizes.MultiPlane ? merged.size() : decoded.size();
  std::int32_t result = kSuccess;
  // A page of no width has no pixels and delivers no line.
  for (std::int32_t lineCount = 0; bitmap->Width > 0 && lineCount < bitmap->Height;) {
    if (sizes.MultiPlane) {
      const std::int32_t n = DecodePlaneLines(decode, decoded.data(), handle, plb, header.PlaneCount,
                                              readBuffer.data(), state);
      ClearTail(line, std::int64_t{MergedBytesPerPosition(fileDepth)} * n,
                n < plb ? std::int64_t{lineBufferSize} : sizes.LineLength, lineBufferSize);
      MergePlanes(decoded.data(), plb, fileDepth, n, line);
    } else {
      (void)decode(line, handle, plb, readBuffer.data(), state);
      std::int64_t written = plb;
      if (sizes.ExpandTwoBit) {
        ExpandTwoBitPixels(line, plb);
        written = 2 * std::int64_t{plb};
      }
      ClearTail(line, written, sizes.LineLength, lineBufferSize);
    }
    if (converting) KernelConvertLine(bitmap, line, line);
    result = request->LineCallback(bitmap, line, 1, request->UserData);
    if (result != kSuccess) break;
    ++lineCount;
  }

  readBuffer.reset();
  if (converting) {
    bitmap->ConversionOption = 0;
    KernelConversionEnd(bitmap);
  }
  merged.reset();
  decoded.reset();
  file.close();
  return result;
}

}  // namespace pcx::load
