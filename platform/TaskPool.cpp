#include "platform/TaskPool.h"

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

// How long a thread out of tasks looks for another before it sleeps, and how many look at once:
// enough to bridge the gap between the frames a reader hands over, little enough that an idle
// pool costs nothing.
constexpr auto kLookFor = std::chrono::microseconds(100);
constexpr int kMostLooking = 2;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

TTaskPool::TTaskPool(int Threads) : fWanted(std::max(Threads, 1)), fProcess(::getpid()) {}

TTaskPool::~TTaskPool() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fStop = true;
    }
    fWake.notify_all();
    for (std::thread& T : fThreads) T.join();
}

bool TTaskPool::Run(std::function<void()> Task) { return Queue(Task, false); }

bool TTaskPool::RunBehind(std::function<void()> Task) { return Queue(Task, true); }

bool TTaskPool::Queue(std::function<void()>& Task, bool Behind) {
    // A forked child has the pool but not its threads (and perhaps a lock held by one of them):
    // its callers do their tasks themselves.
    if (::getpid() != fProcess) return false;
    bool Wake = false;
    {
        std::lock_guard<std::mutex> L(fMutex);
        if (fStop) return false;
        try {
            while (fThreads.size() < std::size_t(fWanted)) fThreads.emplace_back([this] { Work(); });
        } catch (...) {
            // The threads made so far take the tasks.
        }
        if (fThreads.empty()) return false;
        (Behind ? fBehind : fQueue).push_back(std::move(Task));
        fQueued.fetch_add(1);
        // Each thread that is looking takes one task: it rechecks the queues under the lock
        // before it sleeps, so a task is never left with every thread asleep.
        // A thread told to wake and not yet awake counts as one that will take a task: waking
        // takes a while, and telling more threads meanwhile wakes them for nothing.
        Wake = fSleeping > fWaking && fQueued.load() > fLooking.load() + fWaking;
        if (Wake) ++fWaking;
    }
    if (Wake) fWake.notify_one();
    return true;
}

bool TTaskPool::Take(std::function<void()>& Task) {
    std::deque<std::function<void()>>& From = fQueue.empty() ? fBehind : fQueue;
    if (From.empty()) return false;
    Task = std::move(From.front());
    From.pop_front();
    fQueued.fetch_sub(1);
    return true;
}

void TTaskPool::Work() {
    for (;;) {
        std::function<void()> Task;
        {
            std::unique_lock<std::mutex> L(fMutex);
            if (!Take(Task) && !fStop && fLooking.load() < kMostLooking) {
                // Out of tasks: look for one a while before sleeping.
                fLooking.fetch_add(1);
                L.unlock();
                const auto Until = std::chrono::steady_clock::now() + kLookFor;
                while (fQueued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < Until)
                    Pause();
                fLooking.fetch_sub(1);
                L.lock();
                Take(Task);
            }
            if (!Task) {
                ++fSleeping;
                // Every return counts against the threads told to wake, a spurious one too (that
                // only wakes another thread the next time), so none is counted as waking while
                // it sleeps on.
                while (!fStop && fQueue.empty() && fBehind.empty()) {
                    fWake.wait(L);
                    if (fWaking > 0) --fWaking;
                }
                --fSleeping;
                if (!Take(Task)) return;
            }
        }
        Task();
    }
}
