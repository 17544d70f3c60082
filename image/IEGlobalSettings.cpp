/*
 * Supplies the one settings object, built on first use, whose bitmap size limit derives from the
 * machine's memory.
 */
#include "image/IEGlobalSettings.h"

#include <unistd.h>

std::int64_t TIEGlobalSettings::PhysicalMemory() {
    static const std::int64_t Cached = [] {
    const long Pages = ::sysconf(_SC_PHYS_PAGES);
    const long PageSize = ::sysconf(_SC_PAGESIZE);
    if (Pages <= 0 || PageSize <= 0) return std::int64_t(0);
    return static_cast<std::int64_t>(Pages) * PageSize;
    }();
    return Cached;
}

TIEGlobalSettings::TIEGlobalSettings() {
    const std::int64_t Phys = PhysicalMemory();
    // 16 GiB of memory gives a 2 GiB limit; an unknown size falls back to 512 MiB.
    MaxBitmapBytes = Phys > 0 ? Phys / 8 : std::int64_t(512) << 20;
}

TIEGlobalSettings& IEGlobalSettings() {
    static TIEGlobalSettings Settings;
    return Settings;
}
