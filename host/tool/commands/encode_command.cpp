// pcx encode IN... OUT [--depth 1|4|8|24] [--dither] [--dpi X[,Y]] [--append]
// [--alpha drop|flatten[=COLOUR]]: one page per input. One input makes a PCX
// file; several inputs, or --append, make or extend a DCX file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "filter/pcx_layout.h"
#include "host/kernel/host_files.h"
#include "host/tool/command_line/arguments.h"
#include "host/tool/commands/commands.h"
#include "host/tool/command_line/usage.h"
#include "host/tool/file_safety/file_names.h"
#include "host/tool/file_safety/file_update.h"
#include "host/tool/file_safety/held_names.h"
#include "host/tool/file_safety/interrupts.h"
#include "host/tool/filter_access/filter_library.h"
#include "host/tool/images/image.h"
#include "host/tool/command_line/messages.h"
#include "host/tool/file_safety/output_file.h"
#include "host/tool/images/page_source.h"
#include "host/tool/pages/dcx_assembly.h"
#include "host/tool/threads/parallel.h"
#include "host/tool/command_line/progress.h"
#include "host/tool/file_safety/standard_streams.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace pcx::tool {

namespace {

constexpr const char* kHelp =
    "usage: pcx encode IN... OUT [--depth 1|4|8|24] [--dither] [--palette picture|fixed]\n"
    "                  [--dpi X[,Y]] [--append] [--page N]\n"
    "                  [--alpha drop|flatten[=RRGGBB]] [-j N] [--filter PATH]\n"
    "       pcx encode IN... --out FOLDER [options]\n"
    "Writes PNG, PNM, TIFF, JPEG, GIF, BMP or WebP images ('-' reads standard\n"
    "input) as pages: every page of a TIFF and every frame of a GIF is a page\n"
    "(--page N takes only the Nth). One page makes a PCX file; several pages,\n"
    "an OUT named .dcx or --append make or extend a DCX file (at most 1023\n"
    "pages). OUT is named .pcx or .dcx (or has no extension) and is never one\n"
    "of the inputs; '-' writes the file to standard output. --append onto a\n"
    ".pcx name only extends a DCX file already there.\n"
    "By default a page keeps the input's information: palette images keep\n"
    "their palette and indices, RGB stays 24-bit. --depth chooses the page\n"
    "depth; where colours do not fit, a palette is made from the picture's\n"
    "colours (--palette fixed takes a fixed one) and each pixel gets the\n"
    "nearest (--dither diffuses the error). Alpha is flattened on white unless --alpha says\n"
    "otherwise. -j N reads N inputs at once (default: every core).\n"
    "With --out FOLDER, every IN is written as a PCX file of its own name in\n"
    "FOLDER, several at once; one that fails does not stop the others.\n";

struct SaveJob {
  PageSource* source;
  Progress* lines = nullptr;  // for a single large page
  bool stopOnInterrupt = false;  // a held-back signal ends the page at its next line
  bool prepared = false;
};

int32_t Prepare(BitmapDescriptor*, BitmapDescriptor** working, int32_t, uint32_t*, uint8_t** line,
                int32_t, uintptr_t user1, uintptr_t, uintptr_t*) {
  auto* job = reinterpret_cast<SaveJob*>(user1);
  if (!job->source->Prepare()) return -1;
  job->prepared = true;
  *working = job->source->working();
  *line = job->source->lineBuffer();
  return 1;
}

int32_t Finish(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, uintptr_t*) { return 1; }

// What GetLineCallback answers when the input cannot be read; fltSave
// passes it back unchanged.
constexpr int32_t kInputFailed = 2;
// What it answers when a held-back signal stops the run.
constexpr int32_t kInterrupted = 3;

int32_t GetLine(BitmapDescriptor*, BitmapDescriptor*, uint8_t*, int32_t index, int32_t, uint32_t,
                uintptr_t user1, uintptr_t) {
  auto* job = reinterpret_cast<SaveJob*>(user1);
  if (job->lines != nullptr) job->lines->Advance();
  if (job->stopOnInterrupt && InterruptPending()) return kInterrupted;
  return job->source->FillLine(index) ? 1 : kInputFailed;
}

// Inputs up to this many bytes of pixels are read whole, several at once;
// larger ones are read a row at a time while their page is written.
constexpr std::size_t kReadWhole = std::size_t{8} << 20;

// "X" or "X,Y", whole numbers from 1 to 32767; Y is X when not given.
bool ParseDpi(const std::string& text, std::int32_t& x, std::int32_t& y) {
  const std::size_t comma = text.find(',');
  auto number = [](const std::string& part, std::int32_t& value) {
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(part);
    return value >= 1 && value <= 32767;
  };
  if (!number(text.substr(0, comma), x)) return false;
  if (comma == std::string::npos) {
    y = x;
    return true;
  }
  return number(text.substr(comma + 1), y);
}

enum class OutputKind { kPcx, kDcx, kOther };

// .pcx or .dcx in any case; a name without an extension is a PCX name.
OutputKind KindOf(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return OutputKind::kPcx;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "pcx") return OutputKind::kPcx;
  if (extension == "dcx") return OutputKind::kDcx;
  return OutputKind::kOther;
}

