#include "platform/MemoryReuse.h"

#include <cstdlib>  // the C library's own macros, __GLIBC__ among them
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Free space at the top of a heap is kept up to this much; blocks of the mmap size and
    // more (large frames) still go straight back to the system when freed.
    constexpr int kKeptBytes = 256 << 20;
    constexpr int kMappedFrom = 64 << 20;
    mallopt(M_TRIM_THRESHOLD, kKeptBytes);
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}
