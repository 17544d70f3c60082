/*
 * Holds a stack of layers and keeps one of them current, with the view's fIEBitmap pointing at the
 * current layer's bitmap. Switching layers stores that pointer back into the old layer, takes the
 * new layer's bitmap and swaps the saved selection masks. Methods that alter the current image end
 * in Update, which compares the size with the last one seen and refits the selection mask and
 * alpha channel. Layers own their bitmaps, so fIEBitmap is a borrowed pointer that must be
 * replaced whenever the current layer is removed.
 */
#include "processing/Layers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include "image/IEGlobalSettings.h"
#include "io/ImageIO.h"
#include "processing/ImageProc.h"

namespace {

// Each step is reversible modulo 2^64: adding a constant, xor with a right shift, and multiplying
// by an odd number. Distinct inputs therefore give distinct outputs, which NewGUID relies on; an
// even multiplier would break this.
std::uint64_t SplitMix64(std::uint64_t X) {
    X += 0x9E3779B97F4A7C15ull;
    X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ull;
    X = (X ^ (X >> 27)) * 0x94D049BB133111EBull;
    return X ^ (X >> 31);
}

// The high half is drawn once per process; the low half is a bijection of a counter, so no two
// identifiers of one process are equal.
TIEGUID NewGUID() {
    static const std::uint64_t ProcessPart = [] {
        std::random_device Rd;
        return (std::uint64_t(Rd()) << 32) ^ std::uint64_t(Rd());
    }();
    static std::atomic<std::uint64_t> Counter{0};
    // Relaxed ordering is enough because the atomic increment alone gives each caller a different
    // value; no other data is published through the counter.
    const std::uint64_t Low = SplitMix64(Counter.fetch_add(1, std::memory_order_relaxed) ^ ProcessPart);
    TIEGUID G{};
    for (int i = 0; i < 8; ++i) {
        G[std::size_t(i)] = std::uint8_t(ProcessPart >> (8 * i));
        G[std::size_t(8 + i)] = std::uint8_t(Low >> (8 * i));
    }
    return G;
}

std::unique_ptr<TIEMask> CopyMask(TIEMask& Src) {
    auto M = std::make_unique<TIEMask>();
    M->AllocateBits(Src.Width, Src.Height, Src.BitsPerPixel);
    for (int y = 0; y < Src.Height; ++y)
        std::copy_n(Src.GetScanLine(y), std::size_t(Src.Rowlen), M->GetScanLine(y));
    // The rows are copied as raw bytes, so the bounding box and Full flag have to be carried over
    // separately. ResizeMask reads that box from the copy.
    M->X1 = Src.X1;
    M->Y1 = Src.Y1;
    M->X2 = Src.X2;
    M->Y2 = Src.Y2;
    M->Full = Src.Full;
    return M;
}

// Keeps the selected pixels that still fit in the new size.
void ResizeMask(TIEMask& M, int Width, int Height) {
    std::unique_ptr<TIEMask> Old = CopyMask(M);
    M.AllocateBits(Width, Height, Old->BitsPerPixel);
    if (Old->IsEmpty()) return;
    // X2 and Y2 are inclusive, hence the minus one. A box spanning columns 60 to 99 cut to width
    // 50 gets X2 = 49, so the inner loop does not run and nothing is kept; a width of 0 gives -1
    // with the same effect.
    const int X2 = std::min(Old->X2, Width - 1), Y2 = std::min(Old->Y2, Height - 1);
    for (int y = Old->Y1; y <= Y2; ++y)
        for (int x = Old->X1; x <= X2; ++x)
            if (const std::uint8_t V = Old->GetPixel(x, y)) M.SetPixel(x, y, V);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIELayer

TIELayer::TIELayer(TIEImageView* Owner, TIEBitmap* Template, bool JustAssign) : fOwner(Owner), fGUID(NewGUID()) {
    if (JustAssign) {
        Bitmap = Template;
    } else {
        auto B = std::make_unique<TIEBitmap>();
        if (Template) {
            // A platform bitmap keeps its own location; other locations are re-chosen by size.
            B->SetLocation(Template->Location());
            // When allocation does not succeed, the new bitmap still takes over the template's
            // pixel format.
            if (!B->Allocate(Template->Width(), Template->Height(), Template->PixelFormat()))
                B->SetPixelFormat(Template->PixelFormat());
        }
        Bitmap = B.release();
    }
    // Set for both branches: with JustAssign too, the layer takes ownership of Template and
    // deletes it, so the caller must not.
    FreeBitmapOnDestroy = true;
    SetDefaults();
}

TIELayer::~TIELayer() {
    if (FreeBitmapOnDestroy) delete Bitmap;
    if (UserDataLen > 0) std::free(UserData);
}

void TIELayer::SetDefaults() {
    ResizedWidth = ResizedHeight = 0;
    fRotate = 0;
    Visible = true;
    VisibleBox = true;
    Transparency = 255;
    Opacity = 1.0;
    PosX = PosY = 0;
    ClientAreaBox = TIELayerRect{};
    Cropped = false;
    Locked = false;
    Selectable = true;
    Magnify = TIEMagnify{};
    Operation = ielNormal;
    // A UserData pointer with a length of 0 is dropped without being freed and stays the caller's
    // responsibility. Clearing both fields afterwards keeps the destructor from freeing the block
    // twice.
    if (UserDataLen > 0) std::free(UserData);
    UserData = nullptr;
    UserDataLen = 0;
    IsMask = false;
    DrawingInfo = TIEDrawingInfo{};
    DrawOuter = false;
    RotateCenterX = RotateCenterY = 0.5;
}

int TIELayer::GetWidth() const { return ResizedWidth != 0 ? ResizedWidth : (Bitmap ? Bitmap->Width() : 0); }

int TIELayer::GetHeight() const { return ResizedHeight != 0 ? ResizedHeight : (Bitmap ? Bitmap->Height() : 0); }

int TIELayer::GetIndex() const {
    if (!fOwner) return -1;
    for (int i = 0; i < fOwner->GetLayersCount(); ++i)
        if (fOwner->GetLayer(i) == this) return i;
    return -1;
}

TIELayer* TIELayer::GetLayerMask() const {
    const int Index = GetIndex();
    if (Index < 0 || Index + 1 >= fOwner->GetLayersCount()) return nullptr;
    TIELayer* Above = fOwner->GetLayer(Index + 1);
    return Above->IsMask ? Above : nullptr;
}

// 720 and -360 become 0, while 450 is stored unreduced as 450.
void TIELayer::SetRotate(double Value) { fRotate = std::fmod(Value, 360.0) == 0 ? 0 : Value; }

// ---------------------------------------------------------------------------------------------
// TIEImageView

TIEImageView::TIEImageView() {
    fDPIX = IEGlobalSettings().DefaultDPIX;
    fDPIY = IEGlobalSettings().DefaultDPIY;
    auto Initial = std::make_unique<TIEBitmap>();
    Initial->SetLocation(ieTBitmap);  // a 24-bit platform bitmap of 0 x 0
    fIEBitmap = Initial.get();
    fLayersList.push_back(std::make_unique<TIELayer>(this, Initial.release(), true));
    fLayersList[0]->VisibleBox = false;
    fLayersList[0]->Locked = true;
    fLayersCurrent = 0;
    fSelectionMask = std::make_unique<TIEMask>();
    ResetSelectionMask();
}

// The explicit resets fix the teardown order independently of how the members are declared.
// Observers are notified first, while the components and layers still exist.
TIEImageView::~TIEImageView() {
    NotifyDestroying();
    fProc.reset();
    fIO.reset();
    fLayersList.clear();
}

// The handlers are passed on at creation only; assigning the view's OnProgress or OnFinishWork
// later does not reach an existing component through here.
TIEImageIO* TIEImageView::GetImageIO() {
    if (!fIO) {
        fIO.reset(new TIEImageIO(this));
        fIO->OnProgress = OnProgress;
        fIO->OnFinishWork = OnFinishWork;
    }
    return fIO.get();
}

TIEImageProc* TIEImageView::GetImageProc() {
    if (!fProc) {
        fProc = std::make_unique<TIEImageProc>(this);
        fProc->OnProgress = OnProgress;
        fProc->OnFinishWork = OnFinishWork;
        fProc->SetAttachedView(this);
    }
    return fProc.get();
}

TBitmap* TIEImageView::GetFBitmap() { return fIEBitmap->VclBitmap(); }

void TIEImageView::Clear() {
    fIEBitmap->Fill(static_cast<double>(ColorToRGB(fBackground)));
    fIEBitmap->RemoveAlphaChannel(false);
    Update();
}

void TIEImageView::RemoveAlphaChannel(bool Merge) {
    fIEBitmap->RemoveAlphaChannel(Merge, fBackground);
    Update();
}

void TIEImageView::Update() {
    for (auto& L : fLayersList) L->fCachedLayerMask.reset();
    const int W = fIEBitmap->Width(), H = fIEBitmap->Height();
    // Switching to a layer of another size also counts as a change. An alpha channel that no
    // longer matches is reallocated and filled with 255, fully opaque, so its former contents are
    // lost.
    if (W != fLastWidth || H != fLastHeight) {
        fLastWidth = W;
        fLastHeight = H;
        if (fSelected) ResizeMask(*fSelectionMask, W, H);
        else ResetSelectionMask();
        TIEBitmap* A = fIEBitmap->AlphaChannelOpt();
        if (A && (A->Width() != W || A->Height() != H)) {
            A->Allocate(W, H, ie8g);
            A->Fill(255);
        }
    }
}

void TIEImageView::ImageChange() {
    if (OnImageChange) OnImageChange(this);
}

void TIEImageView::PlaceCurrentLayer(int X, int Y) {
    TIELayer* L = GetLayer(fLayersCurrent);
    L->PosX = X;
    L->PosY = Y;
}

void TIEImageView::SetSelected(bool Value) {
    fSelected = Value;
    if (!Value) ResetSelectionMask();
}

void TIEImageView::ResetSelectionMask() { fSelectionMask->AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), 1); }