// Why --append cannot add `adding` pages to out, or "": a name that says
// .pcx stands for one page, and other programs refuse a DCX file under it,
// so only a file that already is a DCX file may go on taking pages there.
// A missing or empty file, or a plain PCX file, would become one.
std::string RefusedAppendName(const std::string& out, std::size_t adding) {
  const std::string name = out.substr(out.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || KindOf(out) != OutputKind::kPcx) return {};
  std::error_code failed;
  const bool exists = std::filesystem::exists(out, failed);
  // A folder, a FIFO or a device is the library's to refuse.
  if (exists && !std::filesystem::is_regular_file(out, failed)) return {};
  std::size_t had = 0;
  if (exists) {
    std::uint8_t first[4] = {};
    std::FILE* file = std::fopen(out.c_str(), "rb");
    if (file == nullptr) return {};  // the append says why it cannot open it
    const std::size_t got = std::fread(first, 1, sizeof first, file);
    std::fclose(file);
    if (got == sizeof first && filter::ReadLe32(first) == filter::kPageDirectoryMagic) return {};
    // Bytes of another kind are refused by the append, as under any name.
    if (got > 0 && !filter::IsPcxHeader(first, got)) return {};
    had = got > 0 ? 1 : 0;
  }
  const std::size_t pages = had + adding;
  return out + " is a PCX name, which holds one page; name it .dcx for " +
         (pages > 1 ? std::to_string(pages) + " pages" : std::string("a DCX file"));
}

bool ParseAlpha(const std::string& text, AlphaRule& rule) {
  if (text == "drop") {
    rule.flatten = false;
    return true;
  }
  if (text == "flatten") return true;
  if (text.rfind("flatten=", 0) != 0) return false;
  std::string colour = text.substr(8);
  if (!colour.empty() && colour[0] == '#') colour.erase(0, 1);
  if (colour.size() != 6) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(colour.c_str(), &end, 16);
  if (*end != '\0') return false;
  rule.background = Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  return true;
}

// What the options ask of every page written.
struct EncodeSettings {
  std::optional<std::int64_t> depth;  // none: the input's own
  bool dither = false;
  bool fixedPalette = false;
  std::int32_t xDpi = 0, yDpi = 0;  // 0: the input's, else 72
  AlphaRule alpha;
};

// Where a page goes and how its failure is told.
struct PageTarget {
  const std::string& out;  // the name the user gave
  std::int32_t page;       // its number in a DCX file, 0 for a PCX file
  bool inPlace;            // written into the file itself: a signal stops it at a line, to be undone
  bool showLines;          // progress by lines, for a single large page
};

// Reads an input whole when it is small; a larger one is read row by row
// while its page is written. False, with why, when it cannot be read.
bool ReadInput(const std::string& input, const AlphaRule& alpha, Image& image, std::string& why,
               std::int32_t inputPage = 0) {
  std::unique_ptr<RowSource> rows = OpenRows(input, alpha, image, why, inputPage);
  if (rows == nullptr) return false;
  if (image.RowBytes() * static_cast<std::size_t>(image.height) > kReadWhole) return true;
  image.pixels.assign(image.RowBytes() * static_cast<std::size_t>(image.height), 0);
  for (std::int32_t y = 0; y < image.height; ++y) {
    if (!rows->Next(image.Row(y), why)) return false;
  }
  return true;
}

// The depth the page is saved at: the one asked for, else the image's own.
std::int32_t PageDepthOf(const Image& image, const EncodeSettings& settings) {
  return static_cast<std::int32_t>(settings.depth.value_or(PageSource::NaturalDepth(image)));
}

