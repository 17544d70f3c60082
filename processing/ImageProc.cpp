/*
 * Runs analysis and paint operations on one attached bitmap that belongs to a view, to a caller or
 * to the component itself. A Begin step converts the format and finds the region; under a
 * selection mask it also hands out a copy of the mask's box. The operation then works on
 * ProcBitmap, and the matching End step must follow, because for processing it is what puts the
 * copied pixels back through the mask. All methods share fIEBitmap, which the attachment methods
 * and the view's change event redirect. GetRGBChannel skips the region steps and reads the whole
 * bitmap.
 */
#include "processing/ImageProc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/IEPixel.h"
#include "processing/Layers.h"

namespace {

// The formats an operation may convert a bitmap to, best first, by the bitmap's current format.
constexpr TIEPixelFormat kCandidates[11][7] = {
    /* ienull   */ {ienull, ienull, ienull, ienull, ienull, ienull, ienull},
    /* ie1g     */ {ie8g, ie16g, ie32f, ie24RGB, ienull, ienull, ienull},
    /* ie8p     */ {ie24RGB, ieCMYK, ie48RGB, ieCIELab, ienull, ienull, ienull},
    /* ie8g     */ {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB, ienull, ienull},
    /* ie16g    */ {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK, ienull, ienull},
    /* ie24RGB  */ {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g, ienull},
    /* ie32f    */ {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab, ienull, ienull},
    /* ieCMYK   */ {ie24RGB, ie48RGB, ieCIELab, ie8g, ienull, ienull, ienull},
    /* ie48RGB  */ {ie24RGB, ieCMYK, ieCIELab, ie16g, ienull, ienull, ienull},
    /* ieCIELab */ {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull, ienull, ienull},
    /* ie32RGB  */ {ie24RGB, ieCMYK, ie48RGB, ie8g, ienull, ienull, ienull},
};

// A mask pixel is either in or out: at 8 bits a value of 1 selects as fully as 255, with no
// blending. Any other depth is read as one bit per pixel.
bool MaskSelects(const std::uint8_t* Row, int BitsPerPixel, int x) {
    if (BitsPerPixel == 8) return Row[x] != 0;
    return IEGetBit(Row, x);
}

// Copies the pixel (sx, sy) of Src to (dx, dy) of Dst; both have the same format.
void CopyPixel(const TIEBitmap& Src, int sx, int sy, TIEBitmap& Dst, int dx, int dy) {
    const int Bits = Src.BitCount();
    // A one-bit pixel has no byte address of its own, so it goes through the bit accessors.
    if (Bits == 1) {
        Dst.SetPixels_ie1g(dx, dy, Src.GetPixels_ie1g(sx, sy));
        return;
    }
    const int Bytes = Bits / 8;
    std::memcpy(Dst.ScanLine8(dy) + std::size_t(dx) * std::size_t(Bytes),
                Src.ScanLine8(sy) + std::size_t(sx) * std::size_t(Bytes), std::size_t(Bytes));
}

// Copies the W x H box at (X, Y) of Src into Dst (allocated W x H, same format) at (0, 0).
void CopyBox(const TIEBitmap& Src, int X, int Y, int W, int H, TIEBitmap& Dst) {
    const int Bits = Src.BitCount();
    for (int y = 0; y < H; ++y) {
        if (Bits == 1) {
            // The box may start in the middle of a byte, for example at X = 3, so one-bit rows
            // move bit by bit instead of by memcpy.
            for (int x = 0; x < W; ++x) Dst.SetPixels_ie1g(x, y, Src.GetPixels_ie1g(X + x, Y + y));
        } else {
            const std::size_t Bytes = std::size_t(Bits / 8);
            std::memcpy(Dst.ScanLine8(y), Src.ScanLine8(Y + y) + std::size_t(X) * Bytes, std::size_t(W) * Bytes);
        }
    }
}

}  // namespace

// Owner is only tested for null and is not kept; the view link starts with SetAttachedView.
TIEImageProc::TIEImageProc(TIEImageView* Owner) : AutoUndo(Owner != nullptr) { UsePrivateBitmap(); }

TIEImageProc::~TIEImageProc() {
    // The registered callback captures this object, so it must be gone from the view before the
    // object is.
    if (fAttachedView) fAttachedView->RemoveBitmapChangeEvent(this);
}

