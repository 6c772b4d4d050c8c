// Update sessions: the C surface over FileUpdate. Pages go through the
// filter under the name the update lends; the sentence of every failure is
// kept on the session for the host's messages.
#include <cstring>
#include <new>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host/library/file_update.h"
#include "host/library/include/pcx/pcx.h"
#include "host/library/writer.h"

struct pcx_update {
  explicit pcx_update(const pcx_update_hooks* hooks) : file(hooks) {}
  pcx::library::FileUpdate file;
  std::string path;
  std::int32_t added = 0;
  pcx::library::SaveResult last;
};

namespace {

using pcx::library::FileUpdate;

std::int32_t Open(const char* path, const pcx_update_hooks* hooks, pcx_update** update, bool rewrite,
                  std::int32_t pages) noexcept try {
  if (update == nullptr) return PCX_ERR_ARGUMENT;
  *update = new (std::nothrow) pcx_update(hooks);
  if (*update == nullptr) return PCX_ERR_NO_MEMORY;
  if (path == nullptr || pages < 1 || pages > 1023) {
    (*update)->file.SetError(pcx_error_message(PCX_ERR_ARGUMENT));
    return PCX_ERR_ARGUMENT;
  }
  (*update)->path = path;
  return rewrite ? (*update)->file.OpenToRewrite(path) : (*update)->file.OpenToAppend(path, pages);
} catch (const std::bad_alloc&) {
  return PCX_ERR_NO_MEMORY;
}

// Whether pages can still be added or written.
bool Usable(const pcx_update* update) { return update != nullptr && update->file.open() && !update->file.finished(); }

std::int32_t Add(pcx_update* update, const pcx_image* image, pcx_fill_fn fill, void* user,
                 std::int32_t* page_number) noexcept try {
  if (page_number != nullptr) *page_number = 0;
  if (update == nullptr) return PCX_ERR_ARGUMENT;
  if (!Usable(update) || update->file.filterName().empty()) {
    update->file.SetError("the update of " + update->path + " takes no more pages");
    return PCX_ERR_STATE;
  }
#if defined(_WIN32)
  // The filter makes the file where it holds no page yet.
  const bool exists = update->file.pages() + update->added > 0;
#else
  // The update holds the file (lent to the kernel, which refuses to create a
  // lent name): the filter opens it for update, empty or not.
  const bool exists = true;
#endif
  const std::int32_t status =
      pcx::library::SaveImage(update->file.filterName().c_str(), image, fill, user, true, exists, update->last);
  if (status != PCX_OK) {
    std::string sentence = update->path + ": " + pcx_error_message(status);
    if (update->last.systemError != 0) sentence += std::string(": ") + std::strerror(update->last.systemError);
    update->file.SetError(sentence);
    return status;
  }
  ++update->added;
  if (page_number != nullptr) *page_number = update->file.pages() + update->added;
  return PCX_OK;
} catch (const std::bad_alloc&) {
  return PCX_ERR_NO_MEMORY;
}

}  // namespace

extern "C" {

PCX_API int32_t pcx_update_open_append(const char* path, int32_t pages_to_add, const pcx_update_hooks* hooks,
                                       pcx_update** update) {
  return Open(path, hooks, update, false, pages_to_add);
}

PCX_API int32_t pcx_update_open_rewrite(const char* path, const pcx_update_hooks* hooks, pcx_update** update) {
  return Open(path, hooks, update, true, 1);
}

PCX_API int32_t pcx_update_page_count(const pcx_update* update, int32_t* count) {
  if (update == nullptr || count == nullptr) return PCX_ERR_ARGUMENT;
  *count = update->file.pages();
  return PCX_OK;
}

PCX_API int32_t pcx_update_through_copy(const pcx_update* update) {
  return update != nullptr && update->file.throughCopy() ? 1 : 0;
}

PCX_API int32_t pcx_update_add_image(pcx_update* update, const pcx_image* image, int32_t* page_number) {
  return Add(update, image, nullptr, nullptr, page_number);
}

PCX_API int32_t pcx_update_add_rows(pcx_update* update, const pcx_image* image, pcx_fill_fn fill, void* user,
                                    int32_t* page_number) {
  if (fill == nullptr) return PCX_ERR_ARGUMENT;
  return Add(update, image, fill, user, page_number);
}

PCX_API int32_t pcx_update_copy_fd(pcx_update* update, int32_t* fd) {
  if (update == nullptr || fd == nullptr) return PCX_ERR_ARGUMENT;
  *fd = -1;
  if (!Usable(update) || !update->file.filterName().empty() || update->file.copyDescriptor() < 0) {
    update->file.SetError("the update of " + update->path + " is not a rewrite");
    return PCX_ERR_STATE;
  }
#if defined(_WIN32)
  return PCX_ERR_STATE;
#else
  const int copy = ::fcntl(update->file.copyDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    update->file.SetError("cannot write a new version of " + update->path);
    return PCX_ERR_WRITE;
  }
  *fd = copy;
  return PCX_OK;
#endif
}

PCX_API int32_t pcx_update_commit(pcx_update* update) {
  if (update == nullptr) return PCX_ERR_ARGUMENT;
  return update->file.Commit();
}

PCX_API int32_t pcx_update_undo(pcx_update* update) {
  if (update == nullptr) return PCX_ERR_ARGUMENT;
  return update->file.Undo();
}

PCX_API void pcx_update_free(pcx_update* update) { delete update; }

PCX_API const char* pcx_update_error(const pcx_update* update) {
  return update == nullptr ? "" : update->file.error().c_str();
}

PCX_API int32_t pcx_update_filter_status(const pcx_update* update) {
  return update == nullptr ? 0 : update->last.filterStatus;
}

PCX_API int32_t pcx_update_system_error(const pcx_update* update) {
  return update == nullptr ? 0 : update->last.systemError;
}

}  // extern "C"