// The lines of one input image at the page's depth for the filter's save;
// its rows are read again from input for every pass the depth needs.
std::unique_ptr<PageSource> LinesOf(const Image& image, const std::string& input, const EncodeSettings& settings,
                                    std::int32_t inputPage) {
  const AlphaRule& alpha = settings.alpha;
  auto reopen = [&input, &alpha, inputPage](std::string& why) {
    Image header;
    return OpenRows(input, alpha, header, why, inputPage);
  };
  auto source = std::make_unique<PageSource>(
      image, reopen, PageDepthOf(image, settings), settings.dither, settings.xDpi > 0 ? settings.xDpi : (image.xDpi > 0 ? image.xDpi : 72),
      settings.yDpi > 0 ? settings.yDpi : (image.yDpi > 0 ? image.yDpi : 72));
  source->UseFixedPalette(settings.fixedPalette);
  return source;
}

// Writes one image as a page of `file` (the name the filter writes to); the
// empty string on success, else the sentence that says why not.
std::string SavePage(const FilterLibrary& filter, const Image& image, const std::string& input, const std::string& file,
                     const EncodeSettings& settings, const PageTarget& target, std::int32_t inputPage = 0) {
  const std::int32_t pageDepth = PageDepthOf(image, settings);
  const std::unique_ptr<PageSource> held = LinesOf(image, input, settings, inputPage);
  PageSource& source = *held;
  Progress lines("encoding " + input, static_cast<std::uint64_t>(image.height), target.showLines ? 2048 : UINT64_MAX);
  SaveJob job{&source, &lines, target.inPlace};
  FilterSaveRequest request{};
  request.FileName = file.c_str();
  request.Bitmap = source.source();
  request.TargetBitsPerPixel = pageDepth;
  request.SaveFlags = target.page > 0 ? PCX_SAVE_MULTI_PAGE : 0;
  request.UserData1 = reinterpret_cast<uintptr_t>(&job);
  request.PageNumber = 1;
  request.FileExistsCallback = &HeldFileExists;
  request.PrepareCallback = &Prepare;
  request.FinishCallback = &Finish;
  request.GetLineCallback = &GetLine;
  errno = 0;
#if !defined(_WIN32)
  (void)PcxHostTakeCloseError();
#endif
  std::int32_t status = 0;
  status = filter.save(&request);
  int systemError = errno;
#if !defined(_WIN32)
  // The kernel writes a page's last bytes when the filter closes the file.
  if (const int closeError = PcxHostTakeCloseError(); closeError != 0 && status == 1) {
    status = kWriteFailed;
    systemError = closeError;
  }
#endif
  if (status == 1) return {};
  if (status == kInterrupted) return target.out + ": stopped by a signal";
  // The input failed while its page was being written: say what the input
  // lacked. The caller puts the file back as it was.
  if ((status == -1 && !job.prepared) || status == kInputFailed) {
    const std::string& why = source.error();
    return why.rfind(input + ":", 0) == 0 ? why : input + ": " + why;
  }
  return SaveFailure(status, target.out, target.page, systemError);
}

// A page appended through the library's update: the rows come from the
// page source one at a time, as the page holds them.
struct AppendJob {
  PageSource* source;
  Progress* lines;
  bool stopOnInterrupt;  // a held-back signal ends the page at its next line
  bool interrupted = false;
  bool inputFailed = false;
};

int32_t FillRow(void* user, int32_t y, uint8_t* row, uint32_t bytes) {
  auto* job = static_cast<AppendJob*>(user);
  job->lines->Advance();
  if (job->stopOnInterrupt && InterruptPending()) {
    job->interrupted = true;
    return 1;
  }
  if (!job->source->FillLine(y)) {
    job->inputFailed = true;
    return 1;
  }
  std::memcpy(row, job->source->lineBuffer(), bytes);
  return 0;
}

