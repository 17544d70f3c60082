// A split loads frame 0, 1, 2, ... of one file in turn. Those loads go on from the previous one
// instead of composing every frame afresh; the results must be exactly those of fresh loads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/ImageIO.h"
#include "platform/TaskPool.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadAll(const fs::path& P) {
    std::ifstream F(P, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(F), {});
}

// Everything a load leaves behind, as text, so a difference prints readably.
std::string Describe(TIEImageIO& IO, int Count) {
    std::ostringstream S;
    TIEBitmap& B = *IO.IEBitmap();
    const TIOParamsVals& P = IO.Params();
    S << "count " << Count << " aborting " << IO.Aborting << " bitmap " << B.Width() << "x" << B.Height() << " fmt "
      << int(B.PixelFormat()) << " full " << B.Full() << "\n";
    std::uint64_t Hash = 1469598103934665603ull;
    const auto Mix = [&](const void* Data, std::size_t N) {
        const auto* D = static_cast<const std::uint8_t*>(Data);
        for (std::size_t i = 0; i < N; ++i) Hash = (Hash ^ D[i]) * 1099511628211ull;
    };
    const auto Rows = [&](TIEBitmap& X) {
        const std::size_t Bytes = std::size_t((std::int64_t(X.Width()) * X.BitCount() + 7) / 8);
        for (int y = 0; y < X.Height(); ++y) Mix(X.GetScanLine(y), Bytes);
    };
    if (!B.IsEmpty()) Rows(B);
    S << "pixels " << Hash;
    if (TIEBitmap* A = B.AlphaChannelOpt()) {
        Hash = 1469598103934665603ull;
        if (!A->IsEmpty()) Rows(*A);
        S << " alpha " << A->Width() << "x" << A->Height() << " " << Hash << " full " << A->Full();
    }
    S << "\nversion " << P.GIF_Version << " screen " << P.GIF_WinWidth << "x" << P.GIF_WinHeight << " ratio "
      << P.GIF_Ratio << " dpi " << P.DpiX() << "," << P.DpiY() << " spp " << P.SamplesPerPixel << " bps "
      << P.BitsPerSample << " size " << P.Width << "x" << P.Height << " orig " << P.OriginalWidth << "x"
      << P.OriginalHeight << " pos " << P.GIF_XPos << "," << P.GIF_YPos << " delay " << P.GIF_DelayTime << " transp "
      << P.GIF_FlagTranspColor << " " << TRGB2Int(P.GIF_TranspColor) << " interlaced " << P.GIF_Interlaced
      << " action " << int(P.GIF_Action) << " bg " << TRGB2Int(P.GIF_Background) << " index " << P.GIF_ImageIndex()
      << "," << P.ImageIndex() << " counts " << P.GIF_ImageCount() << "," << P.ImageCount() << " type "
      << P.FileType << " loss [" << P.GIF_DataLoss << "] map " << P.ColorMapCount << ":";
    for (int i = 0; i < P.ColorMapCount; ++i) S << " " << TRGB2Int(P.ColorMap()[i]);
    S << "\ncomments";
    for (const auto& C : P.GIF_Comments) S << " [" << C << "]";
    return S.str();
}

// Loads every frame (and two past the end) both ways and compares after each load. With a
// runner, the continued loads decode the frames ahead of them on its threads.
void ExpectSameBothWays(const std::vector<std::uint8_t>& Gif, const std::string& Name, TTaskRunner* Runner = nullptr) {
    TTempDir T;
    const std::string Path = T / "g.gif";
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Gif.data()), std::streamsize(Gif.size()));
    TIEImageIO Continued;
    int Count = 0;
    for (int j = 0; j < std::max(Count, 1) + 2; ++j) {
        Continued.Params().SetImageIndex(j);
        Continued.Params().GIF_DecodeRunner = Runner;
        const int C1 = Continued.LoadFromFileGIF(Path);
        Count = std::max(Count, C1);
        TIEImageIO Fresh;
        Fresh.Params().SetImageIndex(j);
        TMemoryStream S(Gif);
        const int C2 = Fresh.LoadFromStreamGIF(S);
        Fresh.Params().FileName = Path;
        ASSERT_EQ(Describe(Continued, C1), Describe(Fresh, C2)) << Name << ", frame " << j;
        // The cheap count the split starts with agrees with a real load at this index.
        TIEImageIO Counter;
        Counter.Params().SetImageIndex(j);
        bool Aborted = false;
        EXPECT_EQ(Counter.CountFramesGIF(Path, Aborted), C2) << Name << ", index " << j;
        EXPECT_EQ(Aborted, Fresh.Aborting) << Name << ", index " << j;
    }
}

