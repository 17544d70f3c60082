#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/BlackBackground.h"
#include "image/IEErrors.h"
#include "image/ImageIO.h"
#include "processing/Layers.h"
#include "support/PNGFile.h"
#include "support/TempDir.h"

namespace {

struct TRGBAPixel {
    int r, g, b, a;
    friend bool operator==(const TRGBAPixel&, const TRGBAPixel&) = default;
};

std::ostream& operator<<(std::ostream& Os, const TRGBAPixel& P) {
    return Os << "(" << P.r << ", " << P.g << ", " << P.b << ", " << P.a << ")";
}

// Writes a W x H opaque 24-bit PNG through the front door.
void WritePNG(const std::string& Path, int W, int H, const std::vector<TRGB>& Pixels) {
    TIEImageView View;
    TIEBitmap& B = *View.GetIEBitmap();
    ASSERT_TRUE(B.Allocate(W, H, ie24RGB));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) B.SetPixels_ie24RGB(x, y, Pixels[std::size_t(y * W + x)]);
    View.GetImageIO()->SaveToFilePNG(Path);
    ASSERT_FALSE(View.GetImageIO()->Aborting);
}

// Reads a PNG with libpng's own simplified API, as RGBA.
std::vector<TRGBAPixel> ReadRGBA(const std::string& Path, int& W, int& H) {
    TRGBAPicture P;
    std::string Why;
    std::vector<TRGBAPixel> Out;
    if (!ReadPNGFileRGBA(Path, P, &Why)) {
        ADD_FAILURE() << "libpng cannot read " << Path << ": " << Why;
        return Out;
    }
    W = P.W;
    H = P.H;
    for (std::size_t i = 0; i + 3 < P.Px.size(); i += 4) Out.push_back({P.Px[i], P.Px[i + 1], P.Px[i + 2], P.Px[i + 3]});
    return Out;
}

std::string Bytes(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

int FilesIn(const std::filesystem::path& Dir) {
    return int(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()));
}

struct OrderCase {
    const char* Name;
    TRGB Average;
    std::vector<std::string> Want;
};

class ChannelOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ChannelOrderTest, HighestAverageFirst) {
    EXPECT_EQ(BlackBackgroundChannelOrder(GetParam().Average), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Averages, ChannelOrderTest,
    ::testing::Values(OrderCase{"PureRed", CreateRGB(255, 0, 0), {"255red", "0green", "0blue"}},
                      OrderCase{"GreenBlueRed", CreateRGB(10, 200, 90), {"200green", "90blue", "10red"}},
                      OrderCase{"BlackKeepsTheNameOrder", CreateRGB(0, 0, 0), {"0red", "0green", "0blue"}},
                      OrderCase{"WhiteKeepsTheNameOrder", CreateRGB(255, 255, 255), {"255red", "255green", "255blue"}},
                      // Numeric, not textual: 100 > 10 > 9 although "9" > "1" as text.
                      OrderCase{"DigitRunsByValue", CreateRGB(9, 10, 100), {"100blue", "10green", "9red"}}),
    [](const auto& I) { return std::string(I.param.Name); });

class RemoveBlackBackgroundTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::string Frame = Dir / "0.png";
};

TEST_F(RemoveBlackBackgroundTest, BlackFrameBecomesFullyTransparentInPlace) {
    WritePNG(Frame, 4, 3, std::vector<TRGB>(12, CreateRGB(0, 0, 0)));
    RemoveBlackBackground(Frame, Frame);
    int W = 0, H = 0;
    const auto Px = ReadRGBA(Frame, W, H);
    EXPECT_EQ(W, 4);
    EXPECT_EQ(H, 3);
    ASSERT_EQ(Px.size(), 12u);
    for (const TRGBAPixel& P : Px) EXPECT_EQ(P.a, 0);
    EXPECT_EQ(FilesIn(Dir.Path()), 1);  // no temporary left behind
}

TEST_F(RemoveBlackBackgroundTest, WhiteFrameStaysOpaqueWhite) {
    WritePNG(Frame, 3, 2, std::vector<TRGB>(6, CreateRGB(255, 255, 255)));
    RemoveBlackBackground(Frame, Frame);
    int W = 0, H = 0;
    for (const TRGBAPixel& P : ReadRGBA(Frame, W, H)) EXPECT_EQ(P, (TRGBAPixel{255, 255, 255, 255}));
}