// Appends one image as the next page of the update's file; the empty string
// on success, else the sentence that says why not.
std::string AppendPage(FileUpdate& update, const Image& image, const std::string& input,
                       const EncodeSettings& settings, const PageTarget& target, std::int32_t inputPage) {
  const std::int32_t pageDepth = PageDepthOf(image, settings);
  const std::unique_ptr<PageSource> held = LinesOf(image, input, settings, inputPage);
  PageSource& source = *held;
  auto inputFailure = [&] {
    const std::string& why = source.error();
    return why.rfind(input + ":", 0) == 0 ? why : input + ": " + why;
  };
  if (!source.Prepare()) return inputFailure();
  const BitmapDescriptor& working = *source.working();
  std::uint8_t palette[256 * 3];
  for (std::size_t i = 0; i < 256; ++i) {
    palette[3 * i] = working.Palette[i].rgbRed;
    palette[3 * i + 1] = working.Palette[i].rgbGreen;
    palette[3 * i + 2] = working.Palette[i].rgbBlue;
  }
  pcx_image page{};
  page.width = working.Width;
  page.height = working.Height;
  page.format = PCX_FORMAT_PACKED;
  page.bits_per_pixel = pageDepth;
  page.palette = palette;
  page.colours = pageDepth == 24 ? 0 : std::min(1u << pageDepth, 256u);
  page.x_dpi = working.XResolution;
  page.y_dpi = working.YResolution;
  Progress lines("encoding " + input, static_cast<std::uint64_t>(image.height), target.showLines ? 2048 : UINT64_MAX);
  AppendJob job{&source, &lines, target.inPlace};
  const std::int32_t status = pcx_update_add_rows(update.session(), &page, &FillRow, &job, nullptr);
  if (status == PCX_OK) return {};
  if (job.interrupted) return target.out + ": stopped by a signal";
  if (job.inputFailed) return inputFailure();
  std::int32_t filterStatus = pcx_update_filter_status(update.session());
  // A page larger than the library takes is one PCX cannot hold either.
  if (filterStatus == 1 && (status == PCX_ERR_ARGUMENT || status == PCX_ERR_FORMAT)) filterStatus = kDepthUnsupported;
  return SaveFailure(filterStatus, target.out, target.page, pcx_update_system_error(update.session()));
}

// Replaces each multi-page input by one entry per page (pages counted from
// 0 in pages), or by the page `wanted` names; the empty string, else why not.
std::string ExpandInputPages(std::vector<std::string>& inputs, std::vector<std::int32_t>& pages,
                             std::optional<std::int64_t> wanted) {
  std::vector<std::string> expanded;
  for (const std::string& input : inputs) {
    std::string error;
    const std::int32_t count = CountPages(input, error);
    if (count == 0) return error;
    if (wanted && *wanted > count) {
      return input + " has no page " + std::to_string(*wanted) + " (it has " + std::to_string(count) + ")";
    }
    for (std::int32_t p = wanted ? static_cast<std::int32_t>(*wanted - 1) : 0; p < (wanted ? *wanted : count); ++p) {
      expanded.push_back(input);
      pages.push_back(p);
    }
  }
  inputs = std::move(expanded);
  return {};
}

