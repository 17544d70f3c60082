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

// A wait for a task that does not end ends at a stop.
TEST(TaskPool, AWaitForATaskEndsAtAStop) {
    TTaskPool Pool(1);
    std::mutex M;
    std::condition_variable Cv;
    bool Release = false;
    const TTaskResult Held = Pool.Launch([&] { WaitFor(M, Cv, [&] { return Release; }); });
    TStopToken Stop;
    std::thread Stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Stop.Stop();
    });
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Held.Wait(&Stop));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
    EXPECT_FALSE(Held.Done());
    Stopper.join();
    {
        std::lock_guard<std::mutex> L(M);
        Release = true;
        Cv.notify_all();
    }
    EXPECT_TRUE(Held.Wait());
    EXPECT_TRUE(Held.Done());
}

}  // namespace
