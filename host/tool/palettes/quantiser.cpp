/*
 * Reduces 24-bit rows to a palette and to indices into it. ColourHistogram gathers pixels row by
 * row, and its Palette returns the exact colours when they are few enough, or else cuts the
 * histogram into boxes and refines their centres. ColourMapper then takes a palette and gives each
 * pixel an index, looking for an exact match before the nearest colour. With dithering on, the
 * mapper carries error from row to row, so rows must come in order and Restart must come before
 * another image.
 */
#include "host/tool/palettes/quantiser.h"

#include <algorithm>
#include <array>
#include <limits>

namespace pcx::tool {

namespace {

constexpr std::uint32_t kBins = 1u << 15;
// Slots of the tables of exact colours: four times the 256 they hold at most.
constexpr std::size_t kExactSlots = 1024;

// Users of the hash tables store this value plus 1, so that 0 can mark an empty slot and black
// still has a key, 1.
std::uint32_t Packed(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }

// The product wraps at 32 bits and the shift keeps its top 10 bits, a slot from 0 to 1023; a
// packed value of 1 lands in slot 632. The shift is tied to kExactSlots and must change with it.
std::size_t SlotOf(std::uint32_t packed) { return (packed * 2654435761u >> 22) & (kExactSlots - 1); }

// Keeps the top five bits of each channel: (255, 128, 7) gives 31744 + 512 + 0 = 32256, below
// kBins.
std::uint32_t Bin(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// The mean is that of the pixels that fell in the bin, not the middle of the bin.
struct Entry {  // one occupied histogram bin
  std::uint32_t count;
  double mean[3];
};

struct Box {
  std::size_t first, last;  // entries [first, last)
  double error;             // squared distance of its colours from their mean
};

// Uses the sum of squares less the squared sum over the count, which needs one pass. One pixel at
// 10 and one at 20 in a channel give 500 - 900 / 2 = 50. The range must not be empty, since n
// divides.
double BoxError(const std::vector<Entry>& entries, std::size_t first, std::size_t last) {
  double n = 0, s[3] = {}, q[3] = {};
  for (std::size_t i = first; i < last; ++i) {
    const Entry& e = entries[i];
    n += e.count;
    for (int c = 0; c < 3; ++c) {
      s[c] += e.count * e.mean[c];
      q[c] += e.count * e.mean[c] * e.mean[c];
    }
  }
  double error = 0;
  for (int c = 0; c < 3; ++c) error += q[c] - s[c] * s[c] / n;
  return error;
}

double Distance(const double* a, const double* b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d += (a[c] - b[c]) * (a[c] - b[c]);
  return d;
}

}  // namespace

ColourHistogram::ColourHistogram() : count_(kBins, 0), sum_(3 * kBins, 0), distinct_(kExactSlots, 0) {}

void ColourHistogram::AddRow(const std::uint8_t* rgb, std::int32_t width) {
  std::uint32_t last = 0;  // colour + 1 of the pixel before, known to be listed
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = rgb + 3 * x;
    const std::uint32_t bin = Bin(p[0], p[1], p[2]);
    ++count_[bin];
    for (std::uint32_t c = 0; c < 3; ++c) sum_[3 * bin + c] += p[c];
    // The bin counts above go on after the exact list is given up, because the median cut needs
    // every pixel.
    if (tooManyColours_) continue;
    const std::uint32_t key = Packed(p[0], p[1], p[2]) + 1;
    if (key == last) continue;
    std::size_t slot = SlotOf(key - 1);
    while (distinct_[slot] != 0 && distinct_[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
    if (distinct_[slot] == 0) {
      // The 257th colour ends the list and is not stored. At most 256 of the 1024 slots are ever
      // filled, so the probing above meets a free one.
      if (++distinctCount_ > 256) {
        tooManyColours_ = true;
        continue;
      }
      distinct_[slot] = key;
    }
    last = key;
  }
}

std::vector<Rgb> ColourHistogram::Palette(std::size_t colours) const {
  // An image with 3 colours asked for 16 gets a palette of 3, so the result can be shorter than
  // colours.
  if (!tooManyColours_ && distinctCount_ > 0 && distinctCount_ <= colours) {
    std::vector<std::uint32_t> keys;
    for (const std::uint32_t key : distinct_) {
      if (key != 0) keys.push_back(key - 1);
    }
    // Sorted by packed value, so the palette's order does not depend on the hash or on which pixel
    // came first.
    std::sort(keys.begin(), keys.end());
    std::vector<Rgb> palette;
    for (const std::uint32_t k : keys) {
      palette.push_back(Rgb{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                            static_cast<std::uint8_t>(k)});
    }
    return palette;
  }
  std::vector<Entry> entries;
  for (std::uint32_t bin = 0; bin < kBins; ++bin) {
    if (count_[bin] == 0) continue;
    Entry e{count_[bin], {}};
    for (std::uint32_t c = 0; c < 3; ++c) e.mean[c] = static_cast<double>(sum_[3 * bin + c]) / count_[bin];
    entries.push_back(e);
  }
  if (entries.empty() || colours == 0) return {};
  // Median cut: the box that strays most is cut across its widest channel
  // where half of its pixels lie on either side.
  std::vector<Box> boxes{{0, entries.size(), BoxError(entries, 0, entries.size())}};
  // Each pass splits a box, marks one as finished or leaves the loop, so it ends even when there
  // are fewer bins than colours.
  while (boxes.size() < colours) {
    const auto worst = std::max_element(boxes.begin(), boxes.end(),
                                        [](const Box& a, const Box& b) { return a.error < b.error; });
    if (worst->error <= 0) break;  // no box left that can be cut
    // Rounding can leave a single bin with a tiny positive error; the -1 keeps it from being
    // picked again.
    if (worst->last - worst->first < 2) {
      worst->error = -1;  // one bin: nothing to cut
      continue;
    }
    // Copied because the first half overwrites *worst before the second half is built.
    Box box = *worst;
    double low[3], high[3];
    for (int c = 0; c < 3; ++c) {
      low[c] = std::numeric_limits<double>::max();
      high[c] = std::numeric_limits<double>::lowest();
    }
    double total = 0;
    for (std::size_t i = box.first; i < box.last; ++i) {
      for (int c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], entries[i].mean[c]);
        high[c] = std::max(high[c], entries[i].mean[c]);
      }
      total += entries[i].count;
    }
    int axis = 0;
    for (int c = 1; c < 3; ++c) {
      if (high[c] - low[c] > high[axis] - low[axis]) axis = c;
    }
    // Only this box's entries are reordered, so the ranges of the other boxes stay valid.
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(box.first), entries.begin() + static_cast<std::ptrdiff_t>(box.last),
              [axis](const Entry& a, const Entry& b) { return a.mean[axis] < b.mean[axis]; });
    // The cut stays between first + 1 and last - 1, so neither half is empty. Counts 1, 1, 6 have
    // half 4: the second entry still fits with 2, and the cut falls before the 6. Counts 6, 1, 1
    // are cut right after the first.
    std::size_t cut = box.first + 1;
    for (double seen = entries[box.first].count; cut < box.last - 1 && seen + entries[cut].count <= total / 2; ++cut) {
      seen += entries[cut].count;
    }
    *worst = Box{box.first, cut, BoxError(entries, box.first, cut)};
    // Comes after the write through worst, since push_back may move the boxes and leave that
    // iterator invalid.
    boxes.push_back(Box{cut, box.last, BoxError(entries, cut, box.last)});
  }
  std::vector<std::array<double, 3>> centres;
  for (const Box& box : boxes) {
    double n = 0, s[3] = {};
    for (std::size_t i = box.first; i < box.last; ++i) {
      n += entries[i].count;
      for (int c = 0; c < 3; ++c) s[c] += entries[i].count * entries[i].mean[c];
    }
    centres.push_back({s[0] / n, s[1] / n, s[2] / n});
  }
  // Rounds of clustering: every bin to its nearest centre, every centre to
  // the mean of its bins.
  for (int round = 0; round < 4; ++round) {
    // The first three values are weighted channel sums, the fourth the pixel count.
    std::vector<std::array<double, 4>> acc(centres.size(), {0, 0, 0, 0});
    for (const Entry& e : entries) {
      std::size_t best = 0;
      double bestDistance = std::numeric_limits<double>::max();
      for (std::size_t k = 0; k < centres.size(); ++k) {
        const double d = Distance(e.mean, centres[k].data());
        if (d < bestDistance) {
          bestDistance = d;
          best = k;
        }
      }
      for (int c = 0; c < 3; ++c) acc[best][static_cast<std::size_t>(c)] += e.count * e.mean[c];
      acc[best][3] += e.count;
    }
    for (std::size_t k = 0; k < centres.size(); ++k) {
      // A centre that attracted no bin stays where it was, which also avoids a division by 0.
      if (acc[k][3] > 0) centres[k] = {acc[k][0] / acc[k][3], acc[k][1] / acc[k][3], acc[k][2] / acc[k][3]};
    }
  }
  std::vector<Rgb> palette;
  for (const auto& c : centres) {
    // Adding 0.5 before the cut to a byte rounds to nearest: 127.6 becomes 128. The means lie
    // between 0 and 255, so the result fits.
    palette.push_back(Rgb{static_cast<std::uint8_t>(c[0] + 0.5), static_cast<std::uint8_t>(c[1] + 0.5),
                          static_cast<std::uint8_t>(c[2] + 0.5)});
  }
  return palette;
}

