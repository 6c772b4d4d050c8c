// pcx decode FILE OUT [--page N | --all] [--depth D] [--dither]: a page to
// PNG or PNM, streamed line by line from the filter to the output.
#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "filter/pcx_layout.h"
#include "host/tool/command_line/arguments.h"
#include "host/tool/commands/commands.h"
#include "host/tool/command_line/usage.h"
#include "host/tool/file_safety/file_names.h"
#include "host/tool/formats/documents.h"
#include "host/tool/images/line_writer.h"
#include "host/tool/command_line/messages.h"
#include "host/tool/file_safety/output_file.h"
#include "host/tool/command_line/page_pattern.h"
#include "host/tool/filter_access/filter_library.h"
#include "host/tool/pages/page_probe.h"
#include "host/tool/threads/parallel.h"
#include "host/tool/command_line/progress.h"
#include "host/tool/palettes/quantiser.h"
#include "host/tool/file_safety/standard_streams.h"

namespace pcx::tool {

namespace {

constexpr const char* kHelp =
    "usage: pcx decode FILE OUT [--page N | --all] [--depth 1|4|8|16|24|32] [--dither]\n"
    "                  [--palette picture|fixed]\n"
    "                  [--strict] [--max-pixels N] [-j N] [--filter PATH]\n"
    "                  [--to png|ppm|pgm|pbm|pam]\n"
    "       pcx decode FILE... --out FOLDER [--to png|ppm|pgm|pbm|pam] [options]\n"
    "Writes a page of a PCX or DCX file ('-' reads standard input) as PNG (.png)\n"
    "or netpbm (.ppm, .pgm, .pbm, .pam; .pnm and '-' for standard output give\n"
    "PBM for a 1-bit page, PGM for an all-grey page, PPM for others; --to picks\n"
    "the format of standard output). 1-, 4- and 8-bit pages become palette\n"
    "PNGs with their exact palette, 24-bit pages RGB PNGs. --all writes every\n"
    "page: OUT holds one page number such as page-%02d.png (%d, %i, %u with a\n"
    "width; %% for a percent sign), or is a folder; -j N decodes N pages at\n"
    "once (default: every core). --depth\n"
    "converts; fewer colours get a palette made from the picture's colours\n"
    "(--palette fixed takes a fixed one; --dither diffuses the error). --max-pixels refuses larger pages\n"
    "(default 2^28). A page whose data ends before its last line is written\n"
    "with the missing lines blank and a warning, and so is one whose header\n"
    "pcx info flags (planes the filter does not know, plane lines too short,\n"
    "no 256-colour palette); --strict refuses such pages instead.\n"
    "With --out, every FILE is decoded into FOLDER as its own name with the\n"
    "extension of --to (default png), or with --all as name-001.png and on;\n"
    "files are decoded in parallel and one that fails does not stop the others.\n"
    "An OUT named .tif, .tiff or .pdf gets every page (or the one --page names)\n"
    "in one document: black-and-white pages as CCITT Group 4, palette pages\n"
    "with their palette, RGB pages losslessly compressed, each page's DPI kept\n"
    "(a PDF page's size comes from it).\n";

constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 28;

struct DecodeJob {
  LineWriter* writer = nullptr;
  Progress* progress = nullptr;
  bool begun = false;
  bool failed = false;
  int writeError = 0;  // errno of the failed write, 0 if none was given
  // A page reduced to a palette made from the picture takes two loads: the
  // first counts its colours, the second maps every pixel to the palette.
  ColourHistogram* histogram = nullptr;
  ColourMapper* mapper = nullptr;
  const std::vector<Rgb>* palette = nullptr;
  std::int32_t depth = 0;  // of the reduced page
  std::optional<RgbExpander> expander;
  std::vector<std::uint8_t> rgb, indices, packed;
  BitmapDescriptor reduced{};
};

// The loaded line as red, green, blue (job.rgb).
const std::uint8_t* RgbOf(DecodeJob& job, const BitmapDescriptor& bitmap, const std::uint8_t* line) {
  if (!job.expander) {
    job.expander.emplace(bitmap);
    job.rgb.assign(3 * static_cast<std::size_t>(bitmap.Width) + RgbExpander::kSlack, 0);
  }
  job.expander->Expand(line, job.rgb.data());
  return job.rgb.data();
}

int32_t DeliverLine(BitmapDescriptor* bitmap, uint8_t* line, int32_t, uintptr_t user) {
  auto* job = reinterpret_cast<DecodeJob*>(user);
  if (job->histogram != nullptr) {
    job->histogram->AddRow(RgbOf(*job, *bitmap, line), bitmap->Width);
    return 1;
  }
  if (job->mapper != nullptr) {
    const auto width = static_cast<std::size_t>(bitmap->Width);
    if (!job->begun) {
      job->reduced = *bitmap;
      job->reduced.BitsPerPixel = job->depth;
      job->reduced.BytesPerLine = filter::BitmapBytesPerLine(bitmap->Width, job->depth);
      job->reduced.ColorCount = 1 << job->depth;
      for (std::size_t i = 0; i < job->palette->size(); ++i) {
        const Rgb& c = (*job->palette)[i];
        job->reduced.Palette[i] = RgbQuad{c[2], c[1], c[0], 0};
      }
      job->indices.assign(width, 0);
      job->packed.assign(static_cast<std::size_t>(job->reduced.BytesPerLine) + 8, 0);
    }
    job->mapper->MapRow(RgbOf(*job, *bitmap, line), job->indices.data());
    std::fill(job->packed.begin(), job->packed.end(), 0);
    for (std::size_t x = 0; x < width; ++x) SetIndex(job->packed.data(), job->depth, static_cast<std::int32_t>(x), job->indices[x]);
    bitmap = &job->reduced;
    line = job->packed.data();
  }
  if (!job->begun) {
    job->begun = true;
    errno = 0;
    if (!job->writer->Begin(*bitmap)) {
      job->failed = true;
      job->writeError = errno;
      return 0;
    }
  }
  errno = 0;
  if (!job->writer->Line(*bitmap, line)) {
    job->failed = true;
    job->writeError = errno;
    return 0;
  }
  if (job->progress != nullptr) job->progress->Advance();
  return 1;
}

// The name of a page in a folder: FILE's stem, the page number and the
// format's extension.
std::string FolderOutput(const std::string& folder, std::int32_t page, const std::string& input,
                         const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "-%03d", page);
  return OutputInFolder(folder, input, number + extension);
}

// What the options ask of every page decoded.
struct DecodeSettings {
  std::int32_t depth = 0;  // 0: the page's own
  bool dither = false;
  bool fixedPalette = false;
  bool strict = false;
  std::int64_t maxPixels = kDefaultMaxPixels;
};

// Decodes one page into out; the empty string on success, else why not.
std::string DecodePage(const FilterLibrary& filter, const std::string& file, const PageFacts& page,
                       const std::string& out, const DecodeSettings& settings, bool showProgress,
                       std::optional<ImageFormat> to, const std::string& label, unsigned threads) {
  const std::int32_t depth = settings.depth;
  const bool dither = settings.dither, strict = settings.strict, fixedPalette = settings.fixedPalette;
  if (std::string refused = Refusal(page, settings.maxPixels, label); !refused.empty()) return refused;
  std::string error;
  // What the header shows (a layout of planes the filter does not know,
  // plane lines too short, no 256-colour palette) is said, or refused under
  // --strict, as data cut short is.
  std::vector<std::string> flaws;
  for (const std::string& problem : page.problems) {
    if (problem.rfind("the same bytes as page", 0) != 0) flaws.push_back(problem);
  }
  const std::string where = label + " page " + std::to_string(page.number);
  if (strict && !flaws.empty()) return where + " is damaged: " + flaws.front() + "; nothing written (--strict)";
  if (page.filterNumber != page.number) {
    return where + " cannot be loaded by this filter: it reads " +
           (page.filterNumber > 0 ? "page " + std::to_string(page.filterNumber) : std::string("no page")) +
           " in its place (an entry before it names no page); pcx repair mends the file";
  }
  if (page.planeBits == 8 && page.planeCount == 4) {
    std::fprintf(stderr, "pcx: warning: %s page %d has a fourth plane (alpha), which the filter does not read; "
                 "the page is written from its first three\n", label.c_str(), page.number);
  }
  ImageFormat format;
  if (to) {
    format = *to;
  } else if (!FormatFor(out, format)) {
    return out + ": the output needs the extension .png, .ppm, .pgm, .pbm, .pam or .pnm";
  }
  OutputFile output;
  if (!output.Create(out, error)) return error;
  const std::unique_ptr<LineWriter> writer = MakeLineWriter(format, output.stream(), output.inPlace(), threads);
  if (writer == nullptr) return out + ": this build of pcx writes PNM only, not PNG";
  Progress progress("decoding page " + std::to_string(page.number), static_cast<std::uint64_t>(page.info.Height),
                    showProgress ? 2048 : UINT64_MAX);
  DecodeJob job;
  job.writer = writer.get();
  job.progress = &progress;

  BitmapDescriptor bitmap{};
  const std::int32_t natural = page.loadDepth;
  // 16 or 256 colours from a page with more: a palette made from the
  // picture, unless the kernel's fixed one is asked for (1 bit stays black
  // and white).
  const bool reduce = (depth == 4 || depth == 8) && depth < natural && !fixedPalette;
  bitmap.BitsPerPixel = depth > 0 && !reduce ? depth : natural;
  if (depth > 0 && !reduce) bitmap.Flags |= PCX_BITMAP_CONVERT_WISH;  // the depth asked for, also upwards
  bitmap.ConversionOption = dither ? 1 : 0;
  FilterLoadRequest request{};
  request.FileName = file.c_str();
  request.Bitmap = &bitmap;
  request.LineCallback = &DeliverLine;
  request.UserData = reinterpret_cast<uintptr_t>(&job);
  request.PageNumber = page.number;
  request.ReadBufferSize = 1 << 20;
  // Whether the data fills every line is counted beside the decode, on a
  // thread of its own, so the decode waits for nothing.
  std::int32_t shortLine = 0;
  std::thread count([&] { shortLine = FirstShortLine(file, page); });
  std::int32_t status = 1;
  // Its bins are most of a megabyte, cleared only for a page that needs them.
  std::optional<ColourHistogram> histogram;
  std::vector<Rgb> palette;
  std::optional<ColourMapper> mapper;
  if (reduce) {
    DecodeJob counting;
    counting.histogram = &histogram.emplace();
    request.UserData = reinterpret_cast<uintptr_t>(&counting);
    status = filter.load(&request);
    palette = histogram->Palette(std::size_t{1} << depth);
    palette.resize(std::size_t{1} << depth, Rgb{0, 0, 0});
    mapper.emplace(palette, page.info.Width, dither);
    job.mapper = &*mapper;
    job.palette = &palette;
    job.depth = depth;
    bitmap = BitmapDescriptor{};
    bitmap.BitsPerPixel = natural;
    request.UserData = reinterpret_cast<uintptr_t>(&job);
  }
  if (status == 1) status = filter.load(&request);
  count.join();
  if (job.failed) {
    return out + ": cannot write the image" + (job.writeError != 0 ? ": " + std::string(std::strerror(job.writeError)) : "");
  }
  if (status != 1) return LoadFailure(status, label, page.number);
  errno = 0;
  if (!job.begun || !writer->End()) {
    return out + ": cannot write the image" + (errno != 0 ? ": " + std::string(std::strerror(errno)) : "");
  }
  if (shortLine > 0 && strict) {
    return where + " is damaged: " + ShortDataProblem(shortLine, page.info.Height) + "; nothing written (--strict)";
  }
  if (!output.Commit(error)) return error;
  for (const std::string& flaw : flaws) std::fprintf(stderr, "pcx: warning: %s: %s\n", where.c_str(), flaw.c_str());
  if (shortLine > 0) {
    std::fprintf(stderr, "pcx: warning: %s: %s\n", where.c_str(), ShortDataProblem(shortLine, page.info.Height).c_str());
  }
  return {};
}

// Writes a copy of a finished output under another name, through a
// temporary file like every output; the empty string on success.
std::string CopyOutput(const std::string& from, const std::string& to) {
  OutputFile output;
  std::string error;
  if (!output.Create(to, error) || !CopyFileTo(from, output.stream(), error) || !output.Commit(error)) return error;
  return {};
}

// pcx decode FILE... --out FOLDER: which files, where, which pages.
struct BatchRequest {
  const std::vector<std::string>& inputs;
  std::string folder;
  std::string extension;  // of every output, with its dot
  ImageFormat format;
  std::optional<std::int64_t> page;
  bool all = false;
};

// Decodes every input into the folder, the files in parallel (the cores
// left over share in each page's compression). A file that fails is
// reported, in input order, and the others are still decoded.
int DecodeBatch(const BatchRequest& batch, const DecodeSettings& settings, const std::string& filterPath,
                unsigned cores) {
  std::vector<std::string> names;
  if (const std::string refused = FolderOutputs(batch.inputs, batch.folder,
                                                batch.all ? "-001" + batch.extension : batch.extension, names);
      !refused.empty()) {
    return UsageError(refused);
  }
  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(filterPath), error)) return Fail(error);
  std::vector<std::string> failures(batch.inputs.size());
  Progress progress("decoding", batch.inputs.size(), 4);
  const unsigned perFile =
      std::max(1u, cores / static_cast<unsigned>(std::min<std::size_t>(cores, batch.inputs.size())));
  ParallelFor(batch.inputs.size(), cores, [&](std::size_t i) {
    const std::string& input = batch.inputs[i];
    std::vector<PageFacts> pages;
    std::string& failure = failures[i];
    if (!ProbePages(input, pages, failure)) return progress.Advance();
    const auto wanted = static_cast<std::size_t>(batch.page.value_or(1));
    if (!batch.all && wanted > pages.size()) {
      failure = input + " has no page " + std::to_string(wanted) + " (it has " + std::to_string(pages.size()) + ")";
      return progress.Advance();
    }
    if (!batch.all && !batch.page && pages.size() > 1) {
      std::fprintf(stderr, "pcx: warning: %s has %zu pages; this writes page 1 (--all writes every page)\n",
                   input.c_str(), pages.size());
    }
    const std::size_t first = batch.all ? 0 : wanted - 1, end = batch.all ? pages.size() : wanted;
    for (std::size_t p = first; p < end && failure.empty(); ++p) {
      const std::string out = batch.all ? FolderOutput(batch.folder, pages[p].number, input, batch.extension) : names[i];
      failure = DecodePage(filter, input, pages[p], out, settings, false, batch.format, input, perFile);
    }
    progress.Advance();
  });
  int status = 0;
  for (const std::string& failure : failures) {
    if (!failure.empty()) status = Fail(failure);
  }
  return status;
}

}  // namespace

int DecodeCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--page", "--depth", "--max-pixels", "--filter", "-j", "--to", "--palette", "--out"},
                 {"--all", "--dither", "--strict", "--help"});
  if (args.has("--help")) {
    PrintHelp(kHelp, stdout);
    return 0;
  }
  const auto page = args.integer("--page", 1, 1023);
  const auto depth = args.integer("--depth", 1, 32);
  const auto maxPixels = args.integer("--max-pixels", 1, std::int64_t{1} << 40);
  const auto jobs = args.integer("-j", 1, 1024);
  if (!args.error().empty()) return UsageError(args.error());
  // The depths the filter delivers lines at, converting on request.
  if (depth && *depth != 1 && *depth != 4 && *depth != 8 && *depth != 16 && *depth != 24 && *depth != 32) {
    return UsageError("--depth must be 1, 4, 8, 16, 24 or 32");
  }
  const auto folder = args.value("--out");
  if (folder ? args.operands().empty() : args.operands().size() != 2) {
    PrintHelp(kHelp, stderr);
    return 2;
  }
  if (page && args.has("--all")) return UsageError("give either --page or --all, not both");
  const std::string paletteRule = args.value("--palette").value_or("picture");
  if (paletteRule != "picture" && paletteRule != "fixed") return UsageError("--palette must be picture or fixed");
  DecodeSettings settings;
  settings.fixedPalette = paletteRule == "fixed";
  settings.depth = static_cast<std::int32_t>(depth.value_or(0));
  settings.dither = args.has("--dither");
  settings.strict = args.has("--strict");
  settings.maxPixels = maxPixels.value_or(kDefaultMaxPixels);
  const auto cores = static_cast<unsigned>(jobs.value_or(DefaultJobs()));
  std::optional<ImageFormat> to;
  if (const auto name = args.value("--to")) {
    ImageFormat format;
    if (!FormatNamed(*name, format)) return UsageError("--to must be png, ppm, pgm, pbm or pam");
    if (!folder && args.operands()[1] != "-") {
      return UsageError("--to is for standard output ('-') or --out; a file's extension says its format");
    }
    to = format;
  }
  if (folder) {
    BatchRequest batch{args.operands(), *folder, "." + args.value("--to").value_or("png"),
                       to.value_or(ImageFormat::kPng), page, args.has("--all")};
    return DecodeBatch(batch, settings, args.value("--filter").value_or(""), cores);
  }
  const std::string& given = args.operands()[0];
  const std::string& out = args.operands()[1];
  if (const std::string refused = RefusedDecodeOutput(out, to.has_value(), args.has("--all")); !refused.empty()) {
    return UsageError(refused);
  }
  // Standard input that cannot seek is read through a temporary copy.
  TemporaryName spooled;
  std::string error;
  if (given == "-" && !spooled.SpoolStandardInput(error)) return Fail(error);
  const std::string file = given == "-" ? spooled.path() : given;
  const auto shown = [&](std::string text) {
    for (std::size_t at; given == "-" && (at = text.find(file)) != std::string::npos;) text.replace(at, file.size(), "-");
    return text;
  };
  FilterLibrary filter;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);
  std::vector<PageFacts> pages;
  if (!ProbePages(file, pages, error)) return Fail(shown(error));
  const auto wanted = static_cast<std::int32_t>(page.value_or(1));
  if (wanted > static_cast<std::int32_t>(pages.size())) {
    return Fail(given + " has no page " + std::to_string(wanted) + " (it has " + std::to_string(pages.size()) + ")");
  }
  // A TIFF or PDF document holds every page, or the one --page names.
  if (DocumentFormatFor(out) && out.find('%') == std::string::npos) {
    if (SameFile(file, out)) return UsageError(out + " is also the input; nothing was written");
    DocumentRequest document{file, given, out, pages, settings.depth, settings.maxPixels, settings.strict};
    if (page) document.pages = {pages[static_cast<std::size_t>(wanted - 1)]};
    return DecodeDocument(filter, document);
  }
  if (!args.has("--all")) {
    if (SameFile(file, out)) return UsageError(out + " is also the input; nothing was written");
    if (!page && pages.size() > 1) {
      std::fprintf(stderr, "pcx: warning: %s has %zu pages; this writes page 1 (--all writes every page, --page N one)\n",
                   given.c_str(), pages.size());
    }
    const std::string failure =
        DecodePage(filter, file, pages[static_cast<std::size_t>(wanted - 1)], out, settings, true, to, given, cores);
    return failure.empty() ? 0 : Fail(shown(failure));
  }
  const bool toFolder = IsFolder(out);
  PagePattern pattern;
  if (!toFolder && out.find('%') == std::string::npos) {
    return UsageError("with --all, OUT must be a folder or hold a page number such as page-%02d.png");
  }
  if (!toFolder && !pattern.Parse(out, error)) return UsageError(error);
  std::vector<std::string> names;
  for (const PageFacts& p : pages) {
    names.push_back(toFolder ? FolderOutput(out, p.number, given == "-" ? "page" : given, ".png")
                             : pattern.NameFor(p.number));
    if (SameFile(file, names.back())) return UsageError(names.back() + " is also the input; nothing was written");
  }
  // A page that several entries name is decoded once; the others get a copy
  // of its output.
  std::vector<std::size_t> firstOf(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    firstOf[i] = pages[i].sameAs > 0 ? static_cast<std::size_t>(pages[i].sameAs - 1) : i;
  }
  // Pages are decoded in parallel, each into its own file; failures are
  // reported in page order, as a serial run would.
  std::vector<std::string> failures(pages.size());
  Progress progress("decoding", pages.size(), 4);
  // The cores left over by the pages share in each page's compression.
  const unsigned perPage = std::max(1u, cores / static_cast<unsigned>(std::min<std::size_t>(cores, pages.size())));
  ParallelFor(pages.size(), cores, [&](std::size_t i) {
    if (firstOf[i] == i) {
      failures[i] = DecodePage(filter, file, pages[i], names[i], settings, false, std::nullopt, given, perPage);
    }
    progress.Advance();
  });
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t first = firstOf[i];
    if (first == i) continue;
    // Each page is named in its own failure, with its own reason.
    if (std::string refused = Refusal(pages[i], settings.maxPixels, given); !refused.empty()) {
      failures[i] = refused;
    } else if (!failures[first].empty()) {
      failures[i] = given + " page " + std::to_string(pages[i].number) + " is page " + std::to_string(pages[first].number) +
                    " listed again, which could not be written";
    } else {
      failures[i] = CopyOutput(names[first], names[i]);
    }
  }
  int status = 0;
  for (const std::string& failure : failures) {
    if (!failure.empty()) status = Fail(shown(failure));
  }
  return status;
}

}  // namespace pcx::tool
