// The split's memory stays bounded whatever the GIF holds: each case splits in a child process
// whose address space is limited, so a split that reserved more would fail there.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>

#include "app/SplitJob.h"
#include "image/IEGlobalSettings.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/FramesTold.h"
#include "support/GifBuilder.h"
#include "support/LimitedRun.h"
#include "support/TempDir.h"
#include "support/Sanitizers.h"


namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int64_t kMiB = std::int64_t(1) << 20;

const GifPalette kTwo = {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)};

class TQueueHost : public TSplitHost {
public:
    explicit TQueueHost(std::vector<std::string> Q) : fQueue(std::move(Q)) {}
    std::vector<std::string> ReadQueue() override { return fQueue; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ClearQueue() override {}

private:
    std::vector<std::string> fQueue;
};

// The child: the test binary started again with these variables set splits before any test
// runs (in a global set-up, once the program has started), then exits with the status below.
constexpr const char* kChildPath = "GIFSPLIT_MEMORY_CHILD_GIF";
constexpr const char* kChildAddressSpace = "GIFSPLIT_MEMORY_CHILD_AS";
constexpr const char* kChildBudget = "GIFSPLIT_MEMORY_CHILD_BUDGET";
constexpr const char* kChildJobs = "GIFSPLIT_MEMORY_CHILD_JOBS";
constexpr const char* kChildExpected = "GIFSPLIT_MEMORY_CHILD_EXPECTED";
constexpr const char* kChildMetadata = "GIFSPLIT_MEMORY_CHILD_METADATA";
// Set: the limit is set under a split already under way (as `prlimit --pid` does), so the budget
// does not follow it, and the child checks that every frame of its GIFs (this many each) is
// written or named in a failure of its GIF.
constexpr const char* kChildFrames = "GIFSPLIT_MEMORY_CHILD_FRAMES";

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    for (std::size_t At = 0; At <= Text.size();) {
        const std::size_t End = std::min(Text.find('\n', At), Text.size());
        if (End > At) Out.push_back(Text.substr(At, End - At));
        At = End + 1;
    }
    return Out;
}

// The frames of the GIFs at Paths (Count each, in the folders next to them) that are neither
// written nor named in a failure of their GIF, as "PATH: frame N" lines.
std::string FramesUnaccounted(const std::vector<std::string>& Paths, int Count, const std::vector<TSplitFailure>& Failures) {
    std::string Out;
    for (const std::string& P : Paths) {
        std::vector<std::string> Reasons;
        for (const TSplitFailure& F : Failures)
            if (F.Path == P) Reasons.push_back(F.Reason);
        const std::set<int> Named = FramesNamed(Reasons, Count);
        const std::string Folder = P.substr(0, P.size() - 4) + "/";
        for (int i = 0; i < Count; ++i)
            if (!Named.count(i) && !fs::exists(Folder + std::to_string(i) + ".png"))
                Out += P + ": frame " + std::to_string(i) + "\n";
    }
    return Out;
}

class TChildSplit : public ::testing::Environment {
public:
    void SetUp() override {
        const char* Path = std::getenv(kChildPath);
        if (!Path) return;
        const std::int64_t AddressSpace = std::atoll(std::getenv(kChildAddressSpace));
        const std::int64_t Budget = std::atoll(std::getenv(kChildBudget));
        const int Jobs = std::atoi(std::getenv(kChildJobs));
        const std::string Expected = std::getenv(kChildExpected);
        const std::string Metadata = std::getenv(kChildMetadata);
        const char* Frames = std::getenv(kChildFrames);
        // The settings are read before or after the limit is set.
        if (Frames) IEGlobalSettings();
        const rlimit As{rlim_t(AddressSpace), rlim_t(AddressSpace)};
        ::setrlimit(RLIMIT_AS, &As);
        IEInitialize_imageio();
        if (Budget > 0) IEGlobalSettings().MaxBitmapBytes = Budget;
        int Status = 2;
        try {
            const std::vector<std::string> Paths = Lines(Path);
            TQueueHost Host(Paths);
            TSplitOptions Options;
            Options.Jobs = Jobs;
            Options.MetadataName = Metadata;
            const auto Failures = SplitGifFiles(Host, Options);
            for (const TSplitFailure& F : Failures) std::fprintf(stderr, "failure: %s\n", F.Reason.c_str());
            bool Said = false;
            for (const TSplitFailure& F : Failures) Said |= F.Reason.find(Expected) != std::string::npos;
            Status = (Expected.empty() ? Failures.empty() : Said) ? 0 : 1;
            if (Frames) {
                // The GIFs are whole: no failure may call them damaged.
                std::string Missing = FramesUnaccounted(Paths, std::atoi(Frames), Failures);
                for (const TSplitFailure& F : Failures)
                    if (F.Reason.rfind("is damaged", 0) == 0) Missing += F.Path + " called damaged: " + F.Reason + "\n";
                std::fprintf(stderr, "%s", Missing.c_str());
                Status = Missing.empty() ? 0 : 1;
            }
        } catch (const std::exception& E) {
            std::fprintf(stderr, "thrown: %s\n", E.what());
        }
        std::fflush(stderr);
        ::_exit(Status);
    }
};
[[maybe_unused]] ::testing::Environment* const kChildSplit = ::testing::AddGlobalTestEnvironment(new TChildSplit);

