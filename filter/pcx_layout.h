// The bytes on disk: the 128-byte PcxHeader of every page, the 769-byte
// ExtendedPalette that closes an 8-bit page, and the 4100-byte PageDirectory
// that opens a DCX file. Fields are read and written one at a time,
// little-endian, from bytes, so nothing depends on the host's byte order or
// alignment. Geometry derived from a header is computed here and nowhere else.
#ifndef PCX_FILTER_PCX_LAYOUT_H
#define PCX_FILTER_PCX_LAYOUT_H

#include <cstdint>

namespace pcx::filter {

inline constexpr std::uint32_t kPcxHeaderSize = 128;
inline constexpr std::uint8_t kPcxManufacturer = 0x0A;
inline constexpr std::uint8_t kExtendedPaletteMarker = 0x0C;
inline constexpr std::uint32_t kExtendedPaletteColours = 768;
inline constexpr std::uint32_t kExtendedPaletteSize = 1 + kExtendedPaletteColours;
inline constexpr std::uint32_t kPageDirectoryMagic = 0x3ADE68B1u;
inline constexpr std::uint32_t kPageDirectorySize = 4100;
inline constexpr std::uint32_t kDirectoryEntries = 1024;  // entry 1023 is always 0
inline constexpr std::int32_t kMaxPages = 1023;
inline constexpr std::uint32_t kHeaderPaletteOffset = 16;

[[nodiscard]] inline std::uint16_t ReadLe16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] inline std::int32_t ReadLe16Signed(const std::uint8_t* p) noexcept {
  return static_cast<std::int16_t>(ReadLe16(p));
}
[[nodiscard]] inline std::uint32_t ReadLe32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Stores the low 16 bits of value.
inline void WriteLe16(std::uint8_t* p, std::int32_t value) noexcept {
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLe32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A parsed PcxHeader, fields sign-extended as the format defines them.
struct PcxHeader {
  std::uint8_t Manufacturer;
  std::int32_t Version;  // signed byte
  std::uint8_t Encoding;
  std::int32_t PlaneBits;  // signed byte
  std::int32_t XMin, YMin, XMax, YMax;
  std::int32_t HorizontalDpi, VerticalDpi;
  const std::uint8_t* HeaderPalette;  // 16 entries of red, green, blue
  std::int32_t PlaneCount;      // signed byte
  std::int32_t PlaneLineBytes;  // signed 16-bit

  // Signed 32-bit on sign-extended fields; never overflows (|result| <= 65536).
  [[nodiscard]] std::int32_t Width() const noexcept { return XMax - XMin + 1; }
  [[nodiscard]] std::int32_t Height() const noexcept { return YMax - YMin + 1; }
  // Bits per pixel of the whole page; |result| <= 16384.
  [[nodiscard]] std::int32_t FileDepth() const noexcept { return PlaneBits * PlaneCount; }
};

// Parses 128 header bytes. HeaderPalette points into bytes, which must outlive
// the result.
[[nodiscard]] inline PcxHeader ParsePcxHeader(const std::uint8_t* bytes) noexcept {
  PcxHeader h{};
  h.Manufacturer = bytes[0];
  h.Version = static_cast<std::int8_t>(bytes[1]);
  h.Encoding = bytes[2];
  h.PlaneBits = static_cast<std::int8_t>(bytes[3]);
  h.XMin = ReadLe16Signed(bytes + 4);
  h.YMin = ReadLe16Signed(bytes + 6);
  h.XMax = ReadLe16Signed(bytes + 8);
  h.YMax = ReadLe16Signed(bytes + 10);
  h.HorizontalDpi = ReadLe16Signed(bytes + 12);
  h.VerticalDpi = ReadLe16Signed(bytes + 14);
  h.HeaderPalette = bytes + kHeaderPaletteOffset;
  h.PlaneCount = static_cast<std::int8_t>(bytes[65]);
  h.PlaneLineBytes = ReadLe16Signed(bytes + 66);
  return h;
}

// The test every reader of a page's header applies, the filter's own: the
// manufacturer byte, and a version (a signed byte) from 0 to 5. Nothing else
// is asked, so a page the filter describes is never called "not a header" by
// a host.
[[nodiscard]] inline bool IsPcxHeader(const PcxHeader& h) noexcept {
  return h.Manufacturer == kPcxManufacturer && h.Version >= 0 && h.Version <= 5;
}
// The same on the first two stored bytes of a header; false when fewer are given.
[[nodiscard]] inline bool IsPcxHeader(const std::uint8_t* bytes, std::uint64_t count) noexcept {
  return count >= 2 && bytes[0] == kPcxManufacturer && static_cast<std::int8_t>(bytes[1]) >= 0 &&
         bytes[1] <= 5;
}

// Bytes of one bitmap line padded to 4 bytes, computed on the unsigned 32-bit
// value as the kernel does: ((width * bits + 31) / 32) * 4.
[[nodiscard]] inline std::int32_t BitmapBytesPerLine(std::int32_t width,
                                                     std::int32_t bitsPerPixel) noexcept {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bitsPerPixel);
  return static_cast<std::int32_t>((bits + 31u) / 32u * 4u);
}

}  // namespace pcx::filter

#endif  // PCX_FILTER_PCX_LAYOUT_H
