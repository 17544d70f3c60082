#include "platform/ProcessMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <mutex>

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Blocks this large are kept: the allocator's mmap threshold (glibc allows no higher one).
constexpr std::size_t kKeptFrom = std::size_t(32) << 20;
// The most blocks IEKeepBlocksFrom may keep.
constexpr int kKeptMostAsked = 1024;
// Sizes of kept blocks are rounded up to this, so that pictures of nearly one size share them
// (smaller blocks to a finer grain: the rounding stays within the eighth a block may waste).
constexpr std::size_t kKeptGrain = std::size_t(1) << 20;
constexpr std::size_t kSmallKeptGrain = std::size_t(16) << 10;
// A few frames' worth: the canvas copy handed over, the frame read, the copies that encoders
// give back while the next ones are made.
constexpr int kKeptMost = 4;
// And at most this much memory kept in all, so that what a split holds stays near its budget.
constexpr std::size_t kKeptBytesMost = std::size_t(256) << 20;

struct TKeptBlock {
    void* Block = nullptr;
    std::size_t Capacity = 0;
};

struct TKeptBlocks {
    std::mutex Lock;
    int Most = kKeptMost;  // the most blocks kept
    TKeptBlock Blocks[kKeptMostAsked];
    int Count = 0;  // Blocks[0] the oldest
    std::size_t Bytes = 0;
};

TKeptBlocks* MakeKept();

TKeptBlocks& Kept() {
    static TKeptBlocks* K = MakeKept();  // never destroyed: blocks may be freed at exit
    return *K;
}

// A fork taken while another thread holds the lock would leave it held in the child for ever:
// the lock is taken around the fork, and let go on both sides.
extern "C" void LockKeptForFork() { Kept().Lock.lock(); }
extern "C" void UnlockKeptAfterFork() { Kept().Lock.unlock(); }

// The smallest block kept; read without the lock (it changes once, at a program's start-up).
std::atomic<std::size_t> gKeptFrom{kKeptFrom};

std::size_t KeptFrom() { return gKeptFrom.load(std::memory_order_relaxed); }

TKeptBlocks* MakeKept() {
    auto* K = new TKeptBlocks();
    ::pthread_atfork(LockKeptForFork, UnlockKeptAfterFork, UnlockKeptAfterFork);
    return K;
}

// The smallest kept block that holds Bytes without wasting more than an eighth of it; null if none.
void* TakeKept(std::size_t Bytes, std::size_t& Capacity) {
    TKeptBlocks& K = Kept();
    std::lock_guard<std::mutex> Hold(K.Lock);
    // One within a grain of Bytes is as good as any: the search ends there (the blocks of a run
    // of frames are of one size).
    int Best = -1;
    for (int i = 0; i < K.Count; ++i) {
        const std::size_t C = K.Blocks[i].Capacity;
        if (C >= Bytes && C - Bytes <= Bytes / 8 && (Best < 0 || C < K.Blocks[Best].Capacity)) Best = i;
        if (Best == i && C - Bytes < kSmallKeptGrain) break;
    }
    if (Best < 0) return nullptr;
    void* Block = K.Blocks[Best].Block;
    Capacity = K.Blocks[Best].Capacity;
    K.Bytes -= Capacity;
    for (int i = Best + 1; i < K.Count; ++i) K.Blocks[i - 1] = K.Blocks[i];
    --K.Count;
    return Block;
}

}  // namespace

void IEKeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Both set: a trim threshold alone would also fix the mmap threshold at its start value,
    // and every frame buffer above 128 KiB would then be mapped and unmapped anew.
    constexpr int kKeptAtTop = 64 << 20;
    constexpr int kMappedFrom = int(kKeptFrom);
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
#endif
}

void IEKeepBlocksFrom(std::size_t From, int Most) {
    TKeptBlocks& K = Kept();
    {
        std::lock_guard<std::mutex> Hold(K.Lock);
        gKeptFrom.store(std::min(From, kKeptFrom));
        K.Most = std::clamp(Most, kKeptMost, kKeptMostAsked);
    }
}

void* IEAllocateBlock(std::size_t Bytes, std::size_t& Capacity) {
    Capacity = Bytes;
    if (Bytes < KeptFrom()) return std::malloc(Bytes);
    if (void* Block = TakeKept(Bytes, Capacity)) return Block;
    const std::size_t Grain = Bytes >= kKeptFrom ? kKeptGrain : kSmallKeptGrain;
    Capacity = Bytes <= SIZE_MAX - Grain ? (Bytes + Grain - 1) / Grain * Grain : Bytes;
    if (void* Block = std::malloc(Capacity)) return Block;
    IEReleaseKeptBlocks();
    return std::malloc(Capacity);
}

void IEFreeBlock(void* Block, std::size_t Capacity) {
    if (!Block) return;
    if (Capacity < KeptFrom() || Capacity > kKeptBytesMost) {
        std::free(Block);
        return;
    }
    // The oldest blocks make room for the newest.
    TKeptBlock Out[kKeptMostAsked];
    int N = 0;
    {
        TKeptBlocks& K = Kept();
        std::lock_guard<std::mutex> Hold(K.Lock);
        while (K.Count == K.Most || K.Bytes + Capacity > kKeptBytesMost) {
            Out[N++] = K.Blocks[0];
            K.Bytes -= K.Blocks[0].Capacity;
            for (int i = 1; i < K.Count; ++i) K.Blocks[i - 1] = K.Blocks[i];
            --K.Count;
        }
        K.Blocks[K.Count++] = TKeptBlock{Block, Capacity};
        K.Bytes += Capacity;
    }
    for (int i = 0; i < N; ++i) std::free(Out[i].Block);
}

void IEReleaseKeptBlocks() {
    TKeptBlock Out[kKeptMostAsked];
    int N = 0;
    {
        TKeptBlocks& K = Kept();
        std::lock_guard<std::mutex> Hold(K.Lock);
        for (; N < K.Count; ++N) Out[N] = K.Blocks[N];
        K.Count = 0;
        K.Bytes = 0;
    }
    for (int i = 0; i < N; ++i) std::free(Out[i].Block);
}

std::size_t IEKeptBlockBytes() {
    TKeptBlocks& K = Kept();
    std::lock_guard<std::mutex> Hold(K.Lock);
    return K.Bytes;
}
