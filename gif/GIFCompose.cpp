#include "gif/GIFCompose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gif/GIFReader.h"

namespace {

struct TClip {
    int X0, Y0, X1, Y1;  // canvas coordinates, [X0, X1) x [Y0, Y1)
    bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
};

TClip ClipRect(const TIEBitmap& Canvas, int X, int Y, int W, int H) {
    const std::int64_t X1 = std::min<std::int64_t>(std::int64_t(X) + W, Canvas.Width());
    const std::int64_t Y1 = std::min<std::int64_t>(std::int64_t(Y) + H, Canvas.Height());
    return TClip{std::max(X, 0), std::max(Y, 0), int(std::max<std::int64_t>(X1, 0)), int(std::max<std::int64_t>(Y1, 0))};
}

}  // namespace

void IEDrawGIFFrame(TIEBitmap& Canvas, const TIEBitmap& Frame, int X, int Y) {
    const TClip C = ClipRect(Canvas, X, Y, Frame.Width(), Frame.Height());
    if (C.Empty() || Frame.IsEmpty()) return;
    const TIEBitmap* Alpha = Frame.AlphaChannelOpt();
    const int N = C.X1 - C.X0;
    const int Sx = C.X0 - X;
    for (int y = C.Y0; y < C.Y1; ++y) {
        TRGB* Dst = Canvas.ScanLineRGB(y) + C.X0;
        const int Fy = y - Y;
        if (Frame.PixelFormat() == ie1g) {
            const std::uint8_t* Src = Frame.ScanLine8(Fy);
            const std::uint8_t* A = Alpha ? Alpha->ScanLine8(Fy) + Sx : nullptr;
            for (int x = 0; x < N; ++x) {
                if (A && A[x] == 0) continue;
                const int Bit = Sx + x;
                const std::uint8_t v = (Src[Bit >> 3] & (0x80 >> (Bit & 7))) ? 255 : 0;
                Dst[x] = TRGB{v, v, v};
            }
            continue;
        }
        const TRGB* Src = Frame.ScanLineRGB(Fy) + Sx;
        if (!Alpha) {
            std::memcpy(Dst, Src, std::size_t(N) * sizeof(TRGB));
            continue;
        }
        const std::uint8_t* A = Alpha->ScanLine8(Fy) + Sx;
        for (int x = 0; x < N; ++x) {
            const int a = A[x];
            if (a == 255) {
                Dst[x] = Src[x];
            } else if (a != 0) {
                // Partial coverage never comes from a GIF; blend it for frames from elsewhere.
                Dst[x].r = std::uint8_t(Dst[x].r + ((Src[x].r - Dst[x].r) * a + (Src[x].r >= Dst[x].r ? 127 : -127)) / 255);
                Dst[x].g = std::uint8_t(Dst[x].g + ((Src[x].g - Dst[x].g) * a + (Src[x].g >= Dst[x].g ? 127 : -127)) / 255);
                Dst[x].b = std::uint8_t(Dst[x].b + ((Src[x].b - Dst[x].b) * a + (Src[x].b >= Dst[x].b ? 127 : -127)) / 255);
            }
        }
    }
}

void IEMergeAlphaRect(TIEBitmap& Canvas, const TIEBitmap& Frame, int X, int Y) {
    TIEBitmap* CanvasAlpha = Canvas.AlphaChannel();
    const TClip C = ClipRect(Canvas, X, Y, Frame.Width(), Frame.Height());
    if (!C.Empty() && !Frame.IsEmpty()) {
        const TIEBitmap* Alpha = Frame.AlphaChannelOpt();
        const int N = C.X1 - C.X0;
        for (int y = C.Y0; y < C.Y1; ++y) {
            std::uint8_t* D = CanvasAlpha->ScanLine8(y) + C.X0;
            if (!Alpha) {
                std::memset(D, 255, std::size_t(N));
                continue;
            }
            const std::uint8_t* A = Alpha->ScanLine8(y - Y) + (C.X0 - X);
            for (int x = 0; x < N; ++x) D[x] = std::max(D[x], A[x]);
        }
    }
    CanvasAlpha->SetFull(false);
}

TGIFComposer::TGIFComposer() { fCanvas.SetLocation(ieMemory); }
TGIFComposer::~TGIFComposer() = default;

void TGIFComposer::Reset() {
    fCanvas.FreeImage(true);
    fSaved.reset();
    fPrevAction = ioGIF_None;
    fPrevX = fPrevY = fPrevW = fPrevH = 0;
}

void TGIFComposer::DisposePrevious(const TIOParamsVals& Params) {
    if (fPrevAction == ioGIF_RestorePrev && fSaved) {
        fCanvas.Assign(*fSaved);
    } else if (fPrevAction == ioGIF_DrawBackground && !fCanvas.IsEmpty()) {
        const TClip C = ClipRect(fCanvas, fPrevX, fPrevY, fPrevW, fPrevH);
        if (C.Empty()) return;
        TIEBitmap* A = fCanvas.AlphaChannel();
        for (int y = C.Y0; y < C.Y1; ++y) {
            std::fill_n(fCanvas.ScanLineRGB(y) + C.X0, C.X1 - C.X0, Params.GIF_Background);
            std::memset(A->ScanLine8(y) + C.X0, 0, std::size_t(C.X1 - C.X0));
        }
        A->SetFull(false);
    }
}

