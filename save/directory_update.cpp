#include "save/directory_update.h"

#include <algorithm>
#include <cstring>

#include "filter/kernel_holders.h"
#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::save {

namespace {

using filter::KernelBlock;
using filter::kPageDirectorySize;
using filter::ReadLe32;
using filter::WriteLe32;

constexpr std::uint32_t kLargestOffset = 0x7FFFFFFF;  // what KernelSeek can reach

[[nodiscard]] bool SeekTo(std::int32_t handle, std::uint32_t position) noexcept {
  return KernelSeek(handle, static_cast<std::int32_t>(position), PCX_SEEK_START) ==
         static_cast<std::int32_t>(position);
}

// Writes length zero bytes from the current position, in pieces of the
// (cleared) buffer.
[[nodiscard]] bool WriteZeros(std::int32_t handle, const KernelBlock& zeros,
                              std::uint32_t length) noexcept {
  while (length > 0) {
    const std::uint32_t n = std::min(zeros.size(), length);
    if (KernelWrite(handle, zeros.data(), n) != static_cast<std::int32_t>(n)) return false;
    length -= n;
  }
  return true;
}

[[nodiscard]] std::int32_t MoveTail(std::int32_t handle, const KernelBlock& buffer,
                                    std::uint32_t offset, std::uint32_t end,
                                    std::uint32_t count) noexcept {
  std::uint32_t remaining = end - offset;
  std::uint32_t readPosition = end;
  std::uint32_t writePosition = end + count;
  // Backwards, so every chunk written lies above every byte still to be read.
  while (remaining > 0) {
    const std::uint32_t n = std::min(buffer.size(), remaining);
    readPosition -= n;
    writePosition -= n;
    if (!SeekTo(handle, readPosition)) return kSeekFailed;
    if (KernelRead(handle, buffer.data(), n) != static_cast<std::int32_t>(n)) return kReadFailed;
    if (!SeekTo(handle, writePosition)) return kSeekFailed;
    if (KernelWrite(handle, buffer.data(), n) != static_cast<std::int32_t>(n)) return kWriteFailed;
    remaining -= n;
  }
  return kSuccess;
}

// The work buffer of a move: 32768 bytes, or the largest that KernelAlloc
// grants in steps of 1024 bytes less.
[[nodiscard]] bool ObtainGapBuffer(KernelBlock& buffer) noexcept {
  std::uint32_t size = kGapBufferSize;
  while (!buffer.allocate(size)) {
    if (size == kGapBufferStep) return false;
    size -= kGapBufferStep;
  }
  return true;
}

// The first half of a gap: everything from offset to the end moves count
// bytes towards the end; the bytes from offset on are left as they were.
// The file first grows to its final length with real bytes: on a file system
// with holes a single byte at the new end would reserve nothing, and a disk
// filling up halfway through the move would destroy pages that the old
// directory still lists. Returns the file's length before the move in end.
[[nodiscard]] std::int32_t MoveUp(std::int32_t handle, KernelBlock& buffer, std::uint32_t offset,
                                  std::uint32_t count, std::uint32_t& end) noexcept {
  const std::int32_t endPosition = KernelSeek(handle, 0, PCX_SEEK_END);
  if (endPosition < 0) return kSeekFailed;
  end = static_cast<std::uint32_t>(endPosition);
  if (offset >= end) return kSuccess;
  std::memset(buffer.data(), 0, buffer.size());
  if (!SeekTo(handle, end)) return kSeekFailed;
  if (!WriteZeros(handle, buffer, count)) return kWriteFailed;
  return MoveTail(handle, buffer, offset, end, count);
}

// The second half: zeros from `from` up to `to`, written from `from` on, so
// that the file ends at `to` at the least.
[[nodiscard]] std::int32_t ClearRange(std::int32_t handle, KernelBlock& buffer, std::uint32_t from,
                                      std::uint32_t to) noexcept {
  if (to <= from) return kSuccess;
  std::memset(buffer.data(), 0, buffer.size());
  if (!SeekTo(handle, from)) return kSeekFailed;
  return WriteZeros(handle, buffer, to - from) ? kSuccess : kWriteFailed;
}

}  // namespace

