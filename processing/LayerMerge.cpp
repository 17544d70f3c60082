#include "processing/LayerMerge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "image/IEBitmapConvert.h"
#include "processing/Layers.h"
#include "processing/SampleMath.h"

// ---------------------------------------------------------------------------------------------
// Layer merge

namespace {

// One layer as the merge reads it: pixels at the layer's display size, alpha or none (opaque).
struct TMergeLayer {
    const TIEBitmap* Pixels = nullptr;
    const TIEBitmap* Alpha = nullptr;
    std::unique_ptr<TIEBitmap> OwnPixels, OwnAlpha;
    std::int64_t X = 0, Y = 0;
    int W = 0, H = 0;
    int Cap = 255;
    double Opacity = 1;
    bool OneBit = false;
};

// The layer's position and display size; false (size 0 x 0) when it shows nothing.
bool PlaceLayer(const TIELayer& L, TMergeLayer& M) {
    M.X = L.PosX;
    M.Y = L.PosY;
    M.W = std::max(0, L.Width());
    M.H = std::max(0, L.Height());
    if (!L.Bitmap || L.Bitmap->IsEmpty() || M.W == 0 || M.H == 0) {
        M.W = M.H = 0;
        return false;
    }
    return true;
}

bool PrepareLayer(const TIELayer& L, TResampleFilter Filter, TMergeLayer& M) {
    M.Cap = std::clamp(L.Transparency, 0, 255);
    M.Opacity = L.Opacity;
    if (!PlaceLayer(L, M)) return true;
    const TIEBitmap* B = L.Bitmap;
    const bool Resize = B->Width() != M.W || B->Height() != M.H;
    if (B->PixelFormat() != ie24RGB && (B->PixelFormat() != ie1g || Resize)) {
        // Only 24-bit and 1-bit rows are read directly; anything else goes through a 24-bit copy.
        if (!(M.OwnPixels = IEConvertedCopy(*B, ie24RGB))) return false;
        B = M.OwnPixels.get();
    }
    if (Resize) {
        auto R = std::make_unique<TIEBitmap>();
        if (!IEResampleBitmap(*B, *R, M.W, M.H, Filter)) return false;
        M.OwnPixels = std::move(R);
        B = M.OwnPixels.get();
    }
    M.Pixels = B;
    M.OneBit = B->PixelFormat() == ie1g;
    M.Alpha = B->AlphaChannelOpt();
    if (M.Alpha && (M.Alpha->Width() != M.W || M.Alpha->Height() != M.H || M.Alpha->PixelFormat() != ie8g)) {
        // An alpha plane out of step with its bitmap is read at the bitmap's size, opaque beyond.
        M.OwnAlpha = std::make_unique<TIEBitmap>();
        M.OwnAlpha->Assign(*M.Alpha);
        M.OwnAlpha->SetPixelFormat(ie8g);
        M.OwnAlpha->Resize(M.W, M.H, 255, 0);
        if (M.OwnAlpha->Width() != M.W || M.OwnAlpha->Height() != M.H) return false;
        M.Alpha = M.OwnAlpha.get();
    }
    return true;
}

// The mask layer's 8-bit plane at the mask layer's size (nearest-pixel stretch when they differ).
bool PrepareMask(const TIELayer& L, TMergeLayer& M) {
    if (!PlaceLayer(L, M)) return true;
    const TIEBitmap* B = L.Bitmap;
    if (B->BitCount() != 8) {
        if (!(M.OwnAlpha = IEConvertedCopy(*B, ie8g))) return false;
        B = M.OwnAlpha.get();
    }
    if (B->Width() != M.W || B->Height() != M.H) {
        auto S = std::make_unique<TIEBitmap>();
        if (!S->Allocate(M.W, M.H, ie8g)) return false;
        std::vector<int> Cols(std::size_t(M.W));
        for (int x = 0; x < M.W; ++x) Cols[std::size_t(x)] = int(std::int64_t(x) * B->Width() / M.W);
        for (int y = 0; y < M.H; ++y) {
            const std::uint8_t* Src = B->ScanLine8(int(std::int64_t(y) * B->Height() / M.H));
            std::uint8_t* Dst = S->ScanLine8(y);
            for (int x = 0; x < M.W; ++x) Dst[x] = Src[Cols[std::size_t(x)]];
        }
        M.OwnAlpha = std::move(S);
        B = M.OwnAlpha.get();
    }
    M.Pixels = B;
    return true;
}

// Offsets, sizes and column ranges of one merge, in destination coordinates. Each layer's and
// the mask's coverage is a column range, so a row splits into segments (between consecutive
// Cuts) with a fixed set of planes present.
struct TMergeGeometry {
    int DW = 0, DH = 0;
    std::int64_t Ox = 0, Oy = 0;          // destination origin in stack coordinates
    int L0 = 0, L1 = 0, U0 = 0, U1 = 0, M0 = 0, M1 = 0;
    std::int64_t DL = 0, DU = 0, DM = 0;  // destination column to lower, upper, mask column
    std::vector<int> Cuts;
};

// What every pixel of one merge reads besides the planes.
struct TMergeTables {
    TIERenderOperation Op = ielNormal;
    bool HasMask = false;
    // Coverage of an alpha value, capped and scaled: as a fraction (both layers present) and as a
    // truncated byte (one layer alone).
    double CovL[256], CovU[256];
    std::uint8_t ByteL[256], ByteU[256];
};

// Row buffers, made once: the background colour and zero alphas for rows a layer does not
// reach, 255 for layers without alpha, and 24-bit rows for 1-bit layers.
struct TMergeBuffers {
    std::vector<TRGB> BgRow;
    std::vector<std::uint8_t> Zeros, Opaque;
    std::vector<TRGB> ConvL, ConvU;
    std::vector<TRGB> Blended;  // the upper colours blended over the lower ones, for one segment
};

// One segment of a destination row: each pointer at the segment's first column, null for a
// plane that does not cover it.
struct TSegment {
    const TRGB* Lc;
    const std::uint8_t* La;
    const TRGB* Uc;
    const std::uint8_t* Ua;
    const std::uint8_t* M;
    TRGB* D;
    std::uint8_t* Da;
    int N;
};

// The negative positions move to 0, shifting the other planes along, so that the destination
// starts at the stack origin (a cropped upper layer stays where it is).
void AlignOrigins(TMergeLayer& L, TMergeLayer& U, TMergeLayer& M, bool Crop) {
    if (L.X < 0) {
        U.X -= L.X;
        M.X -= L.X;
        L.X = 0;
    }
    if (L.Y < 0) {
        U.Y -= L.Y;
        M.Y -= L.Y;
        L.Y = 0;
    }
    if (U.X < 0 && !Crop) {
        L.X -= U.X;
        M.X -= U.X;
        U.X = 0;
    }
    if (U.Y < 0 && !Crop) {
        L.Y -= U.Y;
        M.Y -= U.Y;
        U.Y = 0;
    }
}

// The destination column range [First, Last) that a layer at X with width W covers.
void ColumnRange(std::int64_t X, int W, std::int64_t Ox, int DW, int& First, int& Last) {
    First = int(std::clamp<std::int64_t>(X - Ox, 0, DW));
    Last = int(std::clamp<std::int64_t>(X + W - Ox, 0, DW));
}

// The destination box and the segments of its rows; false when the box is empty or too large.
bool MeasureMerge(const TMergeLayer& L, const TMergeLayer& U, const TMergeLayer& M, bool HasMask, bool Crop,
                  bool TightBounds, TMergeGeometry& G) {
    const std::int64_t W = Crop ? L.X + L.W : std::max(L.X + L.W, U.X + U.W);
    const std::int64_t H = Crop ? L.Y + L.H : std::max(L.Y + L.H, U.Y + U.H);
    G.Ox = TightBounds ? std::min(L.X, U.X) : 0;
    G.Oy = TightBounds ? std::min(L.Y, U.Y) : 0;
    const std::int64_t DW64 = W - G.Ox, DH64 = H - G.Oy;
    if (DW64 <= 0 || DH64 <= 0 || DW64 > std::numeric_limits<int>::max() || DH64 > std::numeric_limits<int>::max())
        return false;
    G.DW = int(DW64);
    G.DH = int(DH64);
    ColumnRange(L.X, L.W, G.Ox, G.DW, G.L0, G.L1);
    ColumnRange(U.X, U.W, G.Ox, G.DW, G.U0, G.U1);
    if (HasMask) ColumnRange(M.X, M.W, G.Ox, G.DW, G.M0, G.M1);
    G.Cuts = {0, G.DW, G.L0, G.L1, G.U0, G.U1, G.M0, G.M1};
    std::sort(G.Cuts.begin(), G.Cuts.end());
    G.Cuts.erase(std::unique(G.Cuts.begin(), G.Cuts.end()), G.Cuts.end());
    G.DL = G.Ox - L.X;
    G.DU = G.Ox - U.X;
    G.DM = G.Ox - M.X;
    return true;
}

// Destination at DW x DH, ie24RGB, with an alpha channel that is not Full; null (the
// destination left empty) when either cannot be allocated.
TIEBitmap* PrepareDestination(TIEBitmap& Destination, int DW, int DH) {
    if (Destination.Width() != DW || Destination.Height() != DH || Destination.PixelFormat() != ie24RGB)
        if (!Destination.Allocate(DW, DH, ie24RGB)) return nullptr;
    TIEBitmap* DA = Destination.AlphaChannel();
    if ((DA->Width() != DW || DA->Height() != DH) && !DA->Allocate(DW, DH, ie8g)) {
        Destination.FreeImage(true);
        return nullptr;
    }
    DA->SetFull(false);
    return DA;
}

TMergeTables MakeTables(const TMergeLayer& L, const TMergeLayer& U, TIERenderOperation Op, bool HasMask) {
    TMergeTables T;
    T.Op = Op;
    T.HasMask = HasMask;
    for (int v = 0; v < 256; ++v) {
        T.CovL[v] = std::min(v, L.Cap) / 255.0 * L.Opacity;
        T.CovU[v] = std::min(v, U.Cap) / 255.0 * U.Opacity;
        const double TL = std::trunc(std::min(v, L.Cap) * L.Opacity), TU = std::trunc(std::min(v, U.Cap) * U.Opacity);
        T.ByteL[v] = std::uint8_t(TL > 0 ? (TL < 255 ? TL : 255) : 0);
        T.ByteU[v] = std::uint8_t(TU > 0 ? (TU < 255 ? TU : 255) : 0);
    }
    return T;
}

TMergeBuffers MakeBuffers(const TMergeLayer& L, const TMergeLayer& U, const TMergeLayer& M, TRGB Bg,
                          TIERenderOperation Op) {
    TMergeBuffers B;
    const std::size_t Widest = std::size_t(std::max({L.W, U.W, M.W, 1}));
    B.BgRow.assign(Widest, Bg);
    B.Zeros.assign(Widest, 0);
    B.Opaque.assign(Widest, 255);
    B.ConvL.resize(L.OneBit ? std::size_t(L.W) : 0);
    B.ConvU.resize(U.OneBit ? std::size_t(U.W) : 0);
    B.Blended.resize(Op != ielNormal ? Widest : 0);
    return B;
}

// Row Row of a layer's colours and alphas, when the layer has that row; otherwise Colours and
// Alphas stay as they are (the background colour with alpha 0). One-bit rows expand into Conv.
void LayerRow(const TMergeLayer& Layer, std::int64_t Row, TRGB* Conv, const std::uint8_t* Opaque, const TRGB*& Colours,
              const std::uint8_t*& Alphas) {
    if (Row < 0 || Row >= Layer.H) return;
    if (Layer.OneBit) {
        IERowToRGB(*Layer.Pixels, int(Row), Conv);
        Colours = Conv;
    } else {
        Colours = Layer.Pixels->ScanLineRGB(int(Row));
    }
    Alphas = Layer.Alpha ? Layer.Alpha->ScanLine8(int(Row)) : Opaque;
}

// The upper layer's alpha at pixel i of a segment, limited by the mask (0 outside it, M null).
inline int UpperAlpha(bool HasMask, const std::uint8_t* Ua, const std::uint8_t* M, int i) {
    if (!HasMask) return Ua[i];
    return M ? std::min<int>(Ua[i], M[i]) : 0;
}

// The segment kernels write the segment's colours and alphas and return the AND of the alphas.
// They take the segment by value and the table switches into locals: their stores are bytes,
// which the compiler must otherwise assume to change anything it reads through a reference.

// Both layers: the upper colour (blended over the lower one into Blended first) over the
// lower, by coverage.
std::uint8_t MergeBoth(const TMergeTables& T, const TSegment S, int y, TRGB* Blended) {
    const bool HasMask = T.HasMask;
    const TRGB *Lc = S.Lc, *Bc = S.Uc;
    const std::uint8_t *La = S.La, *Ua = S.Ua, *M = S.M;
    TRGB* D = S.D;
    std::uint8_t* Da = S.Da;
    const int N = S.N;
    if (T.Op != ielNormal) {
        IEBlendRow(S.Uc, Lc, Blended, N, T.Op, y);
        Bc = Blended;
    }
    std::uint8_t All = 255;
    for (int i = 0; i < N; ++i) {
        const double aL = T.CovL[La[i]], aU = T.CovU[UpperAlpha(HasMask, Ua, M, i)];
        const double k = (1 - aU) * aL, A = aU + k;
        const TRGB Lo = Lc[i], Bl = Bc[i];
        if (A != 0) {
            D[i].r = RoundByte((Bl.r * aU + Lo.r * k) / A);
            D[i].g = RoundByte((Bl.g * aU + Lo.g * k) / A);
            D[i].b = RoundByte((Bl.b * aU + Lo.b * k) / A);
        } else {
            D[i] = Bl;
        }
        Da[i] = RoundByte(A * 255);
        All &= Da[i];
    }
    return All;
}

// One layer alone: its colours, and the byte coverage (Bytes) of its alphas (AlphaAt(i)).
template <typename TAlphaAt>
std::uint8_t CopyAlone(const TRGB* Colours, const std::uint8_t* Bytes, TAlphaAt AlphaAt, const TSegment S) {
    std::uint8_t All = 255;
    std::copy_n(Colours, S.N, S.D);
    for (int i = 0; i < S.N; ++i) {
        S.Da[i] = Bytes[AlphaAt(i)];
        All &= S.Da[i];
    }
    return All;
}

std::uint8_t CopyLower(const TMergeTables& T, const TSegment S) {
    const std::uint8_t* La = S.La;
    return CopyAlone(S.Lc, T.ByteL, [La](int i) { return La[i]; }, S);
}

std::uint8_t CopyUpper(const TMergeTables& T, const TSegment S) {
    const bool HasMask = T.HasMask;
    const std::uint8_t *Ua = S.Ua, *M = S.M;
    return CopyAlone(S.Uc, T.ByteU, [HasMask, Ua, M](int i) { return UpperAlpha(HasMask, Ua, M, i); }, S);
}

// Neither layer: the background, transparent.
std::uint8_t FillBackground(const TSegment S, TRGB Bg) {
    std::fill_n(S.D, S.N, Bg);
    std::memset(S.Da, 0, std::size_t(S.N));
    return 0;
}

// Merges destination row r, segment by segment; returns the AND of its alphas.
std::uint8_t MergeRow(const TMergeLayer& L, const TMergeLayer& U, const TMergeLayer& M, const TMergeGeometry& G,
                      const TMergeTables& T, TMergeBuffers& B, TIEBitmap& Destination, TIEBitmap& DA, int r) {
    const std::int64_t y = G.Oy + r;
    const TRGB* LC = B.BgRow.data();
    const std::uint8_t* LA = B.Zeros.data();
    LayerRow(L, y - L.Y, B.ConvL.data(), B.Opaque.data(), LC, LA);
    const TRGB* UC = B.BgRow.data();
    const std::uint8_t* UA = B.Zeros.data();
    LayerRow(U, y - U.Y, B.ConvU.data(), B.Opaque.data(), UC, UA);
    const std::uint8_t* MR = B.Zeros.data();
    const std::int64_t my = y - M.Y;
    if (T.HasMask && my >= 0 && my < M.H) MR = M.Pixels->ScanLine8(int(my));

    TRGB* D = Destination.ScanLineRGB(r);
    std::uint8_t* Dalpha = DA.ScanLine8(r);
    std::uint8_t All = 255;
    for (std::size_t s = 0; s + 1 < G.Cuts.size(); ++s) {
        const int C0 = G.Cuts[s];
        const bool InL = C0 >= G.L0 && C0 < G.L1, InU = C0 >= G.U0 && C0 < G.U1;
        const bool InM = T.HasMask && C0 >= G.M0 && C0 < G.M1;
        const TSegment S{InL ? LC + (C0 + G.DL) : nullptr, InL ? LA + (C0 + G.DL) : nullptr,
                         InU ? UC + (C0 + G.DU) : nullptr, InU ? UA + (C0 + G.DU) : nullptr,
                         InM ? MR + (C0 + G.DM) : nullptr, D + C0, Dalpha + C0, G.Cuts[s + 1] - C0};
        if (InL && InU) All &= MergeBoth(T, S, int(y), B.Blended.data());
        else if (InL) All &= CopyLower(T, S);
        else if (InU) All &= CopyUpper(T, S);
        else All &= FillBackground(S, B.BgRow[0]);
    }
    return All;
}

void MergeInto(const TIELayer& Lower, const TIELayer& Upper, const TIELayer* LayerMask, TIEBitmap& Destination,
               TResampleFilter Filter, TColor Background, bool TightBounds) {
    TMergeLayer L, U, M;
    const bool HasMask = LayerMask != nullptr;
    if (!PrepareLayer(Lower, Filter, L) || !PrepareLayer(Upper, Filter, U) || (HasMask && !PrepareMask(*LayerMask, M))) {
        Destination.FreeImage(true);
        return;
    }
    const bool Crop = Upper.Cropped && !TightBounds;
    AlignOrigins(L, U, M, Crop);
    TMergeGeometry G;
    if (!MeasureMerge(L, U, M, HasMask, Crop, TightBounds, G)) {
        Destination.FreeImage(true);
        return;
    }
    TIEBitmap* DA = PrepareDestination(Destination, G.DW, G.DH);
    if (!DA) return;
    const TMergeTables T = MakeTables(L, U, Upper.Operation, HasMask);
    TMergeBuffers B = MakeBuffers(L, U, M, TColor2TRGB(Background), Upper.Operation);
    std::uint8_t AllAlpha = 255;  // AND of every destination alpha
    for (int r = 0; r < G.DH; ++r) AllAlpha &= MergeRow(L, U, M, G, T, B, Destination, *DA, r);
    if (AllAlpha == 255) Destination.RemoveAlphaChannel(false);
}

}  // namespace

