/*
 * Joins what the processor offers, probed into constants at start-up, with switches that can be
 * flipped at run time. Each wider query first asks the narrower one, so with shuffles off the
 * 32-byte and 64-byte forms are off too. Turning a switch on cannot enable steps the processor
 * lacks.
 */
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

[[nodiscard]] bool ProcessorHasWideVectors() noexcept {
#if PCX_HAS_WIDE_STEPS
  __builtin_cpu_init();
  // Must cover every set named in PCX_WIDE_TARGET, since the compiler may use any of them in a
  // function so marked.
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0 &&
         __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("popcnt") != 0;
#else
  return false;
#endif
}

[[nodiscard]] bool ProcessorHasByteCompress() noexcept {
#if PCX_HAS_COMPRESS_STEPS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
         __builtin_cpu_supports("avx512vbmi2") != 0;
#else
  return false;
#endif
}

// Asked once, when the library is loaded.
const bool kProcessorHasShuffles = ProcessorHasShuffles();
// These constants are initialised from top to bottom, so each must stay below the ones it reads,
// which would otherwise still be false.
const bool kProcessorHasWideVectors = kProcessorHasShuffles && ProcessorHasWideVectors();
bool shuffleStepsWanted = true;
bool wideStepsWanted = true;
const bool kProcessorHasByteCompress = kProcessorHasWideVectors && ProcessorHasByteCompress();
bool compressStepsWanted = true;

}  // namespace

bool ShuffleStepsEnabled() noexcept { return kProcessorHasShuffles && shuffleStepsWanted; }

bool WideStepsEnabled() noexcept { return ShuffleStepsEnabled() && kProcessorHasWideVectors && wideStepsWanted; }

void EnableShuffleSteps(bool enabled) noexcept { shuffleStepsWanted = enabled; }

void EnableWideSteps(bool enabled) noexcept { wideStepsWanted = enabled; }

bool CompressStepsEnabled() noexcept { return WideStepsEnabled() && kProcessorHasByteCompress && compressStepsWanted; }

void EnableCompressSteps(bool enabled) noexcept { compressStepsWanted = enabled; }

}  // namespace pcx::filter
