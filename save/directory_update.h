// Opening the output of a save, and the DCX page directory update: the
// directory at the start of the file is made to list one more page at the
// file's end. A plain PCX file becomes page 1 of a new DCX file, and a
// directory area too small for one more entry is widened to 4100 bytes by
// moving every page towards the end of the file (InsertFileGap).
//
// Nothing existing is touched until the room the move needs has been
// written as real bytes, so a full disk fails the update before any page
// moves. Buffers: one 4100-byte directory buffer and one work buffer of at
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
// FileExistsCallback reports it (a missing callback reports nothing).
[[nodiscard]] SaveTarget OpenForSave(const FilterSaveRequest& request) noexcept;

struct DirectoryUpdate {
  std::int32_t Status;  // 1, -1, -4, -5 or -7
  // File offset of the new page's directory entry, valid when Status is 1.
  std::uint32_t NewEntryOffset;
};

// Makes the directory list one more page and leaves the file at its end,
// where the page is to be written. Refuses (-5, nothing written) a directory
// that lists 1023 pages, lists an entry at or beyond the file's end, or whose
// offsets would pass 0x7FFFFFFF; a failed or short directory read gives -7
// and a failed seek -4, both before anything is written.
[[nodiscard]] DirectoryUpdate PageDirectoryUpdate(std::int32_t handle) noexcept;

// Inserts count zero bytes at offset; everything from offset to the end moves
// count bytes towards the end. 1, or -1, -4, -5, -7.
[[nodiscard]] std::int32_t InsertFileGap(std::int32_t handle, std::uint32_t offset,
                                         std::uint32_t count) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_DIRECTORY_UPDATE_H
