#pragma once
// What the Linux-only calls of the library folders find in the page's module (included before
// each of their sources by web/CMakeLists.txt): emscripten's C library has no renameat2, so it
// fails with ENOSYS here and its callers take the ways they have for file systems without it.
#include <cerrno>

#define RENAME_NOREPLACE (1 << 0)
#define RENAME_EXCHANGE (1 << 1)

inline int renameat2(int, const char*, int, const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}