void TIEImageProc::UsePrivateBitmap() {
    if (!fPrivateBitmap) fPrivateBitmap = std::make_unique<TIEBitmap>();
    fIEBitmap = fPrivateBitmap.get();
}

void TIEImageProc::SetAttachedView(TIEImageView* View) {
    // Attaching the same view again must not register the callback a second time.
    if (View == fAttachedView) return;
    if (fAttachedView) fAttachedView->RemoveBitmapChangeEvent(this);
    fAttachedView = View;
    if (!View) {
        UsePrivateBitmap();
        return;
    }
    fPrivateBitmap.reset();
    fIEBitmap = View->GetIEBitmap();
    // The view may swap its current bitmap or be destroyed; the callback keeps fIEBitmap from
    // pointing at the old one.
    View->RegisterBitmapChangeEvent(this, [this](bool Destroying) { OnViewBitmapChange(Destroying); });
}

void TIEImageProc::SetAttachedIEBitmap(TIEBitmap* Bitmap) {
    if (fAttachedView) {
        // Without this, a later change in the view would still call back into a component that now
        // works on another bitmap.
        fAttachedView->RemoveBitmapChangeEvent(this);
        fAttachedView = nullptr;
    }
    if (!Bitmap) {
        UsePrivateBitmap();
        return;
    }
    fPrivateBitmap.reset();
    fIEBitmap = Bitmap;
}

void TIEImageProc::OnViewBitmapChange(bool Destroying) {
    if (!fAttachedView) return;
    if (Destroying) {
        // The view's bitmaps go with it.
        fAttachedView = nullptr;
        // There is no event to remove here, since the view itself is announcing its end; work
        // continues on an empty private bitmap.
        UsePrivateBitmap();
        return;
    }
    fIEBitmap = fAttachedView->GetIEBitmap();
}

void TIEImageProc::Report(int Percent) {
    if (OnProgress) OnProgress(this, Percent);
}

void TIEImageProc::DoFinishWork() {
    Report(100);
    if (OnFinishWork) OnFinishWork(this);
}

// ---------------------------------------------------------------------------------------------
// Shared steps

bool TIEImageProc::MakeConsistentBitmap(TIEPixelFormatSet Allowed) {
    // An empty set means any format will do, so nothing is converted.
    if (Allowed == 0) return true;
    const TIEPixelFormat Current = fIEBitmap->PixelFormat();
    if (Allowed & IEPixelFormatBit(Current)) return true;
    if (!AutoConvertFormat) return false;
    // The bound keeps the table index valid. An ie8g bitmap that may only become ie24RGB passes
    // over ie16g and ie32f and is converted at the third candidate.
    if (Current <= ie32RGB)
        for (TIEPixelFormat Candidate : kCandidates[Current]) {
            if (Candidate == ienull) break;
            if (Allowed & IEPixelFormatBit(Candidate)) {
                fIEBitmap->SetPixelFormat(Candidate);
                return true;
            }
        }
    // Reached when the row names no allowed format, as for an ie8g bitmap that may only become
    // ie8p; the highest allowed enum value wins.
    for (int F = ie32RGB; F >= ienull; --F)
        if (Allowed & IEPixelFormatBit(TIEPixelFormat(F))) {
            fIEBitmap->SetPixelFormat(TIEPixelFormat(F));
            return true;
        }
    return false;
}

void TIEImageProc::GetReSel(int& x1, int& y1, int& x2, int& y2, TIEMask*& Mask) {
    x1 = 0;
    y1 = 0;
    x2 = fIEBitmap->Width();
    y2 = fIEBitmap->Height();
    Mask = nullptr;
    if (fAttachedView && fAttachedView->Selected()) {
        TIEMask& M = fAttachedView->SelectionMask();
        if (!M.IsEmpty()) {
            Mask = &M;
            x1 = M.X1;
            y1 = M.Y1;
            // The mask's X2 and Y2 are inclusive while the region's end is exclusive: X1 = 2 and
            // X2 = 5 give [2, 6), four columns.
            x2 = M.X2 + 1;
            y2 = M.Y2 + 1;
        }
    }
}

