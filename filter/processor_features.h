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

namespace pcx::filter {

// True when this processor has SSSE3 and the vector steps are switched on.
[[nodiscard]] bool ShuffleStepsEnabled() noexcept;

// Switches the vector steps off (false) or back on where the processor has
// them; for tests only, never while a load or save is running.
void EnableShuffleSteps(bool enabled) noexcept;

}  // namespace pcx::filter

#endif  // PCX_FILTER_PROCESSOR_FEATURES_H
