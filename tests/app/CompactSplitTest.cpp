// Splits with compact frames against the default split: every frame must decode to the same RGBA,
// on GIFs like the benchmark's and on every GIF of the conformance suites.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/SplitJob.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/QueueHost.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct TSplitOutput {
    std::vector<std::string> Files;  // frame files in index order
    std::uintmax_t Bytes = 0;
};

// Splits a copy of Gif in its own folder under Dir/Sub.
TSplitOutput SplitCopy(const fs::path& Gif, const TTempDir& Dir, const std::string& Sub, bool Compact, int Jobs,
                       bool RemoveBlack = false) {
    fs::create_directories(Dir / Sub);
    const std::string Copy = Dir / (Sub + "/" + Gif.filename().string());
    fs::copy_file(Gif, Copy, fs::copy_options::overwrite_existing);
    TQueueHost Host({Copy});
    TSplitOptions Options;
    Options.Jobs = Jobs;
    Options.Compact = Compact;
    Options.RemoveBlackBackground = RemoveBlack;
    SplitGifFiles(Host, Options);
    TSplitOutput Out;
    const std::string Folder = SplitNamesOf(Copy).Folder;
    for (int i = 0; fs::exists(Folder + std::to_string(i) + ".png"); ++i) {
        Out.Files.push_back(Folder + std::to_string(i) + ".png");
        Out.Bytes += fs::file_size(Out.Files.back());
    }
    return Out;
}

struct TComparison {
    std::uintmax_t DefaultBytes = 0, CompactBytes = 0;
    std::set<int> CompactTypes;
};

// Splits Gif both ways (the compact split on several threads) and expects the same frames, none
// of the compact ones larger.
TComparison CompareSplits(const fs::path& Gif, const TTempDir& Dir, const std::string& Name, bool RemoveBlack = false) {
    const TSplitOutput Plain = SplitCopy(Gif, Dir, Name + ".default", false, 1, RemoveBlack);
    const TSplitOutput Small = SplitCopy(Gif, Dir, Name + ".compact", true, 4, RemoveBlack);
    EXPECT_EQ(Plain.Files.size(), Small.Files.size()) << Gif;
    TComparison C{Plain.Bytes, Small.Bytes, {}};
    for (std::size_t i = 0; i < std::min(Plain.Files.size(), Small.Files.size()); ++i) {
        TRGBAPicture A, B;
        std::string Why;
        EXPECT_TRUE(ReadPNGFileRGBA(Plain.Files[i], A, &Why)) << Plain.Files[i] << ": " << Why;
        EXPECT_TRUE(ReadPNGFileRGBA(Small.Files[i], B, &Why)) << Small.Files[i] << ": " << Why;
        EXPECT_TRUE(A.W == B.W && A.H == B.H && A.Px == B.Px) << Gif << " frame " << i << " differs";
        EXPECT_LE(fs::file_size(Small.Files[i]), fs::file_size(Plain.Files[i])) << Gif << " frame " << i << " is larger";
        C.CompactTypes.insert(PNGColourType(Small.Files[i]));
    }
    return C;
}

GifPalette Ramp(int N, int Seed) {
    GifPalette P;
    for (int i = 0; i < N; ++i)
        P.push_back(CreateRGB(std::uint8_t(i * 4 + Seed), std::uint8_t(Seed * 16 + i), std::uint8_t(255 - i * 3)));
    return P;
}

// A sprite moving over a transparent screen, erased or restored between frames.
std::vector<std::uint8_t> SpriteGif() {
    GifBuilder B;
    B.Screen(48, 32, Ramp(32, 1));
    for (int f = 0; f < 8; ++f) {
        std::vector<std::uint8_t> Px(12 * 12);
        for (std::size_t i = 0; i < Px.size(); ++i) Px[i] = std::uint8_t((i + std::size_t(f)) % 31 + 1);
        Px[0] = Px[13] = 0;  // holes of the transparent index
        B.Gce(f % 2 ? 3 : 2, 0).Image(f * 4, f * 2, 12, 12, Px);
    }
    return B.Trailer().Bytes();
}

