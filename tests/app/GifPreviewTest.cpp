// The preview source: a GIF's timing as the file gives it, and bad input that ends with a reason
// instead of a hang.
#include "app/GifPreview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "image/IEBitmap.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace {

/// 8 x 6, two frames of 100 and 250 ms; looping Loops times (no looping extension when < 0).
std::vector<std::uint8_t> TwoFrames(int Loops) {
    GifBuilder Gif;
    Gif.Screen(8, 6, {CreateRGB(0, 0, 0), CreateRGB(255, 0, 0)});
    if (Loops >= 0) Gif.Extension(0xFF, {"NETSCAPE2.0", std::string{'\x01', char(Loops & 0xFF), char(Loops >> 8)}});
    Gif.Gce(1, -1, 10).Image(0, 0, 8, 6, std::vector<std::uint8_t>(48, 1));
    Gif.Gce(1, -1, 25).Image(2, 2, 3, 3, std::vector<std::uint8_t>(9, 0));
    return Gif.Trailer().Bytes();
}

class GifPreviewSource : public ::testing::Test {
protected:
    void SetUp() override { IEInitialize_imageio(); }
    TTempDir fDir;
};

TEST_F(GifPreviewSource, TellsCanvasFramesLoopsAndDelays) {
    struct TCase {
        int Loops;
        int Want;
    };
    for (const TCase C : {TCase{3, 3}, TCase{0, 0}, TCase{-1, -1}}) {
        WriteFile(fDir / "two.gif", TwoFrames(C.Loops));
        const TGifPreview Gif(fDir / "two.gif");
        EXPECT_EQ(Gif.Reason(), "");
        EXPECT_EQ(Gif.FrameCount(), 2);
        EXPECT_EQ(Gif.CanvasWidth(), 8);
        EXPECT_EQ(Gif.CanvasHeight(), 6);
        EXPECT_EQ(Gif.LoopCount(), C.Want);
        EXPECT_EQ(Gif.DelayMs(0), 100);
        EXPECT_EQ(Gif.DelayMs(1), 250);
        EXPECT_EQ(Gif.DelayMs(2), 0);
    }
}

TEST_F(GifPreviewSource, ComposesOnlyFramesThatExistAndStopsWhenCancelled) {
    WriteFile(fDir / "two.gif", TwoFrames(0));
    TGifPreview Gif(fDir / "two.gif");
    TIEBitmap Frame;
    std::atomic<bool> Cancel{false};
    EXPECT_EQ(Gif.ComposeFrame(1, false, Frame, Cancel), prComposed);
    EXPECT_EQ(Frame.Width(), 8);
    EXPECT_EQ(Frame.Height(), 6);
    EXPECT_EQ(Gif.ComposeFrame(2, false, Frame, Cancel), prFailed);
    EXPECT_EQ(Gif.ComposeFrame(-1, false, Frame, Cancel), prFailed);
    Cancel = true;
    EXPECT_EQ(Gif.ComposeFrame(0, false, Frame, Cancel), prCancelled);
    Cancel = false;
    EXPECT_EQ(Gif.ComposeFrame(0, true, Frame, Cancel), prComposed);  // afresh after a cancel
    EXPECT_TRUE(Frame.HasAlphaChannel());
}

// A FIFO would block a read for ever; a missing file or a folder cannot be read at all.
TEST_F(GifPreviewSource, UnreadablePathsGiveAReasonAndNoFrames) {
    ASSERT_EQ(mkfifo((fDir / "pipe.gif").c_str(), 0600), 0);
    std::filesystem::create_directory(fDir.Path() / "folder.gif");
    for (const std::string Name : {"pipe.gif", "missing.gif", "folder.gif"}) {
        const TGifPreview Gif(fDir / Name);
        EXPECT_NE(Gif.Reason(), "") << Name;
        EXPECT_EQ(Gif.FrameCount(), 0) << Name;
    }
    EXPECT_EQ(TGifPreview(fDir / "pipe.gif").Reason(), "is not a regular file");
}

}  // namespace
