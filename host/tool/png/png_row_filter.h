// PNG row filtering for the writer: each row is stored as a filter type
// byte and the row's bytes minus a prediction from its left neighbour (bpp
// bytes back), the byte above, or both.
#ifndef PCX_HOST_TOOL_PNG_ROW_FILTER_H
#define PCX_HOST_TOOL_PNG_ROW_FILTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcx::tool {

enum class RowFilterChoice {
  kNone,      // palette and packed rows: prediction across indices does not pay
  kAdaptive,  // per row the filter whose output has the least sum of magnitudes
};

// Filters rows of `bytes` bytes whose pixels span `bpp` bytes (1 for packed
// rows). The output of a row is bytes + 1 long.
class RowFilter {
 public:
  RowFilter(std::size_t bytes, unsigned bpp, RowFilterChoice choice);
  // above is the previous raw row, or null for the first row of the image.
  void Filter(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out);
  // Switches the 32-byte steps off (false), or back on where the processor
  // has them; they give the same bytes. For tests, while no row is filtered.
  static void UseWideSteps(bool enabled);

 private:
  std::size_t bytes_;
  unsigned bpp_;
  RowFilterChoice choice_;
  std::vector<std::uint8_t> zeros_;            // the row above the first row
  std::vector<std::uint8_t> candidates_[4];    // Sub, Up, Average, Paeth
};

// Undoes one row's filter in place (the reverse, for the tests and readers);
// false for an unknown filter type.
[[nodiscard]] bool Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                            unsigned bpp);

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PNG_ROW_FILTER_H
