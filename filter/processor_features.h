// Which optional instruction sets the filter's vector steps may use. Every
// vector step has a portable twin that gives the same bytes, so the choice
// changes speed only; tests switch the vector steps off to hold both side by
// side.
#ifndef PCX_FILTER_PROCESSOR_FEATURES_H
#define PCX_FILTER_PROCESSOR_FEATURES_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PCX_HAS_SHUFFLE_STEPS 1
// Marks a function built for processors with byte shuffles (SSSE3).
#define PCX_SHUFFLE_TARGET __attribute__((target("ssse3")))
#else
#define PCX_HAS_SHUFFLE_STEPS 0
#define PCX_SHUFFLE_TARGET
#endif

#if PCX_HAS_SHUFFLE_STEPS && defined(__x86_64__)
#define PCX_HAS_WIDE_STEPS 1
// Marks a function built for processors with 32-byte vectors (AVX2) and the
// bit instructions that came with them (BMI1, BMI2, POPCNT).
#define PCX_WIDE_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
#else
#define PCX_HAS_WIDE_STEPS 0
#endif

#if PCX_HAS_WIDE_STEPS
#define PCX_HAS_COMPRESS_STEPS 1
// Marks a function built for processors with 64-byte vectors that compare
// into masks, pack bytes by a mask and pick bytes from two vectors by index
// (AVX-512 BW, VBMI and VBMI2), besides all that the 32-byte steps use.
#define PCX_COMPRESS_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,popcnt")))
#else
#define PCX_HAS_COMPRESS_STEPS 0
#endif

namespace pcx::filter {

// True when this processor has SSSE3 and the vector steps are switched on.
[[nodiscard]] bool ShuffleStepsEnabled() noexcept;

// True when the vector steps are on and this processor also has AVX2 (and
// BMI1, BMI2, POPCNT), for the steps that have a 32-byte form.
[[nodiscard]] bool WideStepsEnabled() noexcept;

// True when the 32-byte steps are on and this processor also has AVX-512
// BW, VBMI and VBMI2, for the steps that have a 64-byte form.
[[nodiscard]] bool CompressStepsEnabled() noexcept;

// Switch the vector steps (all of them), or only their 32-byte forms, off
// (false) or back on where the processor has them; for tests only, never
// while a load or save is running.
void EnableShuffleSteps(bool enabled) noexcept;
void EnableWideSteps(bool enabled) noexcept;
// The same for the 64-byte forms only (with the 32-byte forms off, they are
// off too).
void EnableCompressSteps(bool enabled) noexcept;

}  // namespace pcx::filter

#endif  // PCX_FILTER_PROCESSOR_FEATURES_H
