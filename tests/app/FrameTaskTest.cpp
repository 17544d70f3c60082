// One frame's write as the encoders make it: the writer's settings travel whole with the frame,
// the writer's own reason reaches the failure, and a copy that cannot be had whole is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <new>

#include "app/FrameTask.h"
#include "image/IEGlobalSettings.h"
#include "support/TempDir.h"

namespace {

std::string Contents(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A 12 x 7 gradient with a graded alpha channel.
void Fill(TIEBitmap& B) {
    B.Allocate(12, 7, ie24RGB);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) {
            B.ScanLineRGB(y)[x] = TRGB{std::uint8_t(x * 20), std::uint8_t(y * 30), std::uint8_t(x * y)};
            B.AlphaChannel()->ScanLine8(y)[x] = std::uint8_t((x + y) * 13);
        }
}

class FrameTask : public ::testing::Test {
protected:
    TFrameTask TaskNamed(const std::string& Name) {
        int E = 0;
        TFrameTask Task;
        Task.Folder = TSafeFolder::Open(T.Path().string(), E);
        Task.Name = Name;
        return Task;
    }
    TTempDir T;
};

TEST_F(FrameTask, ACopyOnTheEncodersWritesWhatTheWorkerImageWould) {
    TIEImageIO Direct, Encoder;
    Fill(*Direct.IEBitmap());
    // Every write setting away from its default.
    TIOParamsVals& P = Direct.Params();
    P.PNG_Interlaced = true;
    P.PNG_Filter = ioPNG_FILTER_PAETH;
    P.PNG_Compression = 9;
    P.PNG_Background = TRGB{1, 2, 3};
    P.PNG_TextKeys = {"Title"};
    P.PNG_TextValues = {"frame"};
    P.SetDpiX(300);
    P.SetDpiY(150);
    TFrameTask A = TaskNamed("a.png"), B = TaskNamed("b.png");
    WriteFrame(Direct, A, false);
    B.Bitmap = HandOver(*Direct.IEBitmap());
    B.Settings = P.WriteSettings();
    WriteFrameCopy(Encoder, B, false);
    ASSERT_EQ(A.Failure, "");
    ASSERT_EQ(B.Failure, "");
    EXPECT_EQ(Contents(T / "a.png"), Contents(T / "b.png"));
    EXPECT_NE(Contents(T / "a.png"), [&] {
        TIEImageIO Plain;
        Fill(*Plain.IEBitmap());
        TFrameTask C = TaskNamed("c.png");
        WriteFrame(Plain, C, false);
        return Contents(T / "c.png");
    }()) << "the settings changed nothing";
}

TEST_F(FrameTask, TheWritersReasonIsTheFailureAndNoMemoryFailure) {
    TIEImageIO IO;
    Fill(*IO.IEBitmap());
    IO.Params().PNG_Compression = 99;  // refused by zlib
    TFrameTask Task = TaskNamed("0.png");
    WriteFrame(IO, Task, false);
    EXPECT_FALSE(Task.OutOfMemory);
    EXPECT_EQ(Task.Failure.rfind("Error on creating PNG: ", 0), 0u) << Task.Failure;
}

TEST_F(FrameTask, AHandOverKeepsTheAlphaChannelWhereNoCopyWouldFit) {
    // 1-bit pixels take 128 bytes, the alpha channel 1024: a copy of the alpha would be refused,
    // but the hand-over moves the storage, so no frame goes out without its transparency.
    TIEBitmap Source;
    Source.Allocate(32, 32, ie1g);
    Source.AlphaChannel()->Fill(128);
    const std::int64_t Keep = IEGlobalSettings().MaxBitmapBytes;
    IEGlobalSettings().MaxBitmapBytes = 512;
    const std::unique_ptr<TIEBitmap> Moved = HandOver(Source);
    IEGlobalSettings().MaxBitmapBytes = Keep;
    ASSERT_NE(Moved->AlphaChannelOpt(), nullptr);
    EXPECT_EQ(Moved->Width(), 32);
    EXPECT_EQ(Moved->AlphaChannelOpt()->ScanLine8(31)[31], 128);
    EXPECT_TRUE(Source.IsEmpty());
}

}  // namespace