// pcx encode IN... --out FOLDER: every input as a PCX file of its own name
// in the folder, several at once; one that fails does not stop the others.
int EncodeBatch(const std::vector<std::string>& inputs, const std::string& folder, const EncodeSettings& settings,
                const std::string& filterPath, unsigned jobs, std::int32_t inputPage = 0) {
  std::vector<std::string> names;
  if (const std::string refused = FolderOutputs(inputs, folder, ".pcx", names); !refused.empty()) {
    return UsageError(refused);
  }
  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(filterPath), error)) return Fail(error);
  std::vector<std::string> failures(inputs.size());
  Progress progress("encoding", inputs.size(), 4);
  ParallelFor(inputs.size(), jobs, [&](std::size_t i) {
    Image image;
    OutputFile output;
    std::string& failure = failures[i];
    // --page N takes the Nth page of each input (the first without it).
    if (inputPage > 0) {
      if (const std::int32_t count = CountPages(inputs[i], failure); count > 0 && count <= inputPage) {
        failure = inputs[i] + " has no page " + std::to_string(inputPage + 1) + " (it has " + std::to_string(count) + ")";
      }
    }
    if (failure.empty() && ReadInput(inputs[i], settings.alpha, image, failure, inputPage) &&
        output.Create(names[i], failure)) {
      failure = SavePage(filter, image, inputs[i], output.workingName(), settings,
                         PageTarget{names[i], 0, false, false}, inputPage);
      if (failure.empty()) (void)output.Commit(failure);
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

int EncodeCommand(int argc, char** argv) {
  Arguments args(argc, argv, 2, {"--depth", "--dpi", "--alpha", "--filter", "-j", "--palette", "--out", "--page"},
                 {"--dither", "--append", "--help"});
  if (args.has("--help")) {
    PrintHelp(kHelp, stdout);
    return 0;
  }
  const auto depth = args.integer("--depth", 1, 24);
  const auto jobs = args.integer("-j", 1, 1024);
  const auto inputPage = args.integer("--page", 1, 1023);
  if (!args.error().empty()) return UsageError(args.error());
  if (depth && *depth != 1 && *depth != 4 && *depth != 8 && *depth != 24) return UsageError("--depth must be 1, 4, 8 or 24");
  const auto folder = args.value("--out");
  if (args.operands().size() < (folder ? 1u : 2u)) {
    PrintHelp(kHelp, stderr);
    return 2;
  }
  EncodeSettings settings;
  settings.depth = depth;
  settings.dither = args.has("--dither");
  if (const auto a = args.value("--alpha"); a && !ParseAlpha(*a, settings.alpha)) {
    return UsageError("--alpha must be drop, flatten or flatten=RRGGBB");
  }
  const AlphaRule& alpha = settings.alpha;
  const std::string paletteRule = args.value("--palette").value_or("picture");
  if (paletteRule != "picture" && paletteRule != "fixed") return UsageError("--palette must be picture or fixed");
  settings.fixedPalette = paletteRule == "fixed";
  if (const auto dpi = args.value("--dpi"); dpi && !ParseDpi(*dpi, settings.xDpi, settings.yDpi)) {
    return UsageError("--dpi must be X or X,Y with whole numbers from 1 to 32767");
  }
  if (folder) {
    if (args.has("--append")) return UsageError("--append adds pages to one file; --out writes a file for each input");
    return EncodeBatch(args.operands(), *folder, settings, args.value("--filter").value_or(""),
                       static_cast<unsigned>(jobs.value_or(DefaultJobs())),
                       static_cast<std::int32_t>(inputPage.value_or(1) - 1));
  }
  std::vector<std::string> inputs(args.operands().begin(), args.operands().end() - 1);
  const std::string out = args.operands().back();
  // Every page of a multi-page input (TIFF pages, GIF frames) becomes a
  // page, or the one --page names.
  std::vector<std::int32_t> inputPages;
  if (const std::string failure = ExpandInputPages(inputs, inputPages, inputPage); !failure.empty()) return Fail(failure);
  const bool toStandardOutput = out == "-";
  const OutputKind kind = toStandardOutput ? OutputKind::kPcx : KindOf(out);
  if (kind == OutputKind::kOther) {
    return UsageError(out + ": encode writes .pcx or .dcx files; to write an image of another kind, use pcx decode");
  }
  const bool append = args.has("--append");
  if (append && toStandardOutput) return UsageError("--append needs a file; standard output cannot be appended to");
  const bool multiPage = append || inputs.size() > 1 || kind == OutputKind::kDcx;
  if (static_cast<std::int64_t>(inputs.size()) > 1023) {
    return UsageError("a DCX file holds at most 1023 pages; " + std::to_string(inputs.size()) +
                      " inputs were given");
  }
  // Nothing is read when the output would overwrite an input.
  for (const std::string& input : inputs) {
    if (SameFile(input, out)) return UsageError(out + " is also an input; nothing was written");
  }
  if (const std::string refused = RefusedEncodeOutput(out, inputs.size(), append); !refused.empty()) {
    return UsageError(refused);
  }
  if (const std::string refused = append ? RefusedAppendName(out, inputs.size()) : std::string(); !refused.empty()) {
    return UsageError(refused);
  }
  if (!append && !toStandardOutput) WarnIfPagesReplaced(out, inputs.size());

  FilterLibrary filter;
  std::string error;
  if (!filter.Open(FilterPath(args.value("--filter").value_or("")), error)) return Fail(error);

  // A new file is written under a temporary name and renamed when whole; an
  // append goes in place where the directory has room, else into a copy.
  std::int32_t existing = 0;
  FileUpdate appendTarget;
  OutputFile output;
  TemporaryName piped;  // the file for standard output, copied out when whole
  if (toStandardOutput) {
    if (!piped.CreateEmpty(error)) return Fail(error);
  } else if (append) {
    // The library refuses a file the pages would fill past 1023.
    if (!appendTarget.Open(out, static_cast<std::int32_t>(inputs.size()), error)) return Fail(error);
    existing = appendTarget.pages();
  } else if (!output.Create(out, error)) {
    return Fail(error);
  } else if (output.streamed() && !piped.CreateEmpty(error)) {
    return Fail(error);  // a FIFO or a device is written once the file is whole
  }
  const bool throughPipe = toStandardOutput || output.streamed();
  const std::string target =
      throughPipe ? piped.path() : append ? std::string() : output.workingName();
  // A file this run made exists for the filter whatever happens to its name.
  struct HeldName {
    const std::string& name;
    explicit HeldName(const std::string& n) : name(n) { HoldName(name); }
    ~HeldName() { ForgetName(name); }
  } held(target);

  // In place, a signal is held back and stops the run at the next line of a
  // page; the file is then put back as it was, as after any failure, so
  // that an exit status other than 0 always means that nothing was added.
  std::optional<DeferInterrupts> holding;
  if (append && !appendTarget.throughCopy()) holding.emplace();
  auto failed = [&](const std::string& message) {
    std::string outcome;
    if (append) {
      std::string undone;
      outcome = appendTarget.Undo(undone) ? "; " + out + " is unchanged" : "; " + undone;
    }
    if (const int signal = TakeInterrupt(); signal != 0) {
      (void)Fail(out + ": stopped by " + SignalName(signal) + outcome);
      return 128 + signal;
    }
    return Fail(message + outcome);
  };

  // Inputs are read and decoded in parallel, a batch at a time; the pages
  // are written in input order, so the file is the one a serial run makes.
  const unsigned batch = static_cast<unsigned>(jobs.value_or(DefaultJobs()));
  Progress progress("encoding", inputs.size(), 4);
  // A new DCX file of several pages: the pages are encoded at once, each
  // read and saved on a worker, and joined in input order into the bytes
  // the appends below would write one page after another.
  const bool assembled = !append && multiPage && inputs.size() > 1 && batch > 1 && CanAssembleDcx();
  if (assembled) {
    const std::string failure = AssembleDcx(
        inputs.size(), batch, target, out,
        [&](std::size_t i, const std::string& name, const std::function<void()>& awaitTurn) {
          Image image;
          std::string why;
          if (!ReadInput(inputs[i], alpha, image, why, inputPages[i])) return why;
          // An input too large to read whole is read row by row as its page
          // is written, one such page at a time.
          if (image.pixels.empty()) awaitTurn();
          return SavePage(filter, image, inputs[i], name, settings,
                          PageTarget{out, static_cast<std::int32_t>(i) + 1, false, false}, inputPages[i]);
        },
        [&](std::size_t) { progress.Advance(); });
    if (!failure.empty()) return failed(failure);
  }
  for (std::size_t first = assembled ? inputs.size() : 0; first < inputs.size(); first += batch) {
    const std::size_t n = std::min<std::size_t>(batch, inputs.size() - first);
    std::vector<Image> images(n);
    std::vector<std::string> failures(n);
    ParallelFor(n, batch, [&](std::size_t k) {
      (void)ReadInput(inputs[first + k], alpha, images[k], failures[k], inputPages[first + k]);
    });
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = first + k;
      if (!failures[k].empty()) return failed(failures[k]);
      if (InterruptPending()) return failed(out + ": stopped by a signal");
      const std::int32_t page = existing + static_cast<std::int32_t>(i) + 1;
      const PageTarget pageTarget{out, multiPage ? page : 0, append && !appendTarget.throughCopy(), inputs.size() == 1};
      const std::string failure =
          append ? AppendPage(appendTarget, images[k], inputs[i], settings, pageTarget, inputPages[i])
                 : SavePage(filter, images[k], inputs[i], target, settings, pageTarget, inputPages[i]);
      if (!failure.empty()) return failed(failure);
      progress.Advance();
      images[k] = Image{};  // its memory goes before the next page's
    }
  }
  if (toStandardOutput) return piped.CopyToStandardOutput(error) ? 0 : Fail(error);
  if (output.streamed() && !CopyFileTo(piped.path(), output.stream(), error)) return Fail(error);
  if (InterruptPending()) return failed(out + ": stopped by a signal");
  {
    // Once the commit begins, the pages are in the file and exit 0 says so.
    const DeferInterrupts committing;
    if (append ? !appendTarget.Commit(error) : !output.Commit(error)) {
      (void)TakeInterrupt();
      return Fail(error);
    }
    CompleteWork();
  }
  return 0;
}

}  // namespace pcx::tool
