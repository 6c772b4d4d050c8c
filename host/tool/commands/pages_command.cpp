// pcx split and pcx pages (join): pages taken out of files and put together
// as the bytes they are stored as.
#include <cstdio>
#include <cstring>
#include <set>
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
#include "host/tool/file_safety/output_file.h"
#include "host/tool/pages/page_copy.h"
#include "host/tool/command_line/page_list.h"
#include "host/tool/command_line/page_pattern.h"
#include "host/tool/pages/page_probe.h"
#include "host/tool/file_safety/standard_streams.h"

namespace pcx::tool {

namespace {

constexpr const char* kSplitHelp =
    "usage: pcx split FILE OUT [--pages LIST] [--filter PATH]\n"
    "Writes pages of a DCX file (every page, or those of --pages) as PCX files,\n"
    "each byte for byte as stored. OUT holds one page number such as\n"
    "page-%02d.pcx, or is a folder (FILE's name and the number: book-001.pcx).\n"
    "Without --pages, an entry that names no page is skipped with a warning,\n"
    "and a page that several entries list is written once, under its first\n"
    "number.\n";

constexpr const char* kPagesHelp =
    "usage: pcx pages IN... OUT [--pages LIST | --delete LIST] [--filter PATH]\n"
    "       pcx join IN... OUT  (the same)\n"
    "Makes one file of the pages of every input, in order, byte for byte as\n"
    "stored: OUT named .dcx is a DCX file, OUT named .pcx takes a single page.\n"
    "--pages keeps the pages listed, in the order listed (3,1,5-7; numbered\n"
    "through all inputs from 1), --delete drops those listed. OUT may be an\n"
    "input: it is then replaced whole, under the lock appends take, once the\n"
    "new version is complete. At most 1023 pages. An entry that names no page\n"
    "is skipped with a warning; --pages naming one is refused.\n";

}  // namespace

// Each check that can refuse the run, from the page list to the output names, comes before the
// first file is created. Only a failure while writing can therefore stop the command with part of
// the pages done.
int SplitCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--pages", "--filter"}, {"--help"});
  if (args.has("--help")) {
    // Help that was asked for goes to stdout with status 0; a wrong operand count prints the same
    // text to stderr with status 2.
    PrintHelp(kSplitHelp, stdout);
    return 0;
  }
  if (!args.error().empty()) return UsageError(args.error());
  if (args.operands().size() != 2) {
    PrintHelp(kSplitHelp, stderr);
    return 2;
  }
  const std::string& file = args.operands()[0];
  const std::string& out = args.operands()[1];
  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);
  std::vector<StoredPage> pages;
  if (!ListPages(file, pages, error)) return Fail(error);
  std::vector<std::int32_t> wanted;
  if (const auto list = args.value("--pages")) {
    // A list that cannot be parsed is a usage error, while a well-formed one naming a page the
    // file lacks is a failure about the file.
    switch (ParsePageList(*list, static_cast<std::int32_t>(pages.size()), wanted, error)) {
      case PageListStatus::kListed: break;
      case PageListStatus::kMalformed: return UsageError(file + ": " + error);
      case PageListStatus::kNoSuchPage: return Fail(file + " " + error);
    }
    for (const std::int32_t page : wanted) {
      // Page numbers count from 1 and the vector from 0, so page 3 is pages[2]. One unreadable
      // page refuses the whole request, since the user named it.
      if (const StoredPage& p = pages[static_cast<std::size_t>(page - 1)]; !p.damage.empty()) return Fail(NoPage(p));
    }
  } else {
    // Every page once: an entry that names no page is said and skipped, and
    // one that lists the bytes of an earlier entry is that page again.
    std::vector<std::int32_t> listings(pages.size() + 1, 0);
    // listings is indexed by page number, so slot 0 stays unused and the vector has one slot more
    // than there are pages.
    for (const StoredPage& p : pages) {
      if (!p.damage.empty()) {
        std::fprintf(stderr, "pcx: warning: %s; skipped\n", NoPage(p).c_str());
      } else if (p.sameAs != 0) {
        // sameAs is the number of the earlier entry with the same bytes, and 0 means there is
        // none. The repeat is counted under that first number.
        ++listings[static_cast<std::size_t>(p.sameAs)];
      } else {
        wanted.push_back(p.number);
      }
    }
    // Only repeats were counted, so the first listing is added back for the message: entries 2, 5
    // and 6 on the same bytes give listings[2] == 2 and "3 times".
    for (std::size_t n = 1; n < listings.size(); ++n) {
      if (listings[n] == 0) continue;
      std::fprintf(stderr, "pcx: warning: %s lists page %zu %d times; it is written once\n", file.c_str(), n,
                   listings[n] + 1);
    }
    if (wanted.empty()) return Fail(file + " holds no page that can be read; nothing was written");
  }
  const bool toFolder = IsFolder(out);
  PagePattern pattern;
  // A plain name without a % could hold only one page, so it is refused with a sample pattern
  // before the parser sees it.
  if (!toFolder && out.find('%') == std::string::npos) return UsageError(RefusedPageNames(out, "page-%02d.pcx"));
  if (!toFolder && !pattern.Parse(out, error)) return UsageError(error);
  std::vector<std::string> names;
  for (const std::int32_t page : wanted) {
    char number[16];
    // The number is padded to at least three digits, so page 7 ends in -007.pcx and page 1023 in
    // -1023.pcx. Even the largest 32-bit number fits the 16 bytes with its terminator.
    std::snprintf(number, sizeof number, "-%03d.pcx", page);
    names.push_back(toFolder ? OutputInFolder(out, file, number) : pattern.NameFor(page));
    // Compared as files and not as text, so a link or another spelling of the input is caught too.
    if (SameFile(file, names.back())) return UsageError(names.back() + " is also the input; nothing was written");
  }
  // With a repeated name the later page would replace the earlier one, so the run stops before
  // either is written.
  if (const std::string twice = FirstRepeated(names); !twice.empty()) {
    return UsageError("two pages would both be written as " + twice + "; nothing was written");
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    OutputFile output;
    // The chain stops at the first failure, so a name is committed only after its page was copied
    // in full. Pages committed in earlier rounds stay.
    if (!output.Create(names[i], error) ||
        !CopyRange(pages[static_cast<std::size_t>(wanted[i] - 1)], output.stream(), error) || !output.Commit(error)) {
      return Fail(error);
    }
  }
  return 0;
}

