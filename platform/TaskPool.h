#pragma once
// Work handed to other threads: a task runner is where a caller puts work it can also do itself,
// and a task pool is the plain runner, a few threads taking tasks in the order they came.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Runs tasks on threads of its own, soon. A task must not wait for another task of the same
/// runner: the threads may all be taken.
class TTaskRunner {
public:
    virtual ~TTaskRunner() = default;
    /// Queues Task; false when it cannot be taken (no thread could be had), Task then dropped.
    virtual bool Run(std::function<void()> Task) = 0;
    /// The threads the runner's tasks run on side by side.
    virtual int Threads() const = 0;
};

/// Threads threads, made by the first Run; the destructor lets them finish what was queued. In a
/// child forked from the process that made it, Run takes nothing.
class TTaskPool final : public TTaskRunner {
public:
    explicit TTaskPool(int Threads);
    ~TTaskPool() override;
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    bool Run(std::function<void()> Task) override;
    int Threads() const override { return fWanted; }

private:
    void Work();

    int fWanted;
    std::mutex fMutex;
    std::condition_variable fWake;  // a task queued, or the pool ends
    std::deque<std::function<void()>> fQueue;
    std::vector<std::thread> fThreads;
    bool fStop = false;
    int fProcess;  // the process the threads belong to
};
