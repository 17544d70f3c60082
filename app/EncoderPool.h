#pragma once
// The encoder pool: threads that write frame files while the GIFs compose their next frames.
// It owns its threads and the queue of frames submitted to them. Submit, AddWritten, TakeOldest
// and InFlight are called on the thread of the GIF whose batch they name; Work runs on the
// pool's own threads. One lock (fMutex) guards the queue, every task's Done and every batch's
// list of frames.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/FrameTask.h"
#include "platform/IdleThreads.h"
#include "platform/TaskPool.h"

/// One GIF's frames on the pool, oldest first. Only the GIF's own thread adds and takes them
/// (under the pool's lock, beside the encoders that mark them done), so that thread may read
/// how many there are without the lock.
class TFrameBatch {
private:
    friend class TEncoderPool;
    std::deque<std::unique_ptr<TFrameTask>> fInFlight;
    std::condition_variable fDone;  // one of them is done; with the pool's lock
};

/// Each GIF takes its results back in its own frame order, so it reports them exactly as it
/// would writing one frame at a time. The encoders also run the GIFs' other tasks (decoding
/// ahead), before any frame: those are what the GIFs' threads wait for.
class TEncoderPool final : public TTaskRunner {
public:
    /// A pool of Threads encoders, started by Start.
    TEncoderPool(int Threads, bool RemoveBlack);
    /// Lets the encoders write what was submitted, then joins them.
    ~TEncoderPool() override;
    TEncoderPool(const TEncoderPool&) = delete;
    TEncoderPool& operator=(const TEncoderPool&) = delete;

    /// Makes the encoders on the first call (a run whose GIFs have a frame each never does):
    /// as many of them as can be made. False when not one could be; frames are then written by
    /// their GIFs' own threads.
    bool Start();
    /// After a successful Start.
    void Submit(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task);
    /// Puts a frame written on the GIF's own thread in its place among the GIF's frames.
    void AddWritten(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task);
    /// The batch's oldest task once it is done (waiting for it when Wait), else null. An encoder
    /// always finishes what it took, so the wait ends.
    std::unique_ptr<TFrameTask> TakeOldest(TFrameBatch& Batch, bool Wait);
    /// On the batch's own thread.
    static std::size_t InFlight(const TFrameBatch& Batch) { return Batch.fInFlight.size(); }
    /// True when a frame submitted now would be taken at once, and, with Busy other threads at
    /// work, leave no more threads at work than the pool has.
    bool HasRoomBeside(std::size_t Busy) const { return Busy + fWorking.load() < fThreadCount.load(); }

    /// Starts the encoders if need be; false when there are none.
    bool Run(std::function<void()> Task) override;
    int Threads() const override { return int(fThreadCount.load()); }

private:
    void Work();
    void Join();

    bool fRemoveBlack;
    std::vector<std::thread> fThreads;   // made by Start, under fStartMutex
    std::atomic<std::size_t> fThreadCount;  // the encoders the pool has, or will have once started
    std::mutex fStartMutex;
    std::atomic<bool> fStarted{false};
    std::mutex fMutex;
    std::condition_variable fWake;  // a frame submitted, or the pool ends
    TIdleThreads fIdle;
    bool fStop = false;
    std::deque<TFrameTask*> fQueue;  // submitted, not yet taken by a thread
    std::deque<std::function<void()>> fTasks;  // other tasks, taken first
    std::atomic<std::size_t> fWorking{0};  // submitted, not yet encoded
};