SaveTarget OpenForSave(const FilterSaveRequest& request) noexcept {
  const bool multiPage =
      request.PageNumber > 1 || (request.SaveFlags & PCX_SAVE_MULTI_PAGE) != 0;
  if (!multiPage) {
    const std::int32_t handle = KernelOpen(request.FileName, PCX_OPEN_CREATE, PCX_MODE_WRITE);
    return {handle < 0 ? kOpenForSaveFailed : kSuccess, handle < 0 ? -1 : handle, false};
  }
  std::int32_t handle = -1;
  if (request.FileExistsCallback == nullptr) {
    // Without a host to ask, an existing file is kept: it is opened for
    // update, and created only where that fails. The create asks for a new
    // file only, since another writer may have created the name since: that
    // file is then opened for update like any other. A kernel that makes no
    // new files only fails both, and its plain create is the last resort.
    handle = KernelOpen(request.FileName, PCX_OPEN_UPDATE, PCX_MODE_WRITE);
    if (handle < 0) handle = KernelOpen(request.FileName, PCX_OPEN_CREATE_NEW, PCX_MODE_WRITE);
    if (handle < 0) handle = KernelOpen(request.FileName, PCX_OPEN_UPDATE, PCX_MODE_WRITE);
    if (handle < 0) handle = KernelOpen(request.FileName, PCX_OPEN_CREATE, PCX_MODE_WRITE);
  } else {
    std::int32_t exists = 0;
    const bool keep = request.FileExistsCallback(request.FileName, &exists) == 1 && exists == 1;
    handle = KernelOpen(request.FileName, keep ? PCX_OPEN_UPDATE : PCX_OPEN_CREATE, PCX_MODE_WRITE);
  }
  if (handle < 0) return {kOpenForSaveFailed, -1, true};
  return {kSuccess, handle, true};
}

std::int32_t InsertFileGap(std::int32_t handle, std::uint32_t offset,
                           std::uint32_t count) noexcept {
  if (count == 0) return kSuccess;
  KernelBlock buffer;
  if (!ObtainGapBuffer(buffer)) return kNoMemory;
  std::uint32_t end = 0;
  const std::int32_t moved = MoveUp(handle, buffer, offset, count, end);
  if (moved != kSuccess) return moved;
  // Without a tail to move, the zeros make the file end at offset + count.
  const std::int32_t cleared =
      offset >= end ? ClearRange(handle, buffer, end, offset + count)
                    : ClearRange(handle, buffer, offset, offset + count);
  buffer.reset();
  return cleared;
}

