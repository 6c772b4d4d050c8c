/*
 * Counts finished work and redraws one line on standard error at intervals. Advance adds to an
 * atomic counter; Draw uses drawing_ as a try-lock that also guards lastDraw_ and drawn_, so a
 * thread that finds it taken leaves without waiting. The destructor wipes the line and reads
 * drawn_ without that lock, so calls to Advance must be over by then.
 */
#include "host/tool/command_line/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define PCX_STDERR_IS_TERMINAL() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define PCX_STDERR_IS_TERMINAL() (::isatty(STDERR_FILENO) == 1)
#endif

namespace pcx::tool {

namespace {
constexpr auto kFirstDraw = std::chrono::milliseconds(300);  // quick work shows nothing
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
}  // namespace

Progress::Progress(std::string label, std::uint64_t total, std::uint64_t minimumTotal)
    : label_(std::move(label)), total_(total), enabled_(total >= minimumTotal && PCX_STDERR_IS_TERMINAL()),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
  // Eight characters surround the label and bar, so 12 covers the line with four to spare.
  if (drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kBarWidth + 12, "");
}

void Progress::Advance(std::uint64_t units) {
  const std::uint64_t done = done_ += units;
  if (enabled_) Draw(done);
}

void Progress::Draw(std::uint64_t done) {
  const auto now = std::chrono::steady_clock::now();
  // The time test comes first, so an early return does not take the flag; past this line each way
  // out must clear it.
  if (now - start_ < kFirstDraw || drawing_.exchange(true)) return;
  if (now - lastDraw_ < kRedraw) {
    drawing_ = false;
    return;
  }
  lastDraw_ = now;
  drawn_ = true;
  // With 50 of 200 units done, 7 of the 30 cells are filled and the text says 25%.
  const int filled = total_ == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total_);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kBarWidth, ' ');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(),
               total_ == 0 ? 100 : static_cast<int>(done * 100 / total_));
  std::fflush(stderr);
  drawing_ = false;
}

}  // namespace pcx::tool
