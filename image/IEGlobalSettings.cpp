#include "image/IEGlobalSettings.h"

#include <algorithm>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <fstream>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr std::int64_t kMiB = std::int64_t(1) << 20;
// Under a limit: what the libraries, the allocator's own books and a picture's passing copies
// (the LZW data gathered, the rows libpng works on) take beside the pictures the budget counts.
constexpr std::int64_t kLibraryRoom = 64 * kMiB;
// Each allocator arena beyond the first reserves this much address space, used or not.
constexpr std::int64_t kArenaReserve = 64 * kMiB;
// One arena per this much of the limit, up to kArenasMost.
constexpr std::int64_t kLimitPerArena = 1024 * kMiB;
constexpr int kArenasMost = 8;
// The least budget a limit leaves: below it nothing of size can be split anyway.
constexpr std::int64_t kLeastBudget = 8 * kMiB;

thread_local std::uint64_t tShortfalls = 0;
std::new_handler gNextHandler = nullptr;

// Counts what operator new could not have, then does what would have been done without it.
void CountingNewHandler() {
    IENoteStorageShortfall();
    if (gNextHandler) gNextHandler();
    else throw std::bad_alloc();
}

// The soft limit Resource sets; 0 when none.
std::int64_t LimitOf(int Resource) {
    rlimit L{};
    if (::getrlimit(Resource, &L) != 0 || L.rlim_cur == RLIM_INFINITY) return 0;
    return std::int64_t(std::min<rlim_t>(L.rlim_cur, rlim_t(INT64_MAX)));
}

// The address space the process has mapped and the part of it a data-size limit counts.
void MemoryInUse(std::int64_t& Mapped, std::int64_t& Data) {
    Mapped = Data = 0;
    std::ifstream In("/proc/self/statm");
    std::int64_t Size = 0, Resident = 0, Shared = 0, Text = 0, Lib = 0, DataPages = 0;
    if (!(In >> Size >> Resident >> Shared >> Text >> Lib >> DataPages)) return;
    const std::int64_t Page = ::sysconf(_SC_PAGESIZE);
    Mapped = Size * Page;
    Data = DataPages * Page;
}

TIEMemoryLimit ReadMemoryLimit() {
    std::int64_t Mapped = 0, Data = 0;
    MemoryInUse(Mapped, Data);
    TIEMemoryLimit Out;
    const auto Consider = [&](std::int64_t Limit, std::int64_t Used, const char* Name) {
        if (Limit <= 0) return;
        const std::int64_t Room = std::max<std::int64_t>(Limit - Used, 0);
        if (Out.Bytes == 0 || Room < Out.Room) Out = TIEMemoryLimit{Limit, Room, Name};
    };
    Consider(LimitOf(RLIMIT_AS), Mapped, "an address-space limit");
    Consider(LimitOf(RLIMIT_DATA), Data, "a data-size limit");
    return Out;
}

// The allocator's arenas a limit of Bytes allows (every thread would otherwise get one).
int ArenasWithin(std::int64_t Bytes) { return int(std::clamp<std::int64_t>(Bytes / kLimitPerArena, 1, kArenasMost)); }

}  // namespace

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
    // Before any thread of the imaging layer starts; a handler already set is kept behind it.
    gNextHandler = std::set_new_handler(CountingNewHandler);
    FollowMemoryLimit();
}

std::uint64_t IEStorageShortfalls() { return tShortfalls; }
void IENoteStorageShortfall() { ++tShortfalls; }

void TIEGlobalSettings::FollowMemoryLimit() {
    const std::int64_t Phys = PhysicalMemory();
    MaxBitmapBytes = Phys > 0 ? Phys / 8 : std::int64_t(512) << 20;
    MemoryLimit = ReadMemoryLimit();
    fLibraryRoom = 0;
    if (MemoryLimit.Bytes == 0) return;
    const int Arenas = ArenasWithin(MemoryLimit.Bytes);
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, Arenas);
#endif
    fLibraryRoom = kLibraryRoom + (Arenas - 1) * kArenaReserve;
    MaxBitmapBytes = std::min(MaxBitmapBytes, std::max((MemoryLimit.Room - fLibraryRoom) / 2, kLeastBudget));
}

std::int64_t TIEGlobalSettings::RoomBesidePictures() const {
    if (MemoryLimit.Bytes == 0) return -1;
    return std::max<std::int64_t>(MemoryLimit.Room - fLibraryRoom - MaxBitmapBytes, 0);
}

TIEGlobalSettings& IEGlobalSettings() {
    static TIEGlobalSettings Settings;
    return Settings;
}

std::string IEMemoryAllowedText() {
    const TIEGlobalSettings& S = IEGlobalSettings();
    std::string Text = "the memory allowed (" + std::to_string(S.MaxBitmapBytes / kMiB) + " MiB";
    // A limit set while the process runs (prlimit --pid) is the one hit, though not followed.
    const TIEMemoryLimit Limit = S.MemoryLimit.Bytes > 0 ? S.MemoryLimit : ReadMemoryLimit();
    if (Limit.Bytes > 0) Text += std::string(", within ") + Limit.Name + " of " + std::to_string(Limit.Bytes / kMiB) + " MiB";
    return Text + ")";
}