void TIEImageView::SetLayersCurrent(int Index) {
    if (Index < 0 || Index >= GetLayersCount() || Index == fLayersCurrent) return;
    if (fLayersCurrent >= 0) {
        TIELayer* Old = fLayersList[std::size_t(fLayersCurrent)].get();
        Old->Bitmap = fIEBitmap;
        // Copied rather than moved, because fSelectionMask must stay valid for the
        // ResetSelectionMask call below.
        if (fSelected) Old->fSavedSelection = CopyMask(*fSelectionMask);
    }
    fLayersCurrent = Index;
    // With layer 2 not selectable, asking for 2 gives 1 if that one is selectable. Layer 0 ends
    // the walk even when it is not selectable. The walk may return to the layer just left, which
    // then gets back the selection saved above.
    while (!fLayersList[std::size_t(fLayersCurrent)]->Selectable && fLayersCurrent != 0 && LayersSelectConstrains)
        --fLayersCurrent;
    TIELayer* New = fLayersList[std::size_t(fLayersCurrent)].get();
    fIEBitmap = New->Bitmap;
    if (fSelected) {
        if (New->fSavedSelection) fSelectionMask = std::move(New->fSavedSelection);
        else ResetSelectionMask();
    }
    CallBitmapChangeEvents();
    Update();
}

