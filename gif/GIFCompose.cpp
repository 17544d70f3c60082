#include "gif/GIFCompose.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "gif/GIFLookAhead.h"
#include "gif/GIFReader.h"
#include "image/IEGlobalSettings.h"
#include "image/IEPixel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Whether the frames of a GIF of Count images are drawn on its screen: always for animations; a
// single image is handed over alone unless the screen is asked for.
bool Composed(int Count, const TIOParamsVals& Params) { return Count > 1 || (Count == 1 && Params.GIF_FullCanvas); }

struct TClip {
    int X0, Y0, X1, Y1;  // canvas coordinates, [X0, X1) x [Y0, Y1)
    bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
};

TClip ClipRect(const TIEBitmap& Canvas, int X, int Y, int W, int H) {
    const std::int64_t X1 = std::min<std::int64_t>(std::int64_t(X) + W, Canvas.Width());
    const std::int64_t Y1 = std::min<std::int64_t>(std::int64_t(Y) + H, Canvas.Height());
    return TClip{std::max(X, 0), std::max(Y, 0), int(std::max<std::int64_t>(X1, 0)), int(std::max<std::int64_t>(Y1, 0))};
}

// Hands the composed picture to the caller's bitmap; a copy that could not be had whole (its
// pixels or its alpha channel) is a shortage of memory, never a picture handed over in part.
void HandOver(TIEBitmap& Target, const TIEBitmap& Picture) {
    Target.Assign(Picture);
    if (!Target.IsWholeCopyOf(Picture)) {
        Target.FreeImage(true);
        throw std::bad_alloc();
    }
}

}  // namespace

std::int64_t IEGIFComposerBytes(int W, int H, bool WithSaved) {
    if (W <= 0 || H <= 0) return 0;
    const std::int64_t Canvas = (TIEBitmap::CalcRowLen(W, 24) + TIEBitmap::CalcRowLen(W, 8)) * std::int64_t(H);
    return Canvas * (WithSaved ? 3 : 2);
}

bool IEGIFComposerFits(int W, int H, bool WithSaved) {
    return W > 0 && H > 0 && IEGIFComposerBytes(W, H, WithSaved) <= IEGlobalSettings().MaxBitmapBytes;
}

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
                Dst[x] = IEGrayRGB(IEGetBit(Src, Sx + x) ? 255 : 0);
            }
            continue;
        }
        const TRGB* Src = Frame.ScanLineRGB(Fy) + Sx;
        if (!Alpha) {
            std::memcpy(Dst, Src, std::size_t(N) * sizeof(TRGB));
            continue;
        }
        const std::uint8_t* A = Alpha->ScanLine8(Fy) + Sx;
        const auto Draw = [&](int x) {
            const int a = A[x];
            if (a == 255) {
                Dst[x] = Src[x];
            } else if (a != 0) {
                // Partial coverage never comes from a GIF; blend it for frames from elsewhere.
                Dst[x].r = std::uint8_t(Dst[x].r + ((Src[x].r - Dst[x].r) * a + (Src[x].r >= Dst[x].r ? 127 : -127)) / 255);
                Dst[x].g = std::uint8_t(Dst[x].g + ((Src[x].g - Dst[x].g) * a + (Src[x].g >= Dst[x].g ? 127 : -127)) / 255);
                Dst[x].b = std::uint8_t(Dst[x].b + ((Src[x].b - Dst[x].b) * a + (Src[x].b >= Dst[x].b ? 127 : -127)) / 255);
            }
        };
        // Eight pixels at a time where all eight are covered, or none is, as in a GIF's frames.
        int x = 0;
        for (; x + 8 <= N; x += 8) {
            std::uint64_t Eight;
            std::memcpy(&Eight, A + x, 8);
            if (Eight == ~std::uint64_t(0)) {
                std::memcpy(Dst + x, Src + x, 8 * sizeof(TRGB));
            } else if (Eight != 0) {
                for (int k = x; k < x + 8; ++k) Draw(k);
            }
        }
        for (; x < N; ++x) Draw(x);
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
            int x = 0;
#ifdef __SSE2__
            for (; x + 16 <= N; x += 16) {
                const __m128i V = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(D + x)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + x)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(D + x), V);
            }
#endif
            for (; x < N; ++x) D[x] = std::max(D[x], A[x]);
        }
    }
    CanvasAlpha->SetFull(false);
}