/// Splits Path in a child process limited to AddressSpace bytes, with Budget as the storage one
/// picture may take (0: the default), on Jobs threads. The child is a fresh process (this test
/// binary started again), so what the tests before left in this one's address space (allocator
/// arenas, a grown heap) does not count against the limit. The child's exit status: 0 when the
/// split reported no failure (with Expected: a failure holding that text), 1 otherwise, 2 when
/// it threw.
int SplitInChild(const std::string& Path, std::int64_t AddressSpace, std::int64_t Budget, int Jobs,
                 const std::string& Expected = "", const std::string& Metadata = "", int Frames = 0) {
    // The binary itself, even if a build has replaced the file since it started.
    const std::string Self = "/proc/self/exe";
    std::vector<std::string> Env = {std::string(kChildPath) + "=" + Path,
                                    std::string(kChildAddressSpace) + "=" + std::to_string(AddressSpace),
                                    std::string(kChildBudget) + "=" + std::to_string(Budget),
                                    std::string(kChildJobs) + "=" + std::to_string(Jobs),
                                    std::string(kChildExpected) + "=" + Expected,
                                    std::string(kChildMetadata) + "=" + Metadata};
    if (Frames > 0) Env.push_back(std::string(kChildFrames) + "=" + std::to_string(Frames));
    for (char** E = environ; *E; ++E) Env.emplace_back(*E);
    std::vector<char*> Envp;
    for (std::string& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    std::vector<char*> Argv = {const_cast<char*>(Self.c_str()), nullptr};
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::execve(Self.c_str(), Argv.data(), Envp.data());
        ::_exit(127);
    }
    // A split that hangs is killed at the deadline and told as such.
    const TLimitedRun Run = WaitWithDeadline(Pid, std::chrono::seconds(240));
    return Run.TimedOut ? -1 : Run.Exited ? Run.ExitStatus : 128 + Run.Signal;
}

/// Writes a GIF of two frames with an extension of about ExtensionBytes of sub-blocks between
/// them (Middle) or after them, written in pieces so that the test itself stays small.
void WriteGifWithLargeExtension(const std::string& Path, std::uint8_t Label, std::int64_t ExtensionBytes, bool Middle) {
    std::ofstream Out(Path, std::ios::binary);
    const Bytes Head = GifBuilder().Screen(2, 1, kTwo).Image(0, 0, 1, 1, {1}).Bytes();
    const Bytes Second = GifBuilder().Screen(2, 1, kTwo).Image(1, 0, 1, 1, {0}).Bytes();
    const auto Put = [&](const std::uint8_t* P, std::size_t N) { Out.write(reinterpret_cast<const char*>(P), std::streamsize(N)); };
    const auto PutSecond = [&] { Put(Second.data() + 13 + 6, Second.size() - 13 - 6); };  // without header and table
    Put(Head.data(), Head.size());
    if (!Middle) PutSecond();
    const std::uint8_t Intro[2] = {0x21, Label};
    Put(Intro, 2);
    std::vector<std::uint8_t> Chunk;
    for (int b = 0; b < 4096; ++b) {
        Chunk.push_back(255);
        Chunk.insert(Chunk.end(), 255, std::uint8_t('c'));
    }
    for (std::int64_t Done = 0; Done < ExtensionBytes; Done += std::int64_t(Chunk.size())) Put(Chunk.data(), Chunk.size());
    const std::uint8_t Terminator = 0;
    Put(&Terminator, 1);
    if (Middle) PutSecond();
    const std::uint8_t Trailer = 0x3B;
    Put(&Trailer, 1);
    ASSERT_TRUE(Out.good());
}

