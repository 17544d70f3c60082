#include "platform/TaskPool.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

std::string TaskFailureText(const std::exception_ptr& Failure) {
    if (!Failure) return {};
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "an unknown error";
    }
}

// ---- the owner's handle ------------------------------------------------------------------------

bool TTaskResult::Done() const {
    if (!fState) return true;
    std::lock_guard<std::mutex> L(fState->Mutex);
    return fState->Done;
}

bool TTaskResult::Wait(const TStopToken* Stop) const {
    if (!fState) return true;
    std::unique_lock<std::mutex> L(fState->Mutex);
    const auto Ended = [this] { return fState->Done; };
    if (Stop) return Stop->Wait(L, fState->Ended, Ended);
    fState->Ended.wait(L, Ended);
    return true;
}

bool TTaskResult::Finish(const TStopToken* Stop) const {
    if (!fState) return true;
    RunOnce(*fState);
    return Wait(Stop);
}

void TTaskResult::RunOnce(TState& State) {
    std::function<void()> Task;
    {
        std::lock_guard<std::mutex> L(State.Mutex);
        if (State.Taken) return;
        State.Taken = true;
        Task = std::move(State.Task);
    }
    std::exception_ptr Failure;
    try {
        Task();
    } catch (...) {
        Failure = std::current_exception();
    }
    Task = nullptr;
    std::lock_guard<std::mutex> L(State.Mutex);
    State.Done = true;
    State.Failure = std::move(Failure);
    State.Ended.notify_all();
}

std::exception_ptr TTaskResult::Failure() const {
    if (!fState) return nullptr;
    std::lock_guard<std::mutex> L(fState->Mutex);
    return fState->Failure;
}

// ---- the runner --------------------------------------------------------------------------------

std::function<void()> TTaskRunner::Guarded(std::function<void()> Task, TTaskFailed OnFailure) {
    return [Task = std::move(Task), OnFailure = std::move(OnFailure)] {
        try {
            Task();
        } catch (...) {
            if (OnFailure) OnFailure(std::current_exception());
        }
    };
}

bool TTaskRunner::Run(std::function<void()> Task, TTaskFailed OnFailure) {
    return Run(Guarded(std::move(Task), std::move(OnFailure)));
}

TTaskResult TTaskRunner::Launch(std::function<void()> Task) {
    auto State = std::make_shared<TTaskResult::TState>();
    State->Task = std::move(Task);
    return Run([State] { TTaskResult::RunOnce(*State); }) ? TTaskResult(State) : TTaskResult();
}

// ---- the pool ----------------------------------------------------------------------------------

TTaskPool::TTaskPool(int Threads, TIdlePolicy Idle)
    : fIdle(Idle), fProcess(::getpid()), fThreadCount(std::max(Threads, 1)) {}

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

bool TTaskPool::RunBehind(std::function<void()> Task, TTaskFailed OnFailure) {
    std::function<void()> G = Guarded(std::move(Task), std::move(OnFailure));
    return Queue(G, true);
}

bool TTaskPool::Start() {
    if (::getpid() != fProcess) return false;
    std::lock_guard<std::mutex> L(fMutex);
    return StartLocked();
}

bool TTaskPool::StartLocked() {
    if (!fStarted && !fStop) {
        fStarted = true;
        const std::size_t Wanted = std::size_t(fThreadCount.load());
        try {
            while (fThreads.size() < Wanted) fThreads.emplace_back([this] { Work(); });
        } catch (...) {
            // The threads made so far take the tasks.
        }
        fThreadCount.store(int(fThreads.size()));
    }
    return !fThreads.empty();
}

bool TTaskPool::GrowLocked(int Waiting) {
    fStarted = true;
    if (Waiting > fSleeping + fLooking.load() && fThreads.size() < std::size_t(fThreadCount.load())) {
        try {
            fThreads.emplace_back([this] { Work(); });
        } catch (...) {
            // The threads made so far take the task.
        }
    }
    return !fThreads.empty();
}

std::exception_ptr TTaskPool::TakeFailure(int* Count) {
    std::lock_guard<std::mutex> L(fMutex);
    if (Count) *Count = fFailures;
    fFailures = 0;
    return std::exchange(fFailure, nullptr);
}

bool TTaskPool::Queue(std::function<void()>& Task, bool Behind) {
    // A forked child has the pool but not its threads (and perhaps a lock held by one of them):
    // its callers do their tasks themselves.
    if (::getpid() != fProcess) return false;
    bool Wake = false;
    {
        std::lock_guard<std::mutex> L(fMutex);
        if (fStop || (!fIdle.MakeOnDemand && !StartLocked())) return false;
        (Behind ? fBehind : fQueue).push_back(std::move(Task));
        if (fIdle.MakeOnDemand && !GrowLocked(fQueued.load() + 1)) {
            (Behind ? fBehind : fQueue).pop_back();
            return false;
        }
        // Each thread that is looking takes one task: it looks at the queues again under the
        // lock before it sleeps, so a task is never left with every thread asleep. A thread told
        // to wake and not yet awake counts as one that will take a task: waking takes a while,
        // and telling more threads meanwhile wakes them for nothing.
        const int Waiting = fQueued.fetch_add(1) + 1;
        Wake = fSleeping > fWaking && Waiting > fLooking.load() + fWaking;
        if (Wake) ++fWaking;
    }
    if (Wake) fWake.notify_one();
    return true;
}

void TTaskPool::WaitForTask(std::unique_lock<std::mutex>& L) {
    if (HasTaskLocked()) return;
    if (fIdle.LookFor.count() > 0 && fLooking.load() < fIdle.MostLooking) {
        fLooking.fetch_add(1);
        L.unlock();
        const auto Until = std::chrono::steady_clock::now() + fIdle.LookFor;
        while (fQueued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < Until) Pause();
        // No longer counted before the lock is taken: a task queued from here on wakes a
        // thread, and one queued before is seen below.
        fLooking.fetch_sub(1);
        L.lock();
        if (HasTaskLocked()) return;
    }
    ++fSleeping;
    // Every return counts against the threads told to wake (a spurious one too, which only
    // wakes one thread more later), so no thread is counted as waking while it sleeps on.
    while (!HasTaskLocked()) {
        fWake.wait(L);
        if (fWaking > 0) --fWaking;
    }
    --fSleeping;
}

void TTaskPool::Keep(std::exception_ptr Failure) noexcept {
    std::lock_guard<std::mutex> L(fMutex);
    if (!fFailure) fFailure = std::move(Failure);
    ++fFailures;
}

void TTaskPool::Work() {
    for (;;) {
        std::function<void()> Task;
        {
            std::unique_lock<std::mutex> L(fMutex);
            WaitForTask(L);
            std::deque<std::function<void()>>& From = fQueue.empty() ? fBehind : fQueue;
            if (From.empty()) return;
            Task = std::move(From.front());
            From.pop_front();
            fQueued.fetch_sub(1);
        }
        try {
            Task();
        } catch (...) {
            Keep(std::current_exception());
        }
    }
}
