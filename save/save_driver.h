// The save driver behind fltSave: asks the host for a working bitmap and a
// line buffer, opens the output (updating the DCX directory for a multi-page
// save), writes the header, every line plane by plane in run-length code and,
// for 8-bit pages, the ExtendedPalette, and then, for a multi-page save, the
// page's directory entry. Owns the file and two work buffers
// for the call; FinishCallback runs exactly once on every path after
// PrepareCallback. A partly written file stays as far as it got.
#ifndef PCX_SAVE_SAVE_DRIVER_H
#define PCX_SAVE_SAVE_DRIVER_H

#include <cstdint>

#include "kernel/records.h"

namespace pcx::save {

// The largest dimension and plane line the header's 16-bit fields hold.
inline constexpr std::int32_t kLargestDimension = 32767;

// Bytes of one plane line at the target depth, rounded up to even.
[[nodiscard]] constexpr std::int32_t SavePlaneLineBytes(std::int32_t width,
                                                        std::int32_t target) noexcept {
  const std::int32_t bytes = target == 1 ? (width + 7) / 8 : target == 4 ? (width + 1) / 2 : width;
  return (bytes + 1) & ~1;
}

// 1 after a complete save, a negative status, or the result of the callback
// that ended the save.
[[nodiscard]] std::int32_t SavePage(FilterSaveRequest* request) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_SAVE_DRIVER_H
