// Where the pages of `pcx encode ... --append` are written, chosen so that no
// page already in the file is ever lost: not on a kill, a full disk, a file
// size limit or a second writer.
//
// The output (a symlink's target) is locked before anything looks at it,
// with flock and an open file description lock (so POSIX record locks of
// other programs count too), saying once on standard error when another
// writer holds it; a missing file is created empty under the lock. Then:
// - a DCX file whose directory has room for every page of the run takes the
//   pages in place: each costs the new page only, and the file handle with
//   its lock is lent to the kernel so the filter writes through it. The old
//   length and the directory bytes are kept, so a failed or interrupted run
//   puts the file back as it was (Undo);
// - anything else that can take the pages (a plain PCX file, a DCX file
//   whose directory must be widened, a new file) is copied into a file of no
//   name in the same folder (a named one beside the file where the file
//   system cannot), the pages go into the copy, and the copy is synced and
//   renamed over the file with its mode and, where the process may set it,
//   its owner, unless the name no longer stands for the locked file.
// The filter is never given a name it could open anew: it gets a name that
// only the loan answers, and HeldFileExists answers the filter's question
// about it from the descriptor. A file that is neither PCX nor DCX, or whose
// directory lists a page past its end, is refused before anything is written.
#ifndef PCX_HOST_TOOL_APPEND_TARGET_H
#define PCX_HOST_TOOL_APPEND_TARGET_H

#include <cstdint>
#include <string>

struct stat;

namespace pcx::tool {

class AppendTarget {
 public:
  AppendTarget() = default;
  AppendTarget(const AppendTarget&) = delete;
  AppendTarget& operator=(const AppendTarget&) = delete;
  // Removes a copy that was not committed (and an empty file this run
  // created), ends the loan and releases the lock.
  ~AppendTarget();

  // False with error set when the file cannot take `pagesToAdd` pages.
  [[nodiscard]] bool Open(const std::string& path, std::int32_t pagesToAdd, std::string& error);
  // For a new version of the whole file: locked as for an append, its
  // content then written to filterName(), an empty copy that Commit puts in
  // place. The file may be of any kind; it must exist.
  [[nodiscard]] bool OpenToRewrite(const std::string& path, std::string& error);
  // The name the filter is to write: the file itself or its copy.
  [[nodiscard]] const std::string& filterName() const { return filterName_; }
  // Pages the file holds already.
  [[nodiscard]] std::int32_t pages() const { return pages_; }
  // Whether the pages go into a copy, so a failure leaves the file as it was.
  [[nodiscard]] bool throughCopy() const { return copyFd_ >= 0; }
  // Makes the appended pages durable and, for a copy, puts it in place.
  // False with error set, and the file as it was, when that fails.
  [[nodiscard]] bool Commit(std::string& error);
  // After a failed or interrupted run: the file as it was before Open, synced
  // (a copy is simply dropped). False with error set when the file could not
  // be put back.
  [[nodiscard]] bool Undo(std::string& error);

 private:
  void Abandon();
  bool OpenLocked(const std::string& path, bool rewrite, std::string& error);
  bool MakeCopy(const struct stat& held, bool withContent, std::string& error);
  bool StillNamed() const;
  void RemoveStaleCopies() const;

  std::string path_;        // the user's name, for messages
  std::string target_;      // the file, links resolved
  std::string filterName_;
  std::string copyName_;
  int fd_ = -1;             // the file, locked
  int copyFd_ = -1;
  std::int32_t pages_ = 0;
  std::int32_t pagesToAdd_ = 1;
  std::uint64_t oldLength_ = 0;       // in place: the length before the run
  std::string oldDirectory_;          // in place: the bytes the directory update may rewrite
  bool anonymousCopy_ = false;        // the copy has no name until Commit
  bool created_ = false;    // this run created the (empty) file
  int copyRegistration_ = -1;         // the copy, removed on a signal
  int placeholderRegistration_ = -1;  // the empty file created, likewise
  bool lent_ = false;
  bool committed_ = false;
  bool undone_ = false;
};

// The tool's FileExistsCallback: a file held by an AppendTarget or marked
// with HoldName exists, whatever its name now stands for on the disk; any
// other name is looked up.
std::int32_t HeldFileExists(const char* name, std::int32_t* exists);
// Marks a name the tool created and writes as existing, until ForgetName.
void HoldName(const std::string& name);
void ForgetName(const std::string& name);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_APPEND_TARGET_H
