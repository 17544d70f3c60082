#pragma once
// The stop of a run. Whoever may end a run sets it (the command line's signal handlers, the
// window's Stop and close, the Python module when a signal is pending); every read, copy, scan
// and wait of the run looks at it, and a wait looks at least every kPoll, so a stop is seen
// within a fraction of a second wherever the run is.
//
// Threads: Stop may be called from any thread and from a signal handler (one lock-free store);
// Stopped from any thread. A token's parent outlives it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <sys/types.h>

class TStopToken {
public:
    TStopToken() = default;
    /// A token that is also stopped while Parent is: a run's token under the process's.
    explicit TStopToken(const TStopToken* Parent) : fParent(Parent) {}
    TStopToken(const TStopToken&) = delete;
    TStopToken& operator=(const TStopToken&) = delete;

    /// How often a wait looks at the token.
    static constexpr std::chrono::milliseconds kPoll{50};

    /// Stops; safe in a signal handler.
    void Stop() noexcept { fStopped.store(true, std::memory_order_relaxed); }
    /// Takes back this token's own stop (not its parent's): a new run begins.
    void Reset() noexcept { fStopped.store(false, std::memory_order_relaxed); }
    bool Stopped() const noexcept {
        return fStopped.load(std::memory_order_relaxed) || (fParent != nullptr && fParent->Stopped());
    }

    /// Waits on Wake, L held, until Ready() or the token stops; returns Ready() (false: stopped).
    template <class TReady>
    bool Wait(std::unique_lock<std::mutex>& L, std::condition_variable& Wake, TReady Ready) const {
        while (!Ready()) {
            if (Stopped()) return false;
            Wake.wait_for(L, kPoll);
        }
        return true;
    }
    /// As Wait, giving up at Deadline too.
    template <class TReady>
    bool WaitUntil(std::unique_lock<std::mutex>& L, std::condition_variable& Wake,
                   std::chrono::steady_clock::time_point Deadline, TReady Ready) const {
        while (!Ready()) {
            const auto Now = std::chrono::steady_clock::now();
            if (Stopped() || Now >= Deadline) return false;
            Wake.wait_for(L, std::min<std::chrono::steady_clock::duration>(kPoll, Deadline - Now));
        }
        return true;
    }
    /// Sleeps For, or less when the token stops first; false when it stopped.
    bool SleepFor(std::chrono::steady_clock::duration For) const;

private:
    std::atomic<bool> fStopped{false};
    const TStopToken* fParent = nullptr;
    static_assert(std::atomic<bool>::is_always_lock_free, "a stop is set from a signal handler");
};

/// A token that may be missing: none never stops.
inline bool IsStopped(const TStopToken* Token) noexcept { return Token != nullptr && Token->Stopped(); }

/// The process's own token: the command line's signal handlers stop it; runs hang theirs below it.
TStopToken& ProcessStopToken();

/// read(2) that ends at a stop: waits for Fd with poll(2), looking at Token every kPoll, and goes
/// on after EINTR only while Token is not stopped. Returns what read returned; -1 with errno
/// ECANCELED when the token stopped first.
ssize_t ReadStoppable(int Fd, void* Buffer, std::size_t Count, const TStopToken* Token);