const TRGB Red = CreateRGB(255, 0, 0), Green = CreateRGB(0, 255, 0), Blue = CreateRGB(0, 0, 255),
           White = CreateRGB(255, 255, 255), Black = CreateRGB(0, 0, 0);

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> GeneratedCases() {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Cases;
    {
        GifBuilder B;  // every disposal, comments between frames, a black-and-white frame, growth
        B.Screen(6, 4, {Red, Green, Blue, White}, 2).Comment({"one", "two"});
        B.Gce(1, -1, 5).Image(0, 0, 6, 4, std::vector<std::uint8_t>(24, 0));
        B.Gce(3, 1).Image(1, 1, 3, 2, {1, 0, 1, 3, 3, 0}).Comment({"three"});
        B.Gce(2).Image(2, 0, 2, 2, {2, 2, 2, 2});
        B.Gce(3).Image(0, 0, 8, 1, std::vector<std::uint8_t>(8, 3));
        B.Gce(0).Image(0, 0, 2, 2, {0, 1, 1, 0}, {Black, White});
        B.Gce(7, 0).Image(4, 3, 2, 1, {0, 1}, {}, true);
        B.Trailer().Comment({"after"});
        Cases.emplace_back("disposals", B.Bytes());
    }
    {
        GifBuilder B;  // a frame whose data is broken, then a good one
        B.Screen(2, 1, {Red, Green}).Gce(1).Image(0, 0, 1, 1, {0}).Comment({"c"});
        B.Gce(1).Descriptor(1, 0, 1, 1).Data(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {5, 3}}));
        B.Gce(1).Image(1, 0, 1, 1, {1}).Trailer();
        Cases.emplace_back("broken frame", B.Bytes());
    }
    {
        GifBuilder B;  // a zero-area image in the middle stops every read that reaches it
        B.Screen(2, 1, {Red, Green}).Image(0, 0, 1, 1, {0}).Descriptor(0, 0, 0, 1).Data(2, PackCodes({{4, 3}, {5, 3}}));
        B.Image(1, 0, 1, 1, {1}).Trailer();
        Cases.emplace_back("zero area", B.Bytes());
    }
    {
        GifBuilder B;  // truncated in the middle of the last image, no global table
        B.Screen(3, 1).Image(0, 0, 1, 1, {0}, {Red, Blue}).Image(1, 0, 2, 1, {1, 0}, {Green, White});
        auto Bytes = B.Bytes();
        Bytes.resize(Bytes.size() - 3);
        Cases.emplace_back("truncated", Bytes);
    }
    {
        GifBuilder B;  // a single image
        B.Screen(4, 4, {Red, Green}).Gce(0, 0).Image(1, 1, 2, 2, {0, 1, 1, 0}).Trailer();
        Cases.emplace_back("single", B.Bytes());
    }
    {
        // Many frames, each with a table and a transparent colour of its own, some interlaced,
        // some larger than the screen, most large enough to be decoded ahead: more frames than
        // the look-ahead holds.
        GifBuilder B;
        B.Screen(190, 180, {Red, Green, Blue, White});
        for (int f = 0; f < 24; ++f) {
            const int W = f % 5 == 4 ? 4 + f : 185 + f % 13, H = f % 5 == 4 ? 3 : 180 + f % 11;
            std::vector<std::uint8_t> Px(std::size_t(W * H));
            for (std::size_t i = 0; i < Px.size(); ++i) Px[i] = std::uint8_t((i * 7 + std::size_t(f)) % 4);
            B.Gce(f % 4, f % 3 == 0 ? f % 4 : -1, f);
            if (f % 2) B.Image(f % 5, f % 3, W, H, Px, {Black, Blue, Green, CreateRGB(9, 9, f)}, f % 4 == 1);
            else B.Image(f % 5, f % 3, W, H, Px);
        }
        Cases.emplace_back("many frames", B.Trailer().Bytes());
    }
    {
        // Frames the screen's size, mostly opaque at the corner (each then replaces the whole
        // canvas), among them ones that do not: one kept to be restored, one at an offset, one
        // with a transparent colour, and a small one in between.
        GifBuilder B;
        B.Screen(200, 100, {Red, Green, Blue, White});
        struct TFrame {
            int Disposal, Transparent, X, Y, W, H;
        };
        const TFrame Frames[] = {{1, -1, 0, 0, 200, 100}, {3, -1, 0, 0, 200, 100}, {1, -1, 5, 5, 9, 9},
                                 {2, -1, 0, 0, 200, 100}, {1, -1, 3, 2, 200, 100}, {1, -1, 0, 0, 200, 100},
                                 {1, 2, 0, 0, 200, 100},  {0, -1, 0, 0, 200, 100}, {3, -1, 0, 0, 200, 100},
                                 {1, -1, 0, 0, 200, 100}, {1, -1, 0, 0, 200, 100}};
        int f = 0;
        for (const TFrame& F : Frames) {
            std::vector<std::uint8_t> Px(std::size_t(F.W * F.H));
            for (std::size_t i = 0; i < Px.size(); ++i) Px[i] = std::uint8_t((i / 7 + std::size_t(f)) % 4);
            B.Gce(F.Disposal, F.Transparent, f);
            B.Image(F.X, F.Y, F.W, F.H, Px);
            ++f;
        }
        Cases.emplace_back("whole-screen frames", B.Trailer().Bytes());
    }
    return Cases;
}

