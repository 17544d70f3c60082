// The real gifsplit program on a GIF whose last frame is followed by a terabyte of zero bytes (a
// sparse file): passing over it whole would take minutes, so a stop signal that arrives while
// the scan is out there must end the run within seconds, with the stop's exit status and no
// word of damage.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

#ifndef GIFSPLIT_EXE
#error "GIFSPLIT_EXE names the gifsplit program under test"
#endif

namespace {

std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

/// The bytes Pid has read so far (its /proc io "rchar"); -1 once it cannot be told.
long long BytesRead(pid_t Pid) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/io");
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind("rchar:", 0) == 0) return std::stoll(Line.substr(6));
    return -1;
}

/// Waits for Pid up to Seconds; its exit status, or -1 when it did not exit by itself then (it
/// is killed) or ended by a signal.
int WaitFor(pid_t Pid, int Seconds) {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    int Status = 0;
    while (::waitpid(Pid, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > Until) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

struct TSignalCase {
    int Signal;
    const char* Name;
};

class ScanTailTest : public ::testing::TestWithParam<TSignalCase> {};

TEST_P(ScanTailTest, AStopDuringALongTailEndsTheRun) {
    const TSignalCase C = GetParam();
    TTempDir Dir;
    const std::string Gif = Dir / "tail.gif";
    GifBuilder B;
    B.Screen(2, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < 3; ++i) B.Gce(1, -1, 5).Image(0, 0, 2, 1, {std::uint8_t(i % 2), 1});
    WriteFile(Gif, B.Bytes());  // no trailer: the zeros follow the last frame
    if (::truncate(Gif.c_str(), off_t(1) << 40) != 0)
        GTEST_SKIP() << "this file system holds no sparse file of a terabyte";
    const std::string Log = Dir / "log";
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        const int Fd = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(Fd, 1);
        ::dup2(Fd, 2);
        ::execl(GIFSPLIT_EXE, GIFSPLIT_EXE, "-o", (Dir / "out").c_str(), Gif.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(Pid, 0);
    // Out in the tail: far more read than the GIF holds.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (BytesRead(Pid) >= 0 && BytesRead(Pid) < (256LL << 20) && std::chrono::steady_clock::now() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(Pid, C.Signal);
    const auto Sent = std::chrono::steady_clock::now();
    const int Status = WaitFor(Pid, 20);
    const std::string Err = ReadText(Log);
    SCOPED_TRACE(Err);
    EXPECT_EQ(Status, 128 + C.Signal);
    EXPECT_LT(std::chrono::steady_clock::now() - Sent, std::chrono::seconds(20));
    EXPECT_NE(Err.find(std::string("gifsplit: stopped by ") + C.Name), std::string::npos);
    EXPECT_EQ(Err.find("damaged"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ScanTailTest,
                         ::testing::Values(TSignalCase{SIGINT, "SIGINT"}, TSignalCase{SIGTERM, "SIGTERM"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
