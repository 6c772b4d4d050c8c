#include "host/tool/png/png_row_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PCX_ROW_FILTER_WIDE 1
#else
#define PCX_ROW_FILTER_WIDE 0
#endif

namespace pcx::tool {

namespace {

std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A byte of output read as a signed magnitude; a row's sum of them is the
// usual measure of how well the filtered row will compress.
std::uint64_t Magnitude(std::uint8_t v) { return static_cast<std::uint64_t>(std::min<int>(v, 256 - v)); }

#if PCX_ROW_FILTER_WIDE
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
std::atomic<bool> wideSteps{ProcessorHasAvx2()};

#define PCX_ROW_FILTER_WIDE_TARGET __attribute__((target("avx2")))
PCX_ROW_FILTER_WIDE_TARGET inline __m256i Load16(const std::uint8_t* q) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}
PCX_ROW_FILTER_WIDE_TARGET inline __m256i Magnitudes(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero);
}

// FilterAll's steps 32 bytes at a time (16 in each half), for processors
// with 32-byte vectors; the same bytes and sums. Returns where it stopped.
PCX_ROW_FILTER_WIDE_TARGET std::size_t FilterWide(const std::uint8_t* row, const std::uint8_t* up,
                                                       std::size_t n, unsigned bpp, std::size_t i,
                                                       std::uint8_t* const (&outs)[4], std::uint64_t (&sums)[5]) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi16(0xFF);
  __m256i acc[5] = {zero, zero, zero, zero, zero};
  for (; i + 32 <= n; i += 32) {
    __m256i halves[4][2];
    for (int h = 0; h < 2; ++h) {
      const std::size_t k = i + 16 * static_cast<std::size_t>(h);
      const __m256i x = Load16(row + k), a = Load16(row + k - bpp), b = Load16(up + k), c = Load16(up + k - bpp);
      halves[0][h] = _mm256_sub_epi16(x, a);
      halves[1][h] = _mm256_sub_epi16(x, b);
      halves[2][h] = _mm256_sub_epi16(x, _mm256_srli_epi16(_mm256_add_epi16(a, b), 1));
      const __m256i pa = _mm256_abs_epi16(_mm256_sub_epi16(b, c)), pb = _mm256_abs_epi16(_mm256_sub_epi16(a, c));
      const __m256i pc = _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, c)));
      // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
      const __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
      const __m256i bOrC = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
      halves[3][h] = _mm256_sub_epi16(x, _mm256_blendv_epi8(a, bOrC, notA));
    }
    acc[0] = _mm256_add_epi64(acc[0], Magnitudes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i))));
    for (int f = 0; f < 4; ++f) {
      // The pack works within each 16-byte lane; the permute puts the
      // four 8-byte pieces back in order.
      const __m256i packed =
          _mm256_packus_epi16(_mm256_and_si256(halves[f][0], low), _mm256_and_si256(halves[f][1], low));
      const __m256i bytes = _mm256_permute4x64_epi64(packed, 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[f] + i), bytes);
      acc[f + 1] = _mm256_add_epi64(acc[f + 1], Magnitudes(bytes));
    }
  }
  for (int f = 0; f < 5; ++f) {
    alignas(32) std::uint64_t parts[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), acc[f]);
    sums[f] += parts[0] + parts[1] + parts[2] + parts[3];
  }
  return i;
}
#endif

// The four predicting filters at once, for bytes [from, n) of a row whose
// first `from` bytes (at least bpp) are done, adding the magnitudes of the
// row's bytes and of each filter's output to sums (the row's own first).
// The sums are taken in the same pass: a second pass over five rows would
// cost a quarter of the filtering again.
void FilterAll(const std::uint8_t* row, const std::uint8_t* up, std::size_t n, unsigned bpp, std::size_t from,
               std::uint8_t* const (&outs)[4], std::uint64_t (&sums)[5]) {
  std::size_t i = from;
#if PCX_ROW_FILTER_WIDE
  if (wideSteps.load(std::memory_order_relaxed)) i = FilterWide(row, up, n, bpp, i, outs, sums);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
  __m128i acc[5] = {zero, zero, zero, zero, zero};
  const auto load8 = [&](const std::uint8_t* q) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
  };
  const auto magnitudes = [&](__m128i v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero); };
  const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  for (; i + 16 <= n; i += 16) {
    __m128i halves[4][2];
    for (int h = 0; h < 2; ++h) {
      const std::size_t k = i + 8 * static_cast<std::size_t>(h);
      const __m128i x = load8(row + k), a = load8(row + k - bpp), b = load8(up + k), c = load8(up + k - bpp);
      halves[0][h] = _mm_sub_epi16(x, a);
      halves[1][h] = _mm_sub_epi16(x, b);
      halves[2][h] = _mm_sub_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1));
      const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
      const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
      // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
      const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i notB = _mm_cmpgt_epi16(pb, pc);
      const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
      halves[3][h] = _mm_sub_epi16(x, _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC)));
    }
    acc[0] = _mm_add_epi64(acc[0], magnitudes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))));
    for (int f = 0; f < 4; ++f) {
      const __m128i bytes =
          _mm_packus_epi16(_mm_and_si128(halves[f][0], low), _mm_and_si128(halves[f][1], low));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[f] + i), bytes);
      acc[f + 1] = _mm_add_epi64(acc[f + 1], magnitudes(bytes));
    }
  }
  for (int f = 0; f < 5; ++f) {
    alignas(16) std::uint64_t parts[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(parts), acc[f]);
    sums[f] += parts[0] + parts[1];
  }
