/*
 * Sleeps and descriptor reads are cut into slices of at most kPoll, with the token looked at
 * before each.
 */
#include "platform/StopToken.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <poll.h>
#include <unistd.h>

bool TStopToken::SleepFor(std::chrono::steady_clock::duration For) const {
    const auto Until = std::chrono::steady_clock::now() + For;
    for (;;) {
        if (Stopped()) return false;
        const auto Now = std::chrono::steady_clock::now();
        if (Now >= Until) return true;
        // The last slice is only the time left: 120 ms are slept as about 50, 50 and 20.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, Until - Now));
    }
}

TStopToken& ProcessStopToken() {
    static TStopToken Token;
    return Token;
}

ssize_t ReadStoppable(int Fd, void* Buffer, std::size_t Count, const TStopToken* Token) {
    for (;;) {
        if (IsStopped(Token)) {
            errno = ECANCELED;
            return -1;
        }
        pollfd Ready{Fd, POLLIN, 0};
        const int Polled = ::poll(&Ready, 1, int(TStopToken::kPoll.count()));
        if (Polled < 0 && errno != EINTR) return -1;
        if (Polled <= 0) continue;  // timed out or broken off by a signal: look at the token again
        const ssize_t N = ::read(Fd, Buffer, Count);
        // EAGAIN means the bytes poll announced are gone again, so it leads back to waiting; end
        // of file (0) and other errors go to the caller.
        if (N >= 0 || (errno != EINTR && errno != EAGAIN)) return N;
    }
}
