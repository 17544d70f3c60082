#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/TaskPool.h"

namespace {

// Waits (without a deadline that a loaded machine could miss) until Done holds.
void WaitFor(std::mutex& M, std::condition_variable& C, const std::function<bool()>& Done) {
    std::unique_lock<std::mutex> L(M);
    C.wait(L, Done);
}

/// Holds a pool's thread with a task until Release.
class THold {
public:
    explicit THold(TTaskPool& Pool) : fResult(Pool.Launch([this] { WaitFor(fMutex, fCv, [this] { return fReleased; }); })) {}
    ~THold() {
        Release();
        fResult.Wait();  // its task uses this object
    }
    void Release() {
        std::lock_guard<std::mutex> L(fMutex);
        fReleased = true;
        fCv.notify_all();
    }
    const TTaskResult& Result() const { return fResult; }

private:
    std::mutex fMutex;
    std::condition_variable fCv;
    bool fReleased = false;
    TTaskResult fResult;  // last: its task uses the members above
};

// A task given to Run goes before every task given to RunBehind that still waits.
TEST(TaskPool, TasksBehindWaitForTheOthers) {
    TTaskPool Pool(1);
    std::mutex M;
    std::condition_variable C;
    bool Started = false, Release = false;
    std::vector<int> Order;
    ASSERT_TRUE(Pool.Run([&] {
        std::unique_lock<std::mutex> L(M);
        Started = true;
        C.notify_all();
        C.wait(L, [&] { return Release; });
    }));
    WaitFor(M, C, [&] { return Started; });
    // The one thread is held: everything below queues, behind ones first.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Pool.RunBehind([&, i] {
            std::lock_guard<std::mutex> L(M);
            Order.push_back(10 + i);
            C.notify_all();
        }));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Pool.Run([&, i] {
            std::lock_guard<std::mutex> L(M);
            Order.push_back(i);
            C.notify_all();
        }));
    {
        std::lock_guard<std::mutex> L(M);
        Release = true;
        C.notify_all();
    }
    WaitFor(M, C, [&] { return Order.size() == 5; });
    EXPECT_EQ(Order, (std::vector<int>{0, 1, 10, 11, 12}));
}

// Tasks handed over at every pace, from several threads at once, with the pool's threads
// asleep, looking for work or busy, are all run: none is left waiting with every thread asleep.
TEST(TaskPool, EveryTaskRunsWhateverThePace) {
    TTaskPool Pool(4);
    std::mutex M;
    std::condition_variable C;
    int Done = 0;
    constexpr int kPerCaller = 400;
    const auto Caller = [&](int Seed) {
        for (int i = 0; i < kPerCaller; ++i) {
            const auto Task = [&] {
                std::lock_guard<std::mutex> L(M);
                if (++Done == 3 * kPerCaller) C.notify_all();
            };
            ASSERT_TRUE((i + Seed) % 3 == 0 ? Pool.RunBehind(Task) : Pool.Run(Task));
            // Bursts, short gaps that threads looking for work bridge, and gaps long enough
            // for them to fall asleep.
            if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            else if (i % 5 == 4) std::this_thread::sleep_for(std::chrono::microseconds(30 * (Seed + 1)));
        }
    };
    std::vector<std::thread> Callers;
    for (int s = 0; s < 3; ++s) Callers.emplace_back(Caller, s);
    for (std::thread& T : Callers) T.join();
    WaitFor(M, C, [&] { return Done == 3 * kPerCaller; });
    EXPECT_EQ(Done, 3 * kPerCaller);
}

// The destructor runs what was queued before it lets the threads go.
TEST(TaskPool, QueuedTasksRunBeforeThePoolEnds) {
    std::atomic<int> Done{0};
    {
        TTaskPool Pool(2);
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(Pool.Run([&] { Done.fetch_add(1); }));
            ASSERT_TRUE(Pool.RunBehind([&] { Done.fetch_add(1); }));
        }
    }
    EXPECT_EQ(Done.load(), 200);
}