void IELayersMerge(const TIELayer& Lower, const TIELayer& Upper, const TIELayer* LayerMask, TIEBitmap& Destination,
                   TResampleFilter Filter, TColor Background, bool TightBounds) {
    const auto Reads = [&Destination](const TIELayer* Layer) {
        return Layer && Layer->Bitmap &&
               (Layer->Bitmap == &Destination || Layer->Bitmap->AlphaChannelOpt() == &Destination);
    };
    if (Reads(&Lower) || Reads(&Upper) || Reads(LayerMask)) {
        // The destination is one of the sources: merge aside, then take the result over.
        TIEBitmap Result;
        MergeInto(Lower, Upper, LayerMask, Result, Filter, Background, TightBounds);
        Destination.Assign(Result);
        return;
    }
    MergeInto(Lower, Upper, LayerMask, Destination, Filter, Background, TightBounds);
}

// ---------------------------------------------------------------------------------------------
// Merging layers of a view

void TIEImageView::LayersMergeTo(int First, int Second, TIEBitmap& Destination) {
    const int Lo = std::min(First, Second), Hi = std::max(First, Second);
    const TIELayer* Lower = GetLayer(Lo);
    const TIELayer* Upper = GetLayer(Hi);
    const TIELayer* Mask = Hi + 1 < GetLayersCount() && GetLayer(Hi + 1)->IsMask ? GetLayer(Hi + 1) : nullptr;
    IELayersMerge(*Lower, *Upper, Mask, Destination, ZoomFilter, fBackground, Lo > 0);
}

