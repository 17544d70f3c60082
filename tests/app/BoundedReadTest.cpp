// A split that needs the frames up to one only: the GIF's bytes after that frame are never read,
// the frames it gives are those of a read of the whole file, and damage before it is told as a
// whole read tells it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/GifFrameSource.h"
#include "io/ImageIO.h"
#include "platform/TaskPool.h"
#include "support/GifBuilder.h"

namespace {

// The bytes of a GIF, remembering the furthest byte any read asked for.
class TWatchedStream : public TStream {
public:
    TWatchedStream(std::vector<std::uint8_t> Bytes, std::int64_t& Furthest) : fBytes(std::move(Bytes)), fFurthest(Furthest) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t N = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, std::int64_t(fBytes.Size()) - fPos));
        if (N > 0) {
            fFurthest = std::max(fFurthest, fPos + N);
            fBytes.SetPosition(fPos);
            fBytes.Read(Buffer, N);
        }
        fPos += N;
        return N;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        fPos = std::max<std::int64_t>(0, (Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : Size()) + Offset);
        return fPos;
    }
    std::int64_t Size() override { return fBytes.Size(); }

private:
    TMemoryStream fBytes;
    std::int64_t fPos = 0;
    std::int64_t& fFurthest;
};

// The pixels, format and transparency of the frame loaded.
std::string Picture(TIEImageIO& IO) {
    const TIEBitmap& B = *IO.IEBitmap();
    std::string Out = std::to_string(B.Width()) + "x" + std::to_string(B.Height()) + ":" + std::to_string(int(B.PixelFormat()));
    const auto Rows = [&Out](const TIEBitmap& Of) {
        for (int y = 0; y < Of.Height(); ++y)
            Out.append(reinterpret_cast<const char*>(Of.ScanLine8(y)), std::size_t((Of.Width() * Of.BitCount() + 7) / 8));
    };
    Rows(B);
    if (const TIEBitmap* A = B.AlphaChannelOpt()) Rows(*A);
    return Out;
}

struct TGif {
    std::vector<std::uint8_t> Bytes;
    std::vector<std::int64_t> Starts;  ///< where each frame's data starts (after its descriptor)
    std::vector<std::int64_t> Ends;    ///< where each frame's data ends (after its terminator)
};

// 12 frames on an 8 x 6 screen, each a 3 x 2 rectangle drawn over the ones before (kept), a
// comment after each; Broken: frame 1's data ends before its last pixel. With Side, the frames
// are Side x Side (on a screen as much larger).
TGif MakeGif(bool Broken = false, int Side = 0) {
    GifBuilder B;
    TGif G;
    const int W = Side ? Side : 3, H = Side ? Side : 2;
    B.Screen(W + 5, H + 4, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    B.Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)});
    for (int i = 0; i < 12; ++i) {
        B.Gce(1, i % 2 ? 0 : -1, 5).Descriptor(i % 5, i % 4, W, H);
        G.Starts.push_back(std::int64_t(B.Bytes().size()));
        std::vector<std::uint8_t> Indices{std::uint8_t(1 + i % 3), 0, 2, 3, std::uint8_t(1 + (i + 1) % 3), 1};
        if (Side)
            for (int p = 6; p < W * H; ++p) Indices.push_back(std::uint8_t((p / 7 + i) % 4));
        B.Data(2, Broken && i == 1 ? PackCodes({{4, 3}, {1, 3}, {5, 3}}) : LzwEncode(Indices, 2));
        G.Ends.push_back(std::int64_t(B.Bytes().size()));
        B.Comment({"after frame " + std::to_string(i)});
    }
    G.Bytes = B.Trailer().Bytes();
    return G;
}

struct TLoaded {
    std::vector<std::string> Pictures;
    std::vector<std::string> Reasons;
    int DamagedFrom = -1;
    TGifInfo Info;
    bool CountKnown = true;
    int Count = 0;
    std::int64_t Furthest = 0;
};

// Frames 0 to Last loaded by a source told (Bounded) or not that no later frame is needed; with
// Runner, the frames after each one loaded are decoded ahead on its threads.
TLoaded Load(const std::vector<std::uint8_t>& Bytes, int Last, bool Bounded, TTaskRunner* Runner = nullptr) {
    TLoaded Out;
    TIEImageIO IO;
    TGifFrameSource Source(IO, "a.gif", std::make_unique<TWatchedStream>(Bytes, Out.Furthest));
    IO.Params().GIF_DecodeRunner = Runner;
    if (!Source.Open(Bounded ? Last : -1)) return Out;
    Out.CountKnown = Source.CountKnown();
    Out.Count = Source.Count();
    Out.Info = Source.Info();
    for (int j = 0; j <= Last && j < Source.Count() && Source.LoadFrame(j); ++j) Out.Pictures.push_back(Picture(IO));
    Out.Reasons = Source.Reasons();
    Out.DamagedFrom = Source.DamagedFrom();
    return Out;
}