int TIEImageView::LayersAdd() {
    fLayersList.push_back(std::make_unique<TIELayer>(this, fIEBitmap, false));
    const int Index = GetLayersCount() - 1;
    // The new layer's pixels are undefined until Clear fills them, and Clear works on the current
    // image, so the layer must become current first. A new layer is Selectable by default, so the
    // choice stays at Index.
    SetLayersCurrent(Index);
    Clear();
    return Index;
}

void TIEImageView::RemoveLayerAt(int Index) { fLayersList.erase(fLayersList.begin() + Index); }

void TIEImageView::LayersRemove(int Index) {
    const int Count = GetLayersCount();
    if (Count < 2 || Index < 0 || Index >= Count) return;
    if (fLayersCurrent >= 0) fLayersList[std::size_t(fLayersCurrent)]->Bitmap = fIEBitmap;
    const int Current = fLayersCurrent;
    bool CurrentRemoved = false;
    int RemovedBelowCurrent = 0;
    const auto Remove = [&](int i) {
        if (i == Current) CurrentRemoved = true;
        else if (i < Current) ++RemovedBelowCurrent;
        RemoveLayerAt(i);
    };
    // The mask goes with its layer, unless that would leave the stack empty.
    if (Index < Count - 1 && Count > 2 && fLayersList[std::size_t(Index + 1)]->IsMask) Remove(Index + 1);
    // The mask above is removed first, so Index still refers to the intended layer.
    Remove(Index);
    if (CurrentRemoved) {
        // The old index is stale after the erase. Setting -1 stops SetLayersCurrent from writing
        // through it and from returning early when the new index happens to be equal.
        fLayersCurrent = -1;
        SetLayersCurrent(std::min(Index, GetLayersCount() - 1));
    } else if (RemovedBelowCurrent > 0) {
        fLayersCurrent = -1;
        // With layer 3 current, removing layer 1 and its mask at 2 counts two removals below, so
        // the same layer becomes current again at index 1.
        SetLayersCurrent(Current - RemovedBelowCurrent);
    }
}

// A bad index throws before anything is changed. A 100 x 80 image applied to a 120 x 60 layer
// gains 20 padding columns and loses 20 rows, then is reduced to 8-bit grey. An empty current
// image skips the Assign, leaving the target's own alpha as the starting point.
void TIEImageView::LayersCopyToAlpha(int Index) {
    TIEBitmap* Target = GetLayer(Index)->Bitmap;
    const int W = Target->Width(), H = Target->Height();
    TIEBitmap* A = Target->AlphaChannel();
    // Assign copies pixels, format and palette; an alpha-channel bitmap takes no alpha of its own.
    if (!fIEBitmap->IsEmpty()) A->Assign(*fIEBitmap);
    A->Resize(W, H, 0, 0);
    A->SetPixelFormat(ie8g);
    A->SyncFull();
    Update();
}

TIEImage::TIEImage() {
    GetImageIO();
    GetImageProc();
}
