#pragma once

// Marks a hot loop that is built twice on x86-64 with GCC, for processors with AVX2 and
// for any other, the one to run chosen when the program loads. Neither uses fused
// multiply-add and neither reorders arithmetic, so both give bit for bit the same results.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
    #define GLIM_HOT_LOOP __attribute__ ((target_clones ("avx2", "default")))
#else
    #define GLIM_HOT_LOOP
#endif
