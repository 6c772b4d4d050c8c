// The filter the process uses: its entry points (fltInfo, fltLoad, fltSave)
// as one table that every reader and writer of the library calls through.
// By default the table holds the filter the library was linked with; a host
// may name another filter library once, before the first reader or writer
// asks for the table (pcx_use_filter_library), and the table then holds that
// library's entry points, found by name (by ordinal on Windows) and started
// as the toolkit starts a filter. The one place in the project that loads a
// filter at run time.
#ifndef PCX_HOST_LIBRARY_ENTRY_POINTS_H
#define PCX_HOST_LIBRARY_ENTRY_POINTS_H

#include <cstdint>

#include "filter/exports.h"

namespace pcx::library {

struct EntryPoints {
  FltInfoFn info = nullptr;
  FltLoadFn load = nullptr;
  FltSaveFn save = nullptr;
  DllMainFn dllMain = nullptr;
};

// The table in use; never null members. The first call fixes the choice:
// a later pcx_use_filter_library with another path is refused.
[[nodiscard]] const EntryPoints& Filter() noexcept;

// Loads the filter library at path (null: the linked filter) as the one
// every later Filter() gives; a PCX_ status. Called again with the choice
// already made it answers PCX_OK for the same path and PCX_ERR_STATE for
// another.
[[nodiscard]] std::int32_t UseFilterLibrary(const char* path) noexcept;

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_ENTRY_POINTS_H
