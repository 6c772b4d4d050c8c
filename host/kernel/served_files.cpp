// Memory blocks and held descriptors served under names (served_files.h).
// A name maps to a source; every open of it gets a slot with its own
// position, so several loads, on several threads, read one source at once.
// A source stays alive while a handle on it is open, even after its name is
// withdrawn; the bytes of a memory source are the host's and must outlive it.
#include "host/kernel/served_files.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "host/kernel/host_files.h"
#include "kernel/services.h"

namespace pcx::host {

namespace {

// Positions are the kernel's: signed 32-bit.
constexpr std::uint64_t kLargestFile = INT32_MAX;

// The sign of fd selects the kind: negative reads from bytes and size, anything else reads the
// descriptor and ignores both. Neither the bytes nor the descriptor is released with the source;
// both stay the host's.
struct Source {
  const std::uint8_t* bytes = nullptr;  // a memory source
  std::uint64_t size = 0;
  int fd = -1;  // a descriptor source

  // The source's length now (a descriptor's file may grow), or -1.
  [[nodiscard]] std::int64_t Length() {
    if (fd < 0) return static_cast<std::int64_t>(size);
#if defined(_WIN32)
    return _filelengthi64(fd);
#else
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return -1;
    return static_cast<std::int64_t>(facts.st_size);
#endif
  }

