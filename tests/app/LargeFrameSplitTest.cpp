// A GIF of a few large frames, whose deflate is cut in pieces for the idle encoders: the files
// are the same for any number of threads, in every form, and decode to the composed frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/SplitJob.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/QueueHost.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Three 1700 x 1700 frames (8.7 MB of rows each, more than one piece): bands of a 64-colour
// ramp with noise, the second frame with holes of the transparent index over a bare screen.
std::vector<std::uint8_t> LargeGif() {
    constexpr int W = 1700, H = 1700;
    GifPalette P;
    for (int i = 0; i < 64; ++i) P.push_back(CreateRGB(std::uint8_t(i * 4), std::uint8_t(255 - i * 3), std::uint8_t(i * i)));
    GifBuilder B;
    B.Screen(W, H, P);
    std::uint32_t Seed = 5;
    for (int f = 0; f < 3; ++f) {
        std::vector<std::uint8_t> Px(std::size_t(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                Seed = Seed * 1664525u + 1013904223u;
                const int v = ((x + f * 40) / 16 + y / 24 + int(Seed >> 30)) % 63 + 1;
                Px[std::size_t(y) * W + std::size_t(x)] = std::uint8_t(f == 1 && (x / 50 + y / 50) % 5 == 0 ? 0 : v);
            }
        B.Gce(f == 1 ? 2 : 1, 0).Image(0, 0, W, H, Px);
    }
    return B.Trailer().Bytes();
}

std::vector<std::string> SplitFiles(const std::vector<std::uint8_t>& Gif, const fs::path& Dir, TSplitOptions Options) {
    fs::create_directories(Dir);
    const std::string Path = Dir / "large.gif";
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Gif.data()), std::streamsize(Gif.size()));
    TQueueHost Host({Path});
    SplitGifFiles(Host, Options);
    std::vector<std::string> Files;
    for (int i = 0; fs::exists(Dir / "large" / (std::to_string(i) + ".png")); ++i) {
        std::ifstream In(Dir / "large" / (std::to_string(i) + ".png"), std::ios::binary);
        Files.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    return Files;
}

}  // namespace

TEST(LargeFrameSplit, AnyNumberOfThreadsWritesTheSameFilesInEveryForm) {
    const TTempDir T;
    const auto Gif = LargeGif();
    struct TForm {
        const char* Name;
        bool Compact, RemoveBlack;
        int Level;
    };
    const TForm Forms[] = {{"default", false, false, -1}, {"level 1", false, false, 1}, {"compact", true, false, -1},
                           {"black background", false, true, -1}};
    std::string DefaultFolder;
    for (const TForm& F : Forms) {
        std::vector<std::string> First;
        for (int Jobs : {1, 2, 15}) {
            TSplitOptions O;
            O.Jobs = Jobs;
            O.Compact = F.Compact;
            O.RemoveBlackBackground = F.RemoveBlack;
            O.CompressionLevel = F.Level;
            const std::string Dir = T / (std::string(F.Name) + std::to_string(Jobs));
            const auto Files = SplitFiles(Gif, Dir, O);
            ASSERT_EQ(Files.size(), 3u) << F.Name << " --jobs " << Jobs;
            if (Jobs == 1) First = Files;
            EXPECT_TRUE(Files == First) << F.Name << ": --jobs " << Jobs << " writes other files than --jobs 1";
        }
        if (F.RemoveBlack) continue;
        // Every form decodes to the default's pixels.
        const std::string Folder = T / (std::string(F.Name) + "1/large/");
        if (DefaultFolder.empty()) DefaultFolder = Folder;
        for (int i = 0; i < 3; ++i) {
            TRGBAPicture A, B;
            ASSERT_TRUE(ReadPNGFileRGBA(DefaultFolder + std::to_string(i) + ".png", A));
            ASSERT_TRUE(ReadPNGFileRGBA(Folder + std::to_string(i) + ".png", B));
            EXPECT_TRUE(A.W == B.W && A.H == B.H && A.Px == B.Px) << F.Name << " frame " << i;
        }
    }
}
