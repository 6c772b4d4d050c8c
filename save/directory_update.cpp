#include "save/directory_update.h"

#include <algorithm>
#include <cstring>

#include "filter/kernel_holders.h"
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
constexpr std::uint32_t kEmptyDirectoryEnd = 8;       // the magic and a terminating 0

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

}  // namespace

SaveTarget OpenForSave(const FilterSaveRequest& request) noexcept {
  const bool multiPage =
      request.PageNumber > 1 || (request.SaveFlags & PCX_SAVE_MULTI_PAGE) != 0;
  std::uint32_t flags = PCX_OPEN_CREATE;
  if (multiPage) {
    std::int32_t exists = 0;
    if (request.FileExistsCallback != nullptr &&
        request.FileExistsCallback(request.FileName, &exists) == 1 && exists == 1) {
      flags = PCX_OPEN_UPDATE;
    }
  }
  const std::int32_t handle = KernelOpen(request.FileName, flags, PCX_MODE_WRITE);
  if (handle < 0) return {kOpenForSaveFailed, -1, multiPage};
  return {kSuccess, handle, multiPage};
}

std::int32_t InsertFileGap(std::int32_t handle, std::uint32_t offset,
                           std::uint32_t count) noexcept {
  if (count == 0) return kSuccess;
  KernelBlock buffer;
  std::uint32_t size = kGapBufferSize;
  while (!buffer.allocate(size)) {
    if (size == kGapBufferStep) return kNoMemory;
    size -= kGapBufferStep;
  }
  const std::int32_t endPosition = KernelSeek(handle, 0, PCX_SEEK_END);
  if (endPosition < 0) return kSeekFailed;
  const auto end = static_cast<std::uint32_t>(endPosition);
  std::memset(buffer.data(), 0, buffer.size());

  // Without a tail to move, the zero run makes the file end at offset + count.
  std::uint32_t runStart = end;
  std::uint32_t runLength = count;
  if (offset >= end) {
    runLength = count + (offset - end);
  } else {
    // The file first grows to its final length with real bytes: on a file
    // system with holes a single byte at the new end would reserve nothing,
    // and a disk filling up halfway through the move would destroy pages
    // that the old directory still lists.
    if (!SeekTo(handle, end)) return kSeekFailed;
    if (!WriteZeros(handle, buffer, count)) return kWriteFailed;
    const std::int32_t moved = MoveTail(handle, buffer, offset, end, count);
    if (moved != kSuccess) return moved;
    runStart = offset;
    std::memset(buffer.data(), 0, buffer.size());
  }
  if (!SeekTo(handle, runStart)) return kSeekFailed;
  if (!WriteZeros(handle, buffer, runLength)) return kWriteFailed;
  buffer.reset();
  return kSuccess;
}

DirectoryUpdate PageDirectoryUpdate(std::int32_t handle) noexcept {
  KernelBlock directory;
  if (!directory.allocate(kPageDirectorySize)) return {kNoMemory, 0};
  std::uint8_t* const words = directory.data();
  auto entryAt = [words](std::uint32_t k) { return words + 4 + 4 * k; };

  if (!SeekTo(handle, 0)) return {kSeekFailed, 0};
  std::memset(words, 0, kPageDirectorySize);
  const std::int32_t got = KernelRead(handle, words, kPageDirectorySize);
  const std::int32_t endPosition = KernelSeek(handle, 0, PCX_SEEK_END);
  if (endPosition < 0) return {kSeekFailed, 0};
  const auto oldLength = static_cast<std::uint32_t>(endPosition);
  // A failed or short read is not the file's content: taken as zeros it
  // would turn a DCX file into "page 1" of a new one, or drop pages.
  if (got != static_cast<std::int32_t>(std::min(kPageDirectorySize, oldLength))) {
    return {kReadFailed, 0};
  }

  std::int32_t pageCount = 0;
  std::uint32_t firstPageOffset = 0;
  if (ReadLe32(words) == filter::kPageDirectoryMagic) {
    std::uint32_t smallest = 0xFFFFFFFFu;
    for (; pageCount < filter::kMaxPages; ++pageCount) {
      const std::uint32_t entry = ReadLe32(entryAt(static_cast<std::uint32_t>(pageCount)));
      if (entry == 0) break;
      // A page listed at or past the end belongs to a damaged or cut file;
      // appending behind it would give a directory that no longer fits.
      if (entry >= oldLength) return {kWriteFailed, 0};
      smallest = std::min(smallest, entry);
    }
    // Pages need not lie in directory order: the smallest entry ends the area.
    firstPageOffset = smallest == 0xFFFFFFFFu ? kEmptyDirectoryEnd
                                               : std::min(smallest, kPageDirectorySize);
  } else {
    // Not a DCX file: its whole content, whatever it holds, becomes page 1.
    std::memset(words, 0, kPageDirectorySize);
    pageCount = oldLength != 0 ? 1 : 0;
  }
  if (pageCount == filter::kMaxPages) return {kWriteFailed, 0};

  const auto count = static_cast<std::uint32_t>(pageCount);
  const std::uint32_t directorySize = 4 * count + 12;
  std::uint32_t lengthAfterGap = oldLength;
  if (firstPageOffset < directorySize) {
    const std::uint32_t shift = kPageDirectorySize - firstPageOffset;
    // Entries all lie below the old length, so this bounds them too.
    if (std::max(oldLength, firstPageOffset) > kLargestOffset - shift) return {kWriteFailed, 0};
    const std::int32_t gap = InsertFileGap(handle, firstPageOffset, shift);
    if (gap != kSuccess) return {gap, 0};
    for (std::uint32_t k = 0; k < count; ++k) WriteLe32(entryAt(k), ReadLe32(entryAt(k)) + shift);
    lengthAfterGap = std::max(oldLength, firstPageOffset) + shift;
  }
  // The page lands at the end of the file once the directory is written.
  const std::uint32_t landing = std::max(lengthAfterGap, directorySize);
  WriteLe32(words, filter::kPageDirectoryMagic);
  WriteLe32(entryAt(count), landing);
  WriteLe32(entryAt(count + 1), 0);

  if (!SeekTo(handle, 0)) return {kSeekFailed, 0};
  const std::int32_t written = KernelWrite(handle, words, directorySize);
  directory.reset();
  if (written != static_cast<std::int32_t>(directorySize)) return {kWriteFailed, 0};
  if (KernelSeek(handle, 0, PCX_SEEK_END) != static_cast<std::int32_t>(landing)) {
    return {kSeekFailed, 0};
  }
  return {kSuccess, 4 + 4 * count};
}

}  // namespace pcx::save