// Tiles with 64 colours of their own, left in place: the composed frames go past 256 values,
// first with the bare screen still transparent, at the end opaque.
std::vector<std::uint8_t> MosaicGif() {
    GifBuilder B;
    B.Screen(32, 32, {});
    for (int t = 0; t < 16; ++t) {
        std::vector<std::uint8_t> Px(64);
        for (std::size_t i = 0; i < Px.size(); ++i) Px[i] = std::uint8_t(i);
        B.Gce(1).Image(t % 4 * 8, t / 4 * 8, 8, 8, Px, Ramp(64, t));
    }
    return B.Trailer().Bytes();
}

// A few flat colours: a bar moving over a plain background, on a screen drawn in full each frame.
std::vector<std::uint8_t> CartoonGif() {
    GifBuilder B;
    B.Screen(40, 30, {CreateRGB(250, 240, 200), CreateRGB(230, 60, 50), CreateRGB(40, 90, 200)});
    for (int f = 0; f < 6; ++f) {
        std::vector<std::uint8_t> Px(40 * 30, 0);
        for (int y = 10; y < 20; ++y)
            for (int x = f * 5; x < f * 5 + 8; ++x) Px[std::size_t(y * 40 + x)] = std::uint8_t(1 + f % 2);
        B.Gce(1).Image(0, 0, 40, 30, Px, {}, f % 2 == 1);
    }
    return B.Trailer().Bytes();
}

}  // namespace

TEST(CompactSplit, BenchmarkLikeGifsDecodeAsTheDefaultFramesInFewerBytes) {
    IEInitialize_imageio();
    TTempDir T;
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Gifs = {
        {"sprite.gif", SpriteGif()}, {"mosaic.gif", MosaicGif()}, {"cartoon.gif", CartoonGif()}};
    std::set<int> Types;
    for (const auto& [Name, Bytes] : Gifs) {
        WriteFile(T / Name, Bytes);
        const TComparison C = CompareSplits(T / Name, T, Name);
        EXPECT_LT(C.CompactBytes, C.DefaultBytes) << Name;
        Types.insert(C.CompactTypes.begin(), C.CompactTypes.end());
    }
    // The set reaches every compact form: indexed, RGB and RGBA.
    EXPECT_EQ(Types, (std::set<int>{2, 3, 6}));
}

// Frames whose palette costs more than it saves: 256 greys on 16 x 16 pixels, one colour on
// 3 x 5; with and without the black background removal.
TEST(CompactSplit, SmallFramesAreNeverLargerThanTheDefault) {
    IEInitialize_imageio();
    TTempDir T;
    GifPalette Greys;
    for (int i = 0; i < 256; ++i) Greys.push_back(CreateRGB(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
    std::vector<std::uint8_t> All(256);
    for (int i = 0; i < 256; ++i) All[std::size_t(i)] = std::uint8_t(i);
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Gifs = {
        {"greys.gif", GifBuilder().Screen(16, 16, Greys).Image(0, 0, 16, 16, All).Trailer().Bytes()},
        {"one.gif", GifBuilder().Screen(3, 5, {CreateRGB(10, 200, 30), CreateRGB(0, 0, 0)})
                        .Image(0, 0, 3, 5, std::vector<std::uint8_t>(15, 0)).Trailer().Bytes()}};
    for (const auto& [Name, Bytes] : Gifs) {
        WriteFile(T / Name, Bytes);
        for (const bool RemoveBlack : {false, true}) {
            const TComparison C = CompareSplits(T / Name, T, Name + (RemoveBlack ? ".b" : ""), RemoveBlack);
            EXPECT_GT(C.DefaultBytes, 0u) << Name;
        }
    }
}

TEST(CompactSplit, ConformanceSuiteFramesDecodeAsTheDefaultFrames) {
    const fs::path Suite = fs::path(IE_SHARED_DIR) / "gif-suite";
    if (!fs::exists(Suite)) GTEST_SKIP() << "no gif-suite in " << IE_SHARED_DIR;
    IEInitialize_imageio();
    TTempDir T;
    int Gifs = 0;
    for (const auto& E : fs::recursive_directory_iterator(Suite)) {
        if (!E.is_regular_file() || E.path().extension() != ".gif") continue;
        CompareSplits(E.path(), T, "g" + std::to_string(Gifs++));
    }
    EXPECT_GT(Gifs, 0);
}
