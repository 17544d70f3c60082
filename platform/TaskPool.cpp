#include "platform/TaskPool.h"

#include <algorithm>

#include <unistd.h>

TTaskPool::TTaskPool(int Threads) : fWanted(std::max(Threads, 1)), fProcess(::getpid()) {}

TTaskPool::~TTaskPool() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fStop = true;
    }
    fWake.notify_all();
    for (std::thread& T : fThreads) T.join();
}

bool TTaskPool::Run(std::function<void()> Task) {
    // A forked child has the pool but not its threads (and perhaps a lock held by one of them):
    // its callers do their tasks themselves.
    if (::getpid() != fProcess) return false;
    std::lock_guard<std::mutex> L(fMutex);
    if (fStop) return false;
    try {
        while (fThreads.size() < std::size_t(fWanted)) fThreads.emplace_back([this] { Work(); });
    } catch (...) {
        // The threads made so far take the tasks.
    }
    if (fThreads.empty()) return false;
    fQueue.push_back(std::move(Task));
    fWake.notify_one();
    return true;
}

void TTaskPool::Work() {
    for (;;) {
        std::function<void()> Task;
        {
            std::unique_lock<std::mutex> L(fMutex);
            fWake.wait(L, [&] { return fStop || !fQueue.empty(); });
            if (fQueue.empty()) return;
            Task = std::move(fQueue.front());
            fQueue.pop_front();
        }
        Task();
    }
}
