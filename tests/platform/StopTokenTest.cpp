#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "platform/StopToken.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every kind of wait ends soon after a stop that comes from another thread, with nothing to wake
// it but the token: a condition nobody notifies, a read of a pipe nobody writes, a long sleep.
// The deadline is generous for a loaded machine and far below the waits' own lengths.
TEST(StopToken, EveryWaitEndsAtAStop) {
    struct TCase {
        const char* Name;
        bool (*Wait)(const TStopToken&);
    };
    const TCase Cases[] = {
        {"condition", [](const TStopToken& T) {
             std::mutex M;
             std::condition_variable Cv;
             std::unique_lock<std::mutex> L(M);
             return T.Wait(L, Cv, [] { return false; });
         }},
        {"condition with deadline", [](const TStopToken& T) {
             std::mutex M;
             std::condition_variable Cv;
             std::unique_lock<std::mutex> L(M);
             return T.WaitUntil(L, Cv, Clock::now() + std::chrono::hours(1), [] { return false; });
         }},
        {"pipe read", [](const TStopToken& T) {
             int P[2];
             if (::pipe(P) != 0) return true;
             char B[16];
             const ssize_t N = ReadStoppable(P[0], B, sizeof B, &T);
             const bool Cancelled = N < 0 && errno == ECANCELED;
             ::close(P[0]);
             ::close(P[1]);
             return !Cancelled;
         }},
        {"sleep", [](const TStopToken& T) { return T.SleepFor(std::chrono::hours(1)); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TStopToken Parent;
        TStopToken Token(&Parent);  // stopped through its parent, as a run under the process
        std::thread Stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Parent.Stop();
        });
        const auto Start = Clock::now();
        EXPECT_FALSE(Case.Wait(Token));
        EXPECT_LT(Clock::now() - Start, std::chrono::seconds(20));
        Stopper.join();
        EXPECT_TRUE(Token.Stopped());
    }
}

TEST(StopToken, ReadyWaitsAndReadsAreNotStopped) {
    TStopToken Token;
    std::mutex M;
    std::condition_variable Cv;
    std::unique_lock<std::mutex> L(M);
    EXPECT_TRUE(Token.Wait(L, Cv, [] { return true; }));
    EXPECT_TRUE(Token.SleepFor(std::chrono::milliseconds(1)));
    int P[2];
    ASSERT_EQ(::pipe(P), 0);
    ASSERT_EQ(::write(P[1], "ab", 2), 2);
    char B[4];
    EXPECT_EQ(ReadStoppable(P[0], B, sizeof B, &Token), 2);
    ::close(P[1]);
    EXPECT_EQ(ReadStoppable(P[0], B, sizeof B, nullptr), 0);  // the end, with no token at all
    ::close(P[0]);
    Token.Stop();
    Token.Reset();
    EXPECT_FALSE(Token.Stopped());
}

}  // namespace