TGIFComposer::TGIFComposer() { fCanvas.SetLocation(ieMemory); }
TGIFComposer::~TGIFComposer() = default;

void TGIFComposer::Reset() {
    if (fAhead) fAhead->Reset();
    fContinuable = false;
    fComments.clear();
    fOddReads.clear();
    fSkimEnds.clear();
    fTotal = 0;
    fReadLimit = -1;
    fCountKnown = true;
    fSeenAfterSkim = 0;
    fLast = -1;
    fCanvasW = fCanvasH = 0;
    fSimSavedW = fSimSavedH = 0;
    fSimHasSaved = false;
    fSimPrevAction = ioGIF_None;
    fCanvas.FreeImage(true);
    fCanvasGone = false;
    fSaved.reset();
    fPrevAction = ioGIF_None;
    fPrevX = fPrevY = fPrevW = fPrevH = 0;
}

bool TGIFComposer::DisposePrevious(const TIOParamsVals& Params) {
    if (fPrevAction == ioGIF_RestorePrev && fSaved) {
        fCanvas.Assign(*fSaved);
        if (!fCanvas.IsWholeCopyOf(*fSaved)) return false;
    } else if (fPrevAction == ioGIF_DrawBackground && !fCanvas.IsEmpty()) {
        const TClip C = ClipRect(fCanvas, fPrevX, fPrevY, fPrevW, fPrevH);
        if (C.Empty()) return true;
        TIEBitmap* A = fCanvas.AlphaChannel();
        for (int y = C.Y0; y < C.Y1; ++y) {
            std::fill_n(fCanvas.ScanLineRGB(y) + C.X0, C.X1 - C.X0, Params.GIF_Background);
            std::memset(A->ScanLine8(y) + C.X0, 0, std::size_t(C.X1 - C.X0));
        }
        A->SetFull(false);
    }
    return true;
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

std::pair<int, int> TGIFComposer::TakeFrame(TIEBitmap& Frame, std::unique_ptr<TIEMask>& Mask,
                                            const TIOParamsVals& Params) {
    if (Mask) {
        Frame.AlphaChannel()->CopyFromTIEMask(Mask.get());
        Mask.reset();
    }
    // The canvas this frame wants: the screen, or the frame where it is larger.
    return {std::max(Params.GIF_WinWidth, Frame.Width()), std::max(Params.GIF_WinHeight, Frame.Height())};
}

bool TGIFComposer::DrawFrame(TIEBitmap& Frame, int W, int H, TIOParamsVals& Params) {
    // A frame or alpha channel whose storage could not be had whole is drawn nowhere.
    const TIEBitmap* FrameAlpha = Frame.AlphaChannelOpt();
    if (FrameAlpha && (FrameAlpha->Width() != Frame.Width() || FrameAlpha->Height() != Frame.Height()))
        throw std::bad_alloc();
    if (Frame.PixelFormat() == ie8p) {
        // A frame read in the file's own format is drawn from its colours.
        TIEBitmap Colour;
        Colour.SetLocation(ieMemory);
        Colour.Assign(Frame);
        if (!Colour.IsWholeCopyOf(Frame)) throw std::bad_alloc();
        Colour.SetPixelFormat(ie24RGB);
        if (Colour.PixelFormat() != ie24RGB || Colour.IsEmpty()) throw std::bad_alloc();
        return DrawFrame(Colour, W, H, Params);
    }
    if (fCanvasGone) return DrawOverHandedCanvas(Frame, W, H, Params);
    if (!DisposePrevious(Params)) return false;
    // The same rule as the single pass applies before drawing: canvas, hand-over and saved copy.
    const bool WithSaved = fSaved != nullptr || Params.GIF_Action == ioGIF_RestorePrev;
    if (!IEGIFComposerFits(std::max(fCanvas.Width(), W), std::max(fCanvas.Height(), H), WithSaved)) return false;
    if (Params.GIF_Action == ioGIF_RestorePrev) {
        if (!fSaved) {
            fSaved = std::make_unique<TIEBitmap>();
            fSaved->SetLocation(ieMemory);
        }
        fSaved->Assign(fCanvas);
        if (!fSaved->IsWholeCopyOf(fCanvas)) return false;
    }
    if (!PrepareCanvas(W, H, Params)) return false;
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
    return true;
}

bool TGIFComposer::DrawOverHandedCanvas(TIEBitmap& Frame, int W, int H, TIOParamsVals& Params) {
    fCanvasGone = false;
    // The canvas went away only ahead of a frame like this one; any other would need it.
    if (Params.GIF_XPos != 0 || Params.GIF_YPos != 0 || Params.GIF_Action == ioGIF_RestorePrev ||
        Frame.HasAlphaChannel() || Frame.PixelFormat() != ie24RGB || Frame.Width() != fGoneW ||
        Frame.Height() != fGoneH || W != fGoneW || H != fGoneH)
        return false;
    if (!IEGIFComposerFits(W, H, fSaved != nullptr)) return false;
    // What the frame before left, and its disposal, is all covered: the frame's rows are the
    // canvas, opaque everywhere.
    Frame.MoveTo(fCanvas);
    TIEBitmap* A = fCanvas.AlphaChannel();
    if (fCanvas.IsEmpty() || !A || A->IsEmpty()) return false;
    A->Fill(255);
    A->SetFull(false);
    fPrevX = fPrevY = 0;
    fPrevW = W;
    fPrevH = H;
    fPrevAction = Params.GIF_Action;
    Params.GIF_Action = ioGIF_DrawBackground;
    return true;
}

void TGIFComposer::HandOverCanvas(TIEBitmap& Target, bool NextDrawn) {
    const int W = fCanvas.Width(), H = fCanvas.Height();
    if (!NextDrawn || !fAhead || !fAhead->NextCovers(W, H)) {
        HandOver(Target, fCanvas);
        return;
    }
    fCanvas.MoveTo(Target);
    fCanvasGone = true;
    fGoneW = W;
    fGoneH = H;
}

int TGIFComposer::Compose(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                          const std::function<void()>& CheckDPI, const TGIFSourceKey* Key) {
    // Frame 0 reads with the load's own progress, which only a fresh read reports exactly; a
    // negative index (every frame) is rare enough to read the plain way.
    if (!Key || Params.GIF_ImageIndex() < 0 || (Params.GIF_ImageIndex() == 0 && Progress.fOnProgress)) {
        fContinuable = false;
        return ComposeRescanning(Stream, Target, Params, Progress, CheckDPI);
    }
    if (!CanContinue(*Key, Params)) {
        Reset();
        fKey = *Key;
        const std::int64_t Start = Stream.Position();
        if (!Survey(Stream, Params)) {
            Reset();
            Stream.SetPosition(Start);
            return ComposeRescanning(Stream, Target, Params, Progress, CheckDPI);
        }
    }
    return ComposeSinglePass(Stream, &Target, Params, Progress, CheckDPI, true);
}

bool TGIFComposer::CanContinue(const TGIFSourceKey& Key, const TIOParamsVals& Params) const {
    return fContinuable && Key == fKey && Params.GIF_ImageIndex() > fLast && Params.GIF_Background == fBackgroundAfter &&
           Params.GIF_LZWDecompFunc == fDecoder && Params.IsNativePixelFormat == fNative &&
           (fCountKnown || Params.GIF_ImageIndex() <= fReadLimit);
}

int TGIFComposer::ComposeRescanning(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                                    const std::function<void()>& CheckDPI) {
    Reset();
    fCanvasFailed = false;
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
        const auto [W, H] = TakeFrame(Frame, Mask, Params);
        Result = Count;
        const TIEBitmap* FrameResult = &Frame;
        if (Composed(Count, Params) && !Frame.IsEmpty() && !Progress.IsAborting()) {
            if (DrawFrame(Frame, W, H, Params)) {
                FrameResult = &fCanvas;
            } else {
                Progress.Abort();  // no storage for the canvas: stop cleanly
                fCanvasFailed = true;
            }
        }
        if (Progress.IsAborting()) break;
        if (Count > 0 && !FrameResult->IsEmpty()) {
            HandOver(Target, *FrameResult);
            // A composite keeps its colours and alpha; only a file's single image keeps the
            // format it was read in (a black-and-white frame over colour frames stays colour).
            if (!Composed(Count, Params) && ReadFormat != ienull) Target.SetPixelFormat(ReadFormat);
        }
        if (Progress.fOnProgress) Progress.Report(Count > 0 ? int(std::trunc(i * (100.0 / Count))) : 0);
        if (i + 1 >= Count || i == TargetIndex) break;
    }
    Reset();
    Params.SetImageIndex(TargetIndex);
    return Result;
}