TEST(BoundedRead, ReadsNothingAfterTheLastFrameNeededAndGivesTheWholeReadsFrames) {
    // Large frames are decoded ahead on other threads: that reads no further either.
    TTaskPool Pool(3);
    for (const int Side : {0, 130})
    for (const bool Broken : {false, true}) {
        const TGif G = MakeGif(Broken, Side);
        TTaskRunner* Runner = Side ? &Pool : nullptr;
        for (const int Last : {0, 1, 5, 10}) {  // --frames 0, 0-1, 3-5, 10
            SCOPED_TRACE(std::to_string(Last) + (Broken ? " broken" : "") + (Side ? " large" : ""));
            const TLoaded Whole = Load(G.Bytes, Last, false, Runner);
            const TLoaded Limited = Load(G.Bytes, Last, true, Runner);
            ASSERT_EQ(Whole.Furthest, std::int64_t(G.Bytes.size()));  // the watch sees every read
            // Frame 0 alone looks on to the next image's descriptor: whether the GIF is an
            // animation.
            EXPECT_LE(Limited.Furthest, Last == 0 ? G.Starts[1] : G.Ends[std::size_t(Last)]);
            EXPECT_FALSE(Limited.CountKnown);
            EXPECT_EQ(Limited.Count, Last + 1);
            EXPECT_EQ(Limited.Pictures, Whole.Pictures);
            EXPECT_EQ(int(Limited.Pictures.size()), Last + 1);
            // Damage within the frames read is told as the whole read tells it.
            EXPECT_EQ(Limited.Reasons, Whole.Reasons);
            EXPECT_EQ(Limited.DamagedFrom, Whole.DamagedFrom);
            EXPECT_EQ(Limited.DamagedFrom, Broken && Last >= 1 ? 1 : -1);
            // The description of the part read: its frames, its comments, its looping.
            EXPECT_TRUE(Limited.Info.Partial);
            EXPECT_TRUE(Limited.Info.Complete);
            EXPECT_EQ(Limited.Info.LoopCount, 0);
            ASSERT_EQ(Limited.Info.Images.size(), std::size_t(Last + 1));
            for (int j = 0; j <= Last; ++j) EXPECT_EQ(Limited.Info.Images[std::size_t(j)].Left, Whole.Info.Images[std::size_t(j)].Left);
            EXPECT_EQ(Limited.Info.CommentCount, Last);
        }
    }
}

TEST(BoundedRead, TheFileEndingBeforeTheLastFrameNeededGivesItsCount) {
    // Cut after frame 4's data: a read up to frame 10 meets the end, and tells it as a whole
    // read does; one up to frame 3 never sees the cut.
    const TGif G = MakeGif();
    const std::vector<std::uint8_t> Cut(G.Bytes.begin(), G.Bytes.begin() + G.Ends[4]);
    const TLoaded Whole = Load(Cut, 10, false);
    const TLoaded Short = Load(Cut, 10, true);
    EXPECT_TRUE(Short.CountKnown);
    EXPECT_EQ(Short.Count, 5);
    EXPECT_EQ(Short.Pictures, Whole.Pictures);
    EXPECT_EQ(Short.Reasons, Whole.Reasons);
    ASSERT_EQ(Short.Reasons.size(), 1u);
    EXPECT_NE(Short.Reasons[0].find("without its trailer"), std::string::npos) << Short.Reasons[0];
    EXPECT_EQ(Short.DamagedFrom, 5);
    const TLoaded Before = Load(Cut, 3, true);
    EXPECT_FALSE(Before.CountKnown);
    EXPECT_TRUE(Before.Reasons.empty());
    EXPECT_EQ(Before.DamagedFrom, -1);
}

// What a reason says of the frames lost: those up to the last one read, while the count is
// not known.
std::vector<std::string> WithoutFramesLost(std::vector<std::string> Reasons) {
    for (std::string& R : Reasons)
        if (const std::size_t At = R.rfind("; ");
            At != std::string::npos && (R.ends_with(" not written") || R.ends_with("; no frame was written")))
            R.erase(At);
    return Reasons;
}

TEST(BoundedRead, DamageInTheFramesReadIsToldAsAWholeReadTellsIt) {
    // Bytes of the frames up to the last one needed changed at random (the same ones every run).
    const TGif G = MakeGif();
    std::uint32_t Seed = 12345;
    const auto Next = [&Seed] {
        Seed = Seed * 1664525u + 1013904223u;
        return Seed >> 8;
    };
    for (int Round = 0; Round < 200; ++Round) {
        std::vector<std::uint8_t> Bytes = G.Bytes;
        const int Last = int(Next() % 6);
        for (int Flips = 1 + int(Next() % 3); Flips > 0; --Flips)
            Bytes[25 + Next() % std::size_t(G.Ends[std::size_t(Last)] - 25)] = std::uint8_t(Next());
        const TLoaded Whole = Load(Bytes, Last, false);
        const TLoaded Limited = Load(Bytes, Last, true);
        SCOPED_TRACE(Round);
        ASSERT_EQ(Limited.Pictures, Whole.Pictures);
        EXPECT_EQ(Limited.DamagedFrom, Whole.DamagedFrom);
        if (Limited.CountKnown) EXPECT_EQ(Limited.Reasons, Whole.Reasons);
        else EXPECT_EQ(WithoutFramesLost(Limited.Reasons), WithoutFramesLost(Whole.Reasons));
    }
}

}  // namespace
