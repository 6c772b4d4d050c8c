#include "load/load_geometry.h"

#include <algorithm>

#include "load/plane_merge.h"

namespace pcx::load {

LineBufferSizes ComputeLineBuffers(const LoadShape& shape) noexcept {
  LineBufferSizes sizes{};
  const std::int64_t plb = std::max(shape.PlaneLineBytes, 0);
  sizes.PlaneLineBytes = static_cast<std::int32_t>(plb);
  // A page of no width has no pixels; its BytesPerLine (computed on the
  // unsigned value of a negative width) must size nothing.
  const bool hasPixels = shape.Width > 0;
  const std::int64_t bytesPerLine = hasPixels ? std::max(shape.BytesPerLine, 0) : 0;
  // The conversion reads the line at the load depth.
  const std::int64_t convertRead =
      shape.Converting && hasPixels ? (std::int64_t{shape.Width} * shape.LoadDepth + 7) / 8 : 0;
  sizes.LineLength = std::max(bytesPerLine, convertRead);
  // Keep the size the layout asks for whenever it already holds the line the
  // conversion reads; only a too-short one is raised to that line.
  auto holdConversion = [convertRead](std::int64_t size) {
    return size < convertRead ? convertRead + kLineSpare : size;
  };

  sizes.MultiPlane = shape.PlaneCount >= 2;
  if (sizes.MultiPlane) {
    sizes.PlaneSlots = std::max(shape.PlaneCount, PlanesRead(shape.FileDepth));
    sizes.DecodedPlanes = plb * sizes.PlaneSlots + kPlanesSpare;
    std::int64_t merged = plb * shape.PlaneCount + kLineSpare;
    if (shape.FileDepth == 3) merged += plb;
    merged = std::max(merged, bytesPerLine + kLineSpare);
    merged = std::max(merged, MergedBytesPerPosition(shape.FileDepth) * plb + kLineSpare);
    sizes.MergedLine = holdConversion(merged);
  } else {
    sizes.ExpandTwoBit = shape.PlaneBits == 2 && shape.PlaneCount == 1;
    std::int64_t line = std::max(bytesPerLine + kLineSpare, plb + kLineSpare);
    if (sizes.ExpandTwoBit) line = std::max(line, 2 * plb + kLineSpare);
    sizes.DecodedLine = holdConversion(line);
  }
  return sizes;
}

}  // namespace pcx::load
