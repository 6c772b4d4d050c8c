#include "filter/processor_features.h"

namespace pcx::filter {

namespace {

[[nodiscard]] bool ProcessorHasShuffles() noexcept {
#if PCX_HAS_SHUFFLE_STEPS
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
#else
  return false;
#endif
}

// Asked once, when the library is loaded.
const bool kProcessorHasShuffles = ProcessorHasShuffles();
bool shuffleStepsWanted = true;

}  // namespace

bool ShuffleStepsEnabled() noexcept { return kProcessorHasShuffles && shuffleStepsWanted; }

void EnableShuffleSteps(bool enabled) noexcept { shuffleStepsWanted = enabled; }

}  // namespace pcx::filter