// The cache has 2^21 cells, one for each triple of 7-bit channels, and -1 marks a cell not yet
// worked out.
ColourMapper::ColourMapper(std::vector<Rgb> palette, std::int32_t width, bool dither)
    : palette_(std::move(palette)),
      exactKey_(kExactSlots, 0),
      exactIndex_(kExactSlots, 0),
      width_(width),
      dither_(dither),
      cache_(std::size_t{1} << 21, -1) {
  for (std::size_t k = 0; k < palette_.size() && k < 256; ++k) {
    const std::uint32_t key = Packed(palette_[k][0], palette_[k][1], palette_[k][2]) + 1;
    std::size_t slot = SlotOf(key - 1);
    while (exactKey_[slot] != 0 && exactKey_[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
    if (exactKey_[slot] == 0) {  // a colour listed twice keeps its first index
      exactKey_[slot] = key;
      exactIndex_[slot] = static_cast<std::uint8_t>(k);
    }
  }
  Restart();
}

// A spare pixel on either side lets MapRow spread error past both edges without a test. Width 4
// gives 18 values, with the pixels at 3 to 14. The lookup tables are kept, as they depend on the
// palette alone.
void ColourMapper::Restart() {
  error_.assign(3 * (static_cast<std::size_t>(width_) + 2), 0);
  next_.assign(error_.size(), 0);
}

// Channels must be 0 to 255, or the cell index leaves the cache. The exact table is asked first so
// that a palette colour gets its own index and not that of a neighbour in its cell.
std::uint8_t ColourMapper::Nearest(int r, int g, int b) {
  const std::uint32_t key = Packed(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(g),
                                   static_cast<std::uint32_t>(b)) + 1;
  for (std::size_t slot = SlotOf(key - 1); exactKey_[slot] != 0; slot = (slot + 1) & (kExactSlots - 1)) {
    if (exactKey_[slot] == key) return exactIndex_[slot];
  }
  // Eight colours share a cell, as 100 and 101 both halve to 50; the first one asked about settles
  // the index for the others.
  const std::size_t cell = (static_cast<std::size_t>(r >> 1) << 14) | (static_cast<std::size_t>(g >> 1) << 7) |
                           static_cast<std::size_t>(b >> 1);
  if (cache_[cell] >= 0) return static_cast<std::uint8_t>(cache_[cell]);
  std::size_t best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (std::size_t k = 0; k < palette_.size(); ++k) {
    const int dr = r - palette_[k][0], dg = g - palette_[k][1], db = b - palette_[k][2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  cache_[cell] = static_cast<std::int16_t>(best);
  return static_cast<std::uint8_t>(best);
}

void ColourMapper::MapRow(const std::uint8_t* rgb, std::uint8_t* indices) {
  if (!dither_) {
    for (std::int32_t x = 0; x < width_; ++x) indices[x] = Nearest(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    return;
  }
  // Floyd-Steinberg: 7/16 to the right, 3/16, 5/16 and 1/16 to the row below.
  std::fill(next_.begin(), next_.end(), 0);
  for (std::int32_t x = 0; x < width_; ++x) {
    const std::size_t at = 3 * (static_cast<std::size_t>(x) + 1);
    int want[3];
    // Errors are stored in sixteenths and divided only here, which keeps the shares whole numbers.
    // The clamp gives Nearest the range it needs.
    for (int c = 0; c < 3; ++c) want[c] = std::clamp(rgb[3 * x + c] + error_[at + static_cast<std::size_t>(c)] / 16, 0, 255);
    const std::uint8_t index = Nearest(want[0], want[1], want[2]);
    indices[x] = index;
    for (int c = 0; c < 3; ++c) {
      // Measured from the clamped value, so the part cut off is not passed on. An error of 10 adds
      // 70, 30, 50 and 10, together 160 sixteenths; the pixel to the right gains 70 / 16 = 4 from
      // it.
      const int e = want[c] - palette_[index][static_cast<std::size_t>(c)];
      const auto k = static_cast<std::size_t>(c);
      error_[at + 3 + k] += 7 * e;
      next_[at - 3 + k] += 3 * e;
      next_[at + k] += 5 * e;
      next_[at + 3 + k] += e;
    }
  }
  // What was gathered for the row below becomes the starting error of the next call.
  std::swap(error_, next_);
}

}  // namespace pcx::tool
