// pcx repair FILE [OUT] [--dry-run]: a damaged DCX file made whole again
// from the pages it still holds, each copied byte for byte.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/tool/append_target.h"
#include "host/tool/arguments.h"
#include "host/tool/commands.h"
#include "host/tool/usage.h"
#include "host/tool/file_names.h"
#include "host/tool/filter_library.h"
#include "host/tool/page_copy.h"
#include "host/tool/page_probe.h"
#include "host/tool/standard_streams.h"

namespace pcx::tool {

namespace {

constexpr const char* kRepairHelp =
    "usage: pcx repair FILE [OUT] [--dry-run] [--filter PATH]\n"
    "Mends a damaged DCX file, copying its pages byte for byte: drops\n"
    "directory entries that point at nothing (at or past the end of the file,\n"
    "into the directory, at a page already listed, or at bytes that are not a\n"
    "PCX header), cuts a partial page that an interrupted append left at the\n"
    "end (its data cut short, or an 8-bit page without its palette), and\n"
    "writes the directory out in full. Says what it changed (with\n"
    "--dry-run, what it would change); writes FILE itself unless OUT is given.\n";
// Why a directory entry names no page, or "" when it names one.
std::string WhyNoPage(std::FILE* in, std::uint32_t offset, std::uint32_t length, std::uint32_t directoryEnd) {
  // This test comes first so that length - offset below cannot wrap around.
  if (offset >= length) return "it points at or past the end of the file";
  if (offset < directoryEnd) return "it points into the directory";
  std::uint8_t header[filter::kPcxHeaderSize] = {};
  // RepairCommand refuses files above 0x7FFFFFFF bytes, so the offset fits even a 32-bit long.
  if (length - offset < filter::kPcxHeaderSize || std::fseek(in, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(header, 1, sizeof header, in) != sizeof header) {
    return "it points at too few bytes for a page";
  }
  const std::uint8_t version = header[1], encoding = header[2];
  // Versions 0 and 2 to 5 pass; 1 and anything above 5 do not.
  const bool knownVersion = version == 0 || (version >= 2 && version <= 5);
  if (header[0] != filter::kPcxManufacturer || !knownVersion || encoding > 1) {
    return "it points at bytes that are not a PCX header";
  }
  return {};
}

}  // namespace

// Works in three passes: it picks the directory entries that name a page, finds where each page
// ends, then lays the pages out in a temporary file to check the last one. Each finding goes into
// `changes`, and that list alone decides whether anything is written. The result is 0 when the
// file is mended or needs nothing, and 2 when the number of operands is wrong.
int RepairCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--filter"}, {"--dry-run", "--help"});
  if (args.has("--help")) {
    PrintHelp(kRepairHelp, stdout);
    return 0;
  }
  if (!args.error().empty()) return UsageError(args.error());
  if (args.operands().empty() || args.operands().size() > 2) {
    PrintHelp(kRepairHelp, stderr);
    return 2;
  }
  const std::string& file = args.operands()[0];
  // With a single operand this is the input file itself.
  const std::string& out = args.operands().back();
  const bool dryRun = args.has("--dry-run");
  // Naming the input again as OUT counts as rewriting in place, so it takes the lock too.
  const bool rewrite = args.operands().size() == 1 || SameFile(file, out);
  if (!rewrite && !EndsWithNoCase(out, ".dcx")) return UsageError(out + ": the repaired file is named .dcx");
  // In place, the file is locked first, so no append can come between the
  // reading and the replacing.
  AppendTarget replaced;
  std::string error;
  // A dry run replaces nothing and so takes no lock.
  if (rewrite && !dryRun && !replaced.OpenToRewrite(file, error)) return Fail(error);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  struct stat held {};
  if (in == nullptr || ::stat(file.c_str(), &held) != 0) {
    if (in != nullptr) std::fclose(in);
    return Fail(file + ": cannot open for reading");
  }
  // This limit is also what lets the length go into 32 bits below.
  if (held.st_size > 0x7FFFFFFF) {
    std::fclose(in);
    return Fail(file + " is larger than a DCX file can be (2 GiB); it was left alone");
  }
  const auto length = static_cast<std::uint32_t>(held.st_size);
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  const std::size_t got = std::fread(directory, 1, sizeof directory, in);
  // A file shorter than the directory is accepted as long as it holds the magic; the bytes that
  // were not read stay 0.
  if (got < 4 || filter::ReadLe32(directory) != filter::kPageDirectoryMagic) {
    std::fclose(in);
    // A plain PCX file has no directory to mend, so this counts as success, not failure.
    if (got > 0 && directory[0] == filter::kPcxManufacturer) {
      std::printf("%s is a PCX file of one page; there is nothing to repair\n", file.c_str());
      return 0;
    }
    return Fail(file + " is not a DCX file that pcx can make sense of; it was left alone");
  }
  std::int32_t entries = 0;
  // The list ends at the first 0 or at kMaxPages. In a file cut inside its directory the zeroed
  // buffer supplies that 0. Three entries put the directory's end at 4 * 3 + 8 = 20.
  while (entries < filter::kMaxPages && filter::DirectoryEntry(directory, static_cast<std::uint32_t>(entries)) != 0) {
    ++entries;
  }
  // The magic, the entries and the 0 that ends them.
  const std::uint32_t directoryEnd = 4 * static_cast<std::uint32_t>(entries) + 8;
  std::vector<std::string> changes;
  const char* verb = dryRun ? "would drop" : "dropped";
  std::vector<std::uint32_t> kept;
  std::vector<std::int32_t> keptEntry;
  for (std::int32_t k = 0; k < entries; ++k) {
    const std::uint32_t offset = filter::DirectoryEntry(directory, static_cast<std::uint32_t>(k));
    std::string why = WhyNoPage(in, offset, length, directoryEnd);
    // Compares only with entries already kept, so the first of several equal offsets stays and the
    // later ones are dropped.
    for (std::size_t j = 0; why.empty() && j < kept.size(); ++j) {
      if (kept[j] == offset) why = "it repeats entry " + std::to_string(keptEntry[j]);
    }
    if (!why.empty()) {
      // Entries are counted from 1 in messages, and keptEntry holds the same numbers.
      changes.push_back(std::string(verb) + " entry " + std::to_string(k + 1) + ": " + why);
      continue;
    }
    kept.push_back(offset);
    keptEntry.push_back(k + 1);
  }
  // The pages carry the file's name rather than this handle, so it can be closed before anything
  // is replaced.
  std::fclose(in);
  if (kept.empty()) return Fail(file + " holds no page that can be found; it was left alone");
  std::vector<StoredPage> pages;
  std::uint32_t firstPage = length;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    // The lookup answers from the kept offsets, so a dropped entry has no part in finding where a
    // page ends.
    const std::uint32_t end = filter::PageEnd(kept[j], static_cast<std::int32_t>(kept.size()), length,
                                              [&](std::int32_t k) { return kept[static_cast<std::size_t>(k)]; });
    pages.push_back(StoredPage{file, keptEntry[j], kept[j], end});
    firstPage = std::min(firstPage, kept[j]);
  }
  // A page that starts inside the space of a full directory shows that the stored one is shorter.
  // This counts as a change by itself, so such a file is rewritten even when no entry was dropped.
  if (firstPage < filter::kPageDirectorySize) {
    changes.push_back(std::string(dryRun ? "would write" : "wrote") + " the compact directory out in full");
  }

