#pragma once
// What the GIFs of one run share, and the only place their waits are made: the stop, the
// storage they hold together (budget), the order in which GIFs may start, the oldest GIF not yet
// told to the front end (the head), the wake-ups of the job's thread and the folder claims.
// Made and ended on the job's thread; its operations are called from the job's thread and from
// the GIFs' threads. One lock (fMutex) guards the storage held, the GIFs waiting for room, the
// start rule's bound, the head's moves, the job's event count and the call logs' told counts;
// the claims have their own lock (FolderClaims.h). Every wait returns once the run is abandoned.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/FolderClaims.h"

/// The jobs (GIF threads, with as many encoder threads) a run asking for Jobs may use within
/// the process's memory limit: as many as the room the limit leaves beside the pictures' budget
/// holds, at least one; Jobs when no limit is set.
int JobsWithinMemoryLimit(int Jobs);

class TSplitShared {
public:
    TSplitShared(std::size_t QueueSize, TOutputFiles Files, const TStopToken* Stop = &ProcessStopToken())
        : fRunStop(Stop), fClaims(QueueSize, std::move(Files), Stop) {}

    /// The run's token was stopped by its front end (a read or wait of the run may have ended at
    /// it already); whoever sees it first calls Stop.
    bool RunStopped() const { return fRunStop != nullptr && fRunStop->Stopped(); }

    /// The stop: set by the job's thread when the front end asks for it or a GIF failed beyond
    /// its own failure; read by every thread.
    bool Stopped() const { return fStop.load(); }
    /// Stops the run: no GIF starts from here on that a later one has not started before it;
    /// the GIFs being split stop after the frame they write.
    void Stop();
    /// Stops the run for good: the job's thread leaves without telling anything more, so no
    /// wait waits for it; every waiter is woken and no GIF starts any more.
    void Abandon();

    /// A GIF's split begins or ends on its thread.
    void GifBegins() { ++fRunning; }
    void GifEnds() { --fRunning; }
    /// GIFs being split at this moment.
    std::size_t Running() const { return std::size_t(fRunning.load()); }
    /// True when other GIFs are split beside this one: the threads are kept busy by them.
    bool Crowded() const { return fRunning.load() > 1; }

    // Storage: each GIF's composer and worker image, and the frames waiting for the encoders,
    // within IEGlobalSettings().MaxBitmapBytes.
    /// Takes Bytes when they fit within the budget.
    bool TryTake(std::int64_t Bytes);
    /// Gives back From and takes To, whether or not the budget has room.
    void Exchange(std::int64_t From, std::int64_t To);
    /// Waits until Bytes fit within the budget, or GIF Index is the head, takes them and starts
    /// the GIF. False, taking nothing, when it may not start.
    bool WaitForRoom(std::size_t Index, std::int64_t Bytes);
    /// True while a GIF waits in WaitForRoom.
    bool WaitingForRoom();

    /// False once GIF Index may not start any more (see Stop).
    bool MayStart(std::size_t Index);
    /// Starts GIF Index, or tells it may not start.
    bool Start(std::size_t Index);

    /// With or without the lock: a GIF asks whether it is the one being told.
    bool IsHead(std::size_t Index) const { return Index == fHead.load(); }
    /// The job's thread moves the head; wakes the GIFs waiting for it.
    void SetHead(std::size_t Index);

    /// A call log's wait for the job's thread to tell its calls: until Ready() (read under the
    /// lock) or the run stops. Returns Stopped().
    template <class F>
    bool WaitForTold(F Ready) {
        std::unique_lock<std::mutex> L(fMutex);
        fToldCv.wait(L, [&] { return fStop.load() || Ready(); });
        return fStop.load();
    }
    /// The job's thread changes what WaitForTold reads (Change, run under the lock) and wakes it.
    template <class F>
    void MarkTold(F Change) {
        {
            std::lock_guard<std::mutex> L(fMutex);
            Change();
        }
        fToldCv.notify_all();
    }

    /// Wakes the job's thread: a call recorded, a GIF done, a GIF waits for room.
    void TellJob();
    /// On the job's thread: waits until TellJob was called since the last wait, or for at most
    /// Most (the job's thread asks the front end whether to stop between waits).
    void WaitForJobEvent(std::chrono::milliseconds Most);

    TFolderClaims& Claims() { return fClaims; }

private:
    void WakeAll();
    bool FitsLocked(std::size_t Index, std::int64_t Bytes) const;
    // Once stopped, the GIFs before the last one started still start and the others do not, so
    // the GIFs told as started are the first of the queue. Under fMutex.
    bool MayStartLocked(std::size_t Index) const { return !fAbandoned && (!fStop.load() || Index < fStartedEnd); }
    bool StartLocked(std::size_t Index);

    std::mutex fMutex;
    std::condition_variable fEvent;     // the head moved, storage given back, the run stopped
    std::condition_variable fToldCv;    // the GIF being told has been told its calls, the run stopped
    std::condition_variable fJobEvent;  // for the job's thread: see TellJob
    std::atomic<bool> fStop{false};     // changed under fMutex
    const TStopToken* fRunStop;         // the front end's, which outlives the run
    bool fAbandoned = false;
    std::atomic<int> fRunning{0};
    std::size_t fStartedEnd = 0;        // one past the last GIF started
    std::int64_t fHeld = 0;
    std::atomic<std::size_t> fHead{0};  // the oldest GIF not yet told to the front end
    int fWaitingForRoom = 0;            // GIFs waiting for room for their canvas
    std::uint64_t fJobEvents = 0;       // counts what the job's thread is woken for
    std::uint64_t fJobEventsSeen = 0;   // the events the job's thread has looked at
    TFolderClaims fClaims;
};