DirectoryUpdate PageDirectoryUpdate(std::int32_t handle) noexcept {
  KernelBlock directory;
  if (!directory.allocate(kPageDirectorySize)) return {kNoMemory, 0, 0};
  std::uint8_t* const words = directory.data();
  auto entryAt = [words](std::uint32_t k) { return words + 4 + 4 * k; };

  if (!SeekTo(handle, 0)) return {kSeekFailed, 0, 0};
  std::memset(words, 0, kPageDirectorySize);
  const std::int32_t got = KernelRead(handle, words, kPageDirectorySize);
  const std::int32_t endPosition = KernelSeek(handle, 0, PCX_SEEK_END);
  if (endPosition < 0) return {kSeekFailed, 0, 0};
  const auto oldLength = static_cast<std::uint32_t>(endPosition);
  // A failed or short read is not the file's content: taken as zeros it
  // would turn a DCX file into "page 1" of a new one, or drop pages.
  if (got != static_cast<std::int32_t>(std::min(kPageDirectorySize, oldLength))) {
    return {kReadFailed, 0, 0};
  }

  const filter::DirectoryShape shape = filter::ReadDirectoryShape(words, oldLength);
  // A file that is neither a PCX page nor a DCX file is someone else's:
  // wrapping it as "page 1" would change it.
  if (shape.Kind == filter::FileKind::kForeign) return {kNotPcx, 0, 0};
  // A page listed past the end belongs to a damaged or cut file; appending
  // behind it would give a directory that no longer fits. A missing page
  // before the last entry would come to list the new page a second time.
  if (shape.ListsPastEnd || shape.MissingInside) return {kWriteFailed, 0, 0};
  if (shape.PageCount == filter::kMaxPages) return {kWriteFailed, 0, 0};
  // Entries behind the kept ones: the missing pages the new one replaces.
  const bool staleEntries =
      shape.Kind == filter::FileKind::kDcx && filter::ListedEntries(words) > shape.PageCount;
  // A plain PCX file becomes page 1 at offset 0, which the cleared entry says.
  if (shape.Kind != filter::FileKind::kDcx) std::memset(words, 0, kPageDirectorySize);

  const auto count = static_cast<std::uint32_t>(shape.PageCount);
  const std::uint32_t entryOffset = 4 + 4 * count;
  const std::uint32_t directorySize = filter::DirectorySizeWithOneMore(shape.PageCount);
  const std::uint32_t firstPageOffset = shape.FirstPageOffset;
  const bool widening = filter::NeedsWidening(shape);
  std::uint32_t lengthAfterGap = oldLength;
  KernelBlock gapBuffer;
  if (widening) {
    const std::uint32_t shift = kPageDirectorySize - firstPageOffset;
    // Entries all lie below the old length, so this bounds them too.
    if (std::max(oldLength, firstPageOffset) > kLargestOffset - shift) return {kWriteFailed, 0, 0};
    if (!ObtainGapBuffer(gapBuffer)) return {kNoMemory, 0, 0};
    std::uint32_t end = 0;
    const std::int32_t moved = MoveUp(handle, gapBuffer, firstPageOffset, shift, end);
    if (moved != kSuccess) return {moved, 0, 0};
    for (std::uint32_t k = 0; k < count; ++k) WriteLe32(entryAt(k), ReadLe32(entryAt(k)) + shift);
    lengthAfterGap = std::max(oldLength, firstPageOffset) + shift;
  }
  // The page lands at the end of the file; its entry is written only once
  // the page is complete (ListNewPage), so until then the directory ends
  // where it did.
  const std::uint32_t landing = std::max(lengthAfterGap, directorySize);

  if (widening) {
    // The moved pages are found only through their new offsets: the
    // directory goes in at once, the stale bytes behind it are cleared after.
    WriteLe32(words, filter::kPageDirectoryMagic);
    WriteLe32(entryAt(count), 0);
    WriteLe32(entryAt(count + 1), 0);
    if (!SeekTo(handle, 0)) return {kSeekFailed, 0, 0};
    const std::int32_t written = KernelWrite(handle, words, directorySize);
    directory.reset();
    if (written != static_cast<std::int32_t>(directorySize)) return {kWriteFailed, 0, 0};
    const std::int32_t cleared = ClearRange(handle, gapBuffer, directorySize, kPageDirectorySize);
    gapBuffer.reset();
    if (cleared != kSuccess) return {cleared, 0, 0};
  } else if (staleEntries) {
    // A missing page at the end would list the new page's first bytes:
    // the directory ends before it until the page is complete.
    const std::uint8_t zero[4] = {};
    if (!SeekTo(handle, entryOffset)) return {kSeekFailed, 0, 0};
    if (KernelWrite(handle, zero, sizeof zero) != static_cast<std::int32_t>(sizeof zero)) {
      return {kWriteFailed, 0, 0};
    }
  }
  directory.reset();
  if (KernelSeek(handle, 0, PCX_SEEK_END) != static_cast<std::int32_t>(landing)) {
    return {kSeekFailed, 0, 0};
  }
  return {kSuccess, entryOffset, landing};
}

std::int32_t ListNewPage(std::int32_t handle, const DirectoryUpdate& update) noexcept {
  // The new entry and the 0 that ends the directory, in one write over bytes
  // the directory area already holds.
  std::uint8_t words[8] = {};
  WriteLe32(words, update.PageOffset);
  if (!SeekTo(handle, update.NewEntryOffset)) return kSeekFailed;
  if (KernelWrite(handle, words, sizeof words) == static_cast<std::int32_t>(sizeof words)) {
    return kSuccess;
  }
  // A short write may have listed the page, or part of its offset: the save
  // reports a failure, so the entry goes back to the 0 it was.
  const std::uint8_t zero[4] = {};
  if (SeekTo(handle, update.NewEntryOffset)) (void)KernelWrite(handle, zero, sizeof zero);
  return kWriteFailed;
}

}  // namespace pcx::save