#endif
  for (; i < n; ++i) {
    const int a = row[i - bpp], b = up[i], c = up[i - bpp];
    outs[0][i] = static_cast<std::uint8_t>(row[i] - a);
    outs[1][i] = static_cast<std::uint8_t>(row[i] - b);
    outs[2][i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
    outs[3][i] = static_cast<std::uint8_t>(row[i] - Paeth(a, b, c));
    sums[0] += Magnitude(row[i]);
    for (int f = 0; f < 4; ++f) sums[f + 1] += Magnitude(outs[f][i]);
  }
}

}  // namespace

void RowFilter::UseWideSteps(bool enabled) {
#if PCX_ROW_FILTER_WIDE
  wideSteps.store(enabled && ProcessorHasAvx2(), std::memory_order_relaxed);
#else
  (void)enabled;
#endif
}

RowFilter::RowFilter(std::size_t bytes, unsigned bpp, RowFilterChoice choice)
    : bytes_(bytes), bpp_(std::max(1u, bpp)), choice_(choice), zeros_(bytes, 0) {
  if (choice_ == RowFilterChoice::kAdaptive) {
    for (auto& c : candidates_) c.resize(bytes);
  }
}

void RowFilter::Filter(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out) {
  if (choice_ == RowFilterChoice::kNone) {
    out[0] = 0;
    std::memcpy(out + 1, row, bytes_);
    return;
  }
  const std::uint8_t* up = above != nullptr ? above : zeros_.data();
  std::uint8_t* const outs[4] = {candidates_[0].data(), candidates_[1].data(), candidates_[2].data(),
                                 candidates_[3].data()};  // Sub, Up, Average, Paeth
  std::uint64_t sums[5] = {};  // the row itself, then the four filters
  const std::size_t head = std::min<std::size_t>(bpp_, bytes_);
  for (std::size_t i = 0; i < head; ++i) {
    // No left neighbour: Sub keeps the byte, Paeth predicts from above.
    outs[0][i] = row[i];
    outs[1][i] = outs[3][i] = static_cast<std::uint8_t>(row[i] - up[i]);
    outs[2][i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
    sums[0] += Magnitude(row[i]);
    for (int f = 0; f < 4; ++f) sums[f + 1] += Magnitude(outs[f][i]);
  }
  FilterAll(row, up, bytes_, bpp_, head, outs, sums);
  std::uint64_t best = sums[0];
  int chosen = 0;
  for (int f = 0; f < 4; ++f) {
    if (sums[f + 1] < best) best = sums[f + 1], chosen = f + 1;
  }
  out[0] = static_cast<std::uint8_t>(chosen);
  std::memcpy(out + 1, chosen == 0 ? row : candidates_[chosen - 1].data(), bytes_);
}

namespace {

#if defined(__SSE2__)
// Pixels of 3 or 4 bytes are undone a pixel at a time, the bytes of a
// pixel side by side in 16-bit lanes: a pixel depends on the one before it,
// its bytes do not depend on each other.
// A pixel's bytes in the low 16-bit lanes. All but the last pixel of a row
// are read 4 bytes at a time (the 4th lane, the next pixel's byte, is never
// stored); three bytes from memory would stall on store forwarding.
template <unsigned bpp>
__m128i LoadPixel(const std::uint8_t* p, bool last) {
  std::uint32_t v = 0;
  if (bpp == 4 || !last) {
    std::memcpy(&v, p, 4);
  } else {
    v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  }
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <unsigned bpp>
void StorePixel(std::uint8_t* p, __m128i v) {
  const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, _mm_setzero_si128())));
  if constexpr (bpp == 4) {
    std::memcpy(p, &packed, 4);
  } else {
    const auto low = static_cast<std::uint16_t>(packed);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<std::uint8_t>(packed >> 16);
  }
}

// Average (3) or Paeth (4) for pixels of 3 or 4 bytes.
template <unsigned bpp, int type>
void UnfilterPixels(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < bytes; i += bpp) {
    const bool last = i + bpp == bytes;
    const __m128i b = LoadPixel<bpp>(above + i, last), x = LoadPixel<bpp>(row + i, last);
    __m128i predicted;
    if constexpr (type == 3) {
      predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    } else {
      auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
      const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
      const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
      const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i notB = _mm_cmpgt_epi16(pb, pc);
      const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
      predicted = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
    }
    a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
    StorePixel<bpp>(row + i, a);
    c = b;
  }
}

template <unsigned bpp>
void UnfilterPixels(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  if (type == 3) {
    UnfilterPixels<bpp, 3>(row, above, bytes);
  } else {
    UnfilterPixels<bpp, 4>(row, above, bytes);
  }
}
#endif

}  // namespace

bool Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, unsigned bpp) {
  if (type > 4) return false;
  if (type == 0) return true;
  std::vector<std::uint8_t> zeros;
  if (above == nullptr) {
    if (type == 2) return true;
    zeros.assign(bytes, 0);
    above = zeros.data();
  }
  const std::size_t head = std::min<std::size_t>(bpp, bytes);
  switch (type) {
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      return true;
    default:
      break;
  }
#if defined(__SSE2__)
  if (bpp == 3 && bytes % 3 == 0) {
    UnfilterPixels<3>(type, row, above, bytes);
    return true;
  }
  if (bpp == 4 && bytes % 4 == 0) {
    UnfilterPixels<4>(type, row, above, bytes);
    return true;
  }
#endif
  if (type == 3) {
    for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
    for (std::size_t i = head; i < bytes; ++i) {
      row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + above[i]) >> 1));
    }
    return true;
  }
  for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
  for (std::size_t i = head; i < bytes; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - bpp], above[i], above[i - bpp]));
  }
  return true;
}

}  // namespace pcx::tool
