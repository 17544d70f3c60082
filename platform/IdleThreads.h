#pragma once
// How the threads of a pool wait for work. Waking a thread costs the one that hands over the
// work a system call; this keeps those calls to the ones that are needed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

/// The idle threads of one pool, whose queues one mutex guards. A thread out of work may look
/// for new work a short while (the lock left) before it sleeps; a sleeping thread is told to
/// wake only when more work waits than the threads looking and the threads already told can
/// take. Every call but the look itself is made with the pool's lock held.
class TIdleThreads {
public:
    /// LookFor: how long a thread out of work looks before it sleeps (zero: it sleeps at once);
    /// MostLooking: how many look at once.
    TIdleThreads(std::chrono::microseconds LookFor, int MostLooking)
        : fLookFor(LookFor), fMostLooking(MostLooking) {}

    /// After one piece of work was queued; true when a sleeping thread is to be told (best
    /// after the lock is left).
    bool Queued() {
        const int Waiting = fQueued.fetch_add(1) + 1;
        if (fSleeping <= fWaking || Waiting <= fLooking.load() + fWaking) return false;
        ++fWaking;
        return true;
    }
    /// One piece of work was taken from the queues.
    void Taken() { fQueued.fetch_sub(1); }

    /// For a thread with no work, L holding the pool's lock: returns, the lock held, once Ready()
    /// (work to take, or the pool ending), after looking for a while and then sleeping on Wake.
    template <class TReady>
    void Wait(std::unique_lock<std::mutex>& L, std::condition_variable& Wake, TReady Ready) {
        if (Ready()) return;
        if (fLookFor.count() > 0 && fLooking.load() < fMostLooking) {
            fLooking.fetch_add(1);
            L.unlock();
            const auto Until = std::chrono::steady_clock::now() + fLookFor;
            while (fQueued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < Until) Pause();
            // No longer counted before the lock is taken: work queued from here on wakes a
            // thread, and work queued before is seen below.
            fLooking.fetch_sub(1);
            L.lock();
            if (Ready()) return;
        }
        ++fSleeping;
        // Every return counts against the threads told to wake (a spurious one too, which only
        // wakes one thread more later), so no thread is counted as waking while it sleeps on.
        while (!Ready()) {
            Wake.wait(L);
            if (fWaking > 0) --fWaking;
        }
        --fSleeping;
    }

private:
    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    const std::chrono::microseconds fLookFor;
    const int fMostLooking;
    int fSleeping = 0;            // threads asleep on the pool's condition
    int fWaking = 0;              // of them, told to wake and not awake yet
    std::atomic<int> fLooking{0}; // threads looking before they sleep
    std::atomic<int> fQueued{0};  // work in the queues
};
