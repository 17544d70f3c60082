#pragma once
// The threads that split GIFs, one GIF each at a time, each with its own worker image, the GIFs
// handed over taken oldest first: a task pool whose threads are made when none is free, up to
// Most, and sleep as soon as they run out of GIFs. Start and Waiting are called on the job's
// thread; the GIFs run on the pool's threads.
#include <cstddef>

#include "platform/TaskPool.h"

class TGifSplit;

class TGifThreads {
public:
    explicit TGifThreads(std::size_t Most);
    /// Lets the threads split what was handed over (a stopped run makes that quick), then joins
    /// them. Every GIF handed over is run, or abandoned, before its thread ends.
    ~TGifThreads() = default;
    TGifThreads(const TGifThreads&) = delete;
    TGifThreads& operator=(const TGifThreads&) = delete;

    /// The GIFs handed over that no thread has taken yet.
    std::size_t Waiting() const { return fPool.Waiting(); }
    /// Hands Gif over to the threads; it stays the caller's, alive until the threads are joined.
    /// Throws (the GIF not handed over) when no thread can be had.
    void Start(TGifSplit& Gif);

private:
    TTaskPool fPool;
};
