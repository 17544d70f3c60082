#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Stream.h"
#include "support/LimitedRun.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct TFileCase {
    const char* Name;
    const char* Problem;
    int Errno;  ///< what a stream opened for reading reports
};

// Every kind of path a GIF name may stand for; none of the checks waits on a FIFO without a
// writer, and a stream never opens one either.
TEST(ReadableFileProblem, RegularFilesOnlyAndNoWaiting) {
    TTempDir T;
    std::ofstream(T / "file.gif") << "GIF89a";
    fs::create_directories(T.Path() / "dir.gif");
    ASSERT_EQ(::mkfifo((T / "fifo.gif").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", T / "null.gif");
    fs::create_symlink(T / "nothing", T / "dangling.gif");
    const TFileCase Cases[] = {{"file.gif", "", 0},
                               {"dir.gif", "cannot be opened: Is a directory", EISDIR},
                               {"fifo.gif", "is not a regular file", EINVAL},
                               {"null.gif", "is not a regular file", EINVAL},
                               {"dangling.gif", "cannot be opened: it is a broken link", ENOENT},
                               {"missing.gif", "cannot be opened: No such file or directory", ENOENT}};
    for (const TFileCase& C : Cases) {
        EXPECT_EQ(ReadableFileProblem(T / C.Name), C.Problem) << C.Name;
        TFileStream S(T / C.Name, fmOpenRead);
        EXPECT_EQ(S.IsOpen(), C.Errno == 0) << C.Name;
        EXPECT_EQ(S.ErrorCode(), C.Errno) << C.Name;
    }
}

// A reader that takes turns at several places (the header, the image it reads, a skim further
// on, a step back) gets the file's bytes at every one, across the stream's buffers' edges, in
// reads larger than a buffer and past the end.
TEST(FileStream, ReadsTakenInTurnAtManyPlacesGiveTheFilesBytes) {
    TTempDir T;
    std::vector<std::uint8_t> Want(300000);
    std::mt19937 Rng(7);
    for (std::uint8_t& B : Want) B = std::uint8_t(Rng());
    std::ofstream(T / "f", std::ios::binary).write(reinterpret_cast<const char*>(Want.data()), std::streamsize(Want.size()));
    TFileStream S(T / "f", fmOpenRead);
    ASSERT_TRUE(S.IsOpen());
    const std::int64_t Size = std::int64_t(Want.size());
    for (int i = 0; i < 4000; ++i) {
        const std::int64_t Places[] = {0, std::int64_t(Rng() % Want.size()), 65530, 131070 + i % 9, Size - 3};
        const std::int64_t At = Places[i % 5] + (i % 7 == 0 ? -100 : 0);
        const std::int64_t Len = i % 97 == 0 ? 70000 + i : i % 3 == 0 ? 1 : std::int64_t(Rng() % 300);
        const std::int64_t Pos = std::max<std::int64_t>(At, 0);
        std::vector<std::uint8_t> Got(std::size_t(Len), 0);
        S.SetPosition(Pos);
        const std::int64_t N = S.Read(Got.data(), Len);
        ASSERT_EQ(N, std::clamp<std::int64_t>(Size - Pos, 0, Len)) << "read " << i << " at " << Pos;
        ASSERT_TRUE(std::equal(Got.begin(), Got.begin() + N, Want.begin() + Pos)) << "read " << i << " at " << Pos;
        ASSERT_EQ(S.Position(), Pos + N);
    }
    S.SetPosition(Size + 10);
    std::uint8_t B = 0;
    EXPECT_EQ(S.Read(&B, 1), 0);
}

// Bytes read before a write are not handed out again after it.
TEST(FileStream, AReadAfterAWriteSeesTheBytesWritten) {
    TTempDir T;
    TFileStream S(T / "w", fmCreate);
    ASSERT_TRUE(S.IsOpen());
    std::vector<std::uint8_t> Zeros(200000, 0), Got(16);
    ASSERT_EQ(S.Write(Zeros.data(), std::int64_t(Zeros.size())), std::int64_t(Zeros.size()));
    for (const std::int64_t At : {0, 70000, 150000}) {
        S.SetPosition(At);
        ASSERT_EQ(S.Read(Got.data(), 16), 16);
    }
    const std::uint8_t Mark[] = {1, 2, 3, 4};
    for (const std::int64_t At : {8, 70008, 150008}) {
        S.SetPosition(At);
        ASSERT_EQ(S.Write(Mark, 4), 4);
    }
    for (const std::int64_t At : {0, 70000, 150000}) {
        S.SetPosition(At);
        ASSERT_EQ(S.Read(Got.data(), 16), 16);
        EXPECT_EQ(Got[8], 1) << At;
        EXPECT_EQ(Got[11], 4) << At;
        EXPECT_EQ(Got[12], 0) << At;
    }
}

// In a child whose address space is full (a limit just above what it holds, every block it
// can get taken), a file stream that cannot have its buffers writes and reads straight through:
// every byte reaches the file and comes back, and no call loops.
TEST(FileStream, WithoutMemoryForItsBuffersWritesAndReadsStraightThrough) {
#ifdef IE_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space: no limit can be set here";
#endif
    TTempDir T;
    const std::string Path = T / "w";
    std::vector<std::uint8_t> Want(200000);
    for (std::size_t i = 0; i < Want.size(); ++i) Want[i] = std::uint8_t(i * 7 + i / 1000);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        TFileStream S(Path, fmCreate);
        std::vector<std::uint8_t> Got(Want.size());
        const rlimit Limit{rlim_t(64) << 30, rlim_t(64) << 30};
        ::setrlimit(RLIMIT_AS, &Limit);
        // Up to a limit a little above what is mapped now, every block of a buffer's size is taken.
        long Pages = 0;
        if (FILE* F = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(F, "%ld", &Pages) != 1) Pages = 0;
            std::fclose(F);
        }
        const rlim_t Near = rlim_t(Pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
        const rlimit Tight{Near, Near};
        if (::setrlimit(RLIMIT_AS, &Tight) != 0) ::_exit(3);
        // Counted, so that the compiler keeps the allocations.
        volatile long Taken = 0;
        while (std::malloc(4096)) Taken = Taken + 1;
        if (std::malloc(65536)) ::_exit(4);
        try {
            bool Ok = S.Write(Want.data(), 1000) == 1000 && S.Write(Want.data() + 1000, 99000) == 99000 &&
                      S.Write(Want.data() + 100000, 100000) == 100000;
            S.SetPosition(0);
            Ok = Ok && S.Read(Got.data(), 100) == 100 && S.Read(Got.data() + 100, 199900) == 199900 && Got == Want;
            ::_exit(Ok && S.Close() ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    const TLimitedRun Run = WaitWithDeadline(Pid, std::chrono::seconds(20));
    ASSERT_FALSE(Run.TimedOut) << "a write or a read did not return";
    ASSERT_TRUE(Run.Exited) << "ended by signal " << Run.Signal;
    EXPECT_EQ(Run.ExitStatus, 0);
    std::ifstream In(Path, std::ios::binary);
    const std::vector<std::uint8_t> OnDisk((std::istreambuf_iterator<char>(In)), {});
    EXPECT_EQ(OnDisk, Want);
}

}  // namespace