bool TGIFComposer::PrepareCanvas(int W, int H, const TIOParamsVals& Params) {
    const TColor Bg = TRGB2TColor(Params.GIF_Background);
    if (fCanvas.IsEmpty()) {
        fCanvas.FreeImage(true);
        if (!fCanvas.Allocate(W, H, ie24RGB)) return false;
        fCanvas.Fill(Bg);
        TIEBitmap* A = fCanvas.AlphaChannel();
        if (!A || A->IsEmpty()) return false;
        A->Fill(0);
    }
    if (fCanvas.PixelFormat() != ie24RGB) fCanvas.SetPixelFormat(ie24RGB);
    if (fCanvas.Width() < W || fCanvas.Height() < H) {
        // The canvas only grows; the new strip is opaque background until a frame draws there.
        fCanvas.Resize(std::max(fCanvas.Width(), W), std::max(fCanvas.Height(), H), Bg, 255);
        if (fCanvas.IsEmpty()) return false;
    }
    TIEBitmap* A = fCanvas.AlphaChannel();
    return A && !A->IsEmpty() && fCanvas.PixelFormat() == ie24RGB;
}

int TGIFComposer::Compose(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                          const std::function<void()>& CheckDPI) {
    Reset();
    const std::int64_t Start = Stream.Position();
    const int TargetIndex = Params.GIF_ImageIndex();
    TProgressRec FrameProgress;
    FrameProgress.Aborting = Progress.Aborting;
    TProgressRec& ReadProgress = TargetIndex < 1 ? Progress : FrameProgress;
    int Result = 0;
    for (int i = 0;; ++i) {
        TIEBitmap Frame;
        Frame.SetLocation(ieMemory);
        Stream.SetPosition(Start);
        Params.SetImageIndex(i);
        int Count = 0;
        std::unique_ptr<TIEMask> Mask;
        ReadGIFStream(Stream, Frame, Count, Params, ReadProgress, false, Mask, false);
        const TIEPixelFormat ReadFormat = Frame.PixelFormat();
        if (CheckDPI) CheckDPI();
        const int W = std::max(Params.GIF_WinWidth, Frame.Width());
        const int H = std::max(Params.GIF_WinHeight, Frame.Height());
        if (Mask) {
            Frame.AlphaChannel()->CopyFromTIEMask(Mask.get());
            Mask.reset();
        }
        Result = Count;
        const TIEBitmap* FrameResult = &Frame;
        if (Count > 1 && !Frame.IsEmpty() && !Progress.IsAborting()) {
            DisposePrevious(Params);
            if (Params.GIF_Action == ioGIF_RestorePrev) {
                if (!fSaved) {
                    fSaved = std::make_unique<TIEBitmap>();
                    fSaved->SetLocation(ieMemory);
                }
                fSaved->Assign(fCanvas);
            }
            if (!PrepareCanvas(W, H, Params)) {
                Progress.Abort();  // no storage for the canvas: stop cleanly
            } else {
                IEDrawGIFFrame(fCanvas, Frame, Params.GIF_XPos, Params.GIF_YPos);
                IEMergeAlphaRect(fCanvas, Frame, Params.GIF_XPos, Params.GIF_YPos);
                fPrevX = Params.GIF_XPos;
                fPrevY = Params.GIF_YPos;
                fPrevW = Frame.Width();
                fPrevH = Frame.Height();
                fPrevAction = Params.GIF_Action;
                Params.GIF_Action = ioGIF_DrawBackground;
                Params.GIF_XPos = 0;
                Params.GIF_YPos = 0;
                FrameResult = &fCanvas;
            }
        }
        if (Progress.IsAborting()) break;
        if (Count > 0 && !FrameResult->IsEmpty()) {
            Target.Assign(*FrameResult);
            // A composite keeps its colours and alpha; only a file's single image keeps the
            // format it was read in (a black-and-white frame over colour frames stays colour).
            if (Count == 1 && ReadFormat != ienull) Target.SetPixelFormat(ReadFormat);
        }
        if (Progress.fOnProgress) Progress.Report(Count > 0 ? int(std::trunc(i * (100.0 / Count))) : 0);
        if (i + 1 >= Count || i == TargetIndex) break;
    }
    Reset();
    Params.SetImageIndex(TargetIndex);
    return Result;
}

int TGIFComposer::ReadRaw(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                          const std::function<void()>& CheckDPI) {
    int Count = 0;
    std::unique_ptr<TIEMask> Mask;
    ReadGIFStream(Stream, Target, Count, Params, Progress, false, Mask, false);
    if (CheckDPI) CheckDPI();
    if (Mask) Target.AlphaChannel()->CopyFromTIEMask(Mask.get());
    return Count;
}
