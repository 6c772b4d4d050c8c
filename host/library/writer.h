// Pages through fltSave: a caller's image, from its buffer or row by row
// from a fill callback, as the filter's working bitmap and lines. Internal;
// the public surface is pcx.h.
#ifndef PCX_HOST_LIBRARY_WRITER_H
#define PCX_HOST_LIBRARY_WRITER_H

#include <cstdint>

#include "host/library/include/pcx/pcx.h"

namespace pcx::library {

// What the filter answered for a page: its own code (1 for success) and the
// system error behind a failure (0 when none is known).
struct SaveResult {
  std::int32_t filterStatus = 1;
  std::int32_t systemError = 0;
};

// PCX_OK when the filter can take the image as given (pixels, or none when
// rows come from a fill); PCX_ERR_ARGUMENT or PCX_ERR_FORMAT otherwise.
[[nodiscard]] std::int32_t CheckImage(const pcx_image* image) noexcept;

// Writes the image as a new PCX file at path, or (append) as the next page
// of the DCX file the caller holds under that name (exists: the filter is
// to open it for update rather than make it). With fill, rows come
// from it and image->pixels is not read. A status, with the filter's
// answer in result.
[[nodiscard]] std::int32_t SaveImage(const char* path, const pcx_image* image, pcx_fill_fn fill, void* user,
                                     bool append, bool exists, SaveResult& result) noexcept;

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_WRITER_H