class MemoryBound : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef IE_NO_ADDRESS_LIMIT
        GTEST_SKIP() << "the sanitizer reserves terabytes of address space: no limit can be set here";
#endif
        IEInitialize_imageio();
    }
    TTempDir T;
};

TEST_F(MemoryBound, FourGiBCommentSplitsWithinTwoGiB) {
    const std::string Path = T / "comment.gif";
    WriteGifWithLargeExtension(Path, 0xFE, (std::int64_t(4) << 30) + 300 * kMiB, true);
    EXPECT_EQ(SplitInChild(Path, std::int64_t(2) << 30, 0, 2), 0);
    EXPECT_TRUE(fs::exists(T / "comment/1.png"));
    fs::remove(Path);
}

TEST_F(MemoryBound, TrailingExtensionOf400MBWithin300MB) {
    const std::string Path = T / "trailing.gif";
    WriteGifWithLargeExtension(Path, 0xFF, 400 * 1000 * 1000, false);
    EXPECT_EQ(SplitInChild(Path, 300 * kMiB, 0, 2), 0);
    EXPECT_TRUE(fs::exists(T / "trailing/1.png"));
}

TEST_F(MemoryBound, MetadataOfA400MBCommentWithin300MB) {
    // frames.json keeps the comment's first 64 KiB and says that it cut it.
    const std::string Path = T / "described.gif";
    WriteGifWithLargeExtension(Path, 0xFE, 400 * 1000 * 1000, true);
    EXPECT_EQ(SplitInChild(Path, 300 * kMiB, 0, 2, "", "frames.json"), 0);
    std::ifstream In(T / "described/frames.json");
    const std::string Json((std::istreambuf_iterator<char>(In)), {});
    EXPECT_NE(Json.find("\"comments_truncated\": true"), std::string::npos) << Json.substr(0, 300);
    EXPECT_NE(Json.find("\"" + std::string(65536, 'c') + "\""), std::string::npos);
    EXPECT_EQ(Json.find(std::string(65537, 'c')), std::string::npos);
    EXPECT_NE(Json.find("\"frame_count\": 2"), std::string::npos);
    EXPECT_NE(Json.find("\"description_complete\": true"), std::string::npos);
}

TEST_F(MemoryBound, HugeScreenOnFifteenThreadsWithinTheBudget) {
    // The canvas of a 16000 x 16000 screen and the frame handed over take 2 GiB together; the
    // frames waiting for the encoders must fit into what is left of the budget, or wait.
    const std::string Path = T / "screen.gif";
    GifBuilder B;
    B.Screen(16000, 16000, kTwo);
    for (int i = 0; i < 6; ++i) B.Gce(1).Image(i * 100, i * 100, 1, 1, {std::uint8_t(i % 2)});
    const Bytes Gif = B.Trailer().Bytes();
    WriteFile(Path, Gif);
    const std::int64_t Budget = 2048 * kMiB + 256 * kMiB;
    EXPECT_EQ(SplitInChild(Path, Budget + 256 * kMiB, Budget, 15), 0);
    EXPECT_TRUE(fs::exists(T / "screen/5.png"));
}

TEST_F(MemoryBound, MemoryThatCannotBeHadIsToldAsSuch) {
    // The budget would allow the 8000 x 8000 canvas; the address space does not, and the
    // message names both.
    const std::string Path = T / "big.gif";
    GifBuilder B;
    B.Screen(8000, 8000, kTwo);
    for (int i = 0; i < 2; ++i) B.Gce(1).Image(i, 0, 1, 1, {std::uint8_t(i)});
    const Bytes Gif = B.Trailer().Bytes();
    WriteFile(Path, Gif);
    EXPECT_EQ(SplitInChild(Path, 400 * kMiB, std::int64_t(4) << 30, 2, "is too large to split in the memory allowed (4096 MiB, within an address-space limit of 400 MiB)"), 0);
}

