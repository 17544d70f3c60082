#pragma once
// Work handed to other threads: a task runner is where a caller puts work it can also do itself,
// and a task pool is the plain runner, a few threads taking tasks in the order they came.
//
// Nothing escapes a task: what a task throws ends that task alone and becomes its failure,
// handed to its owner (the handler given with it, the handle Launch returns, or, for a task
// queued bare, the pool's TakeFailure); the pool's threads go on with the next task.
//
// Threads: Run, RunBehind, Launch, Start, Threads, TakeFailure and the destructor are called by
// the owners on any thread; Work runs on the pool's own threads, each task with no lock held, its
// failure handler on the same thread right after it. fMutex guards the queues, fThreads, fStop,
// fStarted, the bare tasks' failures and the idle counts fSleeping and fWaking; fLooking and
// fQueued are atomics the threads looking for work also read without it. fWake is the pool's
// own condition: a task queued, or the pool ending.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/StopToken.h"

/// What a task threw, for its owner; called on the task's thread, and must not throw itself.
using TTaskFailed = std::function<void(std::exception_ptr Failure)>;

/// The failure in words: what() of a std::exception, else "an unknown error".
std::string TaskFailureText(const std::exception_ptr& Failure);

/// The owner's hold on one task handed over with Launch: whether it has ended, and how. Copies
/// share the task. Its calls may be made on any thread.
class TTaskResult {
public:
    TTaskResult() = default;  ///< no task: the runner did not take it
    bool Valid() const { return fState != nullptr; }
    /// The task has run (or failed).
    bool Done() const;
    /// Waits until the task has ended, or Stop stops (looked at every TStopToken::kPoll); true
    /// when it ended. An invalid handle has nothing to wait for: true.
    bool Wait(const TStopToken* Stop = nullptr) const;
    /// As Wait, but a task that no thread has started yet is run here, on the calling thread, and
    /// not by the runner: a task of the runner may so wait for another task of it.
    bool Finish(const TStopToken* Stop = nullptr) const;
    /// What the task threw; null while it runs and when it ended well.
    std::exception_ptr Failure() const;

private:
    friend class TTaskRunner;
    struct TState {
        std::mutex Mutex;
        std::condition_variable Ended;
        std::function<void()> Task;  // until a thread takes it
        bool Taken = false;
        bool Done = false;
        std::exception_ptr Failure;
    };
    explicit TTaskResult(std::shared_ptr<TState> State) : fState(std::move(State)) {}
    /// Runs the task unless another thread has taken it; its end told to the waiters.
    static void RunOnce(TState& State);
    std::shared_ptr<TState> fState;
};

/// Runs tasks on threads of its own, soon. A task must not wait for another task of the same
/// runner: the threads may all be taken.
class TTaskRunner {
public:
    virtual ~TTaskRunner() = default;
    /// Queues Task; false when it cannot be taken (no thread could be had), Task then dropped.
    /// What Task throws is kept by the runner (TakeFailure).
    virtual bool Run(std::function<void()> Task) = 0;
    /// The threads the runner's tasks run on side by side.
    virtual int Threads() const = 0;
    /// The first failure of a task queued bare (by Run without a handler) that no one took yet,
    /// null when none, and the count of such failures since the last call.
    virtual std::exception_ptr TakeFailure(int* Count = nullptr) {
        if (Count) *Count = 0;
        return nullptr;
    }

    /// As Run; what Task throws goes to OnFailure.
    bool Run(std::function<void()> Task, TTaskFailed OnFailure);
    /// As Run, with a handle on which the owner waits for the task and sees its failure; an
    /// invalid handle when the task was not taken.
    TTaskResult Launch(std::function<void()> Task);

protected:
    /// Task wrapped so that what it throws goes to OnFailure.
    static std::function<void()> Guarded(std::function<void()> Task, TTaskFailed OnFailure);
};

/// How the threads of a pool wait for work. Waking a thread costs the one that hands over the
/// work a system call: a sleeping thread is told only when more work waits than the threads
/// looking and the threads already told can take, and it is told after the lock is left.
struct TIdlePolicy {
    /// How long a thread out of work looks for new work (the lock left) before it sleeps; zero:
    /// it sleeps at once.
    std::chrono::microseconds LookFor{100};
    /// How many threads look at once.
    int MostLooking = 2;
    /// The threads are made one at a time, when a task is queued and no thread is free to take
    /// it, rather than all at once.
    bool MakeOnDemand = false;
};

/// Threads threads, made by Start or the first Run (or, MakeOnDemand, as the tasks need them, up
/// to Threads); the destructor lets them finish what was queued. In a child forked from the process that made it, Run takes nothing. By default a
/// thread that runs out of tasks looks for a new one a little while before it sleeps: a caller
/// that hands over a task every few microseconds then seldom pays for waking a thread.
class TTaskPool final : public TTaskRunner {
public:
    explicit TTaskPool(int Threads, TIdlePolicy Idle = {});
    ~TTaskPool() override;
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    using TTaskRunner::Run;
    bool Run(std::function<void()> Task) override;
    /// As Run, but Task is taken only when no task given to Run waits: work that can wait for
    /// the work others wait on.
    bool RunBehind(std::function<void()> Task);
    bool RunBehind(std::function<void()> Task, TTaskFailed OnFailure);
    /// Makes the threads (once: as many as can be made); false when not one could be, or in a
    /// forked child.
    bool Start();
    /// Threads until the threads are made, then the number made.
    int Threads() const override { return fThreadCount.load(); }
    /// The tasks queued that no thread has taken yet.
    std::size_t Waiting() const { return std::size_t(fQueued.load()); }
    std::exception_ptr TakeFailure(int* Count = nullptr) override;

private:
    bool Queue(std::function<void()>& Task, bool Behind);
    bool StartLocked();
    /// With MakeOnDemand: a thread more when the tasks waiting outnumber the threads free.
    bool GrowLocked(int Waiting);
    void Work();
    /// For a thread with no task, L holding fMutex: returns, the lock held, once a task waits
    /// or the pool ends, after looking for a while and then sleeping on fWake.
    void WaitForTask(std::unique_lock<std::mutex>& L);
    bool HasTaskLocked() const { return fStop || !fQueue.empty() || !fBehind.empty(); }
    void Keep(std::exception_ptr Failure) noexcept;

    const TIdlePolicy fIdle;
    const int fProcess;  // the process the threads belong to
    std::atomic<int> fThreadCount;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::function<void()>> fQueue;
    std::deque<std::function<void()>> fBehind;  // taken when fQueue is empty
    std::vector<std::thread> fThreads;
    bool fStarted = false;
    bool fStop = false;
    std::exception_ptr fFailure;  // of a bare task, not taken yet
    int fFailures = 0;
    int fSleeping = 0;               // threads asleep on fWake
    int fWaking = 0;                 // of them, told to wake and not awake yet
    std::atomic<int> fLooking{0};    // threads looking before they sleep
    std::atomic<int> fQueued{0};     // tasks in the queues
};
