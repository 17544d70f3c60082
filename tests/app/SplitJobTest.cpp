#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SplitJob.h"
#include "image/ImageIO.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Records the operations the job asks of the window, in order.
class TRecorder : public TSplitHost {
public:
    explicit TRecorder(std::vector<std::string> Q) : Queue(std::move(Q)) {}
    std::vector<std::string> ReadQueue() override {
        Log.push_back("read");
        return Queue;
    }
    void SetProgressMax(int V) override { Log.push_back("max " + std::to_string(V)); }
    void SetProgressPosition(int V) override { Log.push_back("pos " + std::to_string(V)); }
    void ClearQueue() override {
        Log.push_back("clear");
        Queue.clear();
    }
    std::vector<std::string> Queue;
    std::vector<std::string> Log;
};

// An animation of N frames, each one pixel of its own colour at its own place on a 16 x 1 screen.
std::vector<std::uint8_t> Animation(int N) {
    GifBuilder B;
    B.Screen(16, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0)});
    for (int i = 0; i < N; ++i) B.Gce(1, -1, 10).Image(i % 16, 0, 1, 1, {std::uint8_t(i % 2)});
    return B.Trailer().Bytes();
}

void WriteFile(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<std::string> Expected(std::initializer_list<int> Counts) {
    std::vector<std::string> L = {"read"};
    for (int N : Counts) {
        L.push_back("max " + std::to_string(N - 1));
        L.push_back("pos 0");
        for (int j = 0; j < N; ++j) L.push_back("pos " + std::to_string(j));
    }
    L.push_back("pos 0");
    L.push_back("clear");
    return L;
}

class SplitJobTest : public ::testing::Test {
protected:
    void SetUp() override { IEInitialize_imageio(); }
    TTempDir T;
};

TEST_F(SplitJobTest, ProgressSequenceAndFrameFiles) {
    WriteFile(T / "one.gif", Animation(1));
    WriteFile(T / "two.gif", Animation(2));
    WriteFile(T / "eleven.gif", Animation(11));
    TRecorder R({T / "one.gif", T / "two.gif", T / "eleven.gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    EXPECT_EQ(R.Log, Expected({1, 2, 11}));
    EXPECT_TRUE(R.Queue.empty());
    EXPECT_TRUE(fs::exists(T / "one/0.png"));
    EXPECT_FALSE(fs::exists(T / "one/1.png"));
    EXPECT_TRUE(fs::exists(T / "two/1.png"));
    for (int j = 0; j <= 10; ++j) EXPECT_TRUE(fs::exists(T / ("eleven/" + std::to_string(j) + ".png"))) << j;
    EXPECT_FALSE(fs::exists(T / "eleven/11.png"));
    EXPECT_FALSE(fs::exists(T / "eleven/01.png"));
}

TEST_F(SplitJobTest, SamePathTwiceAndASharedFolder) {
    WriteFile(T / "a.gif", Animation(3));
    WriteFile(T / "a.GIF", Animation(2));  // another file, the same folder "a"
    TRecorder R({T / "a.gif", T / "a.gif", T / "a.GIF"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    EXPECT_EQ(R.Log, Expected({3, 3, 2}));
    // The later GIF's frames replace the earlier one's files of the same index.
    EXPECT_TRUE(fs::exists(T / "a/2.png"));
    const auto Size0 = fs::file_size(T / "a/0.png");
    TRecorder Again({T / "a.GIF"});
    SplitGifFiles(Again, false);
    EXPECT_EQ(fs::file_size(T / "a/0.png"), Size0);
    std::size_t Entries = 0;
    for (auto& E : fs::directory_iterator(T.Path() / "a")) Entries += E.is_regular_file();
    EXPECT_EQ(Entries, 3u);  // no temporary files left
}

TEST_F(SplitJobTest, FailuresAreReportedAndTheRunGoesOn) {
    std::ofstream(T / "text.gif") << "not a picture at all";
    WriteFile(T / "good.gif", Animation(2));
    fs::create_directories(T.Path() / "locked");
    WriteFile(T / "locked/anim.gif", Animation(2));
    fs::create_directories(T.Path() / "locked/anim");
    ::chmod((T / "locked/anim").c_str(), 0555);
    const bool Root = ::geteuid() == 0;  // root writes anywhere
    TRecorder R({T / "missing.gif", T / "text.gif", T / "locked/anim.gif", T / "good.gif"});
    const auto F = SplitGifFiles(R, false);
    ASSERT_GE(F.size(), Root ? 2u : 3u);
    EXPECT_EQ(F[0].Path, T / "missing.gif");
    EXPECT_NE(F[0].Reason.find("No such file"), std::string::npos) << F[0].Reason;
    EXPECT_EQ(F[1].Path, T / "text.gif");
    EXPECT_EQ(F[1].Reason, "is not a GIF file");
    if (!Root) {
        EXPECT_EQ(F[2].Path, T / "locked/anim.gif");
        EXPECT_NE(F[2].Reason.find("Permission denied"), std::string::npos) << F[2].Reason;
    }
    EXPECT_TRUE(fs::exists(T / "good/1.png"));
    EXPECT_TRUE(R.Queue.empty());
    EXPECT_EQ(R.Log.back(), "clear");
    EXPECT_EQ(R.Log[R.Log.size() - 2], "pos 0");
}

TEST_F(SplitJobTest, OutputFolderThatIsAFile) {
    WriteFile(T / "x.gif", Animation(2));
    std::ofstream(T / "x") << "in the way";
    TRecorder R({T / "x.gif"});
    const auto F = SplitGifFiles(R, false);
    ASSERT_EQ(F.size(), 1u);
    EXPECT_NE(F[0].Reason.find("cannot create the folder"), std::string::npos) << F[0].Reason;
}

TEST_F(SplitJobTest, UndecodableFrameStopsTheGifAndIsReported) {
    GifBuilder B;
    B.Screen(2, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0)}).Gce(1).Image(0, 0, 1, 1, {0});
    B.Gce(1).Descriptor(1, 0, 1, 1).Data(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {5, 3}}));
    B.Gce(1).Image(1, 0, 1, 1, {1}).Trailer();
    WriteFile(T / "broken.gif", B.Bytes());
    TRecorder R({T / "broken.gif"});
    const auto F = SplitGifFiles(R, false);
    ASSERT_EQ(F.size(), 1u);
    EXPECT_NE(F[0].Reason.find("is damaged: frame 1 cannot be decoded"), std::string::npos) << F[0].Reason;
    // Frames from there on would only repeat the frame before: they are not written.
    EXPECT_TRUE(fs::exists(T / "broken/0.png"));
    EXPECT_FALSE(fs::exists(T / "broken/1.png"));
    EXPECT_FALSE(fs::exists(T / "broken/2.png"));
}

TEST_F(SplitJobTest, NonAsciiNames) {
    WriteFile(T / "动画.gif", Animation(2));
    TRecorder R({T / "动画.gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    EXPECT_TRUE(fs::exists(T / "动画/0.png"));
    EXPECT_TRUE(fs::exists(T / "动画/1.png"));
}

TEST_F(SplitJobTest, ExistingFrameSurvivesAFailedWrite) {
    // A 64 x 64 frame of noise needs far more than the 200 bytes the file-size limit allows, so
    // every write fails part-way, as on a full disk (and for root too).
    std::vector<std::uint8_t> Noise(64 * 64);
    std::uint32_t Seed = 1;
    for (auto& P : Noise) P = std::uint8_t((Seed = Seed * 1103515245u + 12345u) >> 28);
    GifBuilder B;
    GifPalette Pal;
    for (int i = 0; i < 16; ++i) Pal.push_back(CreateRGB(std::uint8_t(i * 16), std::uint8_t(255 - i * 16), 7));
    WriteFile(T / "keep.gif", B.Screen(64, 64, Pal).Image(0, 0, 64, 64, Noise).Trailer().Bytes());
    fs::create_directories(T.Path() / "keep");
    std::ofstream(T / "keep/0.png") << "precious";
    struct rlimit Old {};
    ::getrlimit(RLIMIT_FSIZE, &Old);
    const auto OldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit Small = Old;
    Small.rlim_cur = 200;
    ::setrlimit(RLIMIT_FSIZE, &Small);
    TRecorder R({T / "keep.gif"});
    const auto F = SplitGifFiles(R, false);
    ::setrlimit(RLIMIT_FSIZE, &Old);
    ::signal(SIGXFSZ, OldSignal);
    ASSERT_EQ(F.size(), 1u);
    EXPECT_NE(F[0].Reason.find("frame 0 could not be written"), std::string::npos) << F[0].Reason;
    std::ifstream In(T / "keep/0.png");
    std::string S;
    In >> S;
    EXPECT_EQ(S, "precious");
    // The temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(T.Path() / "keep"), fs::directory_iterator()), 1);
}

TEST_F(SplitJobTest, AnyNumberOfEncoderThreadsGivesTheSameFilesAndProgress) {
    // Frames of different sizes and contents, so each file differs from the next.
    GifBuilder B;
    B.Screen(24, 16, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(0, 0, 0)});
    for (int i = 0; i < 30; ++i) {
        std::vector<std::uint8_t> Px(std::size_t(1 + i % 7) * 3);
        for (std::size_t k = 0; k < Px.size(); ++k) Px[k] = std::uint8_t((k + std::size_t(i)) % 4);
        B.Gce(i % 4, i % 3 == 0 ? 3 : -1).Image(i % 17, i % 13, 1 + i % 7, 3, Px);
    }
    const auto Gif = B.Trailer().Bytes();
    std::vector<std::vector<std::string>> Logs;
    std::vector<std::vector<std::string>> Files;
    for (int Jobs : {1, 2, 5}) {
        const std::string Dir = T / ("j" + std::to_string(Jobs));
        fs::create_directories(Dir);
        WriteFile(Dir + "/a.gif", Gif);
        TRecorder R({Dir + "/a.gif"});
        EXPECT_TRUE(SplitGifFiles(R, true, Jobs).empty());
        Logs.push_back(R.Log);
        std::vector<std::string> Contents;
        for (int j = 0; j < 30; ++j) {
            std::ifstream In(Dir + "/a/" + std::to_string(j) + ".png", std::ios::binary);
            Contents.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
            EXPECT_FALSE(Contents.back().empty());
        }
        Files.push_back(Contents);
    }
    EXPECT_EQ(Logs[0], Expected({30}));
    for (std::size_t k = 1; k < Logs.size(); ++k) {
        EXPECT_EQ(Logs[k], Logs[0]);
        EXPECT_TRUE(Files[k] == Files[0]) << "files differ with " << k;
    }
}

}  // namespace