// What a task throws ends that task alone, never the process: its owner sees the failure (the
// handle Launch returned, the handler given with Run, or the pool's TakeFailure for a task
// queued bare), and the pool's one thread goes on with the next task.
TEST(TaskPool, ATaskThatThrowsFailsAloneAndItsOwnerSeesIt) {
    struct TCase {
        const char* Name;
        std::function<void()> Throw;
        std::string Text;
    };
    const TCase Cases[] = {
        {"std::exception", [] { throw std::runtime_error("the frame is broken"); }, "the frame is broken"},
        {"not a std::exception", [] { throw 7; }, "an unknown error"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
    };
    TTaskPool Pool(1);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TTaskResult Result = Pool.Launch(C.Throw);
        ASSERT_TRUE(Result.Valid());
        ASSERT_TRUE(Result.Wait());
        EXPECT_TRUE(Result.Done());
        EXPECT_EQ(TaskFailureText(Result.Failure()), C.Text);

        std::mutex M;
        std::condition_variable Cv;
        std::exception_ptr Handed;
        ASSERT_TRUE(Pool.Run(C.Throw, [&](std::exception_ptr F) {
            std::lock_guard<std::mutex> L(M);
            Handed = F;
            Cv.notify_all();
        }));
        WaitFor(M, Cv, [&] { return Handed != nullptr; });
        EXPECT_EQ(TaskFailureText(Handed), C.Text);

        ASSERT_TRUE(Pool.Run(C.Throw));  // before the next one: one thread, one queue
        bool After = false;
        const TTaskResult Next = Pool.Launch([&] { After = true; });
        ASSERT_TRUE(Next.Wait());
        EXPECT_TRUE(After) << "the thread goes on after a task that threw";
        EXPECT_EQ(Next.Failure(), nullptr);
        int Count = 0;
        EXPECT_EQ(TaskFailureText(Pool.TakeFailure(&Count)), C.Text);
        EXPECT_EQ(Count, 1);
        EXPECT_EQ(Pool.TakeFailure(), nullptr);
    }
}

// A pool that makes its threads as the tasks need them makes one whenever no thread is free, up
// to its bound: four tasks that each wait for all four to start all run at once.
TEST(TaskPool, ThreadsMadeOnDemandReachTheBound) {
    TIdlePolicy OnDemand;
    OnDemand.LookFor = std::chrono::microseconds(0);
    OnDemand.MakeOnDemand = true;
    TTaskPool Pool(4, OnDemand);
    std::mutex M;
    std::condition_variable Cv;
    int Started = 0, Ended = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Pool.Run([&] {
            std::unique_lock<std::mutex> L(M);
            ++Started;
            Cv.notify_all();
            Cv.wait_for(L, std::chrono::seconds(20), [&] { return Started == 4; });
            ++Ended;
            Cv.notify_all();
        }));
    std::unique_lock<std::mutex> L(M);
    EXPECT_TRUE(Cv.wait_for(L, std::chrono::seconds(30), [&] { return Ended == 4; }));
    EXPECT_EQ(Started, 4);
    EXPECT_EQ(Pool.Waiting(), 0u);
}

// A task that no thread has started is run by the one who finishes it, on its own thread (so a
// task may finish another of the same pool whose threads are all taken), and then never by the
// pool; one that a thread has started is waited for.
TEST(TaskPool, FinishRunsATaskNotStartedHere) {
    TTaskPool Pool(1);
    THold Held(Pool);
    std::atomic<int> Runs{0};
    std::thread::id RanOn;
    const TTaskResult Queued = Pool.Launch([&] {
        RanOn = std::this_thread::get_id();
        Runs.fetch_add(1);
        throw std::runtime_error("queued");
    });
    ASSERT_TRUE(Queued.Finish());
    EXPECT_EQ(RanOn, std::this_thread::get_id());
    EXPECT_EQ(TaskFailureText(Queued.Failure()), "queued");
    Held.Release();
    EXPECT_TRUE(Held.Result().Finish());
    // The pool's thread comes to the queued task after the first one: it finds it taken.
    EXPECT_TRUE(Pool.Launch([] {}).Wait());
    EXPECT_EQ(Runs.load(), 1);
    EXPECT_EQ(Pool.TakeFailure(), nullptr);
}

// A wait for a task that does not end ends at a stop.
TEST(TaskPool, AWaitForATaskEndsAtAStop) {
    TTaskPool Pool(1);
    THold Held(Pool);
    TStopToken Stop;
    std::thread Stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Stop.Stop();
    });
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Held.Result().Wait(&Stop));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
    EXPECT_FALSE(Held.Result().Done());
    Stopper.join();
    Held.Release();
    EXPECT_TRUE(Held.Result().Wait());
    EXPECT_TRUE(Held.Result().Done());
}

}  // namespace
