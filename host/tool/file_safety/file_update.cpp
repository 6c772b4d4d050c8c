/*
 * Runs one update session of the library and ties it to the tool's messages and signal handling.
 * Both open calls pass kHooks, through which the library calls back to print notices, register
 * named files and hold signals. They fill update_, which the later calls work on and the
 * destructor frees.
 */
#include "host/tool/file_safety/file_update.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "host/tool/file_safety/interrupts.h"

namespace pcx::tool {

namespace {

void Notice(void*, int32_t notice, const char* path) {
  if (notice == PCX_NOTICE_WAITING) std::fprintf(stderr, "pcx: waiting for another writer of %s\n", path);
  if (notice == PCX_NOTICE_MOVED) {
    std::fprintf(stderr,
                 "pcx: warning: %s was renamed or removed while the pages were added; they are in the file it "
                 "named\n",
                 path);
  }
}

// The slot number returned here is what Forget expects back; a -1, given when no slot was had, is
// ignored by UnregisterTemporary.
int32_t Made(void*, const char* name) { return RegisterTemporary(name); }

void Forget(void*, int32_t handle) { UnregisterTemporary(handle); }

// The holds the library has open, innermost last; one thread updates.
std::vector<std::unique_ptr<DeferInterrupts>>& Holds() {
  static std::vector<std::unique_ptr<DeferInterrupts>> holds;
  return holds;
}

// Holds nest: after on, on, off one still lives and signals stay back. An off without an on does
// nothing.
void Hold(void*, int32_t on) {
  if (on != 0) {
    Holds().push_back(std::make_unique<DeferInterrupts>());
  } else if (!Holds().empty()) {
    Holds().pop_back();  // a signal held back meanwhile takes effect here
  }
}

const pcx_update_hooks kHooks{nullptr, &Notice, &Made, &Forget, &Hold, {}};

}  // namespace

FileUpdate::~FileUpdate() { pcx_update_free(update_); }

bool FileUpdate::Open(const std::string& path, std::int32_t pagesToAdd, std::string& error) {
  if (pcx_update_open_append(path.c_str(), pagesToAdd, &kHooks, &update_) == PCX_OK) return true;
  // The reason is read through update_ even after a failed open, so the session is not freed here
  // but left to the destructor.
  error = pcx_update_error(update_);
  return false;
}

bool FileUpdate::OpenToRewrite(const std::string& path, std::string& error) {
  if (pcx_update_open_rewrite(path.c_str(), &kHooks, &update_) == PCX_OK) return true;
  error = pcx_update_error(update_);
  return false;
}

int FileUpdate::CopyDescriptor(std::string& error) {
  std::int32_t fd = -1;
  if (pcx_update_copy_fd(update_, &fd) != PCX_OK) error = pcx_update_error(update_);
  return fd;
}

std::int32_t FileUpdate::pages() const {
  std::int32_t count = 0;
  // A count that cannot be had reads as 0, the same as for a file without pages.
  return pcx_update_page_count(update_, &count) == PCX_OK ? count : 0;
}

bool FileUpdate::Commit(std::string& error) {
  if (pcx_update_commit(update_) == PCX_OK) return true;
  error = pcx_update_error(update_);
  return false;
}

bool FileUpdate::Undo(std::string& error) {
  if (pcx_update_undo(update_) == PCX_OK) return true;
  error = pcx_update_error(update_);
  return false;
}

}  // namespace pcx::tool
