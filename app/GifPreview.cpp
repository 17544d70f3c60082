#include "app/GifPreview.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "app/BlackBackground.h"
#include "app/FrameMetadata.h"
#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"
#include "image/ImageIO.h"
#include "platform/Stream.h"
#include "processing/Layers.h"

namespace {

std::mutex gHookMutex;
TGifPreview::TComposeHook gComposeHook;

void CallComposeHook(const std::string& Path, int Index) {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    if (gComposeHook) gComposeHook(Path, Index);
}

bool HasGIFSignature(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    char Sig[3] = {};
    return F.read(Sig, 3) && std::memcmp(Sig, "GIF", 3) == 0;
}

std::string CannotOpen(int Errno) { return std::string("cannot be opened: ") + std::strerror(Errno); }

}  // namespace

void TGifPreview::SetComposeHook(TComposeHook Hook) {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    gComposeHook = std::move(Hook);
}

TGifPreview::TGifPreview(std::string Path) : fPath(std::move(Path)) {
    NewWorker();
    Open();
}

void TGifPreview::NewWorker() {
    fWorker = std::make_unique<TIEImage>();
    fIO = fWorker->GetImageIO();
    // As the split loads its frames: no comments, whose collection would cost every load.
    fIO->Params().GIF_KeepComments = false;
}

TGifPreview::~TGifPreview() = default;

int TGifPreview::DelayMs(int Index) const {
    return Index >= 0 && Index < int(fDelays.size()) ? fDelays[std::size_t(Index)] : 0;
}

void TGifPreview::Open() {
    // A FIFO, a terminal or a device would block the reads, or never end them.
    if (fReason = ReadableFileProblem(fPath); !fReason.empty()) return;
    const TGifInfo Info = ReadGifInfo(fPath);
    fCanvasWidth = Info.ScreenWidth;
    fCanvasHeight = Info.ScreenHeight;
    fLoopCount = Info.LoopCount;
    for (const TGifImageInfo& Image : Info.Images) fDelays.push_back(Image.DelayMs);
    CountFrames();
    if (!fReason.empty() && fFrameCount <= 0) return;
    // The same reasons as the split gives, in its words.
    const bool IsGIF = HasGIFSignature(fPath);
    const bool Unreadable = !fCountAborted && IsGIF && int(Info.Images.size()) > std::max(fFrameCount, 0);
    if (fFrameCount <= 0) {
        if (!IsGIF) fReason = "is not a GIF file";
        else if (fCountAborted) fReason = "is damaged: no frame can be decoded";
        else if (Unreadable) fReason = "is damaged: its first image is empty or too large to decode; no frame was written";
        else fReason = "holds no image";
        fFrameCount = 0;
    } else if (fCountAborted) {
        fReason = "is damaged: only the first " + std::to_string(fFrameCount) + " frame(s) can be read";
    } else if (Unreadable) {
        fReason = "is damaged: image " + std::to_string(fFrameCount) +
                  " is empty or too large to decode; only the frames before it are split";
    }
}

void TGifPreview::CountFrames() {
    bool TooLarge = false;
    fIO->Params().SetImageIndex(0);
    try {
        fFrameCount = fIO->CountFramesGIF(fPath, fCountAborted, &TooLarge);
    } catch (const EFOpenError& E) {
        fReason = CannotOpen(E.Errno());
        fFrameCount = 0;
        return;
    } catch (const std::exception& E) {
        fReason = E.what();
        fFrameCount = 0;
        return;
    }
    if (TooLarge) {
        fReason = "is too large: its frames need more memory than one picture may take (" +
                  std::to_string(IEGlobalSettings().MaxBitmapBytes >> 20) + " MiB); no frame was written";
        fFrameCount = 0;
    }
}

TPreviewResult TGifPreview::ComposeFrame(int Index, bool RemoveBlack, TIEBitmap& Frame, const std::atomic<bool>& Cancel) {
    CallComposeHook(fPath, Index);
    if (Index < 0 || Index >= fFrameCount || Cancel.load()) return Cancel.load() ? prCancelled : prFailed;
    // The composition reports after every frame it draws: a cancel stops it there.
    fIO->OnProgress = [this, &Cancel](void*, int) {
        if (Cancel.load()) fIO->Aborting = true;
    };
    TPreviewResult Result = prComposed;
    fWorker->Clear();
    fIO->Params().SetImageIndex(Index);
    try {
        fIO->LoadFromFileGIF(fPath);
    } catch (const EFOpenError& E) {
        fReason = CannotOpen(E.Errno());
        Result = prFailed;
    } catch (const std::exception& E) {
        fReason = "frame " + std::to_string(Index) + " cannot be read: " + E.what();
        Result = prFailed;
    }
    fIO->OnProgress = nullptr;
    if (Cancel.load()) {
        // A pass stopped half way is not one to continue: the next frame starts afresh.
        NewWorker();
        return prCancelled;
    }
    if (Result == prFailed) return Result;
    if (fIO->Aborting && !fCountAborted) {
        // The split writes this frame as the reader left it, and says so.
        if (fReason.empty())
            fReason = "is damaged: frame " + std::to_string(Index) +
                      " cannot be decoded (it and the frames after it may be incomplete)";
        Result = prDamaged;
    }
    if (RemoveBlack) {
        try {
            RemoveBlackBackground(*fIO->IEBitmap());
        } catch (const std::exception& E) {
            // The split writes no file for this frame then.
            fReason = "frame " + std::to_string(Index) + " could not be written: " + E.what();
            return prFailed;
        }
    }
    Frame.Assign(*fIO->IEBitmap());
    return Result;
}