namespace {

// Shared by analysis and processing: the region, and a copy of the selection's box when a mask
// limits it (with the alpha plane for processing).
bool PrepareArea(TIEBitmap& Attached, TIEWorkArea& Area, bool WithAlpha) {
    Area.Copy.reset();
    Area.ProcBitmap = &Attached;
    if (!Area.Mask) return true;
    // The box is cut to the bitmap: a mask left larger than a resized image selects nothing there.
    const int W = std::min(Area.x2, Attached.Width()) - Area.x1;
    // With a bitmap 100 rows high and a mask over rows 90 to 119, y2 is 120 and H is 100 - 90 =
    // 10.
    const int H = std::min(Area.y2, Attached.Height()) - Area.y1;
    if (W <= 0 || H <= 0) {
        // Clearing the mask along with the rectangle makes the operation loop over nothing and
        // EndImageProcessing skip the write-back.
        Area.Mask = nullptr;
        Area.x1 = Area.y1 = Area.x2 = Area.y2 = 0;
        return true;
    }
    auto Copy = std::make_unique<TIEBitmap>();
    if (!Copy->Allocate(W, H, Attached.PixelFormat())) return false;
    Attached.CopyPaletteTo(*Copy);
    CopyBox(Attached, Area.x1, Area.y1, W, H, *Copy);
    if (WithAlpha && Attached.HasAlphaChannel()) {
        const TIEBitmap& SrcAlpha = *Attached.AlphaChannelOpt();
        TIEBitmap* A = Copy->AlphaChannel();
        CopyBox(SrcAlpha, Area.x1, Area.y1, W, H, *A);
        // EndImageProcessing reads this flag on the copy to decide whether alpha is written back.
        A->SetFull(SrcAlpha.Full());
    }
    // The pointer is taken before the move, which empties Copy; the bitmap itself stays where it
    // is.
    Area.ProcBitmap = Copy.get();
    Area.Copy = std::move(Copy);
    // From here the rectangle counts from the copy's corner, while the mask keeps image
    // coordinates, so mask lookups must add X1 and Y1.
    Area.x1 = 0;
    Area.y1 = 0;
    Area.x2 = W;
    Area.y2 = H;
    return true;
}

}  // namespace

bool TIEImageProc::BeginImageAnalysis(TIEPixelFormatSet Allowed, TIEWorkArea& Area) {
    if (!MakeConsistentBitmap(Allowed)) return false;
    GetReSel(Area.x1, Area.y1, Area.x2, Area.y2, Area.Mask);
    return PrepareArea(*fIEBitmap, Area, false);
}

void TIEImageProc::EndImageAnalysis(TIEWorkArea& Area) {
    Area.Copy.reset();
    Area.ProcBitmap = nullptr;
}

bool TIEImageProc::BeginImageProcessing(TIEPixelFormatSet Allowed, const std::string& Caption, TIEWorkArea& Area) {
    // The snapshot comes before the conversion, so it holds the image in its former format too.
    if (AutoUndo) SaveUndoCaptioned(Caption, ieuImage);
    if (!MakeConsistentBitmap(Allowed)) return false;
    GetReSel(Area.x1, Area.y1, Area.x2, Area.y2, Area.Mask);
    return PrepareArea(*fIEBitmap, Area, true);
}

void TIEImageProc::EndImageProcessing(TIEWorkArea& Area) {
    if (Area.Copy && Area.Mask) {
        const TIEBitmap& C = *Area.Copy;
        TIEMask& M = *Area.Mask;
        const int X0 = M.X1, Y0 = M.Y1;
        const TIEBitmap* CA = C.AlphaChannelOpt();
        // A copy whose alpha is absent or marked Full has nothing to write back, and the image's
        // alpha plane is then not requested.
        const bool WriteAlpha = CA && !CA->Full();
        TIEBitmap* DA = WriteAlpha ? fIEBitmap->AlphaChannel() : nullptr;
        for (int y = 0; y < C.Height(); ++y) {
            const std::uint8_t* MRow = M.GetScanLine(Y0 + y);
            for (int x = 0; x < C.Width(); ++x) {
                // The copy holds the whole bounding box, so pixels in it that the mask leaves out
                // must keep the image's own values.
                if (!MaskSelects(MRow, M.BitsPerPixel, X0 + x)) continue;
                CopyPixel(C, x, y, *fIEBitmap, X0 + x, Y0 + y);
                if (DA) DA->ScanLine8(Y0 + y)[X0 + x] = CA->ScanLine8(y)[x];
            }
        }
        if (DA) DA->SetFull(false);
    }
    Area.Copy.reset();
    Area.ProcBitmap = nullptr;
    if (fAttachedView) {
        fAttachedView->Update();
        fAttachedView->ImageChange();
    }
}

