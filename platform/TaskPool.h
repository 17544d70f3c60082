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

#include "platform/IdleThreads.h"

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
/// child forked from the process that made it, Run takes nothing. A thread that runs out of
/// tasks looks for a new one a little while before it sleeps: a caller that hands over a task
/// every few microseconds then seldom pays for waking a thread.
class TTaskPool final : public TTaskRunner {
public:
    explicit TTaskPool(int Threads);
    ~TTaskPool() override;
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    bool Run(std::function<void()> Task) override;
    /// As Run, but Task is taken only when no task given to Run waits: work that can wait for
    /// the work others wait on.
    bool RunBehind(std::function<void()> Task);
    int Threads() const override { return fWanted; }

private:
    bool Queue(std::function<void()>& Task, bool Behind);
    void Work();

    int fWanted;
    std::mutex fMutex;
    std::condition_variable fWake;  // a task queued, or the pool ends
    TIdleThreads fIdle;
    std::deque<std::function<void()>> fQueue;
    std::deque<std::function<void()>> fBehind;  // taken when fQueue is empty
    std::vector<std::thread> fThreads;
    bool fStop = false;
    int fProcess;  // the process the threads belong to
};
