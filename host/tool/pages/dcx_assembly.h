// A new DCX file whose pages are encoded at once, on worker threads. Each
// page is saved by the filter, as a page added to an empty file, into a file
// of its own held in memory and lent to the kernel under a name; the pages
// are then joined in their order behind one full directory. That is the
// layout the filter's own appends give a new file (the first page widens
// the directory area to 4100 bytes, every later page lands at the end), so
// the file is byte for byte the one a serial run writes. Memory stays at a
// few pages per thread, and one large page: a page is joined as soon as it
// and all before it are done. POSIX only: elsewhere, or without threads, CanAssembleDcx says no
// and the pages are added one after another.
#ifndef PCX_HOST_TOOL_DCX_ASSEMBLY_H
#define PCX_HOST_TOOL_DCX_ASSEMBLY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pcx::tool {

[[nodiscard]] bool CanAssembleDcx();

// Saves page `index` (from 0) into the file `name`, which exists, is empty
// and takes a multi-page save; the empty string, or the sentence that says
// why the page failed. A page too large to hold several of in memory calls
// awaitTurn first, which returns once every page before it is in the file:
// such pages are then held one at a time.
using PageEncoder =
    std::function<std::string(std::size_t index, const std::string& name, const std::function<void()>& awaitTurn)>;
// Called on the joining thread after each page is in the file.
using PageJoined = std::function<void(std::size_t index)>;

// Encodes `count` pages with encode on up to `jobs` threads and writes them,
// behind their directory, to the empty file `out` (a path the caller made
// and commits). `shownName` names the output in messages. On the first
// failure in page order no later page is started and its sentence is
// returned; the file is then incomplete, for the caller to remove.
[[nodiscard]] std::string AssembleDcx(std::size_t count, unsigned jobs, const std::string& out,
                                      const std::string& shownName, const PageEncoder& encode,
                                      const PageJoined& joined);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_DCX_ASSEMBLY_H
