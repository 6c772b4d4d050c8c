// The tool's side of the library's update sessions (pcx_update_*), which
// append pages to a file or replace it whole without ever losing a page in
// it: the library's notices become the tool's messages on standard error,
// the files it makes under a name are removed on a signal, and the steps it
// must not have cut hold signals back.
#ifndef PCX_HOST_TOOL_FILE_UPDATE_H
#define PCX_HOST_TOOL_FILE_UPDATE_H

#include <cstdint>
#include <string>

#include "pcx/pcx.h"

namespace pcx::tool {

class FileUpdate {
 public:
  FileUpdate() = default;
  FileUpdate(const FileUpdate&) = delete;
  FileUpdate& operator=(const FileUpdate&) = delete;
  // Undoes what was not committed and releases the file.
  ~FileUpdate();

  // False with error set when the file cannot take pagesToAdd pages.
  [[nodiscard]] bool Open(const std::string& path, std::int32_t pagesToAdd, std::string& error);
  // For a new version of the whole file, written to the descriptor that
  // CopyDescriptor gives; the file may be of any kind; it must exist.
  [[nodiscard]] bool OpenToRewrite(const std::string& path, std::string& error);
  // A new descriptor of a rewrite's copy, which the caller closes; -1 with
  // error set when there is none.
  [[nodiscard]] int CopyDescriptor(std::string& error);
  [[nodiscard]] pcx_update* session() const { return update_; }
  // Pages the file holds already.
  [[nodiscard]] std::int32_t pages() const;
  // Whether the pages go into a copy, so a failure leaves the file as it was.
  [[nodiscard]] bool throughCopy() const { return pcx_update_through_copy(update_) == 1; }
  // Makes the pages durable and, for a copy, puts it in place; false with
  // error set, and the file as it was, when that fails.
  [[nodiscard]] bool Commit(std::string& error);
  // The file as it was before Open, synced; false with error set when it
  // could not be put back.
  [[nodiscard]] bool Undo(std::string& error);

 private:
  pcx_update* update_ = nullptr;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_FILE_UPDATE_H
