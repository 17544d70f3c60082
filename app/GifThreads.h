#pragma once
// The threads that split GIFs, one GIF each at a time, each with its own worker image, the GIFs
// handed over taken oldest first. A thread is made when none is free, up to Most. Start and
// Waiting are called on the job's thread; Work runs on the pool's threads. fMutex guards the
// queue of GIFs handed over and the count of idle threads; fWake wakes an idle thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class TGifSplit;

class TGifThreads {
public:
    explicit TGifThreads(std::size_t Most) : fMost(Most) {}
    /// Lets the threads split what was handed over (a stopped run makes that quick), then joins
    /// them. Every GIF handed over is run, or abandoned, before its thread ends.
    ~TGifThreads();
    TGifThreads(const TGifThreads&) = delete;
    TGifThreads& operator=(const TGifThreads&) = delete;

    /// The GIFs handed over that no thread has taken yet.
    std::size_t Waiting() const;
    /// Hands Gif over to the threads; it stays the caller's, alive until the threads are joined.
    void Start(TGifSplit& Gif);

private:
    void Work();

    std::size_t fMost;
    std::vector<std::thread> fThreads;
    mutable std::mutex fMutex;
    std::condition_variable fWake;  // a GIF handed over, or the pool ends
    bool fStop = false;
    std::size_t fIdle = 0;  // threads waiting for a GIF
    std::deque<TGifSplit*> fQueue;
};
