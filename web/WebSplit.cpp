// The split as the web page runs it. The page's worker places the dropped GIFs in the module's
// file system (read from the files themselves, where they lie), queues them as the command line
// queues its paths, and starts the run, which goes on a thread of its own so that the worker's
// own thread stays free for the file calls of the split's threads. Everything the run tells is
// handed to the worker's script on that thread, in order, while the run waits: a frame file is
// taken out of the file system as soon as it is written, so memory holds only frames in flight.
// The preview composes single frames with the same code, on the worker's thread.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/FileGathering.h"
#include "app/GifPreview.h"
#include "app/JsonWriter.h"
#include "app/OutputNames.h"
#include "app/SplitJob.h"
#include "image/IEBitmap.h"

namespace {

// What the worker's script is told; the numbers are its event kinds.
enum TWebEvent : int {
    weProgressMax = 1,
    weProgress = 2,
    weGifStarted = 3,
    weFrameWritten = 4,
    weWarning = 5,
    weGifFinished = 6,
    weRefused = 7,
    weRunEnded = 8,
};

void Tell(TWebEvent Kind, const std::string& Text, int Number = 0) {
    MAIN_THREAD_EM_ASM({ Module["onSplitEvent"]($0, UTF8ToString($1), $2); }, int(Kind), Text.c_str(), Number);
}

struct TWebQueue {
    std::vector<std::string> Paths;
    std::vector<std::string> Folders;
    std::vector<TSplitFailure> Refused;
    TSplitOptions Options;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Running{false};
};

TWebQueue& Queue() {
    static TWebQueue* Q = new TWebQueue();  // never destroyed: the run's thread may outlive main
    return *Q;
}

std::string ResultJson(const TSplitResult& R) {
    TJsonWriter J;
    J.BeginObject().Key("path").String(R.Path).Key("folder").String(R.Folder);
    J.Key("status").String(SplitStatusName(R.Status)).Key("frames").Int(R.FrameCount);
    J.Key("written").Int(R.FramesWritten).Key("seconds").Number(R.Seconds);
    J.Key("failures").BeginArray();
    for (const std::string& F : R.Failures) J.String(F);
    J.EndArray().Key("warnings").BeginArray();
    for (const std::string& W : R.Warnings) J.String(W);
    J.EndArray().EndObject();
    return J.Text();
}

class TWebHost : public TSplitHost {
public:
    std::vector<std::string> ReadQueue() override { return Queue().Paths; }
    void ClearQueue() override {}
    void SetProgressMax(int Value) override { Tell(weProgressMax, "", Value); }
    void SetProgressPosition(int Value) override { Tell(weProgress, "", Value); }
    bool Cancelled() override { return Queue().Stop.load(); }
    void GifStarted(const std::string& Path, int FrameCount) override { Tell(weGifStarted, Path, FrameCount); }
    void FrameWritten(const std::string& FramePath) override { Tell(weFrameWritten, FramePath); }
    void Warning(const std::string& Path, const std::string& Message) override {
        Tell(weWarning, JsonString(Path) + "\n" + Message);
    }
    void GifFinished(const TSplitResult& Result) override { Tell(weGifFinished, ResultJson(Result)); }
};

void RunQueue() {
    TWebQueue& Q = Queue();
    for (const TSplitFailure& F : Q.Refused) Tell(weRefused, F.Path + "\n" + F.Reason);
    int Failed = 0;
    try {
        TWebHost Host;
        Failed = int(SplitGifFiles(Host, Q.Options).size());
    } catch (const std::exception& E) {
        Tell(weRefused, std::string("\n") + E.what());
        Failed = -1;
    }
    Q.Running.store(false);
    Tell(weRunEnded, "", Failed);
}

// The preview of the GIF the page shows, and the frame last composed as RGBA bytes.
struct TWebPreview {
    std::unique_ptr<TGifPreview> Gif;
    std::vector<std::uint8_t> Rgba;
    std::string Text;
};

TWebPreview& Preview() {
    static TWebPreview P;
    return P;
}

void CopyRgba(const TIEBitmap& Frame, std::vector<std::uint8_t>& Out) {
    TIEBitmap Rgb;
    const TIEBitmap* Source = &Frame;
    if (Frame.PixelFormat() != ie24RGB) {
        Rgb.Assign(Frame);
        Rgb.SetPixelFormat(ie24RGB);
        Source = &Rgb;
    }
    const int W = Source->Width(), H = Source->Height();
    Out.assign(std::size_t(W) * std::size_t(H) * 4 + 8, 0);
    std::uint32_t Size[2] = {std::uint32_t(W), std::uint32_t(H)};
    std::memcpy(Out.data(), Size, sizeof Size);
    const TIEBitmap* Alpha = Source->AlphaChannelOpt();
    const bool UseAlpha = Alpha && Alpha->Width() == W && Alpha->Height() == H;
    for (int Y = 0; Y < H; ++Y) {
        const TRGB* Row = Source->ScanLineRGB(Y);
        const std::uint8_t* A = UseAlpha ? Alpha->ScanLine8(Y) : nullptr;
        std::uint8_t* P = Out.data() + 8 + std::size_t(Y) * std::size_t(W) * 4;
        for (int X = 0; X < W; ++X, P += 4) {
            P[0] = Row[X].r;
            P[1] = Row[X].g;
            P[2] = Row[X].b;
            P[3] = A ? A[X] : 255;
        }
    }
}

}  // namespace