// Pages of all inputs go into one list, the options choose from it, and the limits are checked on
// what remains. WritePages comes last, so a refusal before it leaves the output's content alone.
int PagesCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--pages", "--delete", "--filter"}, {"--help"});
  if (args.has("--help")) {
    PrintHelp(kPagesHelp, stdout);
    return 0;
  }
  if (!args.error().empty()) return UsageError(args.error());
  if (args.operands().size() < 2) {
    PrintHelp(kPagesHelp, stderr);
    return 2;
  }
  if (args.has("--pages") && args.has("--delete")) return UsageError("give either --pages or --delete, not both");
  // The last operand is the output and those before it are inputs; the count check above
  // guarantees at least one input.
  const std::vector<std::string> inputs(args.operands().begin(), args.operands().end() - 1);
  const std::string& out = args.operands().back();
  const bool asDcx = EndsWithNoCase(out, ".dcx");
  if (!asDcx && !EndsWithNoCase(out, ".pcx")) return UsageError(out + ": the output is named .dcx (or .pcx for one page)");
  bool rewrite = false;
  // One match is enough to make this a rewrite. An output that does not exist yet matches no
  // input.
  for (const std::string& input : inputs) rewrite = rewrite || SameFile(input, out);
  // The file being replaced is locked before it is read, so no append to
  // it can slip in between and be lost.
  FileUpdate replaced;
  std::string error;
  if (rewrite && !replaced.OpenToRewrite(out, error)) return Fail(error);
  FilterLibrary filter;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);
  std::vector<StoredPage> all;
  // Each call adds to the same vector, so numbering runs on: after a first input of 3 pages, page
  // 4 is the first page of the second. Repeated entries stay separate pages here, unlike in split.
  for (const std::string& input : inputs) {
    if (!ListPages(input, all, error)) return Fail(rewrite ? error + "; " + out + " was left alone" : error);
  }
  std::vector<StoredPage> pages;
  const auto count = static_cast<std::int32_t>(all.size());
  std::vector<std::int32_t> listed;
  // With neither option given this asks for --delete, finds no value and leaves listed empty, so
  // the deleting branch below keeps every readable page.
  if (const auto list = args.value(args.has("--pages") ? "--pages" : "--delete")) {
    switch (ParsePageList(*list, count, listed, error)) {
      case PageListStatus::kListed: break;
      case PageListStatus::kMalformed: return UsageError(error);
      case PageListStatus::kNoSuchPage:
        if (inputs.size() == 1) return Fail(inputs.front() + " " + error);
        // The pages of several inputs are counted one after another.
        return Fail("the inputs have no page " + std::to_string(listed.front()) + " (they have " +
                    std::to_string(count) + ")");
    }
  }
  if (args.has("--pages")) {
    for (const std::int32_t p : listed) {
      // Pages are taken in the order of the list, so 3,1 gives all[2] and then all[0].
      const StoredPage& page = all[static_cast<std::size_t>(p - 1)];
      if (!page.damage.empty()) return Fail(NoPage(page));
      pages.push_back(page);
    }
  } else {
    // An entry that names no page is said and left out; deleting it is
    // what the user asked anyway.
    const std::set<std::int32_t> dropped(listed.begin(), listed.end());
    for (std::int32_t p = 1; p <= count; ++p) {
      const StoredPage& page = all[static_cast<std::size_t>(p - 1)];
      // Tested before the damage, so a broken entry that is being deleted causes no warning. With
      // 5 sound pages, dropping 2 and 4 keeps 1, 3 and 5.
      if (dropped.count(p) != 0) continue;
      if (!page.damage.empty()) {
        std::fprintf(stderr, "pcx: warning: %s; left out\n", NoPage(page).c_str());
        continue;
      }
      pages.push_back(page);
    }
  }
  if (pages.empty()) return Fail("no page would be left; nothing was written");
  // The limit applies to the chosen pages, not to the inputs: 1100 pages with 100 deleted make
  // 1000 and pass.
  if (pages.size() > 1023) {
    return UsageError("a DCX file holds at most 1023 pages; this would make " + std::to_string(pages.size()));
  }
  if (!asDcx && pages.size() != 1) {
    return UsageError(out + " is a PCX name, which holds one page; name it .dcx for " + std::to_string(pages.size()));
  }
  // The update opened above is handed on, so a rewrite goes through the lock taken before the
  // inputs were read.
  return WritePages(pages, out, asDcx, rewrite, replaced, error) ? 0 : Fail(error);
}

}  // namespace pcx::tool