void TIEImageProc::SaveUndoCaptioned(const std::string& Caption, TIEUndoSource Source) {
    if (fIEBitmap->Width() < 2 || fIEBitmap->Height() < 2) return;
    // With a limit of 0 the trimming loop below would never end its condition and would erase from
    // an empty list.
    if (UndoLimit <= 0) return;
    auto Snapshot = std::make_unique<TIEBitmap>();
    Snapshot->SetMinFileSize(0);
    Snapshot->SetLocation(UndoLocation);
    Snapshot->Assign(*fIEBitmap);
    const int Layer = fAttachedView ? fAttachedView->LayersCurrent() : -1;
    while (static_cast<int>(fUndo.size()) >= UndoLimit) fUndo.erase(fUndo.begin());
    // Trimming has left at most UndoLimit - 1 entries, so with the default limit of 1 this
    // snapshot replaces the previous one.
    fUndo.push_back(TUndoSnapshot{std::move(Snapshot), Source, Caption, Layer});
}

// ---------------------------------------------------------------------------------------------
// Operations

TRGB TIEImageProc::CalcAverageRGB() {
    TRGB Result{};
    TIEWorkArea Area;
    if (!BeginImageAnalysis(IEPixelFormatBit(ie24RGB), Area)) return Result;
    const TIEBitmap& B = *Area.ProcBitmap;
    const int YEnd = std::min(Area.y2, B.Height()), XEnd = std::min(Area.x2, B.Width());
    // The sums are 64-bit because a signed 32-bit one would overflow after about 8.4 million
    // samples of 255.
    std::int64_t SumR = 0, SumG = 0, SumB = 0, Count = 0;
    for (int y = Area.y1; y < YEnd; ++y) {
        const TRGB* P = B.ScanLineRGB(y);
        if (!Area.Mask) {
            for (int x = Area.x1; x < XEnd; ++x) {
                SumR += P[x].r;
                SumG += P[x].g;
                SumB += P[x].b;
            }
            Count += std::max(0, XEnd - Area.x1);
            continue;
        }
        // The rows of P are relative to the copied box, so Y1 and X1 lead back to the mask's own
        // coordinates.
        const std::uint8_t* MRow = Area.Mask->GetScanLine(y + Area.Mask->Y1);
        const int MX = Area.Mask->X1;
        for (int x = Area.x1; x < XEnd; ++x) {
            if (!MaskSelects(MRow, Area.Mask->BitsPerPixel, x + MX)) continue;
            SumR += P[x].r;
            SumG += P[x].g;
            SumB += P[x].b;
            ++Count;
        }
    }
    // An empty region would divide by zero; Result then stays black. Otherwise the division
    // truncates: samples 10 and 11 give 21 / 2 = 10.
    if (Count > 0) {
        Result.r = std::uint8_t(SumR / Count);
        Result.g = std::uint8_t(SumG / Count);
        Result.b = std::uint8_t(SumB / Count);
    }
    EndImageAnalysis(Area);
    DoFinishWork();
    return Result;
}

