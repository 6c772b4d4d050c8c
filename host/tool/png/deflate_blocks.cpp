#include "host/tool/png/deflate_blocks.h"

#include <algorithm>
#include <iterator>

namespace pcx::tool {

namespace {

// Deflate packs its fields from the lowest bit of each byte up; codes are
// read one bit at a time, their first bit the code's highest.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

  // At least 57 bits in hand: the most a symbol with its extra bits and the
  // distance after it can take is 48. Bytes past the end read as zeros, which
  // Consumed() then shows.
  void Refill() {
    while (count_ <= 56) {
      const std::uint64_t byte = pos_ < length_ ? data_[pos_] : 0;
      bits_ |= byte << count_;
      count_ += 8;
      ++pos_;
    }
  }
  [[nodiscard]] unsigned Peek(unsigned n) const { return static_cast<unsigned>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  [[nodiscard]] unsigned Bit(unsigned i) const { return static_cast<unsigned>(bits_ >> i) & 1u; }
  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  // n <= 32 bits, after a Refill.
  unsigned Take(unsigned n) {
    const unsigned v = Peek(n);
    Drop(n);
    return v;
  }
  [[nodiscard]] std::size_t Consumed() const { return pos_ * 8 - count_; }
  // Goes on from a byte, dropping what was read ahead.
  void Seek(std::size_t byte) {
    pos_ = byte;
    bits_ = 0;
    count_ = 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t length_, pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

constexpr unsigned kFastBits = 10;

// A canonical Huffman code: codes up to kFastBits long are found with one
// look-up of the next bits, longer (rare) ones by walking the code lengths.
class Code {
 public:
  // False for a code with more codes of some length than the lengths before
  // leave room for; fewer (an incomplete code) is allowed, and reading a
  // code it does not give fails.
  bool Build(const std::uint8_t* lengths, unsigned n) {
    std::fill(std::begin(count_), std::end(count_), std::uint16_t{0});
    for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      left = 2 * left - count_[len];
      if (left < 0) return false;
    }
    std::uint16_t offset[16] = {};
    for (unsigned len = 1; len < 15; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count_[len]);
    std::uint32_t next[16] = {};
    for (unsigned len = 1, code = 0; len <= 15; ++len) {
      code = (code + count_[len - 1]) << 1;
      next[len] = code;
    }
    std::fill(std::begin(fast_), std::end(fast_), std::uint16_t{0});
    for (unsigned symbol = 0; symbol < n; ++symbol) {
      const unsigned len = lengths[symbol];
      if (len == 0) continue;
      sorted_[offset[len]++] = static_cast<std::uint16_t>(symbol);
      const std::uint32_t code = next[len]++;
      if (len > kFastBits) continue;
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      for (unsigned k = reversed; k < (1u << kFastBits); k += 1u << len) {
        fast_[k] = static_cast<std::uint16_t>(symbol << 4 | len);
      }
    }
    return true;
  }

  // The next symbol, or -1 where the code has none.
  int Decode(BitReader& in) const {
    in.Refill();
    const std::uint16_t entry = fast_[in.Peek(kFastBits)];
    if (entry != 0) {
      in.Drop(entry & 15u);
      return entry >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= static_cast<int>(in.Bit(len - 1));
      const int count = count_[len];
      if (code - count < first) {
        in.Drop(len);
        return sorted_[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::uint16_t fast_[1u << kFastBits];  // symbol << 4 | length; 0 where no code this short starts
  std::uint16_t count_[16];              // codes of each length
  std::uint16_t sorted_[288];            // symbols by code length, then by value
};

// The block's symbols up to its end-of-block code; false on a symbol no code
// gives, a length or distance code deflate does not define, or a stream that
// ends first.
bool SkipSymbols(BitReader& in, const Code& literals, const Code& distances, std::size_t limit) {
  for (;;) {
    const int symbol = literals.Decode(in);
    if (symbol < 256) {
      if (symbol < 0) return false;
    } else if (symbol == 256) {
      return in.Consumed() <= limit;
    } else {
      if (symbol > 285) return false;
      if (symbol >= 265 && symbol < 285) in.Drop(static_cast<unsigned>(symbol - 261) / 4);
      const int distance = distances.Decode(in);
      if (distance < 0 || distance > 29) return false;
      if (distance >= 4) in.Drop(static_cast<unsigned>(distance - 2) / 2);
    }
    if (in.Consumed() > limit) return false;
  }
}

bool ReadDynamicCodes(BitReader& in, Code& literals, Code& distances) {
  in.Refill();
  const unsigned literalCount = in.Take(5) + 257, distanceCount = in.Take(5) + 1, lengthCount = in.Take(4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < lengthCount; ++i) {
    in.Refill();
    lengths[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  }
  Code lengthCode;
  if (!lengthCode.Build(lengths, 19)) return false;
  std::fill(std::begin(lengths), std::end(lengths), std::uint8_t{0});
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    const int symbol = lengthCode.Decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned times = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      repeated = lengths[i - 1];
      times = 3 + in.Take(2);
    } else if (symbol == 17) {
      times = 3 + in.Take(3);
    } else {
      times = 11 + in.Take(7);
    }
    if (i + times > total) return false;
    std::fill(lengths + i, lengths + i + times, repeated);
    i += times;
  }
  // A block without an end-of-block code could not end.
  if (lengths[256] == 0) return false;
  return literals.Build(lengths, literalCount) && distances.Build(lengths + literalCount, distanceCount);
}

void BuildFixedCodes(Code& literals, Code& distances) {
  std::uint8_t lengths[288];
  std::fill(lengths, lengths + 144, std::uint8_t{8});
  std::fill(lengths + 144, lengths + 256, std::uint8_t{9});
  std::fill(lengths + 256, lengths + 280, std::uint8_t{7});
  std::fill(lengths + 280, lengths + 288, std::uint8_t{8});
  // Complete codes: neither can be refused.
  static_cast<void>(literals.Build(lengths, 288));
  std::fill(lengths, lengths + 30, std::uint8_t{5});
  static_cast<void>(distances.Build(lengths, 30));
}

}  // namespace

bool FindLastDeflateBlock(const std::uint8_t* data, std::size_t length, LastBlock& last) noexcept {
  const std::size_t limit = length * 8;
  BitReader in(data, length);
  Code literals, distances;
  bool fixedBuilt = false;
  for (;;) {
    const std::size_t header = in.Consumed();
    in.Refill();
    const bool isFinal = in.Take(1) != 0;
    const unsigned type = in.Take(2);
    if (type == 0) {
      // A stored block: its length and that length's complement on the next
      // byte boundary, then the bytes.
      const std::size_t at = (in.Consumed() + 7) / 8;
      if (at + 4 > length) return false;
      const unsigned stored = data[at] | unsigned{data[at + 1]} << 8;
      const unsigned complement = data[at + 2] | unsigned{data[at + 3]} << 8;
      if ((stored ^ complement) != 0xFFFFu || at + 4 + stored > length) return false;
      in.Seek(at + 4 + stored);
    } else if (type == 1) {
      if (!fixedBuilt) BuildFixedCodes(literals, distances);
      fixedBuilt = true;
      if (!SkipSymbols(in, literals, distances, limit)) return false;
    } else if (type == 2) {
      fixedBuilt = false;
      if (!ReadDynamicCodes(in, literals, distances) || !SkipSymbols(in, literals, distances, limit)) return false;
    } else {
      return false;
    }
    if (in.Consumed() > limit) return false;
    if (isFinal) {
      last.header = header;
      last.end = in.Consumed();
      return true;
    }
  }
}

}  // namespace pcx::tool