void TIEImageView::LayersMerge(int First, int Second, bool RemoveUpper) {
    TIELayer* FirstLayer = GetLayer(First);
    GetLayer(Second);  // both indices are checked before anything changes
    if (First == Second) return;
    const int Lo = std::min(First, Second), Hi = std::max(First, Second);
    auto Merged = std::make_unique<TIELayer>(this, FirstLayer->Bitmap, false);
    LayersMergeTo(First, Second, *Merged->Bitmap);
    const TIELayer* LoLayer = GetLayer(Lo);
    const TIELayer* HiLayer = GetLayer(Hi);
    if (Lo > 0) {
        Merged->PosX = std::min(LoLayer->PosX, HiLayer->PosX);
        Merged->PosY = std::min(LoLayer->PosY, HiLayer->PosY);
    }
    Merged->Locked = LoLayer->Locked;
    Merged->VisibleBox = LoLayer->VisibleBox;
    Merged->Selectable = LoLayer->Selectable;
    if (RemoveUpper) {
        if (Hi + 1 < GetLayersCount() && GetLayer(Hi + 1)->IsMask) RemoveLayerAt(Hi + 1);
        RemoveLayerAt(Hi);
    }
    RemoveLayerAt(Lo);
    fLayersCurrent = -1;
    fLayersList.insert(fLayersList.begin() + Lo, std::move(Merged));
    SetLayersCurrent(Lo);
}
