/*
 * Wraps help text to the terminal, suggests a near match for a mistyped word, and judges output
 * names. The Refused functions share one convention: an empty string means the name is accepted,
 * anything else is the sentence to show. RefusedDecodeOutput hands names for all pages that are
 * neither a folder nor a pattern to RefusedPageNames for the wording. WarnIfPagesReplaced reads
 * the existing output file, so it has to run while the old file is still in place.
 */
#include "host/tool/command_line/usage.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "filter/page_directory.h"
#include "host/tool/file_safety/file_names.h"
#include "host/tool/formats/documents.h"
#include "host/tool/images/line_writer.h"

namespace pcx::tool {

namespace {

// A final newline ends the last line and does not start an empty one: "a\n" gives one line,
// "a\n\n" gives two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A line of running sentences: not empty, not indented, not a usage line.
bool IsProse(const std::string& line) { return !line.empty() && line[0] != ' ' && line.rfind("usage:", 0) != 0; }

// Where a usage line goes on: under the first operand after "usage: pcx
// COMMAND" or, indented, after "pcx COMMAND".
std::size_t ContinuationIndent(const std::string& line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  // The count is of words to step over: "usage: pcx decode IN" skips three and returns 18, the
  // column of IN; "  pcx decode IN" skips two and returns 13.
  const int words = line.rfind("usage:", 0) == 0 ? 3 : (line.compare(at, 4, "pcx ") == 0 ? 2 : 0);
  if (words == 0) return at + 2;
  for (int w = 0; w < words && at < line.size(); ++w) {
    at = line.find(' ', at);
    if (at == std::string::npos) return 2;
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return 2;
  }
  return at;
}

// The last space at which line can break within width, outside
// brackets when there is one; npos when there is none past from.
std::size_t BreakAt(const std::string& line, std::size_t from, std::size_t width) {
  std::size_t best = std::string::npos, bestAnywhere = std::string::npos;
  int depth = 0;
  // A space at index width itself still counts, because the part before it is exactly width
  // characters long.
  for (std::size_t i = from; i < line.size() && i <= width; ++i) {
    const char c = line[i];
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    if (c == ' ' && i > from) {
      // Kept as a fallback for a line whose only spaces lie inside brackets.
      bestAnywhere = i;
      if (depth == 0) best = i;
    }
  }
  return best != std::string::npos ? best : bestAnywhere;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: a swap of two neighbours counts once.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // d[i][j] is the cost of turning the first i letters of a into the first j of b; against an
  // empty string that is one edit per letter.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

// A prose line that is too long passes its tail to the next line of the paragraph, so the
// paragraph reflows as a whole; other lines continue under their own indent. A stretch with no
// usable space is left longer than width.
std::string WrappedHelp(const std::string& text, std::size_t width) {
  std::vector<std::string> lines = Lines(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    const bool prose = IsProse(line);
    const std::size_t indent = prose ? 0 : ContinuationIndent(line);
    bool carried = false;
    while (line.size() > width) {
      // Starting at the first non-blank keeps the break out of the leading indent; otherwise a
      // continued line could break there again and again without getting shorter.
      const std::size_t at = BreakAt(line, prose ? 0 : std::min(indent, line.find_first_not_of(' ')), width);
      if (at == std::string::npos) break;
      std::string rest = line.substr(at + 1);
      line.erase(at);
      out += line + "\n";
      if (prose && i + 1 < lines.size() && IsProse(lines[i + 1])) {
        // The words carried over lead the next line of the same paragraph.
        lines[i + 1] = rest + " " + lines[i + 1];
        carried = true;
        break;
      }
      line = prose ? rest : std::string(indent, ' ') + rest;
    }
    // When the tail was carried over, the head is already in out and must not be written twice.
    if (!carried) out += line + "\n";
  }
  // A text that did not end its last line keeps it unended.
  if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

void PrintHelp(const char* text, std::FILE* out) {
  std::size_t width = kHelpWidth;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    const long n = std::strtol(columns, nullptr, 10);
    // COLUMNS can only narrow the text. A value that is not a number reads as 0 and, like anything
    // below 40, leaves the default width.
    if (n >= 40 && n < static_cast<long>(kHelpWidth)) width = static_cast<std::size_t>(n);
  }
  std::fputs(WrappedHelp(text, width).c_str(), out);
}

std::string ClosestTo(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = SIZE_MAX;
  for (const std::string& c : candidates) {
    const std::size_t d = EditDistance(word, c);
    // Strictly less, so the first of several equally near candidates wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // Two edits in a word of six or more letters, one in a shorter word.
  const std::size_t allowed = word.size() >= 6 ? 2 : 1;
  // The last test refuses a match that changes as many letters as the word has: "x" is one edit
  // from "y", yet they share nothing.
  if (!best.empty() && bestDistance <= allowed && bestDistance < word.size()) return best;
  std::string prefixed;
  for (const std::string& c : candidates) {
    if (word.size() >= 2 && c.rfind(word, 0) == 0) {
      // A second candidate with the same beginning makes the word ambiguous, so nothing is
      // suggested. With "decode" as the only match, "dec" is three edits away but is still found
      // here.
      if (!prefixed.empty()) return {};
      prefixed = c;
    }
  }
  return prefixed;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string closest = ClosestTo(word, candidates);
  return closest.empty() ? std::string() : "; did you mean '" + closest + "'?";
}

std::string RefusedDecodeOutput(const std::string& out, bool toGiven, bool all) {
  if (out == "-") return {};
  // A TIFF or PDF document takes every page (or the one --page names).
  if (DocumentFormatFor(out) && out.find('%') == std::string::npos && !IsFolder(out)) return {};
  const bool folder = IsFolder(out);
  if (all) {
    if (folder || out.find('%') != std::string::npos) {
      ImageFormat format;
      // Only the verdict on the extension matters; the format it fills in is not used. A folder
      // has no extension to check.
      if (!folder && !FormatFor(out, format)) {
        return out + ": the page names need the extension .png, .ppm, .pgm, .pbm, .pam or .pnm";
      }
      return {};
    }
    return RefusedPageNames(out, "page-%02d.png");
  }
  if (folder) return out + " is a folder; name the output file (page.png), or write every page into it with --all";
  ImageFormat format;
  // With toGiven set, the extension is not looked at.
  if (!toGiven && !FormatFor(out, format)) {
    return out + ": the output needs the extension .png, .ppm, .pgm, .pbm, .pam, .pnm, .tif, .tiff or .pdf";
  }
  return {};
}

std::string RefusedPageNames(const std::string& out, const std::string& example) {
  if (IsFolder(out) || out.find('%') != std::string::npos) return {};
  // IsFolder has already said no, so a trailing slash names a folder that is not there.
  if (!out.empty() && out.back() == '/') return out + ": no such folder";
  // Opened only to choose between the two messages; nothing is read from it.
  std::FILE* file = std::fopen(out.c_str(), "rb");
  if (file != nullptr) {
    std::fclose(file);
    return out + " is a file; OUT must be a folder or hold a page number such as " + example;
  }
  return out + ": no such folder, and no page number in the name (such as " + example + ")";
}

std::string RefusedEncodeOutput(const std::string& out, std::size_t inputs, bool append) {
  if (out != "-" && IsFolder(out)) {
    return out + " is a folder; name the output file (book.dcx), or write a file for each input into it with --out";
  }
  // The folder test above holds for any number of inputs; the extension matters only when several
  // are written without append.
  if (inputs < 2 || append) return {};
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which takes the whole
  // string.
  const std::string name = out.substr(out.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  // A dot in first place, as in ".pcx", begins a hidden file's name and not an extension.
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast to unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "pcx") return {};
  return out + " is a PCX name, which holds one page; name it .dcx for " + std::to_string(inputs) + " pages";
}

void WarnIfPagesReplaced(const std::string& out, std::size_t pages) {
  // Only a regular file can hold pages; a FIFO or a device is written into,
  // and opening one to read would wait for a writer that never comes.
  std::error_code failed;
  // The overload with an error code does not throw; a missing file simply gives false, and there
  // is nothing to warn about.
  if (!std::filesystem::is_regular_file(out, failed)) return;
#if defined(_WIN32)
  std::FILE* file = std::fopen(out.c_str(), "rb");
#else
  // The name may come to stand for something else after the check above, so fstat asks the opened
  // descriptor itself, and O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat held {};
  if (fd >= 0 && (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
    ::close(fd);
    return;
  }
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  // fclose closes the descriptor too, but only once fdopen has taken it over; when fdopen fails it
  // must be closed here.
  if (file == nullptr && fd >= 0) ::close(fd);
#endif
  if (file == nullptr) return;
  std::uint8_t directory[filter::kPageDirectorySize] = {};
  const std::size_t got = std::fread(directory, 1, sizeof directory, file);
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  std::fclose(file);
  // The length is passed on as 32 bits, so a longer file is left out rather than cut to a wrong
  // size; a failed seek or ftell leaves -1 and ends here too.
  if (got < 8 || length <= 0 || static_cast<std::uint64_t>(length) > 0xFFFFFFFFu) return;
  const filter::DirectoryShape shape = filter::ReadDirectoryShape(directory, static_cast<std::uint32_t>(length));
  if (shape.Kind != filter::FileKind::kDcx || shape.PageCount < 2) return;
  std::fprintf(stderr, "pcx: warning: %s held %d pages; it is replaced by the %zu written now (--append adds pages)\n",
               out.c_str(), shape.PageCount, pages);
}

}  // namespace pcx::tool