bool TGIFComposer::Survey(TStream& Stream, const TIOParamsVals& Params) {
    fStart = Stream.Position();
    TIOParamsVals Scratch;
    Scratch.GIF_LZWDecompFunc = Params.GIF_LZWDecompFunc;
    Scratch.GIF_KeepComments = Params.GIF_KeepComments;
    bool Aborted = false;
    TProgressRec P;
    P.Aborting = &Aborted;
    TGIFScanState State;
    if (!ReadGIFHeader(Stream, Scratch, P, State) || Aborted) return false;
    fScan = fHeader = State;
    fPos = Stream.Position();
    fLast = -1;
    fDecoder = Params.GIF_LZWDecompFunc;
    fNative = Params.IsNativePixelFormat;
    // Loads that want no more than the frames up to a limit read no further.
    const int Limit = Params.GIF_ImageIndex() <= Params.GIF_ReadLimit && !Params.GIF_KeepComments ? Params.GIF_ReadLimit : -1;
    if (Limit >= 0 && SurveyUpTo(Stream, Limit)) return true;
    return SurveyImages(Stream, Params.GIF_LZWDecompFunc, Params.GIF_KeepComments) && fTotal > 1;
}

bool TGIFComposer::SurveyImages(TStream& Stream, TGIFLZWDecompFunc Decoder, bool KeepComments) {
    TIOParamsVals Scratch;
    Scratch.GIF_LZWDecompFunc = Decoder;
    Scratch.GIF_KeepComments = KeepComments;
    bool Aborted = false;
    TProgressRec P;
    P.Aborting = &Aborted;
    TGIFScanState State = fHeader;
    TIEBitmap None;
    std::unique_ptr<TIEMask> NoMask;
    fComments.clear();
    for (;;) {
        const std::size_t Before = Scratch.GIF_Comments.size();
        const int Image = State.ImageCounter;
        const TGIFNextImage R = ReadGIFNextImage(Stream, None, Scratch, P, NoMask, State, kGIFSkim);
        for (std::size_t c = Before; c < Scratch.GIF_Comments.size(); ++c)
            fComments.push_back(TComment{Image, Scratch.GIF_Comments[c]});
        if (R != gifImageRead) break;
    }
    fTotal = State.ImageCounter;
    fSkimEnds.clear();
    TGIFScanState Skim = fHeader;
    while (SkipGIFNextImage(Stream, Skim)) fSkimEnds.push_back(Skim.ScanPos);
    fReadLimit = -1;
    fCountKnown = true;
    fSeenAfterSkim = 0;
    return !Aborted;
}