TEST_F(RemoveBlackBackgroundTest, BlackPixelsGoTransparentAndPureColoursStay) {
    // Red has the highest average here, so the layer order differs from the name order.
    const std::vector<TRGB> In = {CreateRGB(0, 0, 0),   CreateRGB(255, 0, 0),     CreateRGB(0, 255, 0),
                                  CreateRGB(0, 0, 255), CreateRGB(255, 255, 255), CreateRGB(255, 255, 0),
                                  CreateRGB(255, 0, 0), CreateRGB(0, 0, 0)};
    const std::string Out = Dir / "out.png";
    WritePNG(Frame, 4, 2, In);
    const std::string Before = Bytes(Frame);
    RemoveBlackBackground(Frame, Out);
    EXPECT_EQ(Bytes(Frame), Before);  // the file read stays as it was
    int W = 0, H = 0;
    const auto Px = ReadRGBA(Out, W, H);
    ASSERT_EQ(Px.size(), In.size());
    for (std::size_t i = 0; i < In.size(); ++i) {
        const TRGB& C = In[i];
        if (C == CreateRGB(0, 0, 0)) EXPECT_EQ(Px[i].a, 0) << i;
        else EXPECT_EQ(Px[i], (TRGBAPixel{C.r, C.g, C.b, 255})) << i;
    }
}

TEST_F(RemoveBlackBackgroundTest, DarkPixelsGetPartialAlpha) {
    const std::vector<TRGB> In = {CreateRGB(0, 0, 0), CreateRGB(40, 40, 40), CreateRGB(128, 128, 128),
                                  CreateRGB(10, 200, 90)};
    WritePNG(Frame, 4, 1, In);
    RemoveBlackBackground(Frame, Frame);
    int W = 0, H = 0;
    const auto Px = ReadRGBA(Frame, W, H);
    ASSERT_EQ(Px.size(), 4u);
    EXPECT_EQ(Px[0].a, 0);
    EXPECT_GT(Px[1].a, 0);
    EXPECT_LT(Px[1].a, Px[2].a);
    EXPECT_LT(Px[2].a, 255);
    EXPECT_GT(Px[3].a, 0);
}

TEST_F(RemoveBlackBackgroundTest, UnreadableFrameIsLeftAsItWas) {
    {
        std::ofstream F(Frame, std::ios::binary);
        F << "not a png at all";
    }
    try {
        RemoveBlackBackground(Frame, Frame);
        FAIL() << "no error";
    } catch (const EIEError& E) {
        EXPECT_NE(std::string(E.what()).find("Cannot read the frame \"" + Frame + "\" back"), std::string::npos)
            << E.what();
    }
    EXPECT_EQ(Bytes(Frame), "not a png at all");
    EXPECT_THROW(RemoveBlackBackground(Dir / "missing.png", Dir / "missing.png"), EFOpenError);
    EXPECT_FALSE(std::filesystem::exists(Dir / "missing.png"));
}

// Limits the size of files this process may write, for the duration of a scope. The limit holds
// for every user, root included, so the refused write does not depend on permissions.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &fOld);
        fOldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a refused write fails with EFBIG instead
        rlimit New = fOld;
        New.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &New);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &fOld);
        std::signal(SIGXFSZ, fOldHandler);
    }

private:
    rlimit fOld{};
    void (*fOldHandler)(int);
};

TEST_F(RemoveBlackBackgroundTest, FailedRewriteLeavesTheOldFile) {
    std::vector<TRGB> Noise(64 * 64);
    for (std::size_t i = 0; i < Noise.size(); ++i)
        Noise[i] = CreateRGB(std::uint8_t(i * 37), std::uint8_t(i * 91 >> 3), std::uint8_t(i * 13 + 5));
    WritePNG(Frame, 64, 64, Noise);
    const std::string Before = Bytes(Frame);
    ASSERT_GT(Before.size(), 512u);
    {
        TFileSizeLimit Limit(512);
        EXPECT_THROW(RemoveBlackBackground(Frame, Frame), EIEError);
    }
    EXPECT_EQ(Bytes(Frame), Before);
    EXPECT_EQ(FilesIn(Dir.Path()), 1);
}

}  // namespace