extern "C" {

/// Empties the queue for a new run (not while one goes).
EMSCRIPTEN_KEEPALIVE int ws_clear() {
    TWebQueue& Q = Queue();
    if (Q.Running.load()) return 0;
    Q.Paths.clear();
    Q.Folders.clear();
    Q.Refused.clear();
    Q.Options = TSplitOptions();
    return 1;
}

/// Queues a GIF the page placed at Path, its frames under OutputRoot as `gifsplit -o OutputRoot`
/// places them: a GIF dropped as itself (ScanRoot "") in OutputRoot/NAME/, one found in a dropped
/// folder ScanRoot under its path in that folder.
EMSCRIPTEN_KEEPALIVE void ws_queue(const char* Path, const char* ScanRoot, const char* OutputRoot) {
    TWebQueue& Q = Queue();
    const std::string Root = OutputRoot;
    if (*ScanRoot) {
        Q.Paths.push_back(Path);
        Q.Folders.push_back(OutputFolderOf(Path, ScanRoot, Root));
        return;
    }
    GatherPath(
        Path,
        [&](const std::string& Gif, const std::string& Found) {
            Q.Paths.push_back(Gif);
            Q.Folders.push_back(OutputFolderOf(Gif, Found, Root));
        },
        [&](const std::string& Refused, const std::string& Reason) { Q.Refused.push_back({Refused, Reason}); }, {},
        kNamedPathRules);
}

/// Sets the run's options; "" when they are taken, else the reason a choice is refused.
EMSCRIPTEN_KEEPALIVE const char* ws_options(int RemoveBlack, int Compact, int Level, const char* Names,
                                            double StartNumber, const char* Metadata, const char* Frames,
                                            int Jobs) {
    static std::string Reason;
    TSplitOptions& O = Queue().Options;
    Reason.clear();
    O.RemoveBlackBackground = RemoveBlack != 0;
    O.Compact = Compact != 0;
    O.CompressionLevel = Level;
    O.Jobs = Jobs;
    O.MetadataName = Metadata;
    if (StartNumber < 0 || StartNumber > double(kMaxStartNumber)) {
        Reason = "the start number must be from 0 to " + std::to_string(kMaxStartNumber);
        return Reason.c_str();
    }
    O.StartNumber = std::int64_t(StartNumber);
    if (!TFrameNameTemplate::Parse(Names, O.FrameNames, Reason)) return Reason.c_str();
    if (*Frames && !TFrameSelection::Parse(Frames, O.Frames, Reason)) return Reason.c_str();
    return "";
}

/// Starts the run over the queue on a thread of its own; 0 when one goes already.
EMSCRIPTEN_KEEPALIVE int ws_start() {
    TWebQueue& Q = Queue();
    if (Q.Running.exchange(true)) return 0;
    Q.Stop.store(false);
    SettleOutputFolders(Q.Paths, Q.Folders, [&](std::size_t I, const std::string& Note) {
        Q.Refused.push_back({Q.Paths[I], "warning: " + Note});
    });
    Q.Options.OutputFolders = Q.Folders;
    std::thread(RunQueue).detach();
    return 1;
}

/// Ends the run after the frames being written, as the command line's signals do.
EMSCRIPTEN_KEEPALIVE void ws_stop() { Queue().Stop.store(true); }

/// Opens Path for the preview; what it says of itself as JSON (frames, size, loop, delays, reason).
EMSCRIPTEN_KEEPALIVE const char* ws_preview_open(const char* Path) {
    TWebPreview& P = Preview();
    P.Gif = std::make_unique<TGifPreview>(Path);
    TJsonWriter J;
    J.BeginObject().Key("frames").Int(P.Gif->FrameCount()).Key("width").Int(P.Gif->CanvasWidth());
    J.Key("height").Int(P.Gif->CanvasHeight()).Key("loop").Int(P.Gif->LoopCount());
    J.Key("reason").String(P.Gif->Reason()).Key("delays").BeginArray();
    for (int I = 0; I < P.Gif->FrameCount(); ++I) J.Int(P.Gif->DelayMs(I));
    J.EndArray().EndObject();
    P.Text = J.Text();
    return P.Text.c_str();
}

/// Composes frame Index of the open preview: a pointer to its width, height (32 bits each) and
/// RGBA rows, or 0 when nothing can be shown (the reason is then ws_preview_reason's).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ws_preview_frame(int Index, int RemoveBlack) {
    TWebPreview& P = Preview();
    if (!P.Gif) return nullptr;
    TIEBitmap Frame;
    const std::atomic<bool> Cancel{false};
    const TPreviewResult R = P.Gif->ComposeFrame(Index, RemoveBlack != 0, Frame, Cancel);
    if (R != prComposed && R != prDamaged) return nullptr;
    CopyRgba(Frame, P.Rgba);
    return P.Rgba.data();
}

EMSCRIPTEN_KEEPALIVE const char* ws_preview_reason() {
    TWebPreview& P = Preview();
    P.Text = P.Gif ? P.Gif->Reason() : std::string();
    return P.Text.c_str();
}

EMSCRIPTEN_KEEPALIVE void ws_preview_close() { Preview().Gif.reset(); }

}  // extern "C"

int main() { return 0; }
