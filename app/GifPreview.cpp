#include "app/GifPreview.h"

#include <mutex>

#include <pthread.h>

#include "app/BlackBackground.h"
#include "app/GifFrameSource.h"
#include "io/ImageIO.h"
#include "platform/Stream.h"
#include "processing/Layers.h"

namespace {

std::mutex gHookMutex;
TGifPreview::TComposeHook gComposeHook;

// Every composition takes the hook's lock: held across fork(), so that a child forked while
// another thread composes finds it free.
extern "C" void LockHookForFork() { gHookMutex.lock(); }
extern "C" void UnlockHookAfterFork() { gHookMutex.unlock(); }
const int gHookForkHandlers = ::pthread_atfork(LockHookForFork, UnlockHookAfterFork, UnlockHookAfterFork);

void CallComposeHook(const std::string& Path, int Index) {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    if (gComposeHook) gComposeHook(Path, Index);
}

}  // namespace

void TGifPreview::SetComposeHook(TComposeHook Hook) {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    gComposeHook = std::move(Hook);
}

TGifPreview::TGifPreview(std::string Path, const TStopToken* Stop) : fPath(std::move(Path)), fStop(Stop) {
    // A FIFO, a terminal or a device would block the reads, or never end them.
    if (fReason = ReadableFileProblem(fPath); !fReason.empty()) return;
    OpenSource();
}

TGifPreview::TGifPreview(std::string Name, std::shared_ptr<const std::vector<std::uint8_t>> Bytes,
                         const TStopToken* Stop)
    : fPath(std::move(Name)), fBytes(std::move(Bytes)), fStop(Stop) {
    OpenSource();
}

void TGifPreview::OpenSource() {
    fFrameCount = NewSource() ? fSource->Count() : 0;
    fReason = SourceReason();
    // The description from the file the frames come from, not from its name opened again; a
    // preview shows no comments, and a huge one must not cost its size in memory.
    fInfo = fSource->Info(false);
    fCanvasWidth = fInfo.ScreenWidth;
    fCanvasHeight = fInfo.ScreenHeight;
    fLoopCount = fInfo.LoopCount;
}

TGifPreview::~TGifPreview() = default;

int TGifPreview::DamagedFrom() const { return fSource ? fSource->DamagedFrom() : -1; }

TGifInfo TGifPreview::InfoWithComments() const { return fSource ? fSource->Info(true) : TGifInfo{}; }

bool TGifPreview::NewSource() {
    fSource.reset();
    fWorker = std::make_unique<TIEImage>();
    fIO = fWorker->GetImageIO();
    if (fBytes)
        fSource = std::make_unique<TGifFrameSource>(
            *fIO, fPath, std::make_unique<TMemoryStream>(fBytes->data(), std::int64_t(fBytes->size())));
    else
        fSource = std::make_unique<TGifFrameSource>(*fIO, fPath);
    fIO->Params().GIF_DecodeRunner = fRunner;
    fIO->Params().GIF_FullCanvas = fFullCanvas;
    fIO->Params().GIF_Stop = fStop;
    fLastLoaded = -1;
    return fSource->Open();
}

void TGifPreview::SetDecodeRunner(TTaskRunner* Runner) {
    fRunner = Runner;
    if (fIO) fIO->Params().GIF_DecodeRunner = Runner;
}

void TGifPreview::SetFullCanvas(bool FullCanvas) {
    fFullCanvas = FullCanvas;
    if (fIO) fIO->Params().GIF_FullCanvas = FullCanvas;
}

void TGifPreview::SetStop(const TStopToken* Stop) {
    fStop = Stop;
    if (fIO) fIO->Params().GIF_Stop = Stop;
}

TGifFrameStatus TGifPreview::Status() const { return fSource ? fSource->Status() : gfsCannotOpen; }

std::string TGifPreview::SourceReason() const {
    std::string Out;
    for (const std::string& R : fSource->Reasons()) Out += (Out.empty() ? "" : "; ") + R;
    return Out;
}

int TGifPreview::DelayMs(int Index) const {
    return Index >= 0 && Index < int(fInfo.Images.size()) ? fInfo.Images[std::size_t(Index)].DelayMs : 0;
}

TPreviewResult TGifPreview::ComposeFrame(int Index, bool RemoveBlack, TIEBitmap& Frame, const std::atomic<bool>& Cancel) {
    CallComposeHook(fPath, Index);
    if (Index < 0 || Index >= fFrameCount || Cancel.load()) return Cancel.load() ? prCancelled : prFailed;
    // The split goes through the frames in order; an earlier frame starts the GIF afresh.
    if ((Index <= fLastLoaded || fSource->Stopped()) && !NewSource()) {
        fReason = SourceReason();
        return prFailed;
    }
    // The composition reports after every frame it draws: a cancel stops it there.
    fIO->OnProgress = [this, &Cancel](void*, int) {
        if (Cancel.load()) fIO->Aborting = true;
    };
    fWorker->Clear();
    const bool Loaded = fSource->LoadFrame(Index);
    fIO->OnProgress = nullptr;
    fLastLoaded = Index;
    if (Cancel.load()) {
        // A pass stopped half way is not one to go on from: the next frame starts afresh.
        NewSource();
        return prCancelled;
    }
    if (const std::string Reason = SourceReason(); !Reason.empty()) fReason = Reason;
    if (!Loaded) return prFailed;
    if (RemoveBlack) {
        try {
            RemoveBlackBackground(*fIO->IEBitmap());
        } catch (const std::exception& E) {
            // The split writes no file for this frame then.
            fReason = "frame " + std::to_string(Index) + " could not be written: " + E.what();
            return prFailed;
        }
    }
    // The worker image is filled anew by the next load: its pixels are handed over, not copied.
    if (Frame.Location() == ieMemory) fIO->IEBitmap()->MoveTo(Frame);
    else Frame.Assign(*fIO->IEBitmap());
    return fSource->Status() == gfsDamaged ? prDamaged : prComposed;
}
