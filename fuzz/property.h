// A fuzz target's property: when it fails, the target aborts, so libFuzzer
// and the replay main both report it and keep the input.
#ifndef PCX_FUZZ_PROPERTY_H
#define PCX_FUZZ_PROPERTY_H

#include <cstdio>
#include <cstdlib>

#define PCX_FUZZ_CHECK(condition)                                                    \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

#endif  // PCX_FUZZ_PROPERTY_H
