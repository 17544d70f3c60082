#include "platform/TaskPool.h"

#include <algorithm>

#include <unistd.h>

namespace {

// A thread out of tasks looks for another this long before it sleeps, at most two at once:
// enough to bridge the gap between the frames a reader hands over, little enough that an idle
// pool costs nothing.
constexpr auto kLookFor = std::chrono::microseconds(100);
constexpr int kMostLooking = 2;

}  // namespace

TTaskPool::TTaskPool(int Threads) : fWanted(std::max(Threads, 1)), fIdle(kLookFor, kMostLooking), fProcess(::getpid()) {}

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
        Wake = fIdle.Queued();
    }
    if (Wake) fWake.notify_one();
    return true;
}

void TTaskPool::Work() {
    for (;;) {
        std::function<void()> Task;
        {
            std::unique_lock<std::mutex> L(fMutex);
            fIdle.Wait(L, fWake, [&] { return fStop || !fQueue.empty() || !fBehind.empty(); });
            std::deque<std::function<void()>>& From = fQueue.empty() ? fBehind : fQueue;
            if (From.empty()) return;
            Task = std::move(From.front());
            From.pop_front();
            fIdle.Taken();
        }
        Task();
    }
}
