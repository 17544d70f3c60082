// The command-line tool end to end: what a user running gifsplit gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "app/BlackBackground.h"
#include "image/ImageIO.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using TRGBA = TRGBAPicture;

TRGBA ReadPNG(const std::string& Path) {
    TRGBA Out;
    EXPECT_TRUE(ReadPNGFileRGBA(Path, Out)) << Path;
    return Out;
}

int RunTool(const std::string& Args, std::string* Stderr = nullptr, const std::string& Dir = "/tmp") {
    const std::string Err = Dir + "/stderr.txt";
    const int Status = std::system((std::string(GIFSPLIT_BIN) + " " + Args + " 2>" + Err + " >/dev/null").c_str());
    if (Stderr) {
        std::ifstream In(Err);
        Stderr->assign(std::istreambuf_iterator<char>(In), {});
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

void Write(const std::string& Path, const std::vector<std::uint8_t>& B) {
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

// A black screen with a white, a red and a dark red pixel drawn over it in two frames.
std::vector<std::uint8_t> OnBlack() {
    GifBuilder B;
    B.Screen(4, 2, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(100, 0, 0)});
    B.Gce(1).Image(0, 0, 4, 2, {0, 1, 0, 0, 0, 0, 0, 0});
    B.Gce(1).Image(2, 1, 2, 1, {2, 3});
    return B.Trailer().Bytes();
}

TEST(EndToEnd, RemoveBlackBackgroundMakesBlackTransparent) {
    TTempDir T;
    Write(T / "night.gif", OnBlack());
    std::string Err;
    ASSERT_EQ(RunTool("--remove-black-background '" + (T / "night.gif") + "'", &Err, T.Path().string()), 0) << Err;
    const TRGBA F0 = ReadPNG(T / "night/0.png");
    const TRGBA F1 = ReadPNG(T / "night/1.png");
    ASSERT_EQ(F1.W, 4);
    ASSERT_EQ(F1.H, 2);
    EXPECT_EQ(F1.At(0, 0)[3], 0);    // black: gone
    EXPECT_EQ(F1.At(3, 0)[3], 0);
    EXPECT_EQ(F1.At(1, 0)[3], 255);  // white stays opaque white
    EXPECT_EQ(F1.At(1, 0)[0], 255);
    EXPECT_EQ(F1.At(2, 1)[3], 255);  // pure red stays
    EXPECT_EQ(F1.At(2, 1)[0], 255);
    EXPECT_EQ(F1.At(3, 1)[3], 100);  // dark red keeps the coverage of its red channel
    EXPECT_EQ(F0.At(2, 1)[3], 0);
    // The frames are exactly what the removal makes of the plain split's frames.
    ASSERT_EQ(RunTool("'" + (T / "night.gif") + "'", nullptr, T.Path().string()), 0);
    IEInitialize_imageio();
    for (int j = 0; j < 2; ++j) {
        const std::string Plain = T / ("night/" + std::to_string(j) + ".png");
        RemoveBlackBackground(Plain, Plain);
        const TRGBA Want = ReadPNG(Plain);
        const TRGBA Got = j == 0 ? F0 : F1;
        EXPECT_EQ(Got.Px, Want.Px) << "frame " << j;
    }
}

TEST(EndToEnd, ExitStatusAndFailureList) {
    TTempDir T;
    Write(T / "ok.gif", OnBlack());
    std::ofstream(T / "bad.gif") << "not a picture";
    std::string Err;
    EXPECT_EQ(RunTool("'" + T.Path().string() + "'", &Err, T.Path().string()), 1);
    EXPECT_NE(Err.find("error: " + (T / "bad.gif") + ": is not a GIF file"), std::string::npos) << Err;
    EXPECT_TRUE(fs::exists(T / "ok/1.png"));
    EXPECT_EQ(RunTool("--help"), 0);
    EXPECT_EQ(RunTool("--version"), 0);
    EXPECT_EQ(RunTool("--no-such-option x.gif"), 2);
    EXPECT_EQ(RunTool("'" + (T / "nothing-here") + "'"), 1);
}

TEST(EndToEnd, CompactWritesIndexedFramesOfTheSamePixels) {
    TTempDir T;
    fs::create_directories(T / "plain");
    fs::create_directories(T / "small");
    Write(T / "plain/night.gif", OnBlack());
    Write(T / "small/night.gif", OnBlack());
    std::string Err;
    ASSERT_EQ(RunTool("'" + (T / "plain/night.gif") + "'", &Err, T.Path().string()), 0) << Err;
    ASSERT_EQ(RunTool("--compact --jobs 2 '" + (T / "small/night.gif") + "'", &Err, T.Path().string()), 0) << Err;
    for (int j = 0; j < 2; ++j) {
        const std::string Name = "/night/" + std::to_string(j) + ".png";
        EXPECT_EQ(ReadPNG(T / ("small" + Name)).Px, ReadPNG(T / ("plain" + Name)).Px) << "frame " << j;
        EXPECT_EQ(PNGColourType(T / ("small" + Name)), 3) << "frame " << j << " is not indexed";
    }
    // The black background removal reads the compact frames back as it reads the default ones.
    ASSERT_EQ(RunTool("-b '" + (T / "plain/night.gif") + "'", &Err, T.Path().string()), 0) << Err;
    ASSERT_EQ(RunTool("-b --compact '" + (T / "small/night.gif") + "'", &Err, T.Path().string()), 0) << Err;
    for (int j = 0; j < 2; ++j) {
        const std::string Name = "/night/" + std::to_string(j) + ".png";
        EXPECT_EQ(ReadPNG(T / ("small" + Name)).Px, ReadPNG(T / ("plain" + Name)).Px) << "frame " << j;
        EXPECT_EQ(PNGColourType(T / ("small" + Name)), 3) << "frame " << j << " is not indexed after the removal";
    }
}

}  // namespace
