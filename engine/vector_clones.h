// Hot row loops are compiled twice, for AVX2 and for the x86-64 baseline, and
// the loader picks the one the processor runs: a 2 to 3 times faster blend and
// mask on current machines, with one binary for every machine.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define SW_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SW_VECTOR_CLONES
#endif
