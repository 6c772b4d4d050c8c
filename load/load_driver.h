// The load driver behind fltLoad: opens the file, finds the page, sets up the
// BitmapDescriptor (size, depth, palette, resolution), starts the kernel's
// colour conversion when the requested depth needs it, and hands the page to
// LineCallback line by line. Owns, for the call, the file it opens and its
// line buffers (all from KernelAlloc, all cleared); releases them on every
// way out in the order that exit prescribes, and releases the bitmap with
// KernelFreeBitmap on the failures after its set-up began.
#ifndef PCX_LOAD_LOAD_DRIVER_H
#define PCX_LOAD_LOAD_DRIVER_H

#include <cstdint>

#include "kernel/records.h"

namespace pcx::load {

// The last LineCallback result, 1 when no line was delivered, or a negative
// status code.
[[nodiscard]] std::int32_t LoadPage(FilterLoadRequest* request) noexcept;

}  // namespace pcx::load

#endif  // PCX_LOAD_LOAD_DRIVER_H
