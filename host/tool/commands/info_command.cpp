// pcx info FILE... [--page N] [--json]: one line (or JSON object) per page.
#include <cstdio>

#include <pcx/pcx.h>

#include "host/tool/command_line/arguments.h"
#include "host/tool/commands/commands.h"
#include "host/tool/command_line/usage.h"
#include "host/tool/commands/header_dump.h"
#include "host/tool/filter_access/filter_library.h"
#include "host/tool/pages/page_probe.h"
#include "host/tool/threads/parallel.h"
#include "host/tool/file_safety/standard_streams.h"

namespace pcx::tool {

namespace {

constexpr const char* kHelp =
    "usage: pcx info FILE... [--page N] [--json] [--verbose] [-j N] [--filter PATH]\n"
    "Describes every page (or page N) of each file: size, depth, planes,\n"
    "version, resolution, palette and compressed size, and what is damaged\n"
    "(data that ends early, a missing palette, sizes or plane lines that do not\n"
    "fit, directory entries past the end, inside the directory or repeated).\n"
    "--verbose adds every header field as stored, the 256-colour palette and\n"
    "where each page lies in the file. An entry that names no page (at or past\n"
    "the end of the file, into the directory, at bytes that are not a header)\n"
    "is shown as such, and the entries after it still count. Exits 1 when a\n"
    "file has no page with pixels, lists an entry that names no page (pcx\n"
    "repair mends that), or has a page whose header claims far more pixels\n"
    "than its data can make (which decode refuses).\n";

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The page's problems, as the end of its line.
std::string Problems(const PageFacts& page) {
  std::string text;
  for (const std::string& problem : page.problems) text += "; " + problem;
  return text;
}

}  // namespace

// Returns the exit status for a failed run, so a caller can report and return, or report and keep
// the status, in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "pcx: %s\n", message.c_str());
  return 1;
}

// Status 2 sets a wrong command line apart from the 1 that Fail gives for a file or filter that
// could not be used.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "pcx: %s\n", message.c_str());
  return 2;
}