/// Copies of a GIF cut at a few places and with a byte flipped at a few others.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> DamagedCopies(const std::vector<std::uint8_t>& Gif) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Out;
    for (int k = 1; k <= 5; ++k) {
        const std::size_t At = Gif.size() * std::size_t(k) / 6;
        Out.emplace_back("cut at " + std::to_string(At), std::vector<std::uint8_t>(Gif.begin(), Gif.begin() + std::ptrdiff_t(At)));
        auto Flipped = Gif;
        Flipped[At] ^= 0x5A;
        Out.emplace_back("flipped at " + std::to_string(At), Flipped);
    }
    return Out;
}

TEST(Continuation, GeneratedCases) {
    IEInitialize_imageio();
    for (const auto& [Name, Gif] : GeneratedCases()) ExpectSameBothWays(Gif, Name);
}

// Decoding ahead on other threads changes nothing a load gives, damaged files included.
TEST(Continuation, DecodedAheadGivesTheSameLoads) {
    IEInitialize_imageio();
    TTaskPool Pool(3);
    for (const auto& [Name, Gif] : GeneratedCases()) {
        ExpectSameBothWays(Gif, Name + ", ahead", &Pool);
        for (const auto& [How, Copy] : DamagedCopies(Gif)) ExpectSameBothWays(Copy, Name + ", " + How + ", ahead", &Pool);
    }
}

TEST(Continuation, CanvasBeyondTheBudget) {
    IEInitialize_imageio();
    TIEGlobalSettings& G = IEGlobalSettings();
    const std::int64_t Keep = G.MaxBitmapBytes;
    G.MaxBitmapBytes = 4096;
    GifBuilder B;  // frame 2 grows the canvas past the budget
    B.Screen(8, 8, {Red, Green}).Image(0, 0, 8, 8, std::vector<std::uint8_t>(64, 0)).Image(0, 0, 1, 1, {1});
    B.Image(0, 0, 200, 1, std::vector<std::uint8_t>(200, 1)).Image(0, 0, 1, 1, {0}).Trailer();
    ExpectSameBothWays(B.Bytes(), "budget");
    G.MaxBitmapBytes = Keep;
}

TEST(Continuation, SuiteFiles) {
    const fs::path Suite = fs::path(IE_SHARED_DIR) / "gif-suite";
    if (!fs::exists(Suite)) GTEST_SKIP() << "no gif-suite in " << IE_SHARED_DIR;
    IEInitialize_imageio();
    TTaskPool Pool(3);
    int Files = 0;
    for (const fs::path& Dir : {Suite / "pygif", Suite / "peterdn" / "gifs"})
        for (const auto& E : fs::directory_iterator(Dir))
            if (E.path().extension() == ".gif") {
                const auto Bytes = ReadAll(E.path());
                // The screens of max-width and friends are large; they stop before drawing anyway.
                ExpectSameBothWays(Bytes, E.path().filename().string());
                ExpectSameBothWays(Bytes, E.path().filename().string() + ", ahead", &Pool);
                ++Files;
            }
    EXPECT_GT(Files, 90);
}

TEST(Continuation, ChangedFileStartsAfresh) {
    IEInitialize_imageio();
    TTempDir T;
    const std::string Path = T / "g.gif";
    const auto Write = [&](const TRGB& C) {
        GifBuilder B;
        B.Screen(2, 1, {C, Green}).Gce(1).Image(0, 0, 1, 1, {0}).Gce(1).Image(1, 0, 1, 1, {1}).Gce(1).Image(0, 0, 1, 1, {1}).Trailer();
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.Bytes().data()), std::streamsize(B.Bytes().size()));
    };
    Write(Red);
    TIEImageIO IO;
    IO.Params().SetImageIndex(1);
    IO.LoadFromFileGIF(Path);
    EXPECT_EQ(IO.IEBitmap()->GetPixels_ie24RGB(0, 0), Red);
    Write(Blue);  // same size, new contents: the identity changes with the replacement
    fs::last_write_time(Path, fs::last_write_time(Path) + std::chrono::seconds(5));
    IO.Params().SetImageIndex(2);
    IO.LoadFromFileGIF(Path);
    EXPECT_EQ(IO.IEBitmap()->GetPixels_ie24RGB(0, 0), Green);
    IO.Params().SetImageIndex(1);
    IO.LoadFromFileGIF(Path);
    EXPECT_EQ(IO.IEBitmap()->GetPixels_ie24RGB(0, 0), Blue);
}

}  // namespace
