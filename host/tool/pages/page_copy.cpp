/*
 * Copies stored pages from PCX and DCX files into a new file without decoding them. ListPages
 * turns the probe's facts into byte ranges, and WritePages picks the destination and hands its
 * stream to WriteDcx or CopyRange. WriteDcx puts down the directory first, then calls CopyRange
 * for each page in the same order. A failure travels back as false with a sentence in error, and
 * the output is committed only after the whole copy has succeeded.
 */
#include "host/tool/pages/page_copy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "filter/pcx_layout.h"
#include "host/tool/file_safety/output_file.h"
#include "host/tool/pages/page_probe.h"

namespace pcx::tool {

bool ListPages(const std::string& input, std::vector<StoredPage>& pages,
               std::string& error) {
  // With the data read: bytes of no page behind a page's last line (the
  // start of a page an append was stopped in) stay out of its copy.
  FileFacts facts;
  if (!ProbeFile(input, facts, error)) return false;
  for (const PageFacts& f : facts.pages) {
    // The end is clamped so that the length cannot go negative. With start 4100, end 9000 and
    // ownEnd 8500 the copy stops at 8500; an end below the start gives an empty range.
    StoredPage page{input, f.number, f.start, std::max(f.start, std::min(f.ownEnd, f.end)), {}, f.sameAs};
    if (f.Damaged()) page.damage = f.problems.empty() ? std::string("not a PCX page") : f.problems.front();
    pages.push_back(page);
  }
  return true;
}

std::string NoPage(const StoredPage& page) {
  return page.file + " page " + std::to_string(page.number) + " names no page (" + page.damage +
         "); pcx repair mends the file";
}

bool CopyRange(const StoredPage& page, std::FILE* out, std::string& error) {
  std::FILE* in = std::fopen(page.file.c_str(), "rb");
  bool ok = in != nullptr && std::fseek(in, static_cast<long>(page.start), SEEK_SET) == 0;
  // What failed and why, for the message.
  std::string why = ok ? "" : std::string("cannot read it: ") + std::strerror(errno);
  static thread_local std::uint8_t buffer[1 << 16];
  for (std::uint32_t left = page.end >= page.start ? page.end - page.start : 0; ok && left > 0;) {
    const std::size_t n = std::fread(buffer, 1, std::min<std::size_t>(sizeof buffer, left), in);
    if (n == 0) {
      why = std::ferror(in) ? std::string("cannot read it: ") + std::strerror(errno) : "the file ends before the page does";
      ok = false;
    } else if (std::fwrite(buffer, 1, n, out) != n) {
      why = std::string("cannot write the output: ") + std::strerror(errno);
      ok = false;
    }
    left -= static_cast<std::uint32_t>(n);
  }
  if (in != nullptr) std::fclose(in);
  if (!ok) error = "cannot copy page " + std::to_string(page.number) + " of " + page.file + ": " + why;
  return ok;
}

bool WriteDcx(const std::vector<StoredPage>& pages, std::FILE* out, std::string& error) {
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  // Stores v low byte first, whatever the byte order of the machine: 4100 becomes 04 10 00 00.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) directory[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  if (pages.size() > static_cast<std::size_t>(filter::kMaxPages)) {
    error = "a DCX file holds at most 1023 pages";
    return false;
  }
  put(0, filter::kPageDirectoryMagic);
  // Offsets follow from the page lengths alone, so the directory is complete before a page is
  // read. Pages of 1000 and 500 bytes start at kPageDirectorySize and 1000 bytes after it. Entries
  // left at 0 end the list.
  std::uint64_t offset = filter::kPageDirectorySize;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    put(4 + 4 * k, static_cast<std::uint32_t>(offset));
    offset += pages[k].end - pages[k].start;
    // The sum is kept in 64 bits, so it passes the limit instead of wrapping round.
    if (offset > 0x7FFFFFFFu) {
      error = "the pages come to more than a DCX file can hold (2 GiB)";
      return false;
    }
  }
  if (std::fwrite(directory, 1, sizeof directory, out) != sizeof directory) {
    error = "cannot write the page directory";
    return false;
  }
  for (const StoredPage& page : pages) {
    if (!page.damage.empty()) {
      error = NoPage(page);
      return false;
    }
    if (!CopyRange(page, out, error)) return false;
  }
  return true;
}

bool EndsWithNoCase(const std::string& name, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

bool WritePages(const std::vector<StoredPage>& pages, const std::string& out, bool asDcx, bool rewrite,
                FileUpdate& replaced, std::string& error) {
  OutputFile output;
  std::FILE* stream = nullptr;
  if (rewrite) {
#if !defined(_WIN32)
    std::string ignored;
    const int fd = replaced.CopyDescriptor(ignored);
    stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (stream == nullptr && fd >= 0) ::close(fd);
#endif
    // On Windows the branch above is left out, so a rewrite stops here with the message.
    if (stream == nullptr) {
      error = "cannot write a new version of " + out;
      return false;
    }
  } else {
    if (!output.Create(out, error)) return false;
    stream = output.stream();
  }
  // A plain PCX output takes the first page only, so pages must not be empty here.
  bool ok = asDcx ? WriteDcx(pages, stream, error) : CopyRange(pages.front(), stream, error);
  if (rewrite) {
    // Buffered bytes may reach the descriptor only at fclose, so its result counts and it comes
    // before Commit. It stands first in the expression so that the stream is closed after a failed
    // copy too.
    ok = std::fclose(stream) == 0 && ok;
    return ok && replaced.Commit(error);
  }
  return ok && output.Commit(error);
}

}  // namespace pcx::tool
