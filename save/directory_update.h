// Opening the output of a save, and the DCX page directory update: the
// directory at the start of the file is made to list one more page at the
// file's end. A plain PCX file becomes page 1 of a new DCX file, and a
// directory area too small for one more entry is widened to 4100 bytes by
// moving every page towards the end of the file (InsertFileGap).
//
// The new page's entry is written after the page's last byte, so a save that
// stops anywhere leaves at most unlisted bytes at the end of the file.
// Nothing existing is touched until the room a move needs has been written
// as real bytes, so a full disk fails the update before any page moves; once
// the pages have moved, the directory with their new offsets is written
// before the stale bytes behind it are cleared, and before the page. What
// remains is a window: a failure during the move itself, or a short
// directory write after it, leaves pages that the old directory no longer
// finds. Hosts that must survive that widen a copy of the file. Buffers: one
// 4100-byte directory buffer and one work buffer of at most 32768 bytes,
// whatever the file's size. Never closes the file.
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
// kept: opened for update, else created as a new file only (a file that
// appeared meanwhile is opened for update again), else created or emptied.
[[nodiscard]] SaveTarget OpenForSave(const FilterSaveRequest& request) noexcept;

struct DirectoryUpdate {
  std::int32_t Status;  // 1, -1, -4, -5, -7 or -9
  // Valid when Status is 1: the file offset of the new page's directory
  // entry, and where the page begins (the file's end).
  std::uint32_t NewEntryOffset;
  std::uint32_t PageOffset;
};

// Makes room in the directory for one more page and leaves the file at its
// end, where the page is to be written; the page is listed only afterwards,
// by ListNewPage, so that the directory never lists a page whose bytes are
// not all in the file. Where the area must be widened, the pages move first
// and the directory with their new offsets is written at once; otherwise the
// directory is left as it was, but for a 0 written over a missing page at
// its end (an entry equal to the file's end), whose place the new page takes.
// Refuses, before anything is written: a file that is neither a PCX page nor
// a DCX file (-9); a directory that lists 1023 pages, lists an entry beyond
// the file's end or a missing page before another entry, or whose offsets
// would pass 0x7FFFFFFF (-5); a failed or short directory read (-7); a
// failed seek (-4).
[[nodiscard]] DirectoryUpdate PageDirectoryUpdate(std::int32_t handle) noexcept;

// Lists the page PageDirectoryUpdate made room for, once all its bytes are in
// the file: one write of its entry and the terminating 0. 1, -4 or -5; after
// a short write the entry is set back to 0 where the kernel lets it.
[[nodiscard]] std::int32_t ListNewPage(std::int32_t handle, const DirectoryUpdate& update) noexcept;

// Inserts count zero bytes at offset; everything from offset to the end moves
// count bytes towards the end. 1, or -1, -4, -5, -7.
[[nodiscard]] std::int32_t InsertFileGap(std::int32_t handle, std::uint32_t offset,
                                         std::uint32_t count) noexcept;

}  // namespace pcx::save

#endif  // PCX_SAVE_DIRECTORY_UPDATE_H