bool TGIFComposer::SurveyUpTo(TStream& Stream, int Limit) {
    TGIFScanState Skim = fHeader;
    std::vector<std::int64_t> Ends;
    while (Skim.ImageCounter <= Limit && SkipGIFNextImage(Stream, Skim)) Ends.push_back(Skim.ScanPos);
    // Frame 0 alone is handed over as it is when it is the file's only image: whether another
    // one follows is the one thing a read of it needs to know of the rest.
    if (Skim.ImageCounter <= Limit || (Limit == 0 && !GIFImageFollows(Stream, Skim))) return false;
    fSkimEnds = std::move(Ends);
    fReadLimit = Limit;
    fCountKnown = false;
    fSeenAfterSkim = Limit == 0 ? 1 : 0;
    fTotal = Limit + 1 + fSeenAfterSkim;
    return true;
}

int TGIFComposer::CountOfRead(TStream& Stream, int Index, std::int64_t End, std::vector<std::string>* Comments,
                              int* Joined) const {
    // A read of image Index scans the blocks after its image by their sub-block lengths, as a
    // read that selects none scans them. Where it comes to the end of an image of that read, it
    // finds what that read finds from there on; that is the rule, and only damaged graphic
    // control extensions make the two part ways for a while. The comments Survey holds reach
    // as far as its own images only.
    TGIFScanState Skim = fScan;
    Skim.ScanPos = End;
    Skim.ImageCounter = Index + 1;
    const auto Last = Comments ? fSkimEnds.begin() + std::min<std::ptrdiff_t>(fTotal, std::ptrdiff_t(fSkimEnds.size()))
                               : fSkimEnds.end();
    if (Joined) *Joined = std::numeric_limits<int>::max();
    for (;;) {
        const auto It = std::lower_bound(fSkimEnds.begin(), Last, Skim.ScanPos);
        if (It != Last && *It == Skim.ScanPos) {
            if (Joined) *Joined = int(It - fSkimEnds.begin()) + 1;
            return Skim.ImageCounter + int(fSkimEnds.end() - It) - 1;
        }
        if (!SkipGIFNextImage(Stream, Skim, Comments)) return Skim.ImageCounter;
    }
}

