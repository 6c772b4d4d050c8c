// A progress bar on standard error for work that takes more than a moment,
// drawn only when standard error is a terminal; safe to update from several
// threads.
#ifndef PCX_HOST_TOOL_PROGRESS_H
#define PCX_HOST_TOOL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace pcx::tool {

class Progress {
 public:
  // total: units of work; nothing is drawn for less than minimumTotal units.
  Progress(std::string label, std::uint64_t total, std::uint64_t minimumTotal);
  ~Progress();
  void Advance(std::uint64_t units = 1);

 private:
  void Draw(std::uint64_t done);
  std::string label_;
  std::uint64_t total_;
  bool enabled_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> drawing_{false};  // one thread draws at a time; others skip
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool drawn_ = false;
};

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PROGRESS_H
