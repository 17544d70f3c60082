// The command-line tool end to end: what a user running gifsplit gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/SpriteGif.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using TRGBA = TRGBAPicture;

// A picture that cannot be read marks the test as failed but does not stop it: ASSERT needs a
// function returning void, and this one returns the picture.
TRGBA ReadPNG(const std::string& Path) {
    TRGBA Out;
    EXPECT_TRUE(ReadPNGFileRGBA(Path, Out)) << Path;
    return Out;
}

// Args passes through a shell, so callers put single quotes round their paths. The tool's error
// output goes to a file in Dir, and the tests that look at it give their own temporary folder.
int RunTool(const std::string& Args, std::string* Stderr = nullptr, const std::string& Dir = "/tmp") {
    const std::string Err = Dir + "/stderr.txt";
    const int Status = std::system((std::string(GIFSPLIT_BIN) + " " + Args + " 2>" + Err + " >/dev/null").c_str());
    if (Stderr) {
        std::ifstream In(Err);
        Stderr->assign(std::istreambuf_iterator<char>(In), {});
    }
    // std::system returns a wait status, not the exit code, so the code has to be taken out of it.
    // The -1 for any other ending matches none of the statuses the tests expect (0, 1 and 2).
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// A black screen with a white, a red and a dark red pixel drawn over it in two frames.
std::vector<std::uint8_t> OnBlack() {
    GifBuilder B;
    B.Screen(4, 2, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(100, 0, 0)});
    // White lands at (1, 0) here. The second frame covers just (2, 1) and (3, 1), so the white in
    // frame 1's picture has to be carried over from this one.
    B.Gce(1).Image(0, 0, 4, 2, {0, 1, 0, 0, 0, 0, 0, 0});
    B.Gce(1).Image(2, 1, 2, 1, {2, 3});
    return B.Trailer().Bytes();
}

// The removal's result as the user sees it, worked out in floating point from a plain frame.
std::array<std::uint8_t, 4> WithoutBlack(const std::uint8_t* P) {
    // Dividing by the largest channel m brings that channel to 255, and alpha takes over the lost
    // brightness, so the result laid over black looks as before. An opaque (100, 0, 0) has m = 100
    // and becomes (255, 0, 0) with alpha 255 * 100 / 255 = 100. Black has m = 0 and must return
    // before the divisions.
    const int m = std::max({P[0], P[1], P[2]});
    if (m == 0) return {0, 0, 0, 0};
    const auto Round = [](double V) { return std::uint8_t(std::floor(V + 0.5)); };
    return {Round(P[0] * 255.0 / m), Round(P[1] * 255.0 / m), Round(P[2] * 255.0 / m), Round(P[3] * m / 255.0)};
}

