// An update of one PCX or DCX file that never loses a page already in it:
// not on a kill, a full disk, a file size limit or a second writer.
//
// The file (a symlink's target) is locked before anything looks at it, with
// the kernel's whole-file locks (so POSIX record locks of other programs
// count too), telling the host once when another writer holds it; a missing
// file is created empty under the lock. Then, for pages to add:
// - a DCX file whose directory has room for every page to add takes them in
//   place: each costs the new page only, and the locked descriptor is lent
//   to the kernel so the filter writes through it. The old length and the
//   directory bytes are kept, so a failed or stopped run puts the file back
//   as it was (Undo);
// - anything else that can take the pages (a plain PCX file, a DCX file
//   whose directory must be widened, a new file) is copied into a file of no
//   name in the same folder (a named one beside the file where the file
//   system cannot), the pages go into the copy, and the copy is synced and
//   renamed over the file with its mode and, where the process may set it,
//   its owner, unless the name no longer stands for the locked file.
// Bytes behind the last page that begin a page no entry lists (left by an
// append that was stopped) are left out of the copy, so the new pages go
// where the listed ones end.
// For a rewrite, the copy starts empty and the host writes the whole new
// file into it. The filter is never given a name it could open anew: it
// gets one that only the loan answers. A file that is neither PCX nor DCX,
// or whose directory lists a page past its end, is refused before anything
// is written. Errors are sentences naming the file as the host gave it.
#ifndef PCX_HOST_LIBRARY_FILE_UPDATE_H
#define PCX_HOST_LIBRARY_FILE_UPDATE_H

#include <cstdint>
#include <string>

#include "host/library/include/pcx/pcx.h"

struct stat;

namespace pcx::library {

class FileUpdate {
 public:
  explicit FileUpdate(const pcx_update_hooks* hooks);
  FileUpdate(const FileUpdate&) = delete;
  FileUpdate& operator=(const FileUpdate&) = delete;
  // Undoes what was not committed, removes a copy (and an empty file this
  // update created), ends the loan and releases the lock.
  ~FileUpdate();

  // PCX_OK, or a PCX_ERR_* status with error() set, when the file cannot
  // take pagesToAdd more pages.
  [[nodiscard]] std::int32_t OpenToAppend(const std::string& path, std::int32_t pagesToAdd);
  // For a new version of the whole file: locked as for an append, an empty
  // copy made that Commit puts in place. The file may be of any kind; it
  // must exist.
  [[nodiscard]] std::int32_t OpenToRewrite(const std::string& path);
  // The name the filter is to write: the file itself or its copy, lent.
  [[nodiscard]] const std::string& filterName() const { return filterName_; }
  // The copy's descriptor (rewrite), or -1.
  [[nodiscard]] int copyDescriptor() const { return copyFd_; }
  [[nodiscard]] std::int32_t pages() const { return pages_; }
  [[nodiscard]] bool throughCopy() const { return copyFd_ >= 0; }
  [[nodiscard]] bool open() const { return ready_; }
  [[nodiscard]] bool finished() const { return committed_ || undone_; }
  // Makes the pages durable and, for a copy, puts it in place; else an
  // error, and the file as it was.
  [[nodiscard]] std::int32_t Commit();
  // The file as it was before the open, synced (a copy is simply dropped).
  [[nodiscard]] std::int32_t Undo();
  [[nodiscard]] const std::string& error() const { return error_; }
  void SetError(const std::string& error) { error_ = error; }

 private:
  void Abandon();
  std::int32_t OpenLocked(const std::string& path, bool rewrite);
  std::int32_t MakeCopy(const struct stat& held, bool withContent);
  bool StillNamed() const;
  void RemoveStaleCopies() const;
  void Notice(std::int32_t what) const;
  std::int32_t Made(const std::string& name) const;
  void Forget(std::int32_t& handle) const;
  void Hold(bool on) const;
  void Lend(int fd);
  void EndLoan();

  pcx_update_hooks hooks_{};
  std::string path_;        // the host's name, for messages
  std::string target_;      // the file, links resolved
  std::string filterName_;
  std::string copyName_;
  std::string error_;
  int fd_ = -1;             // the file, locked
  int copyFd_ = -1;
  std::int32_t pages_ = 0;
  std::int32_t pagesToAdd_ = 1;
  std::uint64_t copyLength_ = 0;      // the bytes a copy takes from the file
  std::uint64_t oldLength_ = 0;       // in place: the length before the update
  std::string oldDirectory_;          // in place: the bytes the directory update may rewrite
  bool anonymousCopy_ = false;        // the copy has no name until Commit
  bool created_ = false;              // this update created the (empty) file
  std::int32_t copyMade_ = -1;        // the host's handle for the named copy
  std::int32_t placeholderMade_ = -1; // the same for the empty file created
  bool ready_ = false;   // opened, and the file can take what the update adds
  bool lent_ = false;
  bool committed_ = false;
  bool undone_ = false;
};

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_FILE_UPDATE_H
