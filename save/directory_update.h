// Opening the output of a save, and the DCX page directory update: the
// directory at the start of the file is made to list one more page at the
// file's end. A plain PCX file becomes page 1 of a new DCX file, and a
// directory area too small for one more entry is widened to 4100 bytes by
// moving every page towards the end of the file (InsertFileGap).
//
// Nothing existing is touched until the room the move needs has been
// written as real bytes, so a full disk fails the update before any page
// moves; once the pages have moved, the new directory is written before the
// stale bytes behind it are cleared. What remains is a window: a failure
// during the move itself, or a short directory write after it, leaves pages
// that the old directory no longer finds. Hosts that must survive that
// widen a copy of the file. Buffers: one 4100-byte directory buffer and one work buffer of at
// most 32768 bytes, whatever the file's size. Never closes the file.
#ifndef PCX_SAVE_DIRECTORY_UPDATE_H
#define PCX_SAVE_DIRECTORY_UPDATE_H

#include <cstdint>

#include "kernel/records.h"

namespace pcx::save {

inline constexpr std::uint32_t kGapBufferSize = 32768;
inline constexpr std::uint32_t kGapBufferStep = 1024;

struct SaveTarget {
  std::int32_t Status;  // 1, or -14 when the file cannot be opened
  std::int32_t Handle;
  bool MultiPage;
};

// Single-page saves create or empty the file; multi-page saves keep it when
// FileExistsCallback reports it. Without a callback an existing file is
// kept: opened for update, created only when that fails.
[[nodiscard]] SaveTarget OpenForSave(const FilterSaveRequest& request) noexcept;

struct DirectoryUpdate {
  std::int32_t Status;  // 1, -1, -4, -5, -7 or -9
  // File offset of the new page's directory entry, valid when Status is 1.
  std::uint32_t NewEntryOffset;
};

// Makes the directory list one more page and leaves the file at its end,
// where the page is to be written. An entry equal to the file's end is a
// page that never got a byte: the new page takes its place. Refuses, before
// anything is written: a file that is neither a PCX page nor a DCX file
// (-9); a directory that lists 1023 pages, lists an entry beyond the file's
// end, or whose offsets would pass 0x7FFFFFFF (-5); a failed or short
// directory read (-7); a failed seek (-4).
[[nodiscard]] DirectoryUpdate PageDirectoryUpdate(std::int32_t handle) noexcept;

// Inserts count zero bytes at offset; everything from offset to the end moves
// count bytes towards the end. 1, or -1, -4, -5, -7.
[[nodiscard]] std::int32_t InsertFileGap(std::int32_t handle, std::uint32_t offset,
                                         std::uint32_t count) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_DIRECTORY_UPDATE_H
