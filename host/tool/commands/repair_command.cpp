// pcx repair FILE [OUT] [--dry-run]: a damaged DCX file made whole again
// from the pages it still holds, each copied byte for byte.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/page_directory.h"
#include "filter/pcx_layout.h"
#include "host/tool/file_safety/file_update.h"
#include "host/tool/command_line/arguments.h"
#include "host/tool/commands/commands.h"
#include "host/tool/command_line/usage.h"
#include "host/tool/file_safety/file_names.h"
#include "host/tool/filter_access/filter_library.h"
#include "host/tool/pages/page_copy.h"
#include "host/tool/pages/page_probe.h"
#include "host/tool/file_safety/standard_streams.h"

namespace pcx::tool {

namespace {

constexpr const char* kRepairHelp =
    "usage: pcx repair FILE [OUT] [--dry-run] [--filter PATH]\n"
    "Mends a damaged DCX file, copying its pages byte for byte: drops\n"
    "directory entries that point at nothing (at or past the end of the file,\n"
    "into the directory, at a page already listed, at bytes that are not a\n"
    "PCX header, or at a header of no pixels), cuts a partial page that an\n"
    "interrupted append left at the end (its data cut short, or an 8-bit page\n"
    "without its palette), and\n"
    "writes the directory out in full. A page that pcx info calls sound keeps\n"
    "its bytes exactly; bytes that belong to no page are cut. A read that\n"
    "fails stops it with the file unchanged. Says what it changed (with\n"
    "--dry-run, what it would change); writes FILE itself unless OUT is given.\n";

// The bytes of the pages in a temporary DCX file, to look at them as the
// result will hold them.
bool LayOut(const std::vector<StoredPage>& pages, TemporaryName& name, std::string& error) {
  std::FILE* laid = std::fopen(name.path().c_str(), "wb");
  if (laid == nullptr) {
    error = "cannot write a temporary file";
    return false;
  }
  const bool ok = WriteDcx(pages, laid, error);
  if (std::fclose(laid) != 0 || !ok) {
    if (error.empty()) error = "cannot write a temporary file";
    return false;
  }
  return true;
}

}  // namespace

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
  const std::string& out = args.operands().back();
  const bool dryRun = args.has("--dry-run");
  const bool rewrite = args.operands().size() == 1 || SameFile(file, out);
  if (!rewrite && !EndsWithNoCase(out, ".dcx")) return UsageError(out + ": the repaired file is named .dcx");
  // In place, the file is locked first, so no append can come between the
  // reading and the replacing.
  FileUpdate replaced;
  std::string error;
  if (rewrite && !dryRun && !replaced.OpenToRewrite(file, error)) return Fail(error);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  struct stat held {};
  if (in == nullptr || ::stat(file.c_str(), &held) != 0) {
    if (in != nullptr) std::fclose(in);
    return Fail(file + ": cannot open for reading");
  }
  if (held.st_size > 0x7FFFFFFF) {
    std::fclose(in);
    return Fail(file + " is larger than a DCX file can be (2 GiB); it was left alone");
  }
  const auto length = static_cast<std::uint32_t>(held.st_size);
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  const std::size_t got = std::fread(directory, 1, sizeof directory, in);
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (readFailed) return Fail(file + ": cannot read its page directory; nothing was changed");
  if (got < 4 || filter::ReadLe32(directory) != filter::kPageDirectoryMagic) {
    if (filter::IsPcxHeader(directory, got)) {
      std::printf("%s is a PCX file of one page; there is nothing to repair\n", file.c_str());
      return 0;
    }
    return Fail(file + " is not a DCX file that pcx can make sense of; it was left alone");
  }
  FilterLibrary filter;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);
  FileFacts facts;
  if (!ProbeFile(file, facts, error)) {
    return Fail(error.find("lists no page") != std::string::npos ? file + " holds no page that can be found; it was left alone"
                                                                 : error + "; the file was left alone");
  }
  std::vector<std::string> changes;
  const auto said = [&](const char* would, const char* did, const std::string& what) {
    changes.push_back(std::string(dryRun ? would : did) + " " + what);
  };
  if (!facts.problems.empty()) {
    said("would end", "ended", "the directory after entry 1023: a DCX file lists at most 1023 pages");
  }
  // Where pages were begun: every entry at bytes that start like a PCX
  // header. A page that is not sound may reach over the bytes of an entry
  // that points elsewhere (a flipped bit in the directory), never over a
  // place where a page was begun.
  std::vector<std::uint32_t> begun;
  for (std::uint32_t k = 0; k < filter::kDirectoryEntries; ++k) {
    const std::uint32_t entry = filter::DirectoryEntry(directory, k);
    if (entry == 0) break;
    if (k < facts.pages.size() && !facts.pages[k].headerStart) continue;
    begun.push_back(entry);
  }
  std::vector<StoredPage> pages;
  std::vector<std::uint32_t> ownEnd;  // where each kept page ends as pcx info reads it
  std::vector<std::string> damage;    // why a page begun but cut short would be dropped
  std::uint32_t firstPage = length;
  const auto upToNextBegun = [&](std::uint32_t start) {
    return filter::PageEnd(start, static_cast<std::int32_t>(begun.size()), length,
                           [&](std::int32_t j) { return begun[static_cast<std::size_t>(j)]; });
  };
  for (const PageFacts& page : facts.pages) {
    const std::string entry = "entry " + std::to_string(page.number);
    const std::string why = page.problems.empty() ? std::string("not a page") : page.problems.front();
    if (page.sameAs != 0) {
      said("would drop", "dropped", entry + ": it repeats entry " + std::to_string(page.sameAs));
      continue;
    }
    if (!page.Damaged() && (page.info.Width <= 0 || page.info.Height <= 0)) {
      // No reader makes anything of it.
      said("would drop", "dropped", entry + ": its header gives it " + why);
      continue;
    }
    StoredPage kept{file, page.number, page.start, page.end, {}, 0};
    if (page.Damaged()) {
      // A header cut short by an entry that points into the page may be
      // whole up to the next place a page was begun.
      kept.end = page.headerStart ? upToNextBegun(page.start) : page.end;
      if (!page.headerStart || kept.end - kept.start < filter::kPcxHeaderSize) {
        said("would drop", "dropped", entry + ": " + why);
        continue;
      }
      damage.push_back(why);
      ownEnd.push_back(page.start);
    } else {
      if (page.shortLine > 0 || page.paletteKind == "grey ramp") kept.end = upToNextBegun(page.start);
      damage.emplace_back();
      ownEnd.push_back(page.end);
    }
    pages.push_back(kept);
    firstPage = std::min(firstPage, page.start);
  }
  if (pages.empty()) return Fail(file + " holds no page that can be found; it was left alone");
  if (firstPage < filter::kPageDirectorySize) said("would write", "wrote", "the compact directory out in full");

  // The pages as they would be written, looked at again: a page that took
  // back bytes a bad entry had cut off keeps them only when that mends it,
  // bytes of no page behind a page's last line (and palette) are cut, and a
  // page that an interrupted append left last in the file with its data
  // cut short (or an 8-bit page without its palette, written last) goes.
  TemporaryName candidate;
  if (!candidate.CreateEmpty(error) || !LayOut(pages, candidate, error)) return Fail(error);
  FileFacts laid;
  if (!ProbeFile(candidate.path(), laid, error) || laid.pages.size() != pages.size()) {
    return Fail((error.empty() ? file + ": cannot look at the repaired pages" : error) + "; the file was left alone");
  }
  std::vector<bool> drop(pages.size(), false);
  std::size_t last = 0;
  for (std::size_t j = 0; j < pages.size(); ++j) {
    if (pages[j].start > pages[last].start) last = j;
    const PageFacts& now = laid.pages[j];
    const bool mended = !now.Damaged() && now.shortLine == 0 && now.paletteKind != "grey ramp";
    if (pages[j].end > ownEnd[j]) {
      if (!mended) {
        if (!damage[j].empty()) {
          said("would drop", "dropped", "entry " + std::to_string(pages[j].number) + ": " + damage[j]);
          drop[j] = true;
        }
        pages[j].end = ownEnd[j];
        continue;
      }
      said("would join", "joined", "to entry " + std::to_string(pages[j].number) + " the " +
                                       std::to_string(pages[j].end - ownEnd[j]) + " bytes a bad entry had cut off");
    }
    if (now.ownEnd < now.end) {
      const std::uint32_t cut = now.end - now.ownEnd;
      pages[j].end -= cut;
      said("would cut", "cut", std::to_string(cut) + " bytes of no page behind entry " + std::to_string(pages[j].number));
    }
  }
  const PageFacts& lastFacts = laid.pages[last];
  if (pages.size() > 1 && !drop[last] && (lastFacts.shortLine > 0 || lastFacts.paletteKind == "grey ramp") && lastFacts.ownEnd == lastFacts.end) {
    said("would cut", "cut", "the partial page of entry " + std::to_string(pages[last].number) +
                                 " at the end of the file: " +
                                 (lastFacts.shortLine > 0 ? ShortDataProblem(lastFacts.shortLine, lastFacts.info.Height)
                                                          : std::string("its 256-colour palette is missing or cut short")));
    drop[last] = true;
  }
  std::vector<StoredPage> kept;
  for (std::size_t j = 0; j < pages.size(); ++j) {
    if (!drop[j]) kept.push_back(pages[j]);
  }
  pages.swap(kept);
  if (pages.empty()) return Fail(file + " holds no page that can be found; it was left alone");
  if (changes.empty()) {
    std::printf("%s needs no repair; nothing was written\n", file.c_str());
    return 0;
  }
  for (const std::string& change : changes) std::printf("%s: %s\n", file.c_str(), change.c_str());
  if (dryRun) return 0;
  if (!WritePages(pages, out, true, rewrite, replaced, error)) return Fail(error);
  std::printf("%s: %zu page%s kept\n", out.c_str(), pages.size(), pages.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace pcx::tool
