#include "platform/ProcessMemory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void IEKeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Both set: a trim threshold alone would also fix the mmap threshold at its start value,
    // and every frame buffer above 128 KiB would then be mapped and unmapped anew.
    constexpr int kKeptAtTop = 64 << 20;
    constexpr int kMappedFrom = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
#endif
}