TGIFNextImage TGIFComposer::ReadFrame(TStream& Stream, int Index, TIEBitmap& Frame, std::unique_ptr<TIEMask>& Mask,
                                      TIOParamsVals& Params, TProgressRec& FrameProgress, bool Draw) {
    // The images after this one are decoded elsewhere meanwhile, within a share of the storage
    // one picture may take that leaves room for the canvas.
    TGIFDecodedAhead* Ahead = nullptr;
    if (Draw && Params.GIF_DecodeRunner) {
        if (!fAhead || &fAhead->Runner() != Params.GIF_DecodeRunner) {
            fAhead.reset();
            fAhead = std::make_unique<TGIFLookAhead>(*Params.GIF_DecodeRunner);
        }
        const std::int64_t Budget = IEGlobalSettings().MaxBitmapBytes;
        const std::int64_t Canvas = IEGIFComposerBytes(std::max(fCanvasW, Params.GIF_WinWidth),
                                                       std::max(fCanvasH, Params.GIF_WinHeight), true);
        fAhead->Prepare(Stream, fScan, Params, !Draw, std::min(Budget / 8, (Budget - Canvas) / 2));
        Ahead = fAhead.get();
    } else if (fAhead) {
        fAhead->Reset();
    }
    // The header's parameters as every read stores them, then the image.
    TGIFScanState Header;
    Stream.SetPosition(fStart);
    ReadGIFHeader(Stream, Params, FrameProgress, Header);
    Stream.SetPosition(fPos);
    Params.SetImageIndex(Index);
    Frame.SetLocation(ieMemory);
    return ReadGIFNextImage(Stream, Frame, Params, FrameProgress, Mask, fScan, {.NoMask = !Draw, .Ahead = Ahead});
}

int TGIFComposer::CountOfFrameRead(TStream& Stream, int Index, bool KeepComments) {
    if (!fCountKnown) {
        // Images known up to the limit only: the read's count is the least the file holds when
        // its data ended where the skim's did; otherwise (damage in the frames read) it is
        // counted as a survey of the whole file counts it.
        const auto It = std::lower_bound(fSkimEnds.begin(), fSkimEnds.end(), fScan.ImageEnd);
        if (It != fSkimEnds.end() && *It == fScan.ImageEnd && It - fSkimEnds.begin() == Index)
            return Index + int(fSkimEnds.end() - It) + fSeenAfterSkim;
        SurveyImages(Stream, fDecoder, KeepComments);
    }
    if (!KeepComments) return CountOfRead(Stream, Index, fScan.ImageEnd);
    // This read's comments: those before the image before, those its search for its image met,
    // those of its scan after the image up to where it joins the blocks every read sees, and
    // those after that. Mostly they are every comment once.
    std::vector<std::string> After;
    int Joined = 0;
    const int Count = CountOfRead(Stream, Index, fScan.ImageEnd, &After, &Joined);
    const auto First =
        std::find_if(fComments.begin(), fComments.end(), [Index](const TComment& C) { return C.Before >= Index; });
    const auto Next = std::find_if(First, fComments.end(), [Index](const TComment& C) { return C.Before > Index; });
    bool Odd = Joined != Index + 1 || !After.empty() || std::size_t(Next - First) != fScan.SearchComments.size();
    for (std::size_t c = 0; !Odd && c < fScan.SearchComments.size(); ++c)
        Odd = fScan.SearchComments[c] != First[std::ptrdiff_t(c)].Text;
    if (Odd) NoteOddRead(Index, First, After, Joined);
    return Count;
}

void TGIFComposer::NoteOddRead(int Index, std::vector<TComment>::const_iterator First,
                               const std::vector<std::string>& After, int Joined) {
    std::vector<std::string> Mine;
    for (auto C = fComments.cbegin(); C != First; ++C) Mine.push_back(C->Text);
    Mine.insert(Mine.end(), fScan.SearchComments.begin(), fScan.SearchComments.end());
    Mine.insert(Mine.end(), After.begin(), After.end());
    for (const TComment& C : fComments)
        if (C.Before >= Joined) Mine.push_back(C.Text);
    fOddReads.emplace_back(Index, std::move(Mine));
}

