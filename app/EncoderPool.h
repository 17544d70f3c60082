#pragma once
// The encoder pool: threads that write frame files while the GIFs compose their next frames, on
// a task pool of its own whose threads sleep as soon as they run out of work (an encoder's wait
// is long next to a frame's deflate).
//
// Threads: Submit, AddWritten, TakeOldest and InFlight are called on the thread of the GIF whose
// batch they name; Start, Run, HasRoomBeside and Threads on any thread; the frames are written
// on the pool's threads. The task pool guards its own queue; fMutex guards every task's Done and
// every batch's list of frames, and a batch's fDone is waited on with it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "app/FrameTask.h"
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
    /// After a successful Start. A frame the encoders cannot take is written here.
    void Submit(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task);
    /// Puts a frame written on the GIF's own thread in its place among the GIF's frames.
    void AddWritten(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task);
    /// The batch's oldest task once it is done (waiting for it when Wait), else null. An encoder
    /// always finishes what it took (a write that throws is that frame's failure), so the wait
    /// ends.
    std::unique_ptr<TFrameTask> TakeOldest(TFrameBatch& Batch, bool Wait);
    /// On the batch's own thread.
    static std::size_t InFlight(const TFrameBatch& Batch) { return Batch.fInFlight.size(); }
    /// True when a frame submitted now would be taken at once, and, with Busy other threads at
    /// work, leave no more threads at work than the pool has.
    bool HasRoomBeside(std::size_t Busy) const { return Busy + fWorking.load() < std::size_t(Threads()); }

    using TTaskRunner::Run;
    /// Starts the encoders if need be; false when there are none.
    bool Run(std::function<void()> Task) override;
    int Threads() const override { return fPool.Threads(); }
    std::exception_ptr TakeFailure(int* Count = nullptr) override { return fPool.TakeFailure(Count); }

private:
    void Encode(TFrameTask& Task);
    void Failed(TFrameTask& Task, const std::exception_ptr& Failure);
    void Finish(TFrameTask& Task);

    bool fRemoveBlack;
    std::mutex fMutex;
    std::atomic<std::size_t> fWorking{0};  // submitted, not yet encoded
    TTaskPool fPool;  // last: its threads are joined before the rest goes
};
