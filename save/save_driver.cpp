#include "save/save_driver.h"

#include <algorithm>

#include "filter/kernel_holders.h"
#include "kernel/services.h"
#include "kernel/status.h"
#include "save/directory_update.h"
#include "save/header_writer.h"
#include "save/plane_split.h"
#include "save/run_length_encoder.h"

namespace pcx::save {

namespace {

using filter::KernelBlock;
using filter::KernelFile;

[[nodiscard]] constexpr bool IsSavableDepth(std::int32_t depth) noexcept {
  return depth == 1 || depth == 4 || depth == 8 || depth == 24;
}

// Whether the header's 16-bit fields can hold this page as it is. The lines
// are asked for by the bitmap's height and the header is built from the
// working bitmap's, so the two must agree.
[[nodiscard]] bool CanHold(const BitmapDescriptor& bitmap, const BitmapDescriptor* wb,
                           const std::uint8_t* lineBuffer, std::int32_t target) noexcept {
  return wb != nullptr && lineBuffer != nullptr && wb->Height == bitmap.Height && wb->Width >= 0 &&
         wb->Width <= kLargestDimension && wb->Height <= kLargestDimension &&
         SavePlaneLineBytes(wb->Width, target) <= kLargestDimension;
}

// Everything one save holds; released in the one order every exit uses.
struct SaveCall {
  FilterSaveRequest& request;
  BitmapDescriptor* workingBitmap = nullptr;
  std::uint8_t* lineBuffer = nullptr;
  std::uintptr_t callbackContext = 0;
  KernelFile file;
  KernelBlock encodedLine;
  KernelBlock planeBuffer;

  std::int32_t Finish(std::int32_t status) noexcept {
    file.close();
    request.FinishCallback(request.Bitmap, &workingBitmap, &request.SaveFlags, &lineBuffer,
                           &callbackContext);
    planeBuffer.reset();
    encodedLine.reset();
    return status;
  }
};

[[nodiscard]] bool WriteAll(std::int32_t handle, const std::uint8_t* bytes,
                            std::int32_t count) noexcept {
  return KernelWrite(handle, bytes, static_cast<std::uint32_t>(count)) == count;
}

}  // namespace

std::int32_t SavePage(FilterSaveRequest* request) noexcept {
  if (request == nullptr || request->Bitmap == nullptr) return kDepthUnsupported;
  const std::int32_t target = request->TargetBitsPerPixel;
  if (!IsSavableDepth(target)) return kDepthUnsupported;

  SaveCall call{*request, nullptr, nullptr, 0, {}, {}, {}};
  std::int32_t status = request->PrepareCallback(
      request->Bitmap, &call.workingBitmap, target, &request->SaveFlags, &call.lineBuffer, 1,
      request->UserData1, request->UserData2, &call.callbackContext);
  if (status < 1) return call.Finish(status);
  if (request->Bitmap->BitsPerPixel == 24 && target == 24) {
    request->SaveFlags |= PCX_SAVE_TRUE_COLOUR;
  }
  // A page the header cannot hold would be written as a different picture.
  if (!CanHold(*request->Bitmap, call.workingBitmap, call.lineBuffer, target)) {
    return call.Finish(kDepthUnsupported);
  }
  const BitmapDescriptor& wb = *call.workingBitmap;
  const std::int32_t width = wb.Width;
  const std::int32_t planeLineBytes = SavePlaneLineBytes(width, target);

  if (!call.encodedLine.allocate(std::int64_t{width} * 2 + 4)) return call.Finish(kNoMemory);
  // Cleared, so the padding byte of an odd-width 24-bit plane line is 0.
  if (target == 24 &&
      !call.planeBuffer.allocateCleared(std::max(wb.BytesPerLine, planeLineBytes))) {
    return call.Finish(kNoMemory);
  }
  const SaveTarget opened = OpenForSave(*request);
  if (opened.Status != kSuccess) return call.Finish(kOpenForSaveFailed);
  call.file.adopt(opened.Handle);
  const std::int32_t handle = opened.Handle;
  DirectoryUpdate update{kSuccess, 0, 0};
  if (opened.MultiPage) {
    update = PageDirectoryUpdate(handle);
    if (update.Status != kSuccess) return call.Finish(update.Status);
    status = update.Status;
  }

  // Whatever stops the page from here on leaves it unlisted: its entry is
  // written only after its last byte.
  const SaveHeader header = BuildSaveHeader(wb, target, planeLineBytes);
  if (!WriteAll(handle, header.Bytes, static_cast<std::int32_t>(filter::kPcxHeaderSize))) {
    return call.Finish(kWriteFailed);
  }

  const std::int32_t height = std::max(request->Bitmap->Height, 0);
  const bool bottomUp = request->Bitmap->RowOrder == 2;
  const std::int32_t first = bottomUp ? height - 1 : 0;
  const std::int32_t end = bottomUp ? -1 : height;
  const std::int32_t step = bottomUp ? -1 : 1;
  std::uint8_t* const encoded = call.encodedLine.data();
  for (std::int32_t index = first; index != end; index += step) {
    status = request->GetLineCallback(request->Bitmap, call.workingBitmap, call.lineBuffer, index,
                                      1, request->SaveFlags, request->UserData1,
                                      request->UserData2);
    if (status != kSuccess) return call.Finish(status);
    std::uint8_t* const line = call.lineBuffer;
    if (header.InvertLines) {
      for (std::int32_t i = 0; i < wb.BytesPerLine; ++i) line[i] = static_cast<std::uint8_t>(~line[i]);
    }
    // A page of no width has nothing to encode in its lines.
    if (planeLineBytes == 0) continue;
    if (target == 24) {
      std::uint8_t* const plane = call.planeBuffer.data();
      for (std::int32_t p = 0; p < 3; ++p) {
        SplitPlane(line, width, p, plane);
        const std::int32_t n = RunLengthEncoder(plane, planeLineBytes, encoded);
        if (!WriteAll(handle, encoded, n)) return call.Finish(kWriteFailed);
      }
    } else {
      const std::int32_t n = RunLengthEncoder(line, planeLineBytes, encoded);
      if (!WriteAll(handle, encoded, n)) return call.Finish(kWriteFailed);
    }
  }
  if (target == 8) status = WriteExtendedPalette(handle, wb);
  if (opened.MultiPage && status == kSuccess) status = ListNewPage(handle, update);
  return call.Finish(status);
}

}  // namespace pcx::save
