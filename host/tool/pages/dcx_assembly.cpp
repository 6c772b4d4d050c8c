#include "host/tool/pages/dcx_assembly.h"

#include "host/tool/threads/parallel.h"

#if !defined(_WIN32) && !defined(PCX_NO_THREADS)
#define PCX_ASSEMBLE_DCX 1
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/sendfile.h>
#endif

#include "filter/pcx_layout.h"
#include "host/kernel/host_files.h"
#include "host/tool/command_line/messages.h"
#include "host/tool/file_safety/held_names.h"
#include "kernel/status.h"
#endif

namespace pcx::tool {

#if !defined(PCX_ASSEMBLE_DCX)

bool CanAssembleDcx() { return false; }

std::string AssembleDcx(std::size_t, unsigned, const std::string&, const std::string& shownName, const PageEncoder&,
                        const PageJoined&) {
  return shownName + ": pages cannot be encoded at once here";
}

#else

bool CanAssembleDcx() { return true; }

namespace {

// A file of no name, in memory where the system offers it.
int AnonymousFile() {
#if defined(__linux__)
  const int fd = ::memfd_create("pcx-page", MFD_CLOEXEC);
  if (fd >= 0) return fd;
#endif
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/pcx-page-XXXXXX";
  const int fd2 = ::mkstemp(path.data());
  if (fd2 >= 0) ::unlink(path.c_str());
  return fd2;
}

// One page as the filter saved it: a DCX file of that one page.
struct SavedPage {
  int fd = -1;
  std::uint32_t start = 0, end = 0;  // the page's bytes in that file
  bool done = false;
  std::string failure;
  ~SavedPage() {
    if (fd >= 0) ::close(fd);
  }
};

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Where the page lies in a file the filter made of one page: its directory
// must list exactly one page, and that page must end with the file.
bool FindPage(SavedPage& page) {
  struct stat facts {};
  std::uint8_t head[12] = {};
  if (::fstat(page.fd, &facts) != 0 || facts.st_size < 12 || facts.st_size > 0x7FFFFFFF ||
      ::pread(page.fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return false;
  }
  page.start = Le32(head + 4);
  page.end = static_cast<std::uint32_t>(facts.st_size);
  return Le32(head) == filter::kPageDirectoryMagic && Le32(head + 8) == 0 && page.start >= 12 &&
         page.start < page.end;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appends the page's bytes to out, at out's position.
bool CopyPage(const SavedPage& page, int out) {
  off_t from = static_cast<off_t>(page.start);
  std::size_t left = page.end - page.start;
#if defined(__linux__)
  // The kernel copies between the two files; a file system that cannot
  // take it from a memory file falls back to reading and writing.
  while (left > 0) {
    const ssize_t n = ::sendfile(out, page.fd, &from, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
  }
  if (left == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  static thread_local std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  while (left > 0) {
    const ssize_t n = ::pread(page.fd, buffer.data(), std::min(buffer.size(), left), from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno = EIO;
      return false;
    }
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
    from += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string AssembleDcx(std::size_t count, unsigned jobs, const std::string& out, const std::string& shownName,
                        const PageEncoder& encode, const PageJoined& joined) {
  if (count > static_cast<std::size_t>(filter::kMaxPages)) return shownName + ": a DCX file holds at most 1023 pages";
  const auto pageName = [&](std::size_t page) { return shownName + ": page " + std::to_string(page + 1); };
  int target;
  do {
    target = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
  } while (target < 0 && errno == EINTR);
  if (target < 0) return SaveFailure(kOpenForSaveFailed, shownName, 1, errno);

  std::vector<SavedPage> pages(count);
  // Pages encoded ahead of the one being joined: enough to keep every thread
  // busy while the oldest is copied, few enough to bound the memory held.
  const std::size_t ahead = 2 * static_cast<std::size_t>(std::max(1u, jobs));
  std::mutex mutex;
  // The joining thread waits for pages; the workers wait for room.
  std::condition_variable pageDone, room, turn;
  std::size_t next = 0, written = 0;
  std::size_t stopAt = count;  // no page from here on is started

  const auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return next >= stopAt || next < written + ahead; });
        if (next >= stopAt) return;
        i = next++;
      }
      SavedPage& page = pages[i];
      std::string failure;
      const int fd = AnonymousFile();
      if (fd < 0) {
        failure = shownName + ": cannot make room for page " + std::to_string(i + 1) + ": " + std::strerror(errno);
      } else {
        // The filter opens the name for update and finds an empty file: it
        // writes a new directory and the page behind it.
        const std::string name = out + "#page-" + std::to_string(i + 1);
        HoldName(name);
        PcxHostLendFile(name.c_str(), fd);
        const std::function<void()> awaitTurn = [&, i] {
          std::unique_lock<std::mutex> lock(mutex);
          turn.wait(lock, [&] { return written >= i || stopAt <= i; });
        };
        failure = encode(i, name, awaitTurn);
        PcxHostEndLoan(name.c_str());
        ForgetName(name);
      }
      std::lock_guard<std::mutex> lock(mutex);
      page.fd = fd;
      page.failure = std::move(failure);
      if (page.failure.empty() && !FindPage(page)) page.failure = pageName(i) + " was not written whole";
      page.done = true;
      if (!page.failure.empty()) {
        stopAt = std::min(stopAt, i + 1);
        room.notify_all();
        turn.notify_all();
      }
      if (i == written) pageDone.notify_one();
    }
  };
  std::vector<std::thread> workers;
  const std::size_t threads = std::min<std::size_t>(std::max(1u, jobs), count);
  for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);

  std::uint8_t directory[filter::kPageDirectorySize] = {};
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) directory[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  put(0, filter::kPageDirectoryMagic);
  std::string failure;
  std::uint64_t offset = filter::kPageDirectorySize;
  if (::lseek(target, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
    failure = SaveFailure(kSeekFailed, shownName, 1, errno);
  }
  for (std::size_t k = 0; k < count && failure.empty(); ++k) {
    SavedPage& page = pages[k];
    {
      std::unique_lock<std::mutex> lock(mutex);
      pageDone.wait(lock, [&] { return page.done; });
    }
    if (!page.failure.empty()) {
      failure = page.failure;
      break;
    }
    const std::uint32_t size = page.end - page.start;
    if (offset + size > 0x7FFFFFFFu) {
      failure = pageName(k) + " would pass the 2 GiB a DCX file can hold";
      break;
    }
    if (!CopyPage(page, target)) {
      failure = SaveFailure(kWriteFailed, shownName, static_cast<std::int32_t>(k + 1), errno);
      break;
    }
    put(4 + 4 * k, static_cast<std::uint32_t>(offset));
    offset += size;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ::close(page.fd);
      page.fd = -1;
      written = k + 1;
      room.notify_one();
      turn.notify_all();
    }
    if (joined) joined(k);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure.empty()) stopAt = 0;
    room.notify_all();
    turn.notify_all();
  }
  for (std::thread& w : workers) w.join();
  // The directory goes in last, over the room left for it.
  if (failure.empty() &&
      ::pwrite(target, directory, sizeof directory, 0) != static_cast<ssize_t>(sizeof directory)) {
    failure = SaveFailure(kWriteFailed, shownName, static_cast<std::int32_t>(count), errno);
  }
  if (::close(target) != 0 && failure.empty()) {
    failure = SaveFailure(kWriteFailed, shownName, static_cast<std::int32_t>(count), errno);
  }
  return failure;
}

#endif

}  // namespace pcx::tool
