// pcx info FILE... [--page N] [--json]: one line (or JSON object) per page.
#include <cstdio>

#include "host/tool/arguments.h"
#include "host/tool/commands.h"
#include "host/tool/page_probe.h"
#include "host/tool/parallel.h"

namespace pcx::tool {

namespace {

constexpr const char* kHelp =
    "usage: pcx info FILE... [--page N] [--json] [-j N] [--filter PATH]\n"
    "Describes every page (or page N) of each file: size, depth, planes,\n"
    "version, resolution, palette and compressed size.\n";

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

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "pcx: %s\n", message.c_str());
  return 1;
}

// Returns 2, where Fail returns 1, so a caller can tell a wrong command line from a failed
// operation.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "pcx: %s\n", message.c_str());
  return 2;
}

// Probes all files first, then prints from the gathered results. A file that fails is reported on
// stderr and turns the result to 1, while the files after it are still printed.
int InfoCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--page", "--filter", "-j"}, {"--json", "--help"});
  if (args.has("--help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const auto page = args.integer("--page", 1, 1023);
  const auto jobs = args.integer("-j", 1, 1024);
  if (!args.error().empty()) return UsageError(args.error());
  if (args.operands().empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);

  const bool json = args.has("--json");
  int status = 0;
  bool firstFile = true;
  if (json) std::printf("[");
  // Files are probed in parallel and printed in the order given.
  const std::vector<std::string>& files = args.operands();
  std::vector<std::vector<PageFacts>> allPages(files.size());
  std::vector<std::string> errors(files.size());
  // char, not bool: vector<bool> packs its flags into shared words, and jobs writing neighbouring
  // flags at once would race. The three vectors have their full size before the jobs start, and
  // job i writes element i alone.
  std::vector<char> probed(files.size(), 0);
  ParallelFor(files.size(), static_cast<unsigned>(jobs.value_or(DefaultJobs())), [&](std::size_t i) {
    probed[i] = ProbePages(filter, files[i], allPages[i], errors[i]) ? 1 : 0;
  });
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& path = files[f];
    const std::vector<PageFacts>& pages = allPages[f];
    if (probed[f] == 0) {
      status = Fail(errors[f]);
      continue;
    }
    if (page && *page > static_cast<std::int64_t>(pages.size())) {
      status = Fail(path + " has no page " + std::to_string(*page) + " (it has " + std::to_string(pages.size()) + ")");
      continue;
    }
    if (json) {
      // firstFile is cleared only after a file gets this far, so the comma stays right when the
      // first files fail: with the first of two failing, the second prints none.
      std::printf("%s\n {\"file\": %s, \"pages\": [", firstFile ? "" : ",", JsonString(path).c_str());
    }
    firstFile = false;
    bool firstPage = true;
    for (const PageFacts& p : pages) {
      if (page && p.number != *page) continue;
      const FileInfoRecord& i = p.info;
      if (json) {
        std::printf("%s\n  {\"page\": %d, \"width\": %d, \"height\": %d, \"depth\": %d, \"planes\": %d, "
                    "\"planeBits\": %d, \"version\": %d, \"encoding\": %d, \"xDpi\": %d, \"yDpi\": %d, "
                    "\"palette\": %s, \"compressedBytes\": %u, \"bitmapBytes\": %u}",
                    firstPage ? "" : ",", p.number, i.Width, i.Height, i.BitsPerPixel, p.planeCount,
                    p.planeBits, p.version, p.encoding, p.xDpi, p.yDpi, JsonString(p.paletteKind).c_str(),
                    p.CompressedBytes(), i.SizeInBytes);
      } else if (p.paletteKind == "damaged") {
        // Only the text form singles this case out; in JSON the word appears as the palette value,
        // beside the other fields.
        std::printf("%s page %d: damaged, not a PCX page\n", path.c_str(), p.number);
      } else {
        std::printf("%s page %d: %d x %d, %d bit%s (%d plane%s of %d), version %d, %d x %d dpi, palette %s, %u bytes\n",
                    path.c_str(), p.number, i.Width, i.Height, i.BitsPerPixel, i.BitsPerPixel == 1 ? "" : "s", p.planeCount,
                    p.planeCount == 1 ? "" : "s", p.planeBits, p.version, p.xDpi, p.yDpi,
                    p.paletteKind.c_str(), p.CompressedBytes());
      }
      firstPage = false;
    }
    if (json) std::printf("]}");
  }
  // If every file failed, this still closes an empty array, which is valid JSON.
  if (json) std::printf("\n]\n");
  return status;
}

}  // namespace pcx::tool
