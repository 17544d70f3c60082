// Damaged GIFs through the split job: each case is split as the only GIF and again after another
// GIF (one that leaves a high image index, another background and comments behind), and must
// give the same frame files and the same verdict both times: the frames it can give, one line
// naming the first frame affected, and nothing of the GIF before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/SplitJob.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

const GifPalette kTwo = {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)};

/// The GIF split first in the second run: five frames (so the index it leaves is 4), a
/// background of its own, a comment.
Bytes OtherGif() {
    GifBuilder B;
    B.Screen(6, 2, {CreateRGB(9, 99, 199), CreateRGB(1, 2, 3)}, 0);
    B.Comment({"before"});
    for (int i = 0; i < 5; ++i) B.Gce(2, -1, 3).Image(i, 0, 1, 1, {1});
    return B.Trailer().Bytes();
}

// ---- the damaged GIFs ----------------------------------------------------------------------

/// Three noisy frames on a screen without a global colour table (so the background is the
/// reader's own), each with a local table. Ends[k] is where frame k's image data ends.
struct TNoisy {
    Bytes Gif;
    std::vector<std::size_t> DataStart, DataEnd;
};

TNoisy NoisyGif() {
    TNoisy N;
    GifBuilder B;
    B.Screen(24, 24);
    for (int k = 0; k < 3; ++k) {
        B.Gce(1, -1, 4).Descriptor(0, 0, 24, 24, Palette256());
        N.DataStart.push_back(B.Bytes().size());
        B.Data(8, LzwEncode(NoiseIndices(24, 24, 5u + unsigned(k)), 8));
        N.DataEnd.push_back(B.Bytes().size());
    }
    N.Gif = B.Trailer().Bytes();
    return N;
}

void GoodFrame(GifBuilder& B, int X, std::uint8_t Index) { B.Gce(1).Image(X, 0, 1, 1, {Index}); }

/// Frame 0 good, frame 1 from Descriptor and Data, frame 2 good.
Bytes Between(int W, int H, const Bytes& Data) {
    GifBuilder B;
    B.Screen(4, 1, kTwo);
    GoodFrame(B, 0, 0);
    B.Gce(1).Descriptor(1, 0, W, H).Raw(Data);
    GoodFrame(B, 2, 1);
    return B.Trailer().Bytes();
}

/// Frames of 10 x 10 whose middle one codes only its first five pixels before the end code.
Bytes EarlyEndCode() {
    const std::vector<std::uint8_t> Five = {1, 0, 1, 1, 0};
    return Between(10, 10, LzwImageData(2, LzwEncode(Five, 2)));
}

/// An incomplete frame 1, then a frame 2 with a minimum code size no encoder writes, then a good one.
Bytes IncompleteThenUndecodable() {
    GifBuilder B;
    B.Screen(10, 10, kTwo);
    GoodFrame(B, 0, 0);
    B.Gce(1).Descriptor(0, 0, 10, 10).Data(2, LzwEncode({1, 0, 1, 1, 0}, 2));
    B.Gce(1).Descriptor(0, 0, 1, 1).Data(12, {0x44, 0x01});
    GoodFrame(B, 2, 1);
    return B.Trailer().Bytes();
}

/// Two frames and a third whose last sub-block says it is longer than the rest of the file.
Bytes SubBlockPastTheEnd() {
    GifBuilder B;
    B.Screen(4, 1, kTwo);
    GoodFrame(B, 0, 0);
    GoodFrame(B, 1, 1);
    B.Gce(1).Descriptor(0, 0, 4, 1);
    const Bytes Codes = LzwEncode({1, 1, 0, 1}, 2);
    B.Raw({2, std::uint8_t(Codes.size() + 40)});
    return B.Raw(Codes).Bytes();
}

/// Three frames; the middle one's data is "clear, pixel, end" and one byte more in its
/// sub-block (Padded), or without that byte.
Bytes ClearEndAndOneByte(bool Padded) {
    Bytes Codes = PackCodesAuto(2, {4, 1, 5});
    if (Padded) Codes.push_back(0xA5);
    return Between(1, 1, LzwImageData(2, Codes));
}

