/*
 * Checks RemoveBlackBackground, which turns a pixel's brightness into its alpha and scales its
 * colour up to match, so that the pixel looks the same over black. Most tests write a list of
 * pixels into a 24-bit bitmap in memory, run the removal and read the pixels back in the same
 * order, so a result is matched to its input by index. The expected values come from a table, from
 * integer arithmetic over a full range, or from composing input and output over black again. The
 * last test goes through a whole GIF split instead, with file sizes capped so that writing the
 * frame fails.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/BlackBackground.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/QueueHost.h"
#include "support/TempDir.h"

namespace {

struct TRGBAPixel {
    // Ints rather than bytes, so that they print as numbers and expected values can be computed
    // without casts.
    int r, g, b, a;
    // Colour counts even at alpha 0: (255, 128, 64, 0) and (0, 0, 0, 0) are different pixels here.
    friend bool operator==(const TRGBAPixel&, const TRGBAPixel&) = default;
};

std::ostream& operator<<(std::ostream& Os, const TRGBAPixel& P) {
    return Os << "(" << P.r << ", " << P.g << ", " << P.b << ", " << P.a << ")";
}

// A 24-bit frame of Width columns holding Pixels row by row, with their alpha.
void MakeFrame(TIEBitmap& B, int Width, const std::vector<TRGBAPixel>& Pixels) {
    // The number of pixels must be a multiple of Width. Seven pixels at width 3 would give two
    // rows, while the last pixel would go to row 2, outside the frame.
    const int Height = int(Pixels.size()) / Width;
    ASSERT_TRUE(B.Allocate(Width, Height, ie24RGB));
    TIEBitmap& A = *B.AlphaChannel();
    for (int i = 0; i < int(Pixels.size()); ++i) {
        const TRGBAPixel& P = Pixels[std::size_t(i)];
        B.SetPixels_ie24RGB(i % Width, i / Width, CreateRGB(std::uint8_t(P.r), std::uint8_t(P.g), std::uint8_t(P.b)));
        A.SetPixels_ie8(i % Width, i / Width, std::uint8_t(P.a));
    }
    // Comes after the last alpha write, since the alpha channel's Full() flag has to match the
    // values just stored.
    A.SyncFull();
}

// Walks row by row as MakeFrame does, so element i is the pixel that was given as element i.
std::vector<TRGBAPixel> PixelsOf(TIEBitmap& B) {
    std::vector<TRGBAPixel> Out;
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width(); ++x) {
            const TRGB C = B.GetPixels_ie24RGB(x, y);
            Out.push_back({C.r, C.g, C.b, B.GetAlpha(x, y)});
        }
    return Out;
}

std::vector<TRGBAPixel> Removed(int Width, const std::vector<TRGBAPixel>& Pixels) {
    TIEBitmap B;
    B.SetLocation(ieMemory);
    MakeFrame(B, Width, Pixels);
    RemoveBlackBackground(B);
    EXPECT_EQ(B.PixelFormat(), ie24RGB);
    return PixelsOf(B);
}

struct TRemovalCase {
    const char* Name;
    TRGBAPixel In, Want;
};

// m = max(r, g, b); alpha' = round(a m / 255); c' = round(255 c / m), halves up; m = 0: (0, 0, 0, 0).
const std::vector<TRemovalCase> kCases = {
    {"DarkGreyIsWhiteAtItsBrightness", {30, 30, 30, 255}, {255, 255, 255, 30}},
    {"MidGrey", {128, 128, 128, 255}, {255, 255, 255, 128}},
    {"Orange", {200, 100, 50, 255}, {255, 128, 64, 200}},
    {"OpaqueCyanStays", {120, 255, 255, 255}, {120, 255, 255, 255}},
    {"PureBlackGoes", {0, 0, 0, 255}, {0, 0, 0, 0}},
    {"WhiteStays", {255, 255, 255, 255}, {255, 255, 255, 255}},
    {"Grey1", {1, 1, 1, 255}, {255, 255, 255, 1}},
    {"Grey64", {64, 64, 64, 255}, {255, 255, 255, 64}},
    {"Grey192", {192, 192, 192, 255}, {255, 255, 255, 192}},
    {"Grey254", {254, 254, 254, 255}, {255, 255, 255, 254}},
    {"DarkRed", {100, 0, 0, 255}, {255, 0, 0, 100}},
    {"DarkGreen", {0, 77, 0, 255}, {0, 255, 0, 77}},
    {"DarkBlue", {0, 0, 200, 255}, {0, 0, 255, 200}},
    {"PureRedStays", {255, 0, 0, 255}, {255, 0, 0, 255}},
    {"NearWhiteStays", {252, 252, 255, 255}, {252, 252, 255, 255}},
    {"HalfRoundsUp", {1, 2, 0, 255}, {128, 255, 0, 2}},
    {"TransparentStaysTransparent", {200, 100, 50, 0}, {255, 128, 64, 0}},
    {"TransparentBlack", {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"HalfCoveredOrange", {200, 100, 50, 128}, {255, 128, 64, 100}},
    {"HalfCoveredRed", {255, 0, 0, 128}, {255, 0, 0, 128}},
};

// HalfCoveredOrange, traced: m = 200, so alpha is 200 * 128 / 255 = 100.4, giving 100; green is
// 255 * 100 / 200 = 127.5, giving 128; blue is 63.75, giving 64.
TEST(RemoveBlackBackground, TableOfColours) {
    std::vector<TRGBAPixel> In;
    for (const TRemovalCase& C : kCases) In.push_back(C.In);
    const int N = int(In.size());
    // The same pixels amid a mostly red frame: a pixel's result depends on that pixel alone.
    std::vector<TRGBAPixel> InRed(std::size_t(N) * 5, TRGBAPixel{255, 0, 0, 255});
    // The cases fill the third of five rows, with two red rows above and two below; hence the
    // index 2 * N + i further down.
    std::copy(In.begin(), In.end(), InRed.begin() + 2 * N);
    const std::vector<TRGBAPixel> Alone = Removed(N, In);
    const std::vector<TRGBAPixel> AmidRed = Removed(N, InRed);
    ASSERT_EQ(Alone.size(), In.size());
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(Alone[std::size_t(i)], kCases[std::size_t(i)].Want) << kCases[std::size_t(i)].Name;
        EXPECT_EQ(AmidRed[std::size_t(2 * N + i)], kCases[std::size_t(i)].Want) << kCases[std::size_t(i)].Name;
    }
}

TEST(RemoveBlackBackground, EveryChannelLevelUnderEveryMaximum) {
    // All 32 895 pairs c <= m: (c, m, 0) becomes (round(255 c / m), 255, 0) at alpha m.
    std::vector<TRGBAPixel> In, Want;
    // Starts at 1 because the quotient does not exist for m = 0; the table covers black.
    for (int m = 1; m < 256; ++m)
        for (int c = 0; c <= m; ++c) {
            In.push_back({c, m, 0, 255});
            // Adding m before dividing by 2m rounds halves up without floating point: c = 1, m = 2
            // gives (510 + 2) / 4 = 128.
            Want.push_back({(510 * c + m) / (2 * m), 255, 0, m});
        }
    const std::vector<TRGBAPixel> Out = Removed(int(In.size()), In);
    ASSERT_EQ(Out.size(), Want.size());
    int Wrong = 0;
    // Every mismatch is counted, but only the first five are printed.
    for (std::size_t i = 0; i < Out.size(); ++i)
        if (Out[i] != Want[i] && ++Wrong <= 5) ADD_FAILURE() << In[i] << " became " << Out[i] << ", not " << Want[i];
    EXPECT_EQ(Wrong, 0);
}

// round(c * a / 255): a colour of coverage a seen over black.
int OverBlack(int c, int a) { return (c * a + 127) / 255; }

TEST(RemoveBlackBackground, EveryColourKeepsItsLookOverBlack) {
    // A fixed seed, so that a failing pixel comes back on the next run.
    std::mt19937 Rng(15);
    std::uniform_int_distribution<int> Byte(0, 255);
    std::vector<TRGBAPixel> In(100000);
    for (std::size_t i = 0; i < In.size(); ++i) {
        const int a = i % 2 ? 255 : Byte(Rng);  // half opaque, as most of a composed frame is
        // Together with i % 2 above, this gives greys and colours, each both opaque and with
        // random alpha, in equal shares.
        if (i % 4 < 2) {
            const int g = Byte(Rng);
            In[i] = {g, g, g, a};
        } else {
            In[i] = {Byte(Rng), Byte(Rng), Byte(Rng), a};
        }
    }
    const std::vector<TRGBAPixel> Out = Removed(1000, In);
    ASSERT_EQ(Out.size(), In.size());
    int Failures = 0;
    for (std::size_t i = 0; i < In.size() && Failures < 10; ++i) {
        const TRGBAPixel& P = In[i];
        const TRGBAPixel& Q = Out[i];
        // Orange (200, 100, 50, 255) becomes (255, 128, 64, 200), and over black green is (128 *
        // 200 + 127) / 255 = 100 again.
        const int Want[3] = {OverBlack(P.r, P.a), OverBlack(P.g, P.a), OverBlack(P.b, P.a)};
        const int Got[3] = {OverBlack(Q.r, Q.a), OverBlack(Q.g, Q.a), OverBlack(Q.b, Q.a)};
        // Opaque pixels come back exactly; partly covered ones within the rounding of one step.
        const int Tolerance = P.a == 255 ? 0 : 1;
        // Needs its own check: white at alpha 1 over black is only one step from nothing, which
        // the tolerance would let through.
        bool Ok = P.a != 0 || Q.a == 0;
        for (int k = 0; k < 3; ++k) Ok &= std::abs(Want[k] - Got[k]) <= Tolerance;
        // A grey must not pick up a tint, even one within the tolerance.
        if (P.r == P.g && P.g == P.b) Ok &= Q.r == Q.g && Q.g == Q.b;
        if (!Ok) {
            ++Failures;
            ADD_FAILURE() << "pixel " << i << ": " << P << " became " << Q;
        }
    }
}

TEST(RemoveBlackBackground, FullFlagTellsWhetherEveryPixelStayedOpaque) {
    const std::vector<TRGBAPixel> Bright = {{255, 255, 255, 255}, {255, 0, 0, 255}, {0, 255, 128, 255}};
    std::vector<TRGBAPixel> OneDark = Bright;
    // Its maximum of 254 lowers alpha to 254, and that single pixel is enough to clear the flag.
    OneDark.push_back({254, 10, 10, 255});
    for (const auto& [Pixels, WantFull] : {std::pair{Bright, true}, std::pair{OneDark, false}}) {
        TIEBitmap B;
        B.SetLocation(ieMemory);
        MakeFrame(B, int(Pixels.size()), Pixels);
        RemoveBlackBackground(B);
        EXPECT_EQ(B.AlphaChannel()->Full(), WantFull) << Pixels.size();
    }
}

TEST(RemoveBlackBackground, BlackAndWhiteFrameBecomesTruecolourWithAlpha) {
    TIEBitmap B;
    B.SetLocation(ieMemory);
    ASSERT_TRUE(B.Allocate(10, 2, ie1g));
    // White falls on x = 0 and 6 in row 0 and on x = 3 and 9 in row 1, so swapped rows or shifted
    // columns show up. Ten one-bit pixels also run past the first byte of a row.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) B.SetPixels_ie1g(x, y, x % 2 == y && x % 3 == 0);
    RemoveBlackBackground(B);
    ASSERT_EQ(B.PixelFormat(), ie24RGB);
    ASSERT_EQ(B.Width(), 10);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool White = x % 2 == y && x % 3 == 0;
            const TRGB C = B.GetPixels_ie24RGB(x, y);
            EXPECT_EQ((TRGBAPixel{C.r, C.g, C.b, B.GetAlpha(x, y)}),
                      White ? (TRGBAPixel{255, 255, 255, 255}) : (TRGBAPixel{0, 0, 0, 0}))
                << x << "," << y;
        }
}

TEST(RemoveBlackBackground, EmptyFrameIsLeftAlone) {
    // Never allocated, so it has no pixels; the call must not give it an alpha channel either.
    TIEBitmap B;
    EXPECT_NO_THROW(RemoveBlackBackground(B));
    EXPECT_TRUE(B.IsEmpty());
    EXPECT_FALSE(B.HasAlphaChannel());
}

// Limits the size of files this process may write, for the duration of a scope. The limit holds
// for every user, root included, so the refused write does not depend on permissions.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &fOld);
        // Set before the limit is lowered, because the default action of SIGXFSZ ends the process.
        fOldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a refused write fails with EFBIG instead
        rlimit New = fOld;
        // Only the soft limit changes. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        New.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &New);
    }
    ~TFileSizeLimit() {
        // Undone in reverse order: the signal stays ignored until the limit is lifted.
        setrlimit(RLIMIT_FSIZE, &fOld);
        std::signal(SIGXFSZ, fOldHandler);
    }

private:
    rlimit fOld{};
    void (*fOldHandler)(int);
};

TEST(RemoveBlackBackground, SplitWithTheOptionKeepsTheOldFrameWhenTheWriteFails) {
    IEInitialize_imageio();
    TTempDir T;
    std::vector<std::uint8_t> Noise(64 * 64);
    std::uint32_t Seed = 7;
    // The top four bits give an index from 0 to 15, one for each palette entry. Such noise hardly
    // compresses: 4096 pixels of about four bits are some 2 KB, well over the 300 bytes allowed
    // below.
    for (auto& P : Noise) P = std::uint8_t((Seed = Seed * 1103515245u + 12345u) >> 28);
    GifPalette Pal;
    for (int i = 0; i < 16; ++i) Pal.push_back(CreateRGB(std::uint8_t(i * 16), std::uint8_t(i * 9), 7));
    const auto Gif = GifBuilder().Screen(64, 64, Pal).Image(0, 0, 64, 64, Noise).Trailer().Bytes();
    WriteFile(T / "keep.gif", Gif);
    std::filesystem::create_directories(T.Path() / "keep");
    // Stands where the split would put frame 0, as if left by an earlier run.
    std::ofstream(T / "keep/0.png") << "precious";
    // The second round relies on the first having kept the file.
    for (int Jobs : {1, 3}) {
        TQueueHost Host({T / "keep.gif"});
        std::vector<TSplitFailure> F;
        {
            // The inner scope ends the limit before the checks, so that it covers the split alone
            // and not what the test itself writes.
            TFileSizeLimit Limit(300);
            F = SplitGifFiles(Host, true, Jobs);
        }
        ASSERT_EQ(F.size(), 1u) << Jobs;
        EXPECT_NE(F[0].Reason.find("frame 0 could not be written"), std::string::npos) << F[0].Reason;
        std::ifstream In(T / "keep/0.png");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "precious") << Jobs;
        // A partly written file under another name would show up here.
        for (const auto& E : std::filesystem::directory_iterator(T.Path() / "keep"))
            EXPECT_TRUE(E.path().filename() == "0.png" || E.path().filename() == ".gifsplit")
                << E.path() << " was left, jobs " << Jobs;
    }
}

}  // namespace
