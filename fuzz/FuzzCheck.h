#pragma once
// What the fuzz targets share: a broken invariant stops the run like a crash, naming its line.
#include <cstdio>

#define Check(Ok)                                                              \
    do {                                                                       \
        if (!(Ok)) {                                                           \
            std::fprintf(stderr, "check failed: %s:%d\n", __FILE__, __LINE__); \
            __builtin_trap();                                                  \
        }                                                                      \
    } while (0)