// Six animations of ten 2048 x 2048 frames on fifteen jobs under address-space limits: every
// run ends by itself, and every frame is written or named in a line of its GIF. A fresh process
// (the limit set before it starts, as `prlimit --as` does) follows the limit with its budget and
// its jobs; a limit set under a split already under way (as `prlimit --pid` does) leaves the
// budget of the physical memory, and what cannot be had fails only the frames it was for.
constexpr int kWideFrames = 10;
constexpr int kWideGifs = 6;

const Bytes& WideGif() {
    static const Bytes Gif = WideAnimation(2048, kWideFrames);
    return Gif;
}

std::vector<std::string> PutWideGifs(const TTempDir& T) {
    std::vector<std::string> Paths;
    for (int i = 1; i <= kWideGifs; ++i) {
        Paths.push_back(T / ("g" + std::to_string(i) + ".gif"));
        WriteFile(Paths.back(), WideGif());
    }
    return Paths;
}

struct TLimitCase {
    const char* Name;
    int Resource;  ///< RLIMIT_AS or RLIMIT_DATA
    int Megabytes;
    const char* Told;  ///< how the messages name the limit
};

void PrintTo(const TLimitCase& C, std::ostream* Out) { *Out << C.Name; }

class WideGifsUnderALimit : public MemoryBound, public ::testing::WithParamInterface<TLimitCase> {};
class WideGifsUnderALateLimit : public MemoryBound, public ::testing::WithParamInterface<int> {};

// Set before the program starts, the limit is followed: every frame is written.
TEST_P(WideGifsUnderALimit, FreshProcessSplitsEveryFrame) {
    const TLimitCase& C = GetParam();
    const std::vector<std::string> Paths = PutWideGifs(T);
    std::vector<std::string> Argv = {GIFSPLIT_BIN, "--jobs", "15", "-v", "-o", T / "out"};
    Argv.insert(Argv.end(), Paths.begin(), Paths.end());
    const TLimitedRun Run = RunLimited(Argv, C.Resource, std::int64_t(C.Megabytes) * 1000 * 1000, std::chrono::seconds(240));
    ASSERT_FALSE(Run.TimedOut) << "still running after 240 s";
    ASSERT_TRUE(Run.Exited) << "ended by signal " << Run.Signal << "\n" << Run.Stderr;
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Stderr;
    for (const std::string& P : Paths) {
        const std::set<int> Named = FramesNamed(ReasonsFor(Run.Stderr, P), kWideFrames);
        const std::string Folder = T / ("out/" + fs::path(P).stem().string() + "/");
        for (int i = 0; i < kWideFrames; ++i)
            EXPECT_TRUE(fs::exists(Folder + std::to_string(i) + ".png"))
                << P << " frame " << i << (Named.count(i) ? " is named as not written" : " is neither written nor named")
                << "\n" << Run.Stderr;
    }
    // The jobs were cut to what the limit holds, and -v says so with the limit.
    EXPECT_NE(Run.Stderr.find("note: splitting on "), std::string::npos) << Run.Stderr.substr(0, 400);
    EXPECT_NE(Run.Stderr.find(std::string("within ") + C.Told), std::string::npos) << Run.Stderr.substr(0, 400);
}

// Set under a split already under way, the limit is not followed: what cannot be had fails the
// frames it was for, each of them named, none of them called damaged.
TEST_P(WideGifsUnderALateLimit, EndsAndTellsEveryFrame) {
    std::string Queue;
    for (const std::string& P : PutWideGifs(T)) Queue += P + "\n";
    EXPECT_EQ(SplitInChild(Queue, std::int64_t(GetParam()) * 1000 * 1000, 0, 15, "", "", kWideFrames), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, WideGifsUnderALimit,
                         ::testing::Values(TLimitCase{"AddressSpace600MB", RLIMIT_AS, 600, "an address-space limit"},
                                           TLimitCase{"AddressSpace700MB", RLIMIT_AS, 700, "an address-space limit"},
                                           TLimitCase{"AddressSpace800MB", RLIMIT_AS, 800, "an address-space limit"},
                                           TLimitCase{"AddressSpace1GB", RLIMIT_AS, 1000, "an address-space limit"},
                                           TLimitCase{"DataSize600MB", RLIMIT_DATA, 600, "a data-size limit"}),
                         [](const auto& I) { return std::string(I.param.Name); });
INSTANTIATE_TEST_SUITE_P(Megabytes, WideGifsUnderALateLimit, ::testing::Values(600, 700, 800, 1000));

}  // namespace