bool TGIFComposer::CanvasFitsAfter(int W, int H, TIEGIFAction Action) {
    // The size follows the canvas through restores.
    if (fSimPrevAction == ioGIF_RestorePrev && fSimHasSaved) {
        fCanvasW = fSimSavedW;
        fCanvasH = fSimSavedH;
    }
    if (Action == ioGIF_RestorePrev) {
        fSimSavedW = fCanvasW;
        fSimSavedH = fCanvasH;
        fSimHasSaved = true;
    }
    const int NewW = fCanvasW == 0 ? W : std::max(fCanvasW, W);
    const int NewH = fCanvasW == 0 ? H : std::max(fCanvasH, H);
    fSimPrevAction = Action;
    fCanvasW = NewW;
    fCanvasH = NewH;
    return IEGIFComposerFits(NewW, NewH, fSimHasSaved);
}

void TGIFComposer::DrawInPass(TIEBitmap& Frame, int W, int H, TIOParamsVals& Params, TProgressRec& Progress,
                              bool Draw, TPassState& Pass) {
    // A canvas that would not fit stops the load before it is touched, so the target keeps the
    // frames before this one.
    if (!CanvasFitsAfter(W, H, Params.GIF_Action)) {
        Progress.Abort();
        fCanvasFailed = true;
    } else if (!Draw) {
        Params.GIF_Action = ioGIF_DrawBackground;
        Params.GIF_XPos = Params.GIF_YPos = 0;
    } else if (!DrawFrame(Frame, W, H, Params)) {
        Progress.Abort();
        Pass.CanvasBroken = true;
        fCanvasFailed = true;
    }
}

void TGIFComposer::CollectComments(TIOParamsVals& Params, const TPassState& Pass) const {
    // The comments a fresh load collects: every comment once per complete read, and those that
    // a read which stopped met on its way: the ones before the image before, and what it met
    // after that image.
    Params.GIF_Comments.clear();
    if (!Params.GIF_KeepComments) return;
    const bool AnyComment = !fComments.empty() || !fOddReads.empty();
    for (int r = 0; r < Pass.Reads && AnyComment; ++r) {
        const auto Odd = std::find_if(fOddReads.begin(), fOddReads.end(), [r](const auto& O) { return O.first == r; });
        if (Odd != fOddReads.end()) {
            Params.GIF_Comments.insert(Params.GIF_Comments.end(), Odd->second.begin(), Odd->second.end());
            continue;
        }
        for (const TComment& C : fComments) Params.GIF_Comments.push_back(C.Text);
    }
    if (!Pass.Stopped) return;
    for (const TComment& C : fComments)
        if (C.Before < Pass.StoppedAt) Params.GIF_Comments.push_back(C.Text);
    Params.GIF_Comments.insert(Params.GIF_Comments.end(), Pass.StopComments.begin(), Pass.StopComments.end());
}

