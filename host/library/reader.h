// The reader behind the public handle: its limits, its one source served by
// the stand-in kernel under a name of its own, and the last failure code of
// the filter. Internal; the public surface is pcx.h.
#ifndef PCX_HOST_LIBRARY_READER_H
#define PCX_HOST_LIBRARY_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/library/include/pcx/pcx.h"
#include "host/library/page_facts.h"

struct pcx_reader {
  std::uint64_t maxPixels = PCX_DEFAULT_MAX_PIXELS;
  std::uint64_t maxBytes = PCX_DEFAULT_MAX_BYTES;
  std::string name;                // the name the kernel serves the source under; empty: none yet
  int ownedFd = -1;                // opened by pcx_reader_open_file, closed with the reader
  std::vector<std::uint8_t> bytes; // a source read whole from a callback
  std::int32_t filterStatus = 0;
  // The source's directory as last read, with the status of that read: read
  // again whenever the source's length is not the one it was read at.
  bool layoutRead = false;
  std::int32_t layoutStatus = PCX_ERR_STATE;
  pcx::library::FileLayout layout;
};

namespace pcx::library {

// A name no other source of this process is served under.
[[nodiscard]] std::string NewSourceName();

// Opens a file by name for reading, as the platform does; -1 on failure.
[[nodiscard]] int OpenForReading(const char* path) noexcept;
void CloseDescriptor(int fd) noexcept;

}  // namespace pcx::library

#endif  // PCX_HOST_LIBRARY_READER_H