std::unique_ptr<TIEBitmap> TIEImageProc::GetRGBChannel(TIEChannel Channel) {
    if (!MakeConsistentBitmap(IEPixelFormatBit(ie24RGB))) return nullptr;
    int Offset;  // byte of the sample within a b, g, r pixel
    switch (Channel) {
        case iecRed: Offset = 2; break;
        case iecGreen: Offset = 1; break;
        case iecBlue: Offset = 0; break;
        default: DoFinishWork(); return nullptr;
    }
    const TIEBitmap& Src = *fIEBitmap;
    const int W = Src.Width(), H = Src.Height();
    auto Dest = std::make_unique<TIEBitmap>();
    if (W > 0 && H > 0) {
        if (!Dest->Allocate(W, H, ie24RGB)) {
            DoFinishWork();
            return nullptr;
        }
    } else {
        // An empty source still yields a bitmap, without pixels but in the promised format.
        Dest->SetPixelFormat(ie24RGB);
    }
    for (int y = 0; y < H; ++y) {
        // Starting at the channel's byte and stepping by 3 lands on the same sample of each pixel.
        const std::uint8_t* S = Src.ScanLine8(y) + Offset;
        TRGB* D = Dest->ScanLineRGB(y);
        for (int x = 0; x < W; ++x, S += 3) D[x] = IEGrayRGB(*S);
        // With H = 4 this reports 0, 25, 50 and 75; DoFinishWork supplies the 100.
        if (OnProgress) Report(static_cast<int>(y * (100.0 / H)));
    }
    DoFinishWork();
    return Dest;
}

void TIEImageProc::Fill(TColor Color) { Fill(TColor2TRGB(Color)); }

void TIEImageProc::Fill(TRGB Color) {
    char Caption[48];
    std::snprintf(Caption, sizeof Caption, "Fill (%d, %d, %d)", Color.r, Color.g, Color.b);
    TIEWorkArea Area;
    // The set is empty, so the bitmap keeps its format and the switch below has to handle
    // whichever it is.
    if (!BeginImageProcessing(0, Caption, Area)) return;
    TIEBitmap& B = *Area.ProcBitmap;
    const int X1 = Area.x1, Y1 = Area.y1;
    const int XEnd = std::min(Area.x2, B.Width()), YEnd = std::min(Area.y2, B.Height());
    const int Rows = YEnd - Y1;
    const TIEPixelFormat Format = B.PixelFormat();

    // Every other format takes one pixel that the whole-bitmap fill would write for the TColor.
    std::uint8_t Pattern[8] = {};
    int PatternBytes = 0;
    if (Rows > 0 && XEnd > X1 && Format != ie24RGB && Format != ie8g && Format != ie1g) {
        TIEBitmap One(1, 1, Format);
        if (!One.IsEmpty()) {
            One.Fill(static_cast<double>(TRGB2TColor(Color)));
            // PatternBytes stays 0 when the one-pixel bitmap could not be made, and the default
            // case then writes nothing.
            PatternBytes = One.BitCount() / 8;
            std::memcpy(Pattern, One.ScanLine8(0), std::size_t(PatternBytes));
        }
    }
    const std::uint8_t Gray = std::uint8_t(IEGray(Color));

    for (int y = Y1; y < YEnd && XEnd > X1; ++y) {
        std::uint8_t* Row = B.ScanLine8(y);
        switch (Format) {
            case ie24RGB: std::fill(reinterpret_cast<TRGB*>(Row) + X1, reinterpret_cast<TRGB*>(Row) + XEnd, Color); break;
            case ie8g: std::memset(Row + X1, Gray, std::size_t(XEnd - X1)); break;
            case ie1g: {
                const bool On = Color.r != 0;
                for (int x = X1; x < XEnd;) {
                    // For columns 3 to 28 (XEnd = 29), bits 3 to 7 are set singly, two whole bytes
                    // cover 8 to 23, and 24 to 28 are single again. Neighbouring bits outside the
                    // range stay untouched.
                    if ((x & 7) == 0 && XEnd - x >= 8) {  // whole bytes
                        const int Bytes = (XEnd - x) / 8;
                        std::memset(Row + (x >> 3), On ? 0xFF : 0x00, std::size_t(Bytes));
                        x += Bytes * 8;
                        continue;
                    }
                    IESetBit(Row, x, On);
                    ++x;
                }
                break;
            }
            default:
                for (int x = X1; x < XEnd && PatternBytes > 0; ++x)
                    std::memcpy(Row + std::size_t(x) * std::size_t(PatternBytes), Pattern, std::size_t(PatternBytes));
                break;
        }
        // Rows is at least 1 whenever the loop runs. Four rows report 25, 50, 75 and 100.
        if (OnProgress) Report((y - Y1 + 1) * 100 / Rows);
    }
    // Needed even when no row was painted, since it releases the copy and notifies the view.
    EndImageProcessing(Area);
    DoFinishWork();
}
