// libFuzzer target for the composed GIF load through the IO component. Each input is loaded from
// memory for a few image indexes (the first, the second, one in the middle, one past any file,
// and one picked by the last byte), in the working or the file's own pixel format as the byte
// before it picks. Small inputs are also written to a file and loaded frame
// after frame through the file load, which goes on from the previous load of the same file (also
// after a load that stopped at a frame it could not read): every
// one of those loads must equal a fresh load from memory at the same index, and the frame count
// that CountFramesGIF gives must agree with what the load returns. Last, the split's own frame
// source goes over the file: every frame it hands out is a picture, and wherever it stops, or
// finds a frame incomplete, it says why; told the last frame needed, it gives the same frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/GifFrameSource.h"
#include "image/IEGlobalSettings.h"
#include "io/ImageIO.h"
#include "platform/Stream.h"
#include "fuzz/FuzzCheck.h"


namespace {

// Frames loaded one after another through the file; each is compared with a fresh load.
constexpr int kFileFrames = 6;
// Inputs above this size skip the file loads: they cost a write and kFileFrames extra loads.
constexpr std::size_t kFileInputMax = 64 * 1024;

// Our own storage guard must fire well before the fuzzer's memory limit does; a small limit
// also keeps every run quick.
bool Setup() {
    IEInitialize_imageio();
    IEGlobalSettings().MaxBitmapBytes = std::int64_t(16) << 20;
    return true;
}

/// What one load leaves behind, in a form that two loads can be compared by.
struct TLoad {
    int Count = 0;
    bool Aborting = false;
    int Width = 0, Height = 0;
    int Format = 0;
    std::vector<std::uint8_t> Pixels;
    bool HasAlpha = false;
    std::vector<std::uint8_t> Alpha;
    int Delay = 0;
    int Action = 0;
    std::vector<std::string> Comments;
    friend bool operator==(const TLoad&, const TLoad&) = default;
};

std::vector<std::uint8_t> Rows(const TIEBitmap& B) {
    std::vector<std::uint8_t> Out;
    if (B.IsEmpty()) return Out;
    const std::size_t Used = std::size_t((std::int64_t(B.Width()) * B.BitCount() + 7) / 8);
    for (int y = 0; y < B.Height(); ++y) Out.insert(Out.end(), B.ScanLine8(y), B.ScanLine8(y) + Used);
    return Out;
}

TLoad Capture(TIEImageIO& IO, int Count) {
    TLoad L;
    L.Count = Count;
    L.Aborting = IO.Aborting;
    TIEBitmap& B = *IO.IEBitmap();
    L.Width = B.Width();
    L.Height = B.Height();
    L.Format = int(B.PixelFormat());
    L.Pixels = Rows(B);
    if (TIEBitmap* A = B.AlphaChannelOpt()) {
        L.HasAlpha = true;
        L.Alpha = Rows(*A);
    }
    L.Delay = IO.Params().GIF_DelayTime;
    L.Action = int(IO.Params().GIF_Action);
    L.Comments = IO.Params().GIF_Comments;
    return L;
}

TLoad LoadFromMemory(const std::uint8_t* Data, std::size_t Size, int Index, bool Native) {
    TIEImageIO IO;
    IO.Params().IsNativePixelFormat = Native;
    IO.Params().SetImageIndex(Index);
    TMemoryStream S(Data, std::int64_t(Size));
    const int Count = IO.LoadFromStreamGIF(S);
    const TLoad L = Capture(IO, Count);
    Check(L.Count >= 0);
    // A load that was not stopped composed something (or the GIF holds no image at all).
    if (!L.Aborting && L.Count > 0) Check(L.Width > 0 && L.Height > 0);
    if (L.Count > 1 && !L.Pixels.empty()) {
        // A composite (unlike a file's single image) is colour and carries the transparency of
        // the parts no frame has covered.
        Check(L.Format == int(ie24RGB));
        Check(L.HasAlpha && L.Alpha.size() == std::size_t(L.Width) * std::size_t(L.Height));
    }
    return L;
}

// Names what differs between two loads of the same frame, before the check stops the run.
void ReportDifference(int Index, const TLoad& A, const TLoad& B) {
    if (A == B) return;
    std::fprintf(stderr, "frame %d: continued load vs fresh load:\n", Index);
    std::fprintf(stderr, "  count %d/%d aborting %d/%d size %dx%d/%dx%d format %d/%d alpha %d/%d\n", A.Count, B.Count,
                 A.Aborting, B.Aborting, A.Width, A.Height, B.Width, B.Height, A.Format, B.Format, A.HasAlpha,
                 B.HasAlpha);
    std::fprintf(stderr, "  pixels %s alpha plane %s delay %d/%d action %d/%d comments %zu/%zu\n",
                 A.Pixels == B.Pixels ? "same" : "differ", A.Alpha == B.Alpha ? "same" : "differ", A.Delay, B.Delay,
                 A.Action, B.Action, A.Comments.size(), B.Comments.size());
}

/// The input as a file of its own, removed with the object (the fuzzer may end the process
/// without running exit handlers, so nothing outlives one input).
class TTempInput {
public:
    TTempInput(const std::uint8_t* Data, std::size_t Size) {
        const char* Dir = std::getenv("TMPDIR");
        std::string Pattern = std::string(Dir && *Dir ? Dir : "/tmp") + "/gif_compose_fuzzer.XXXXXX";
        std::vector<char> Name(Pattern.begin(), Pattern.end());
        Name.push_back('\0');
        const int Fd = ::mkstemp(Name.data());
        if (Fd < 0) return;
        fPath = Name.data();
        std::size_t Done = 0;
        while (Done < Size) {
            const ssize_t N = ::write(Fd, Data + Done, Size - Done);
            if (N <= 0) break;
            Done += std::size_t(N);
        }
        fOk = ::close(Fd) == 0 && Done == Size;
    }
    ~TTempInput() {
        if (!fPath.empty()) ::unlink(fPath.c_str());
    }
    TTempInput(const TTempInput&) = delete;
    TTempInput& operator=(const TTempInput&) = delete;
    bool Ok() const { return fOk; }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
    bool fOk = false;
};

void CheckFrameSource(const std::string& Path) {
    TIEImageIO IO;
    TGifFrameSource Source(IO, Path);
    const bool Splittable = Source.Open();
    Check(Splittable == (Source.Count() > 0));
    Check(Splittable || !Source.Reasons().empty());
    int Loaded = 0;
    while (Loaded < Source.Count() && Loaded < kFileFrames && Source.LoadFrame(Loaded)) {
        Check(!IO.IEBitmap()->IsEmpty());
        ++Loaded;
    }
    const bool Stopped = Loaded < Source.Count() && Loaded < kFileFrames;
    Check(!Stopped || Source.Status() != gfsOk);
    Check(Source.Status() == gfsOk || !Source.Reasons().empty());
}

// A source told that no frame after Last is needed gives the frames of one that reads the whole
// file, and the same damage within them.
void CheckBoundedFrameSource(const std::string& Path, int Last) {
    TIEImageIO WholeIO, LimitedIO;
    TGifFrameSource Whole(WholeIO, Path), Limited(LimitedIO, Path);
    const bool Splittable = Whole.Open();
    Check(Limited.Open(Last) == Splittable);
    if (!Splittable) return;
    if (Limited.CountKnown()) Check(Limited.Count() == Whole.Count());
    else Check(Limited.Count() == Last + 1 && Whole.Count() >= (Last == 0 ? 2 : Last + 1));
    for (int j = 0; j < Limited.Count() && j <= Last; ++j) {
        const bool Loaded = Whole.LoadFrame(j);
        Check(Limited.LoadFrame(j) == Loaded);
        if (!Loaded) break;
        Check(Capture(WholeIO, 0) == Capture(LimitedIO, 0));
    }
    // Only a trailer missing after the last frame needed goes untold: nothing after it is read.
    const bool TrailerAfterLast = !Limited.CountKnown() && Whole.DamagedFrom() == Whole.Count();
    Check(Limited.DamagedFrom() == (TrailerAfterLast ? -1 : Whole.DamagedFrom()));
    if (Limited.CountKnown()) Check(Limited.Reasons() == Whole.Reasons());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool Ready = Setup();
    (void)Ready;

    const int Picked = Size > 0 ? Data[Size - 1] : 0;
    const bool Native = Size > 1 && (Data[Size - 2] & 1) != 0;
    const int Indexes[] = {0, 1, Picked % 16 + 2, 1 << 30, Picked};
    for (int Index : Indexes) LoadFromMemory(Data, Size, Index, Native);

    if (Size > kFileInputMax) return 0;
    const TTempInput File(Data, Size);
    if (!File.Ok()) return 0;
    // One component for the whole sequence, so every load but the first may go on from the last.
    TIEImageIO IO;
    TIEImageIO Counter;
    IO.Params().IsNativePixelFormat = Native;
    Counter.Params().IsNativePixelFormat = Native;
    for (int j = 0; j < kFileFrames; ++j) {
        IO.Params().SetImageIndex(j);
        const int Count = IO.LoadFromFileGIF(File.Path());
        const TLoad Continued = Capture(IO, Count);
        const TLoad Fresh = LoadFromMemory(Data, Size, j, Native);
        ReportDifference(j, Continued, Fresh);
        Check(Continued == Fresh);

        bool Aborted = false;
        Counter.Params().SetImageIndex(j);
        Check(Counter.CountFramesGIF(File.Path(), Aborted) == Count);
        Check(Aborted == Continued.Aborting);
        // One load past the frames read, which after a stopped read goes on from the stop.
        if (j >= Count) break;
    }
    CheckFrameSource(File.Path());
    CheckBoundedFrameSource(File.Path(), Picked % kFileFrames);
    return 0;
}
