#pragma once
// Rows converted with SSSE3's byte shuffle, which x86-64 processors of the last fifteen years
// have (WebAssembly and other processors take the plain loops). A row of colours is read 16
// bytes at a time, so each shuffled loop stops where fewer than 18 of its bytes are left, and
// the plain loop ends the row.
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#define IE_ROWS_SSSE3 1

/// Whether this processor has SSSE3.
inline bool IEHasSSSE3() {
    static const bool Has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return Has;
}
#else
#define IE_ROWS_SSSE3 0
#endif
