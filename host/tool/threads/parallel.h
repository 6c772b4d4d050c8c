// Runs fn(0) .. fn(count - 1) on up to `jobs` threads; results that must
// come out in order are collected by index by the caller.
#ifndef PCX_HOST_TOOL_PARALLEL_H
#define PCX_HOST_TOOL_PARALLEL_H

#include <atomic>
#include <cstddef>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif
#if !(defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS))
#include <thread>
#endif

namespace pcx::tool {

// Builds whose C++ library has no threads (mingw's win32 model) run serially.
#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
#define PCX_NO_THREADS 1
#endif

template <typename Fn>
void ParallelFor(std::size_t count, unsigned jobs, Fn fn) {
#if defined(PCX_NO_THREADS)
  jobs = 1;
#endif
  if (jobs <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
#if !defined(PCX_NO_THREADS)
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < jobs && t < count; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) fn(i);
    });
  }
  for (std::thread& w : workers) w.join();
#endif
}

// The -j value: N, or every core when not given.
[[nodiscard]] inline unsigned DefaultJobs() {
#if defined(PCX_NO_THREADS)
  return 1;
#else
#if defined(__linux__)
  // The cores this process may run on (taskset, cgroup cpusets), not the
  // machine's.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
#endif
}

}  // namespace pcx::tool

#endif  // PCX_HOST_TOOL_PARALLEL_H
