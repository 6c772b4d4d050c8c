// DCX pages handled as the bytes they are stored as: no page is decoded or
// encoded, each keeps its header, its lines and its palette byte for byte.
// A page's extent is the one the filter reads it by, up to where its own
// bytes end: bytes of no page behind its last line (and palette) are left.
#ifndef PCX_HOST_TOOL_PAGE_COPY_H
#define PCX_HOST_TOOL_PAGE_COPY_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/tool/file_safety/file_update.h"
#include "host/tool/filter_access/filter_library.h"

namespace pcx::tool {

// A page of an input: where its bytes lie.
struct StoredPage {
  std::string file;
  std::int32_t number = 0;  // in its file
  std::uint32_t start = 0, end = 0;
  // Why the entry names no page (at the end of the file, a header cut
  // short ...), or empty for a page.
  std::string damage;
  // The earlier page of the same file whose entry lists the same bytes, or 0.
  std::int32_t sameAs = 0;
};

// Adds every entry of a file, by the extents the filter reads them by less
// any bytes of no page at their ends, also
// those that name no page (with damage set); false with error set when it is
// not PCX or DCX or a read fails.
[[nodiscard]] bool ListPages(const std::string& input, std::vector<StoredPage>& pages,
                             std::string& error);
// The sentence for an entry that names no page, pointing to repair.
[[nodiscard]] std::string NoPage(const StoredPage& page);
// Copies a page's bytes to out.
[[nodiscard]] bool CopyRange(const StoredPage& page, std::FILE* out, std::string& error);
// A DCX file of these pages: a full directory, then each page in turn.
[[nodiscard]] bool WriteDcx(const std::vector<StoredPage>& pages, std::FILE* out, std::string& error);
// Writes the pages to `out` through a temporary name (a DCX file, or a PCX
// file of one page); with rewrite, into the copy `replaced` holds, which is
// then put in place of the file.
[[nodiscard]] bool WritePages(const std::vector<StoredPage>& pages, const std::string& out, bool asDcx, bool rewrite,
                              FileUpdate& replaced, std::string& error);
// Whether a name ends with a suffix given in lower case, in any case.
[[nodiscard]] bool EndsWithNoCase(const std::string& name, const char* suffix);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PAGE_COPY_H
