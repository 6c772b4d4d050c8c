// A stream over a file descriptor whose bytes reach the file from a thread of
// its own: while one chunk is being written, the next is being made. Write
// errors come back at a later write or at fclose, with errno set, so the
// stream's error flag and fclose's result stay the truth. Bulk writers may
// also fill the chunk in place (Reserve, then Advance), saving a copy. Where
// threads or custom streams are missing it is an ordinary buffered stream.
#ifndef PCX_HOST_TOOL_BACKGROUND_WRITER_H
#define PCX_HOST_TOOL_BACKGROUND_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace pcx::tool {

class BackgroundWriter {
 public:
  BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();

  // A stream writing to fd, which it owns from now on (fclose closes it);
  // null with errno set on failure, fd then closed. Once per writer, which
  // must outlive the stream.
  [[nodiscard]] std::FILE* Open(int fd);

  // Whether Reserve can be used: this platform writes in the background.
  [[nodiscard]] bool FillsInPlace() const noexcept;
  // Room for size bytes (at most kLargestReserve) in the chunk being filled,
  // after everything written so far, the stream's buffer flushed first;
  // null once a write has failed. Advance(n) then takes the first n of them.
  [[nodiscard]] std::uint8_t* Reserve(std::size_t size);
  void Advance(std::size_t n) noexcept;
  static constexpr std::size_t kLargestReserve = 256 << 10;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::FILE* stream_ = nullptr;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_BACKGROUND_WRITER_H