/// A NETSCAPE looping extension whose first sub-block length swallows the rest of the file.
Bytes DamagedNetscape() {
    GifBuilder B;
    B.Screen(4, 1, kTwo);
    B.Raw({0x21, 0xFF, 0xF0});
    B.Raw({'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    GoodFrame(B, 0, 0);
    GoodFrame(B, 1, 1);
    return B.Trailer().Bytes();
}

/// Not damaged: frames with local tables only, on a screen they do not cover. The colour under
/// the uncovered pixels is the reader's own, not the one an earlier GIF left behind.
Bytes NoGlobalTable() {
    GifBuilder B;
    B.Screen(4, 1);
    B.Gce(1).Image(0, 0, 1, 1, {1}, kTwo).Gce(1).Image(1, 0, 1, 1, {0}, kTwo);
    return B.Trailer().Bytes();
}

// ---- the table -----------------------------------------------------------------------------

/// What happens to the GIF's file while it is being split.
enum TDuringSplit { dsNothing, dsTruncate, dsReplace };

struct TCase {
    std::string Name;
    Bytes Gif;
    std::string Reason;           ///< text the GIF's failure must hold; "" when it must split cleanly
    int Frames;                   ///< frame files written
    Bytes Twin;                   ///< when not empty: a GIF whose frames these must equal
    int AfterFrame = -1;          ///< once this frame is written, the file is changed:
    TDuringSplit During = dsNothing;  ///< cut to half its size, or replaced by another GIF
};

std::vector<TCase> Cases() {
    const TNoisy N = NoisyGif();
    std::vector<TCase> L = {
        {"ZeroSizeImageBetweenGoodFrames", Between(0, 0, LzwImageData(2, {0x44, 0x01})), "is damaged: frame 1 is empty", 1, {}},
        {"OversizeImageBetweenGoodFrames", Between(65535, 65535, LzwImageData(2, {0x44, 0x01})),
         "is too large to split in the memory allowed", 1, {}},
        {"EarlyEndCode", EarlyEndCode(), "is damaged: frame 1 is incomplete (its image data ends after 5 of 100 pixels)", 3, {}},
        {"SubBlockLengthPastTheEnd", SubBlockPastTheEnd(), "is damaged: frame 2 is incomplete (the file ends inside its image data", 3, {}},
        {"ClearEndAndOneMoreByte", ClearEndAndOneByte(true), "", 3, ClearEndAndOneByte(false)},
        {"DamagedNetscapeExtension", DamagedNetscape(), "is damaged: ", 0, {}},
        {"NoGlobalColourTable", NoGlobalTable(), "", 2, {}},
        {"IncompleteThenUndecodable", IncompleteThenUndecodable(),
         "is damaged: frame 1 is incomplete (its image data ends after 5 of 100 pixels); frame 2 cannot be decoded; "
         "frames 2 to 3 are not written",
         2, {}},
        {"CutBetweenFrames", Bytes(N.Gif.begin(), N.Gif.begin() + std::ptrdiff_t(N.DataEnd[1])),
         "is damaged: the file ends after frame 1 without its trailer", 2, {}},
        {"TruncatedWhileBeingSplit", N.Gif, "changed while it was being split; frame 2 is not written", 2, {}, 1, dsTruncate},
        // The split goes on reading the file it opened, yet the GIF under that name is another
        // one now: the frames written stay, none of either version is added.
        {"ReplacedWhileBeingSplit", N.Gif, "changed while it was being split; frame 2 is not written", 2, {}, 1, dsReplace},
    };
    // Cuts inside the image data of every frame.
    for (std::size_t k = 0; k < N.DataStart.size(); ++k)
        for (std::size_t Cut = N.DataStart[k] + 1; Cut < N.DataEnd[k]; Cut += 13) {
            const std::string Frame = "frame " + std::to_string(k) + " is incomplete";
            L.push_back({"CutAt" + std::to_string(Cut), Bytes(N.Gif.begin(), N.Gif.begin() + std::ptrdiff_t(Cut)),
                         "is damaged: " + Frame, int(k) + 1, {}});
        }
    return L;
}

/// Changes the GIF's file once a given frame file has been written.
class THost : public TSplitHost {
public:
    THost(std::vector<std::string> Queue, std::string Gif, std::string AfterFrame, TDuringSplit During)
        : fQueue(std::move(Queue)), fGif(std::move(Gif)), fAfterFrame(std::move(AfterFrame)), fDuring(During) {}
    std::vector<std::string> ReadQueue() override { return fQueue; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ClearQueue() override {}
    void FrameWritten(const std::string& FramePath) override {
        if (FramePath != fAfterFrame) return;
        if (fDuring == dsTruncate) fs::resize_file(fGif, fs::file_size(fGif) / 2);
        if (fDuring == dsReplace) {
            WriteFile(fGif + ".new", OtherGif());
            fs::rename(fGif + ".new", fGif);
        }
    }

private:
    std::vector<std::string> fQueue;
    std::string fGif, fAfterFrame;
    TDuringSplit fDuring;
};

struct TResult {
    std::vector<std::string> Reasons;
    std::vector<Bytes> Frames;
};

/// Splits Gif (after OtherGif when AfterAnother) in a fresh folder; what it gave for Gif.
TResult Split(const Bytes& Gif, bool AfterAnother, int AfterFrame = -1, TDuringSplit During = dsNothing) {
    const TTempDir Dir;
    const std::string Path = Dir / "case.gif", Other = Dir / "other.gif";
    WriteFile(Path, Gif);
    WriteFile(Other, OtherGif());
    std::vector<std::string> Queue = {Path};
    if (AfterAnother) Queue.insert(Queue.begin(), Other);
    const std::string After = AfterFrame >= 0 ? Dir / ("case/" + std::to_string(AfterFrame) + ".png") : "";
    THost Host(Queue, Path, After, During);
    // One encoder thread: frames are written in the order they are loaded, so the cut lands
    // between two loads.
    const std::vector<TSplitFailure> Failures = SplitGifFiles(Host, false, During != dsNothing ? 1 : 2);
    TResult R;
    for (const TSplitFailure& F : Failures) {
        EXPECT_TRUE(F.Path == Path) << "the GIF before it failed: " << F.Reason;
        if (F.Path == Path) R.Reasons.push_back(F.Reason);
    }
    for (int j = 0; fs::exists(Dir / ("case/" + std::to_string(j) + ".png")); ++j)
        R.Frames.push_back(ReadFile(Dir / ("case/" + std::to_string(j) + ".png")));
    return R;
}

class DamagedGif : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override { IEInitialize_imageio(); }
};

TEST_P(DamagedGif, SameVerdictAndFramesAloneAndAfterAnotherGif) {
    const TCase& C = GetParam();
    TResult Runs[2];
    for (const bool AfterAnother : {false, true}) {
        SCOPED_TRACE(AfterAnother ? "after another GIF" : "alone");
        const TResult& R = Runs[AfterAnother] = Split(C.Gif, AfterAnother, C.AfterFrame, C.During);
        if (C.Reason.empty()) {
            EXPECT_TRUE(R.Reasons.empty()) << R.Reasons.front();
        } else {
            ASSERT_EQ(R.Reasons.size(), 1u) << "one line per GIF";
            EXPECT_NE(R.Reasons[0].find(C.Reason), std::string::npos) << R.Reasons[0];
        }
        EXPECT_EQ(int(R.Frames.size()), C.Frames);
    }
    // Byte for byte the same files either way.
    EXPECT_EQ(Runs[0].Frames, Runs[1].Frames);
    if (!C.Twin.empty()) {
        EXPECT_EQ(Runs[0].Frames, Split(C.Twin, false).Frames) << "frames differ from the twin's";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedGif, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& I) { return I.param.Name; });

}  // namespace
