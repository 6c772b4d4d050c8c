// What the commands share about a command line as a person types it: help
// texts printed within 80 columns, "did you mean" for a mistyped command or
// option, and the checks of an output name that can be made before any
// input is read, so that the same mistake gets the same message and the
// usage exit code (2) in every command.
#ifndef PCX_HOST_TOOL_USAGE_H
#define PCX_HOST_TOOL_USAGE_H

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace pcx::tool {

// The widest line a help text is printed with.
inline constexpr std::size_t kHelpWidth = 80;

// text as printed: every line within width columns. The words past the
// width of a line of plain sentences lead its paragraph's next line; a
// longer usage line breaks at a space outside brackets and goes on under
// its first operand.
[[nodiscard]] std::string WrappedHelp(const std::string& text, std::size_t width = kHelpWidth);
// Prints WrappedHelp(text) on out, narrower where $COLUMNS (40 or more) says
// the terminal is.
void PrintHelp(const char* text, std::FILE* out);

// The candidate closest to word: an edit distance of at most 2 (a third of
// the word's length for short words), or the only candidate that word
// begins. Empty when none is close.
[[nodiscard]] std::string ClosestTo(const std::string& word, const std::vector<std::string>& candidates);
// "; did you mean 'X'?" for ClosestTo, else "".
[[nodiscard]] std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// Why decode cannot write a single page to out, or "" when it can try:
// no extension or an unknown one, an existing folder. With all (--all),
// why out is neither a folder nor a name pattern with a page number.
// toGiven: --to picks the format, so the extension is not asked for.
[[nodiscard]] std::string RefusedDecodeOutput(const std::string& out, bool toGiven, bool all);

// Why out can name neither a folder nor pages by a number pattern (split,
// decode --all), or "": no such folder, an existing file, no page number.
// example: a pattern to suggest, such as "page-%02d.pcx".
[[nodiscard]] std::string RefusedPageNames(const std::string& out, const std::string& example);
// Why encode cannot write inputs pages to out, or "": an existing folder;
// several pages without --append under a name that says .pcx, which holds
// one page.
[[nodiscard]] std::string RefusedEncodeOutput(const std::string& out, std::size_t inputs, bool append);
// Says on standard error that out, an existing DCX file of more than one
// page, is about to be replaced by pages new ones (encode without --append
// replaces its output, as other converters do).
void WarnIfPagesReplaced(const std::string& out, std::size_t pages);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_USAGE_H