std::string FileBytes(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

// The colour type of a PNG's header: 2 truecolour, 6 truecolour with alpha.
int ColourType(const std::string& Path) {
    const std::string B = FileBytes(Path);
    // The offset is the 8-byte signature, 4 bytes each for chunk length, chunk type, width and
    // height, and 1 for the bit depth: 8 + 16 + 1 = 25. A missing or short file gives -1, which
    // equals no colour type.
    return B.size() > 25 ? static_cast<unsigned char>(B[25]) : -1;
}

TEST(EndToEnd, RemoveBlackBackgroundMakesBlackTransparent) {
    TTempDir T;
    WriteFile(T / "night.gif", OnBlack());
    std::string Err;
    ASSERT_EQ(RunTool("--remove-black-background '" + (T / "night.gif") + "'", &Err, T.Path().string()), 0) << Err;
    // Frames go to a folder beside the GIF that bears its name without the extension, numbered
    // from 0.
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
    EXPECT_EQ(F1.At(3, 1)[3], 100);  // dark red: full red at its brightness
    EXPECT_EQ(F1.At(3, 1)[0], 255);
    // Only frame 1 draws the red pixel; in frame 0 this place is still black screen and must be
    // transparent.
    EXPECT_EQ(F0.At(2, 1)[3], 0);
}

TEST(EndToEnd, RemoveBlackBackgroundOnSpritesGivesTheFormulaForAnyNumberOfThreads) {
    TTempDir T;
    // Each run has its own copy in its own folder, because the frames are written beside the GIF
    // and the three results are compared afterwards.
    for (const char* Run : {"plain", "one", "eight"}) {
        fs::create_directories(T.Path() / Run);
        WriteFile(T / (std::string(Run) + "/s.gif"), SpritesOnBlackGif());
    }
    std::string Err;
    ASSERT_EQ(RunTool("--quiet '" + (T / "plain/s.gif") + "'", &Err, T.Path().string()), 0) << Err;
    ASSERT_EQ(RunTool("--quiet --remove-black-background --jobs 1 '" + (T / "one/s.gif") + "'", &Err,
                      T.Path().string()), 0) << Err;
    ASSERT_EQ(RunTool("--quiet --remove-black-background --jobs 8 '" + (T / "eight/s.gif") + "'", &Err,
                      T.Path().string()), 0) << Err;
    const TRGBA Sprite = ReadPNG(T / "one/s/1.png");  // frame 1: the first sprite at (0, 0)
    ASSERT_EQ(Sprite.W, 24);
    // Red, green, blue and alpha after the removal. An opaque plain pixel of (200, 100, 50) would
    // give the last entry: m = 200, 100 * 255 / 200 = 127.5 rounds to 128, and 50 * 255 / 200 =
    // 63.75 rounds to 64.
    const std::array<std::uint8_t, 4> Want[] = {{255, 255, 255, 30}, {255, 255, 255, 128}, {255, 128, 64, 200}};
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ((std::array<std::uint8_t, 4>{Sprite.At(x, 0)[0], Sprite.At(x, 0)[1], Sprite.At(x, 0)[2],
                                               Sprite.At(x, 0)[3]}),
                  Want[x]) << x;
    EXPECT_EQ(Sprite.At(1, 1)[3], 0);    // the sprite's transparent hole shows the black screen
    EXPECT_EQ(Sprite.At(10, 5)[3], 0);   // the screen itself
    for (int j = 0; j <= 12; ++j) {
        const std::string Name = "s/" + std::to_string(j) + ".png";
        // Comparing whole files, not just pixels, shows that the number of threads changes neither
        // the picture nor its encoding.
        EXPECT_EQ(FileBytes(T / ("one/" + Name)), FileBytes(T / ("eight/" + Name))) << "frame " << j;
        EXPECT_EQ(ColourType(T / ("one/" + Name)), 6) << "frame " << j;
        const TRGBA Plain = ReadPNG(T / ("plain/" + Name));
        const TRGBA Got = ReadPNG(T / ("one/" + Name));
        // The sizes must match before the loop below, which uses offsets from the plain picture to
        // index the other one.
        ASSERT_EQ(Got.Px.size(), Plain.Px.size()) << "frame " << j;
        int Differ = 0;
        for (std::size_t i = 0; i < Plain.Px.size(); i += 4) {
            const std::array<std::uint8_t, 4> W = WithoutBlack(&Plain.Px[i]);
            // Adds 1 for a pixel with any channel off, so a broken frame gives one message with a
            // count instead of one per pixel.
            Differ += !std::equal(W.begin(), W.end(), Got.Px.begin() + std::ptrdiff_t(i));
        }
        EXPECT_EQ(Differ, 0) << "pixels of frame " << j << " that are not the plain frame without its black";
    }
    EXPECT_FALSE(fs::exists(T / "one/s/13.png"));
}

TEST(EndToEnd, RemoveBlackBackgroundKeepsAnOpaqueFrameOpaque) {
    // White and pure colours only: every pixel stays as it is, and every alpha 255 writes RGB.
    GifBuilder B;
    // Each colour has a channel at 255, so m is 255 and the formula returns the pixel unchanged. A
    // darker colour here would get an alpha below 255 and spoil the check for type 2.
    B.Screen(6, 4, {CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(0, 255, 255)});
    // The first frame fills all 6 x 4 = 24 pixels with white, leaving no uncovered screen that
    // could turn transparent.
    B.Gce(1).Image(0, 0, 6, 4, std::vector<std::uint8_t>(24, 0)).Gce(1).Image(1, 1, 2, 2, {1, 2, 2, 1}).Trailer();
    TTempDir T;
    for (const char* Run : {"plain", "option"}) {
        fs::create_directories(T.Path() / Run);
        WriteFile(T / (std::string(Run) + "/w.gif"), B.Bytes());
    }
    ASSERT_EQ(RunTool("--quiet '" + (T / "plain/w.gif") + "'", nullptr, T.Path().string()), 0);
    ASSERT_EQ(RunTool("--quiet --remove-black-background '" + (T / "option/w.gif") + "'", nullptr, T.Path().string()),
              0);
    for (const char* Frame : {"/w/0.png", "/w/1.png"}) {
        EXPECT_EQ(ColourType(T / (std::string("option") + Frame)), 2) << Frame;
        // Both files are read back as RGBA, so they compare equal whether or not the file itself
        // stores alpha.
        EXPECT_EQ(ReadPNG(T / (std::string("option") + Frame)).Px, ReadPNG(T / (std::string("plain") + Frame)).Px)
            << Frame;
    }
}

TEST(EndToEnd, ExitStatusAndFailureList) {
    TTempDir T;
    WriteFile(T / "ok.gif", OnBlack());
    // The extension gets this file queued and its content makes it fail. The temporary stream
    // closes at the end of the statement, so the text is on disk before the tool runs.
    std::ofstream(T / "bad.gif") << "not a picture";
    std::string Err;
    // One bad GIF turns the status to 1, yet the good one in the same folder is still split, as
    // the check for ok/1.png shows.
    EXPECT_EQ(RunTool("'" + T.Path().string() + "'", &Err, T.Path().string()), 1);
    EXPECT_NE(Err.find("error: " + (T / "bad.gif") + ": is not a GIF file"), std::string::npos) << Err;
    EXPECT_TRUE(fs::exists(T / "ok/1.png"));
    EXPECT_EQ(RunTool("--help"), 0);
    EXPECT_EQ(RunTool("--version"), 0);
    // An unknown option gives 2, which tells a wrong command line from a path that failed, which
    // gives 1.
    EXPECT_EQ(RunTool("--no-such-option x.gif"), 2);
    EXPECT_EQ(RunTool("'" + (T / "nothing-here") + "'"), 1);
}

// Frame files left by a split of a longer GIF: a warning that keeps the status 0, or with --clean
// removed.
TEST(EndToEnd, StaleFramesWarnedOrCleaned) {
    TTempDir T;
    WriteFile(T / "a.gif", OnBlack());
    fs::create_directories(T.Path() / "a");
    // The GIF has two frames, 0 and 1, so these three lie past its end and the split does not
    // overwrite them.
    for (const char* Name : {"2.png", "3.png", "4.png"}) std::ofstream(T / "a" + "/" + Name) << "old";
    const std::string Gif = "'" + (T / "a.gif") + "' ";
    std::string Err;
    EXPECT_EQ(RunTool("--quiet " + Gif, &Err, T.Path().string()), 0);
    // The warning has to appear even with --quiet, naming the count and the first and last file
    // left.
    EXPECT_NE(Err.find("warning: " + (T / "a.gif") + ": 3 frame files from an earlier split remain (2.png \u2013 4.png)\n"),
              std::string::npos)
        << Err;
    EXPECT_TRUE(fs::exists(T / "a/4.png"));
    EXPECT_EQ(RunTool("--quiet --clean " + Gif, &Err, T.Path().string()), 0);
    // RunTool replaces the string on each call, so this sees the second run alone: with the old
    // files removed there is nothing left to warn about.
    EXPECT_EQ(Err, "");
    EXPECT_FALSE(fs::exists(T / "a/2.png"));
    EXPECT_FALSE(fs::exists(T / "a/4.png"));
    EXPECT_TRUE(fs::exists(T / "a/1.png"));
}

TEST(EndToEnd, CompactWritesTheSamePixelsInNoMoreBytes) {
    TTempDir T;
    fs::create_directories(T / "plain");
    fs::create_directories(T / "small");
    WriteFile(T / "plain/night.gif", OnBlack());
    WriteFile(T / "small/night.gif", OnBlack());
    // Without and with the black background removal, the compact frames hold the pixels of the
    // default ones.
    for (const std::string Removal : {"", "-b "}) {
        SCOPED_TRACE(Removal.empty() ? "as split" : "with the removal");
        std::string Err;
        ASSERT_EQ(RunTool(Removal + "'" + (T / "plain/night.gif") + "'", &Err, T.Path().string()), 0) << Err;
        ASSERT_EQ(RunTool(Removal + "--compact --jobs 2 '" + (T / "small/night.gif") + "'", &Err, T.Path().string()), 0)
            << Err;
        for (int j = 0; j < 2; ++j) {
            const std::string Name = "/night/" + std::to_string(j) + ".png";
            EXPECT_EQ(ReadPNG(T / ("small" + Name)).Px, ReadPNG(T / ("plain" + Name)).Px) << "frame " << j;
            // Equal size is allowed, since frames of 4 x 2 pixels may leave nothing to save.
            EXPECT_LE(fs::file_size(T / ("small" + Name)), fs::file_size(T / ("plain" + Name))) << "frame " << j;
        }
    }
}

}  // namespace