int TGIFComposer::ComposeSinglePass(TStream& Stream, TIEBitmap* Target, TIOParamsVals& Params, TProgressRec& Progress,
                                    const std::function<void()>& CheckDPI, bool Draw) {
    const int TargetIndex = Params.GIF_ImageIndex();
    fCanvasFailed = false;
    TProgressRec FrameProgress;
    FrameProgress.Aborting = Progress.Aborting;
    // The passes an earlier load made for this one report as a fresh load would.
    if (Progress.fOnProgress)
        for (int i = 0; i <= fLast; ++i) Progress.Report(int(std::trunc(i * (100.0 / fTotal))));
    int Result = fTotal;
    TPassState Pass;
    Pass.Reads = fLast + 1;
    for (int i = fLast + 1;; ++i) {
        TIEBitmap Frame;
        std::unique_ptr<TIEMask> Mask;
        // The scan for images in the way reads of other images do it ended with the image before
        // this one: a read of this one finds that image no more.
        const bool EndedBefore = fScan.Ended;
        int Count = fTotal;
        if (ReadFrame(Stream, i, Frame, Mask, Params, FrameProgress, Draw) == gifImageRead) {
            fPos = Stream.Position();
            Pass.Reads = i + 1;
            Count = CountOfFrameRead(Stream, i, Params.GIF_KeepComments);
        } else {
            // The read ends at image i (or the file changed under us): what a fresh read reports.
            Pass.Stopped = true;
            Pass.StoppedAt = i;
            Count = EndedBefore ? i - 1 : i;
            Pass.StopComments = fScan.SearchComments;
        }
        Params.SetImageCount(Count);
        if (CheckDPI) CheckDPI();
        const auto [W, H] = TakeFrame(Frame, Mask, Params);
        Result = Count;
        if (Composed(Count, Params) && !Frame.IsEmpty() && !Progress.IsAborting())
            DrawInPass(Frame, W, H, Params, Progress, Draw, Pass);
        if (Progress.IsAborting()) break;
        // A read that sees a single image hands over that image alone, as it was read (only the
        // first read can see one image: every read counts the images up to its own).
        if (Count == 1 && !Composed(Count, Params) && Target && Draw && !Frame.IsEmpty()) HandOver(*Target, Frame);
        if (Progress.fOnProgress) Progress.Report(Count > 0 ? int(std::trunc(i * (100.0 / Count))) : 0);
        if (Pass.Stopped) break;
        fLast = i;
        if (i + 1 >= Count || i == TargetIndex) break;
    }
    CollectComments(Params, Pass);
    // A canvas handed over for a frame that then was not drawn is not there to hand over again:
    // that never happens (the frame's picture was made), and would fail the load, not give
    // another picture.
    if (fCanvasGone) Pass.CanvasBroken = true;
    // Only a frame that the next load draws may make the canvas anew: one the image count
    // leaves out (a damaged file's skim may find more) is never drawn.
    const bool NextDrawn = !Pass.Stopped && !Progress.IsAborting() && fLast >= 0 && fLast + 1 < Result;
    if (Target && Draw && !Pass.CanvasBroken && !fCanvas.IsEmpty()) HandOverCanvas(*Target, NextDrawn);
    Params.SetImageIndex(TargetIndex);
    fBackgroundAfter = Params.GIF_Background;
    // Going on later needs a clean state with frames left to draw. A read that stopped at its
    // image left the state of the frames before it untouched: a later load reads that image
    // again from where it is, as a fresh load would after reading every frame before it.
    const bool Clean = Draw && !Pass.CanvasBroken && !fCanvasFailed;
    fContinuable = Clean && (Pass.Stopped || (!Progress.IsAborting() && fLast >= 0 && fLast + 1 < Result));
    // A load that cannot be gone on from needs no picture ahead of it.
    if (!fContinuable && fAhead) fAhead->Reset();
    return Result;
}

int TGIFComposer::CountAsComposed(TStream& Stream, const TIOParamsVals& Params, bool& Aborted, bool* CanvasTooLarge) {
    TIOParamsVals Scratch;
    Scratch.GIF_KeepComments = false;  // a count has no use for them
    Scratch.SetImageIndex(Params.GIF_ImageIndex());
    Scratch.GIF_LZWDecompFunc = Params.GIF_LZWDecompFunc;
    Scratch.IsNativePixelFormat = Params.IsNativePixelFormat;
    Scratch.GIF_Background = Params.GIF_Background;
    Aborted = false;
    TProgressRec P;
    P.Aborting = &Aborted;
    TGIFComposer C;
    if (Params.GIF_ImageIndex() >= 0) {
        const std::int64_t Start = Stream.Position();
        if (C.Survey(Stream, Scratch)) {
            const int N = C.ComposeSinglePass(Stream, nullptr, Scratch, P, nullptr, false);
            if (CanvasTooLarge) *CanvasTooLarge = C.fCanvasFailed;
            return N;
        }
        Stream.SetPosition(Start);
    }
    TIEBitmap Target;
    const int N = C.ComposeRescanning(Stream, Target, Scratch, P, nullptr);
    if (CanvasTooLarge) *CanvasTooLarge = C.fCanvasFailed;
    return N;
}

std::int64_t TGIFComposer::Bytes() const {
    const auto Of = [](const TIEBitmap* B) {
        if (!B || B->IsEmpty()) return std::int64_t(0);
        const TIEBitmap* A = B->AlphaChannelOpt();
        return B->RowLen() * std::int64_t(B->Height()) + (A ? A->RowLen() * std::int64_t(A->Height()) : 0);
    };
    return Of(&fCanvas) + Of(fSaved.get()) + (fAhead ? fAhead->Bytes() : 0);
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
