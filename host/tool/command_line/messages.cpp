/*
 * Turns a status code, a file name and a page number into a sentence, with one switch for reading
 * and one for writing. A code without a case of its own falls to the default, which prints its
 * number. For saving, errno is consulted only after a write or seek failure, and quoted only when
 * it is on a short list of reasons.
 */
#include "host/tool/command_line/messages.h"

#include <cerrno>
#include <cstring>

#include "kernel/status.h"

namespace pcx::tool {

namespace {
// The leading space belongs to the text, so a page of 0 or less drops out without leaving a gap in
// the sentence.
std::string PageText(std::int32_t page) { return page > 0 ? " page " + std::to_string(page) : ""; }

bool IsWriteReason(int error) {
#ifdef EDQUOT
  // Not every platform defines EDQUOT, so it cannot join the list below.
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC || error == EFBIG || error == EIO || error == EROFS;
}
}  // namespace

std::string LoadFailure(std::int32_t status, const std::string& file, std::int32_t page) {
  switch (status) {
    case kNotPcx: return file + ": not a PCX file" + (page > 1 ? " (page " + std::to_string(page) + ")" : "");
    case kOpenForLoadFailed: return file + ": cannot open for reading";
    case kNoMemory: return file + ":" + PageText(page) + " needs more memory than there is";
    case kSeekFailed: return file + ":" + PageText(page) + " cannot be read (seek failed)";
    case kDepthUnsupported: return file + ": that depth is not supported";
    case kNoFileName: return "no file name given";
    default: return file + ":" + PageText(page) + " could not be read (code " + std::to_string(status) + ")";
  }
}

// A seek failure with a write reason calls this function again as kWriteFailed, a case that does
// not call back, so the recursion is one step deep. With systemError 0 a write failure gets the
// general disk-full wording.
std::string SaveFailure(std::int32_t status, const std::string& file, std::int32_t page,
                        int systemError) {
  switch (status) {
    case kOpenForSaveFailed: return file + ": cannot open for writing";
    case kNotPcx: return file + " is not a PCX or DCX file; nothing was appended";
    case kWriteFailed:
      // Only the reasons a write itself gives; errno may hold anything else.
      if (IsWriteReason(systemError)) {
        return file + ": cannot write" + PageText(page) + ": " + std::strerror(systemError);
      }
      return file + ": disk full or write error while writing" + PageText(page);
    case kReadFailed: return file + ": cannot read its page directory";
    case kSeekFailed:
      // The kernel writes what it gathered before it moves: the reason may be the write's.
      if (IsWriteReason(systemError)) return SaveFailure(kWriteFailed, file, page, systemError);
      return file + ": cannot move within the file (seek failed) while adding" + PageText(page);
    case kNoMemory: return file + ": not enough memory to write" + PageText(page);
    case kDepthUnsupported:
      return file + ":" + PageText(page) + " cannot be stored: PCX holds at most 32767 x 32767 pixels at 1, 4, 8 or 24 bits";
    default: return file + ":" + PageText(page) + " was not written (code " + std::to_string(status) + ")";
  }
}

}  // namespace pcx::tool