  // A page that an interrupted append left lies last in the file with its
  // data cut short: the pages are laid out once, and the last one checked.
  FilterLibrary filter;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);
  TemporaryName candidate;
  std::vector<PageFacts> facts;
  if (!candidate.CreateEmpty(error)) return Fail(error);
  {
    std::FILE* laid = std::fopen(candidate.path().c_str(), "wb");
    if (laid == nullptr) return Fail("cannot write a temporary file");
    const bool ok = WriteDcx(pages, laid, error);
    // fclose stands first in the condition so that it runs even when WriteDcx failed. It also
    // brings the buffered bytes to the file before the probe opens it by name.
    if (std::fclose(laid) != 0 || !ok) return Fail(error.empty() ? "cannot write a temporary file" : error);
  }
  // Last means the highest start in the damaged file, not the last entry: starts of 5000, 9000 and
  // 7000 give index 1.
  std::size_t last = 0;
  for (std::size_t j = 1; j < pages.size(); ++j) {
    if (pages[j].start > pages[last].start) last = j;
  }
  // A lone page is never cut, so at least one remains to be written. If the probe fails or its
  // count differs from that of the pages, nothing is cut and the repair goes on with the entries
  // already chosen.
  if (pages.size() > 1 && ProbePages(filter, candidate.path(), facts, error) && facts.size() == pages.size()) {
    // An 8-bit page is written lines first, its palette last: without the
    // palette the last page is one whose writing stopped.
    const std::int32_t shortLine = FirstShortLine(candidate.path(), facts[last]);
    const bool noPalette = facts[last].paletteKind == "grey ramp";
    if (shortLine > 0 || noPalette) {
      // Names the entry by its number in the damaged directory, which can differ from its place
      // among the kept pages. When both faults are found, the short data is the one reported.
      changes.push_back(std::string(dryRun ? "would cut" : "cut") + " the partial page of entry " +
                        std::to_string(pages[last].number) + " at the end of the file: " +
                        (shortLine > 0 ? ShortDataProblem(shortLine, facts[last].info.Height)
                                       : std::string("its 256-colour palette is missing or cut short")));
      // The other pages keep their order.
      pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(last));
    }
  }
  // Stands after the last check that can add a change.
  if (changes.empty()) {
    std::printf("%s needs no repair; nothing was written\n", file.c_str());
    return 0;
  }
  for (const std::string& change : changes) std::printf("%s: %s\n", file.c_str(), change.c_str());
  // The changes have been listed by now, and only the temporary file was written.
  if (dryRun) return 0;
  // When rewriting, `replaced` still holds the file opened and locked at the start.
  if (!WritePages(pages, out, true, rewrite, replaced, error)) return Fail(error);
  std::printf("%s: %zu page%s kept\n", out.c_str(), pages.size(), pages.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace pcx::tool