// Checks the arguments, opens the filter, probes the files into per-file slots, then prints from
// those slots. Once the printing loop has begun, a bad file sets status to 1 and the loop goes on,
// so one failure does not hide the files after it.
int InfoCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--page", "--filter", "-j"}, {"--json", "--verbose", "--help"});
  if (args.has("--help")) {
    PrintHelp(kHelp, stdout);
    return 0;
  }
  const auto page = args.integer("--page", 1, 1023);
  const auto jobs = args.integer("-j", 1, 1024);
  // Tested after both integer options have been read, so one check covers the two of them.
  if (!args.error().empty()) return UsageError(args.error());
  if (args.operands().empty()) {
    PrintHelp(kHelp, stderr);
    return 2;
  }
  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);

  const bool json = args.has("--json");
  const bool verbose = args.has("--verbose");
  int status = 0;
  // Cleared only once a file's object has been started, so a first file that is skipped leaves no
  // stray comma in the JSON array.
  bool firstFile = true;
  if (json) std::printf("[");
  // Files are probed in parallel and printed in the order given.
  const std::vector<std::string>& files = args.operands();
  std::vector<FileFacts> allFacts(files.size());
  std::vector<std::string> errors(files.size());
  // char rather than bool, because vector<bool> packs neighbouring flags into shared storage and
  // parallel writes to different elements would then race.
  std::vector<char> probed(files.size(), 0);
  // Standard input ('-') that cannot seek is read through a temporary copy.
  TemporaryName spooled;
  // paths holds what is opened and files what the user typed; both keep the same index, and they
  // differ only where '-' was replaced.
  std::vector<std::string> paths = files;
  for (std::string& path : paths) {
    if (path != "-") continue;
    // A path already set means standard input has been taken, so a second '-' among the operands
    // ends the command.
    if (!spooled.path().empty() || !spooled.SpoolStandardInput(error)) return Fail(error.empty() ? "standard input can be read once" : error);
    path = spooled.path();
  }
  // Each call writes only to the elements at its own index, so the vectors need no lock. The
  // printing loop reads them directly and relies on all the calls having finished.
  ParallelFor(files.size(), static_cast<unsigned>(jobs.value_or(DefaultJobs())), [&](std::size_t i) {
    probed[i] = ProbeFile(paths[i], allFacts[i], errors[i]) ? 1 : 0;
    // Puts '-' back wherever an error names the temporary copy, so the user sees the name they
    // typed. For ordinary files the two names are equal and the loop ends at once.
    for (std::size_t at; paths[i] != files[i] && (at = errors[i].find(paths[i])) != std::string::npos;) {
      errors[i].replace(at, paths[i].size(), "-");
    }
  });
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& path = files[f];
    const std::vector<PageFacts>& pages = allFacts[f].pages;
    const std::vector<std::string>& fileProblems = allFacts[f].problems;
    if (probed[f] == 0) {
      // In JSON a file that fails here gets no object in the array; its error goes to standard
      // error alone.
      status = Fail(errors[f]);
      continue;
    }
    // Asking for page 5 of a 3-page file fails that file only. The cast makes the comparison
    // signed on both sides.
    if (page && *page > static_cast<std::int64_t>(pages.size())) {
      status = Fail(path + " has no page " + std::to_string(*page) + " (it has " + std::to_string(pages.size()) + ")");
      continue;
    }
    if (json) {
      std::printf("%s\n {\"file\": %s, \"problems\": [", firstFile ? "" : ",", JsonString(path).c_str());
      for (std::size_t k = 0; k < fileProblems.size(); ++k) {
        std::printf("%s%s", k == 0 ? "" : ", ", JsonString(fileProblems[k]).c_str());
      }
      std::printf("], \"pages\": [");
    } else {
      for (const std::string& problem : fileProblems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
    }
    firstFile = false;
    // Cleared only after a page is printed, so with --page 3 the third page still opens its list
    // without a comma.
    bool firstPage = true;
    for (const PageFacts& p : pages) {
      if (page && p.number != *page) continue;
      const FileInfoRecord& i = p.info;
      if (json) {
        // Damaged pages take this branch too, so each page object has the same keys and the
        // problems list tells what is wrong.
        std::printf("%s\n  {\"page\": %d, \"width\": %d, \"height\": %d, \"depth\": %d, \"planes\": %d, "
                    "\"planeBits\": %d, \"version\": %d, \"encoding\": %d, \"xDpi\": %d, \"yDpi\": %d, "
                    "\"palette\": %s, \"compressedBytes\": %u, \"bitmapBytes\": %u, \"offset\": %u, "
                    "\"length\": %u, \"problems\": [",
                    firstPage ? "" : ",", p.number, i.Width, i.Height, i.BitsPerPixel, p.planeCount,
                    p.planeBits, p.version, p.encoding, p.xDpi, p.yDpi, JsonString(p.paletteKind).c_str(),
                    p.CompressedBytes(), i.SizeInBytes, p.start, p.end >= p.start ? p.end - p.start : 0);
        for (std::size_t k = 0; k < p.problems.size(); ++k) {
          std::printf("%s%s", k == 0 ? "" : ", ", JsonString(p.problems[k]).c_str());
        }
        std::printf("]}");
      } else if (p.Damaged()) {
        std::printf("%s page %d: no page%s\n", path.c_str(), p.number, Problems(p).c_str());
      } else {
        std::printf("%s page %d: %d x %d, %d bit%s (%d plane%s of %d), version %d, %d x %d dpi, palette %s, %u bytes%s\n",
                    path.c_str(), p.number, i.Width, i.Height, i.BitsPerPixel, i.BitsPerPixel == 1 ? "" : "s", p.planeCount,
                    p.planeCount == 1 ? "" : "s", p.planeBits, p.version, p.xDpi, p.yDpi,
                    p.paletteKind.c_str(), p.CompressedBytes(), Problems(p).c_str());
      }
      // Needs the path that was really opened, since '-' cannot be reopened by name. With --json
      // the dump is left out, as its plain text would break the array.
      if (verbose && !json) std::fputs(HeaderDump(paths[f], p).c_str(), stdout);
      firstPage = false;
    }
    if (json) std::printf("]}");
    // A file with no page of pixels is a failure, and so is an entry that
    // names no page: it hides nothing, but the file needs repair.
    bool readable = false, missing = !fileProblems.empty();
    // Looks at all the pages even under --page, so with --page 1 a damaged page 5 still makes the
    // exit status 1.
    for (const PageFacts& p : pages) {
      readable = readable || (!p.Damaged() && p.info.Width > 0 && p.info.Height > 0);
      missing = missing || p.Damaged();
    }
    if (!readable || missing) status = 1;
    // A page the library will not decode, its header claiming far more
    // than its data can make, fails as decode does.
    for (const PageFacts& p : pages) {
      // Unlike the loop above, this one honours --page: an implausible page that was not asked for
      // does not affect the status.
      if ((page && p.number != *page) || p.Damaged() || (p.damage & PCX_DAMAGE_IMPLAUSIBLE) == 0) continue;
      status = 1;
      if (!json) std::fprintf(stderr, "pcx: %s page %d %s\n", path.c_str(), p.number, ImplausibleProblem(p).c_str());
    }
    // Reached for a file with no pages and no listed problems, for example. When missing is set,
    // the next message speaks instead, so a file gets at most one of the two.
    if (!readable && !missing && !json) std::fprintf(stderr, "pcx: %s has no page with pixels\n", path.c_str());
    if (missing && !json) {
      // The wording follows the file's own problem list: when that is empty, missing came from a
      // damaged page and the text is "an entry that names no page"; otherwise it is "entries that
      // name no page".
      std::fprintf(stderr, "pcx: %s lists %s that %s no page; pcx repair mends it\n", path.c_str(),
                   fileProblems.empty() ? "an entry" : "entries", fileProblems.empty() ? "names" : "name");
    }
  }
  // If no file produced an object, the output is still a valid empty array: an opening bracket, a
  // newline and the closing one.
  if (json) std::printf("\n]\n");
  return status;
}

}  // namespace pcx::tool
