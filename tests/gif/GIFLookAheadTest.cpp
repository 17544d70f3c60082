// Decoding ahead: the pictures made on other threads are taken by the reads that would make
// the same ones, whatever the runner does with the tasks and however little room there is.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "GifTestUtil.h"
#include "gif/GIFLookAhead.h"
#include "platform/TaskPool.h"
#include "support/AbortableProgress.h"

using namespace giftest;

namespace {

const TRGB Black = CreateRGB(0, 0, 0), Red = CreateRGB(255, 0, 0), Green = CreateRGB(0, 255, 0),
           Blue = CreateRGB(0, 0, 255);

// Frames of several sizes, tables and transparent colours, one interlaced; every third one too
// small to be decoded ahead (SmallFrame).
bool SmallFrame(int f) { return f % 3 == 2; }

std::vector<std::uint8_t> Animation(int Frames) {
    GifBuilder B;
    B.Screen(200, 180, {Red, Green, Blue, Black});
    for (int f = 0; f < Frames; ++f) {
        const int W = SmallFrame(f) ? 5 + f : 180 + f % 9, H = SmallFrame(f) ? 4 : 182 + f % 8;
        std::vector<std::uint8_t> Px(std::size_t(W * H));
        for (std::size_t i = 0; i < Px.size(); ++i) Px[i] = std::uint8_t((i * 5 / 7 + std::size_t(f)) % 4);
        B.Gce(f % 3, f % 2 ? int(f % 4) : -1, f);
        if (f % 3 == 1) B.Image(0, 0, W, H, Px, {Black, Red, CreateRGB(1, 2, f), Blue}, f == 4);
        else B.Image(1, 1, W, H, Px);
    }
    return B.Trailer().Bytes();
}

/// Keeps the tasks it is given until RunAll: tasks that come late, or never.
class THeldRunner : public TTaskRunner {
public:
    bool Run(std::function<void()> Task) override {
        fTasks.push_back(std::move(Task));
        return true;
    }
    int Threads() const override { return 3; }
    void RunAll() {
        for (auto& T : fTasks) T();
        fTasks.clear();
    }
    std::size_t Held() const { return fTasks.size(); }

private:
    std::vector<std::function<void()>> fTasks;
};

/// Counts the pictures the reads took from the look-ahead.
class TCounted : public TGIFDecodedAhead {
public:
    explicit TCounted(TGIFLookAhead& Ahead) : fAhead(Ahead) {}
    bool Take(const TGIFPictureRequest& Request, TGIFPicture& Out) override {
        const bool Got = fAhead.Take(Request, Out);
        Taken += Got;
        return Got;
    }
    int Taken = 0;

private:
    TGIFLookAhead& fAhead;
};

/// One read of an image as text: its result, pixels, mask and what it stores.
std::string Describe(TGIFNextImage R, TIEBitmap& Frame, std::unique_ptr<TIEMask>& Mask, const TIOParamsVals& P,
                     const TGIFScanState& State, bool Aborting) {
    std::string S = "result " + std::to_string(R) + " count " + std::to_string(State.ImageCounter) + " end " +
                    std::to_string(State.ScanPos) + " aborting " + std::to_string(Aborting);
    if (R != gifImageRead) return S;
    S += " size " + std::to_string(Frame.Width()) + "x" + std::to_string(Frame.Height()) + " format " +
         std::to_string(Frame.PixelFormat()) + " loss [" + P.GIF_DataLoss + "] after " +
         std::to_string(P.GIF_BytesAfterEnd) + " bps " + std::to_string(P.BitsPerSample);
    for (std::uint8_t B : RGBOf(Frame)) S += char('a' + B % 26);
    S += Mask ? " mask " + MaskPicture(*Mask) : " no mask";
    return S;
}

/// Every image read in turn (the first Images of them), with the look-ahead prepared before each
/// read (or without one).
std::vector<std::string> ReadAll(const std::vector<std::uint8_t>& Gif, TGIFLookAhead* Ahead, int* Taken = nullptr,
                                 std::int64_t Room = std::int64_t(1) << 30, int Images = 1000) {
    UseDefaultGIFDecoder();
    TMemoryStream S(Gif);
    TIOParamsVals Params;
    TAbortableProgress P;
    TGIFScanState State;
    std::vector<std::string> Out;
    if (!ReadGIFHeader(S, Params, P, State)) return {"not a GIF"};
    std::unique_ptr<TCounted> Counted;
    if (Ahead) Counted = std::make_unique<TCounted>(*Ahead);
    for (int j = 0; j < Images; ++j) {
        TIEBitmap Frame;
        std::unique_ptr<TIEMask> Mask;
        if (Ahead) Ahead->Prepare(S, State, Params, false, Room);
        const TGIFNextImage R = ReadGIFNextImage(S, Frame, Params, P, Mask, State, {.Ahead = Counted.get()});
        Out.push_back(Describe(R, Frame, Mask, Params, State, *P.Aborting));
        if (R != gifImageRead) break;
    }
    if (Taken) *Taken = Counted ? Counted->Taken : 0;
    return Out;
}

TEST(GIFLookAhead, PicturesMadeAheadAreTheReadsOwn) {
    const auto Gif = Animation(20);
    const auto Plain = ReadAll(Gif, nullptr);
    ASSERT_EQ(Plain.size(), 21u);

    TTaskPool Pool(3);
    TGIFLookAhead OnThreads(Pool);
    int Taken = 0;
    EXPECT_EQ(ReadAll(Gif, &OnThreads, &Taken), Plain);
    // Every large image but the first two came from the other threads: the first read decodes
    // its own image and queues none, the second queues the third.
    int Large = 0;
    for (int f = 2; f < 20; ++f) Large += !SmallFrame(f);
    EXPECT_EQ(Taken, Large);

    // Tasks that never run: each read makes its picture itself, from what was gathered.
    THeldRunner Held;
    {
        TGIFLookAhead Idle(Held);
        EXPECT_EQ(ReadAll(Gif, &Idle, &Taken), Plain);
        EXPECT_EQ(Taken, Large);
    }
    // Run after the look-ahead is gone, they find nothing to do.
    EXPECT_GT(Held.Held(), 0u);
    Held.RunAll();

    // No room for one picture: nothing is made ahead.
    TGIFLookAhead Cramped(Pool);
    EXPECT_EQ(ReadAll(Gif, &Cramped, &Taken, 8), Plain);
    EXPECT_EQ(Taken, 0);
}

// Small images are left to their reads, and a GIF of nothing but small ones is not skimmed for
// long: its pictures are the reads' own.
TEST(GIFLookAhead, SmallImagesAreDecodedByTheirReads) {
    GifBuilder B;
    B.Screen(64, 64, {Red, Green, Blue, Black});
    for (int f = 0; f < 30; ++f) B.Gce(1).Image(f % 7, f % 5, 40, 30, std::vector<std::uint8_t>(1200, std::uint8_t(f % 4)));
    const auto Gif = B.Trailer().Bytes();
    TTaskPool Pool(2);
    TGIFLookAhead Ahead(Pool);
    int Taken = -1;
    EXPECT_EQ(ReadAll(Gif, &Ahead, &Taken), ReadAll(Gif, nullptr));
    EXPECT_EQ(Taken, 0);
}

// Damaged copies read the same with and without the look-ahead: data cut short, an image whose
// data fails, and bytes flipped anywhere.
TEST(GIFLookAhead, DamagedFilesReadTheSame) {
    const auto Gif = Animation(12);
    TTaskPool Pool(2);
    for (std::size_t At = 14; At < Gif.size(); At += Gif.size() / 50 + 1) {
        auto Cut = std::vector<std::uint8_t>(Gif.begin(), Gif.begin() + std::ptrdiff_t(At));
        auto Flipped = Gif;
        Flipped[At] ^= 0xA5;
        for (const auto& Copy : {Cut, Flipped}) {
            TGIFLookAhead Ahead(Pool);
            ASSERT_EQ(ReadAll(Copy, &Ahead), ReadAll(Copy, nullptr)) << "at " << At;
        }
    }
}

// A read that does not go where the skim went (another state, a reset) is set right again.
// Where the data of image Index starts, as a skim finds it.
std::int64_t DataPosOf(const std::vector<std::uint8_t>& Gif, int Index) {
    TMemoryStream S(Gif);
    TIOParamsVals Params;
    TAbortableProgress P;
    TGIFScanState State;
    ReadGIFHeader(S, Params, P, State);
    for (int j = 0; j <= Index; ++j) {
        TIEBitmap None;
        std::unique_ptr<TIEMask> NoMask;
        ReadGIFNextImage(S, None, Params, P, NoMask, State, kGIFSkim);
    }
    return State.ImageDataPos;
}

TEST(GIFLookAhead, ResetAndAnotherStartFollowTheRead) {
    const auto Gif = Animation(8);
    const auto Plain = ReadAll(Gif, nullptr);
    TTaskPool Pool(2);
    TGIFLookAhead Ahead(Pool);
    EXPECT_EQ(ReadAll(Gif, &Ahead), Plain);
    // The same look-ahead on the same bytes from the start again.
    EXPECT_EQ(ReadAll(Gif, &Ahead), Plain);
    Ahead.Reset();
    EXPECT_EQ(Ahead.Bytes(), 0);
    // A pass stopped after three images leaves images 3 and 4 decoded ahead. Another pass from
    // the start, over bytes that differ inside image 4's data (same places, same tables), gets
    // that image as those bytes give it.
    EXPECT_EQ(ReadAll(Gif, &Ahead, nullptr, std::int64_t(1) << 30, 3), std::vector<std::string>(Plain.begin(), Plain.begin() + 3));
    EXPECT_GT(Ahead.Bytes(), 0);
    auto Other = Gif;
    Other[std::size_t(DataPosOf(Gif, 4)) + 100] ^= 0x21;
    const auto OtherPlain = ReadAll(Other, nullptr);
    ASSERT_NE(OtherPlain[4], Plain[4]);
    EXPECT_EQ(ReadAll(Other, &Ahead), OtherPlain);
}

}  // namespace