  // Gives the count read, 0 at the end, or -1 when nothing could be read. It keeps no position;
  // ReadServed passes one in and moves it. count must fit a signed 32-bit result, which ReadServed
  // sees to.
  [[nodiscard]] std::int32_t ReadAt(std::uint64_t at, void* buffer, std::uint32_t count) {
    if (fd < 0) {
      // A seek may leave the position past the end, where size - at would wrap round. With size
      // 100, a read of 20 at 90 gives 10 bytes, and the next one, at 100, gives 0.
      if (at >= size) return 0;
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - at));
      std::memcpy(buffer, bytes + at, n);
      return static_cast<std::int32_t>(n);
    }
    auto* out = static_cast<char*>(buffer);
    std::uint32_t done = 0;
#if defined(_WIN32)
    // The C runtime has no positioned read, and several sources (readers)
    // may serve one descriptor, whose position they all share.
    static std::mutex seekAndRead;
    // Held over the seek and the whole loop, since a seek for another handle in between would send
    // the rest of this read elsewhere.
    const std::lock_guard<std::mutex> hold(seekAndRead);
    if (_lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0) return -1;
    while (done < count) {
      const int n = _read(fd, out + done, std::min<std::uint32_t>(count - done, INT_MAX));
      if (n < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
#else
    while (done < count) {
      const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(at + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // Bytes already read count as a short success, so the position moves past them and a later
        // read can report the error.
        return done > 0 ? static_cast<std::int32_t>(done) : -1;
      }
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
#endif
    return static_cast<std::int32_t>(done);
  }
};

struct Open {
  std::shared_ptr<Source> source;
  std::uint64_t position = 0;
};

// The mutex guards all three containers. slots never shrinks, so an index stays valid; a closed
// slot is null and its index waits in freeSlots.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Source>> names;
  std::vector<std::shared_ptr<Open>> slots;  // handle = kServedBase + index
  std::vector<std::size_t> freeSlots;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The returned copy keeps the open alive if another thread closes the handle during a read. The
// mutex covers the lookup alone, so a long read does not hold up other handles.
std::shared_ptr<Open> Find(std::int32_t handle) {
  if (!IsServedHandle(handle)) return nullptr;
  const auto index = static_cast<std::size_t>(handle - kServedBase);
  Registry& r = TheRegistry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  return index < r.slots.size() ? r.slots[index] : nullptr;
}

// Registering a name again replaces its source for later opens; handles already open keep the old
// one.
bool Register(const char* name, std::shared_ptr<Source> source) {
  if (name == nullptr || *name == '\0') return false;
  Registry& r = TheRegistry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  r.names[name] = std::move(source);
  return true;
}

}  // namespace

std::int32_t OpenServed(const char* fileName, std::uint32_t openFlags) noexcept {
  if (fileName == nullptr) return kNotServed;
  Registry& r = TheRegistry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  const auto it = r.names.find(fileName);
  if (it == r.names.end()) return kNotServed;
  // Answering -1 and not kNotServed stops KernelOpen from going on to a real file of the same
  // name.
  if (openFlags != PCX_OPEN_READ) return -1;
  std::size_t index;
  if (!r.freeSlots.empty()) {
    index = r.freeSlots.back();
    r.freeSlots.pop_back();
  } else {
    // Keeps the sum below within a signed 32-bit handle: the last index allowed, 0x3FFFFFFE, gives
    // 0x7FFFFFFE.
    if (r.slots.size() >= static_cast<std::size_t>(INT32_MAX - kServedBase)) return -1;
    index = r.slots.size();
    r.slots.emplace_back();
  }
  auto open = std::make_shared<Open>();
  open->source = it->second;
  r.slots[index] = std::move(open);
  return kServedBase + static_cast<std::int32_t>(index);
}

void CloseServed(std::int32_t handle) noexcept {
  if (!IsServedHandle(handle)) return;
  const auto index = static_cast<std::size_t>(handle - kServedBase);
  Registry& r = TheRegistry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  // A second close must stop here: an index put in freeSlots twice would be given to two opens,
  // the later replacing the earlier.
  if (index >= r.slots.size() || r.slots[index] == nullptr) return;
  r.slots[index].reset();
  r.freeSlots.push_back(index);
}

std::int32_t ReadServed(std::int32_t handle, void* buffer, std::uint32_t count) noexcept {
  const std::shared_ptr<Open> open = Find(handle);
  if (open == nullptr || (buffer == nullptr && count > 0)) return -1;
  if (count > INT32_MAX) count = INT32_MAX;
  const std::int32_t n = open->source->ReadAt(open->position, buffer, count);
  if (n > 0) open->position += static_cast<std::uint64_t>(n);
  return n;
}

std::int32_t SeekServed(std::int32_t handle, std::int32_t offset, std::int32_t origin) noexcept {
  const std::shared_ptr<Open> open = Find(handle);
  if (open == nullptr) return -1;
  std::int64_t base;
  if (origin == PCX_SEEK_START) {
    base = 0;
  } else if (origin == PCX_SEEK_END) {
    // Asked anew at each seek, so a descriptor's file that has grown is measured at its present
    // length.
    base = open->source->Length();
    if (base < 0) return -1;
  } else {
    return -1;
  }
  // Added in 64 bits, so it cannot overflow. From an end at 100, offset -30 gives 70, while -101
  // gives -1, which is refused and leaves the position as it was.
  const std::int64_t target = base + offset;
  if (target < 0 || static_cast<std::uint64_t>(target) > kLargestFile) return -1;
  open->position = static_cast<std::uint64_t>(target);
  return static_cast<std::int32_t>(target);
}

}  // namespace pcx::host

extern "C" {

int32_t PcxHostServeMemory(const char* name, const void* data, uint64_t size) {
  // Null data with size 0 is accepted and serves an empty file.
  if ((data == nullptr && size > 0) || size > pcx::host::kLargestFile) return 0;
  auto source = std::make_shared<pcx::host::Source>();
  source->bytes = static_cast<const std::uint8_t*>(data);
  source->size = size;
  return pcx::host::Register(name, std::move(source)) ? 1 : 0;
}

int32_t PcxHostServeDescriptor(const char* name, int32_t fd) {
  if (fd < 0) return 0;
  auto source = std::make_shared<pcx::host::Source>();
  source->fd = fd;
  return pcx::host::Register(name, std::move(source)) ? 1 : 0;
}

void PcxHostEndServing(const char* name) {
  if (name == nullptr) return;
  pcx::host::Registry& r = pcx::host::TheRegistry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  // Drops the registry's own reference; the source goes now if no handle is open on it, otherwise
  // with the last one.
  r.names.erase(name);
}

}  // extern "C"
