// pcx decode FILE OUT.tif|OUT.pdf: every page (or the one asked for) loaded
// through the filter and written into one document, page after page.
#include <cerrno>
#include <cctype>
#include <cstring>

#include "host/tool/commands/commands.h"
#include "host/tool/formats/documents.h"
#include "host/tool/command_line/messages.h"
#include "host/tool/file_safety/output_file.h"
#include "host/tool/command_line/progress.h"

namespace pcx::tool {

namespace {

// State shared by DecodeDocument and DeliverLine for one page. It travels through the filter as an
// integer in UserData, and a fresh one per page makes begun start false again.
struct PageJob {
  DocumentWriter* writer = nullptr;
  std::int32_t xDpi = 72, yDpi = 72;
  Progress* progress = nullptr;
  bool begun = false;
  std::string error;  // set when the writer failed
};

// The page is begun at its first line, with the descriptor that the filter passes along. On a
// writer failure it returns 0 and leaves the reason in job->error, where DecodeDocument looks
// after the load.
int32_t DeliverLine(BitmapDescriptor* bitmap, uint8_t* line, int32_t, uintptr_t user) {
  auto* job = reinterpret_cast<PageJob*>(user);
  if (!job->begun) {
    job->begun = true;
    if (!job->writer->BeginPage(*bitmap, job->xDpi, job->yDpi, job->error)) return 0;
  }
  if (!job->writer->Line(line, job->error)) return 0;
  job->progress->Advance();
  return 1;
}

}  // namespace

std::optional<DocumentFormat> DocumentFormatFor(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  // A slash after the last dot means that the dot belongs to a folder, so "out.d/page" has no
  // extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  // The cast matters: tolower is undefined for negative values, which a plain char may hold.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "tif" || extension == "tiff") return DocumentFormat::kTiff;
  if (extension == "pdf") return DocumentFormat::kPdf;
  return std::nullopt;
}

// All pages are checked for refusal before the output is created, so a refused request leaves an
// existing file untouched. Later failures return without Commit, and the destructor of output then
// removes the temporary file. The writer is declared after output, so it is destroyed first.
int DecodeDocument(const FilterLibrary& filter, const DocumentRequest& request) {
  std::string error;
  for (const PageFacts& page : request.pages) {
    if (const std::string refused = Refusal(page, request.maxPixels, request.shown); !refused.empty()) return Fail(refused);
  }
  OutputFile output;
  if (!output.Create(request.out, error)) return Fail(error);
  // The optional is taken without a check, so the caller must have made sure that request.out has
  // a known extension.
  const DocumentFormat format = *DocumentFormatFor(request.out);
  const std::unique_ptr<DocumentWriter> writer = format == DocumentFormat::kTiff
                                                     ? MakeTiffWriter(output.stream(), error)
                                                     : MakePdfWriter(output.stream(), error);
  if (writer == nullptr) return Fail(request.out + ": " + error);
  std::uint64_t lines = 0;
  for (const PageFacts& page : request.pages) lines += static_cast<std::uint64_t>(page.info.Height);
  Progress progress("writing " + request.out, lines, 8192);
  std::vector<std::string> warnings;
  for (const PageFacts& page : request.pages) {
    const std::string where = request.shown + " page " + std::to_string(page.number);
    if (const std::int32_t shortLine = FirstShortLine(request.file, page); shortLine > 0) {
      if (request.strict) {
        return Fail(where + " is damaged: " + ShortDataProblem(shortLine, page.info.Height) +
                    "; nothing written (--strict)");
      }
      // Held back until the document is committed, so that a run which fails later reports only
      // its failure.
      warnings.push_back(where + ": " + ShortDataProblem(shortLine, page.info.Height));
    }
    // Pages keep their depth; 16- and 32-bit ones (which no document holds
    // as such) and --depth 16 or 32 become 24-bit RGB.
    const std::int32_t natural = page.loadDepth;
    std::int32_t depth = request.depth > 0 ? request.depth : natural;
    // A 32-bit page with no depth asked for becomes 24 and so differs from natural, which sets the
    // conversion flag below; an 8-bit page left at 8 does not.
    if (depth == 16 || depth == 32) depth = 24;
    BitmapDescriptor bitmap{};
    bitmap.BitsPerPixel = depth;
    if (depth != natural) bitmap.Flags |= PCX_BITMAP_CONVERT_WISH;
    PageJob job;
    job.writer = writer.get();
    job.progress = &progress;
    // Both values are needed; otherwise the page keeps the 72 dpi of PageJob.
    if (page.xDpi > 0 && page.yDpi > 0) {
      job.xDpi = page.xDpi;
      job.yDpi = page.yDpi;
    }
    FilterLoadRequest load{};
    load.FileName = request.file.c_str();
    load.Bitmap = &bitmap;
    load.LineCallback = &DeliverLine;
    load.UserData = reinterpret_cast<uintptr_t>(&job);
    load.PageNumber = page.number;
    load.ReadBufferSize = 1 << 20;
    // Otherwise a value left by an earlier call could pass for the cause of a failed load.
    errno = 0;
    const std::int32_t status = filter.load(&load);
    // Asked before the status, because a load stopped by DeliverLine would otherwise be blamed on
    // the filter and the writer's own reason lost.
    if (!job.error.empty()) return Fail(request.out + ": " + job.error);
    if (status != 1) return Fail(LoadFailure(status, request.shown, page.number));
    // Without a line BeginPage was never called, so EndPage would have no page to end.
    if (!job.begun) return Fail(where + ": the filter gave no lines");
    if (!writer->EndPage(error)) return Fail(request.out + ": " + error);
  }
  // Finish has to come before Commit, which closes the stream the writer uses and gives the file
  // its final name.
  if (!writer->Finish(error)) return Fail(request.out + ": " + error);
  if (!output.Commit(error)) return Fail(error);
  for (const std::string& warning : warnings) std::fprintf(stderr, "pcx: warning: %s\n", warning.c_str());
  return 0;
}

#if !defined(PCX_HAVE_TIFF)
// Stands in when TIFF support is not built in: the null result makes DecodeDocument fail with this
// message, and the uncommitted output is discarded.
std::unique_ptr<DocumentWriter> MakeTiffWriter(std::FILE*, std::string& error) {
  error = "this build of pcx cannot write TIFF (it was built without TIFF support)";
  return nullptr;
}
std::unique_ptr<Group4Encoder> Group4Encoder::Make(std::int32_t, std::int32_t, std::string& error) {
  error = "this build of pcx has no Group 4 encoder";
  return nullptr;
}
#endif
#if !defined(PCX_HAVE_PDF)
std::unique_ptr<DocumentWriter> MakePdfWriter(std::FILE*, std::string& error) {
  error = "this build of pcx cannot write PDF (it was built without zlib)";
  return nullptr;
}
#endif

}  // namespace pcx::tool
