#include "gif/GIFLookAhead.h"

#include <algorithm>
#include <climits>
#include <new>

namespace {

// Frames decoded ahead at most: enough for the threads to stay ahead of the drawing, which is
// far quicker than a decode; more would only hold memory (and take the encoders' time first).
constexpr int kMostAhead = 12;
// Images smaller than this decode in less time than handing them over takes: their reads
// decode them.
constexpr std::int64_t kLeastPixels = 16384;
// After this many such images in a row the look-ahead stops for the pass: its skim would only
// cost the reads time.
constexpr int kSmallInARow = 8;

}  // namespace

TGIFLookAhead::TGIFLookAhead(TTaskRunner& Runner) : fRunner(Runner), fShared(std::make_shared<TShared>()) {
    fParams.GIF_KeepComments = false;
}

TGIFLookAhead::~TGIFLookAhead() { Reset(); }

void TGIFLookAhead::Make(TShared& Shared, TSlot& Slot) {
    try {
        MakeGIFPicture(Slot.Data, Slot.Request, Slot.Picture);
    } catch (...) {
        // The read makes the picture itself.
        Slot.Picture = TGIFPicture();
    }
    Slot.Data = TGIFLZWData();
    std::lock_guard<std::mutex> L(Shared.Mutex);
    Slot.State = slotDone;
    --Shared.Running;
    Shared.Done.notify_all();
}

void TGIFLookAhead::DropFront() {
    TSlot& Front = *fSlots.front();
    bool Idle = false;
    {
        std::lock_guard<std::mutex> L(fShared->Mutex);
        Idle = Front.State == slotQueued;
        if (Idle) Front.State = slotDropped;
    }
    // No task touches a dropped slot: its data goes now, not when its task comes up.
    if (Idle) Front.Data = TGIFLZWData();
    fBytes -= Front.Bytes;
    fSlots.pop_front();
}

void TGIFLookAhead::Reset() {
    while (!fSlots.empty()) DropFront();
    // A task that started holds its slot, not this object: it is waited for only so that no
    // thread is still at work for a load that is over.
    std::unique_lock<std::mutex> L(fShared->Mutex);
    fShared->Done.wait(L, [&] { return fShared->Running == 0; });
    L.unlock();
    fScanning = false;
    fBytes = 0;
    fLastNext = 0;
    fReads = 0;
    fSmall = 0;
    fGaveUp = false;
}

void TGIFLookAhead::Prepare(TStream& Stream, const TGIFScanState& State, const TIOParamsVals& Params, bool NoMask,
                            std::int64_t Room) {
    const int Next = State.ImageCounter;
    // Reads that start again are another pass, perhaps over other bytes.
    if (Next < fLastNext) Reset();
    if (fGaveUp) return;
    while (!fSlots.empty() && fSlots.front()->Index < Next) DropFront();
    // The skim and the reads find the same images; a read past the skim (or a first one) sets it
    // where the read is.
    if (!fScanning || Next > fScan.ImageCounter) {
        Reset();
        fScan = State;
        fScan.Blocks = nullptr;
        fScan.SearchComments.clear();
        fScanning = true;
    }
    fLastNext = Next;
    fParams.IsNativePixelFormat = Params.IsNativePixelFormat;
    fParams.GIF_LZWDecompFunc = Params.GIF_LZWDecompFunc;
    // The look-ahead grows with the reads: a load that needs one or two frames decodes none
    // ahead of them for nothing.
    ++fReads;
    const int Most = std::min({std::max(fRunner.Threads(), 1) * 2, kMostAhead, fReads});
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    try {
        // Loads told the last frame they need read nothing after it.
        const int Last = Params.GIF_ReadLimit >= 0 ? Params.GIF_ReadLimit : INT_MAX - 1;
        while (fScan.ImageCounter < Next + Most && fScan.ImageCounter <= Last && !fScan.Ended) {
            const TGIFScanState Before = fScan;
            TIEBitmap None;
            std::unique_ptr<TIEMask> NoBits;
            const int Index = fScan.ImageCounter;
            if (ReadGIFNextImage(Stream, None, fParams, Progress, NoBits, fScan, kGIFSkim) != gifImageRead) {
                fScan.Ended = true;
                break;
            }
            // The read about to come decodes its own image: it would wait for it anyway.
            if (Index == Next) continue;
            auto Slot = std::make_shared<TSlot>();
            if (!GIFPictureRequestOfSkim(fScan, fParams, NoMask, Slot->Request)) continue;
            const std::int64_t Pixels = std::int64_t(Slot->Request.Width) * Slot->Request.Height;
            if (Pixels < kLeastPixels) {
                fGaveUp = ++fSmall >= kSmallInARow;
                if (fGaveUp) break;
                continue;
            }
            fSmall = 0;
            // Indices, colours and mask.
            Slot->Bytes = Pixels * 5;
            if (fBytes + Slot->Bytes > Room) {
                // Not this one yet: a later Prepare skims it again.
                fScan = Before;
                break;
            }
            Stream.SetPosition(fScan.ImageDataPos);
            if (!GIFLZWGather(Stream, Slot->Data)) continue;
            Slot->Index = Index;
            Slot->X = fParams.GIF_XPos;
            Slot->Y = fParams.GIF_YPos;
            Slot->Action = fParams.GIF_Action;
            Slot->Bytes += std::int64_t(Slot->Data.Data.Count());
            fBytes += Slot->Bytes;
            fSlots.push_back(Slot);
            const std::shared_ptr<TShared> Shared = fShared;
            fRunner.Run([Shared, Slot] {
                {
                    std::lock_guard<std::mutex> L(Shared->Mutex);
                    if (Slot->State != slotQueued) return;
                    Slot->State = slotRunning;
                    ++Shared->Running;
                }
                Make(*Shared, *Slot);
            });
        }
    } catch (const std::bad_alloc&) {
        // What is queued stays; the reads decode the rest themselves.
        fScan.Ended = true;
    }
}

void TGIFLookAhead::Finish(TSlot& Slot) {
    bool Mine = false;
    {
        std::unique_lock<std::mutex> L(fShared->Mutex);
        if (Slot.State == slotQueued) {
            // Not started yet: made here rather than waited for.
            Slot.State = slotRunning;
            ++fShared->Running;
            Mine = true;
        } else {
            fShared->Done.wait(L, [&] { return Slot.State == slotDone; });
        }
    }
    if (Mine) Make(*fShared, Slot);
}

bool TGIFLookAhead::NextCovers(int W, int H) {
    // The slot of the image right after the last one read, if it has one.
    if (fSlots.empty() || fSlots.front()->Index != fLastNext + 1) return false;
    TSlot& Slot = *fSlots.front();
    if (Slot.X != 0 || Slot.Y != 0 || Slot.Action == ioGIF_RestorePrev || Slot.Request.NoMask ||
        Slot.Request.Width != W || Slot.Request.Height != H)
        return false;
    Finish(Slot);
    const TGIFPicture& P = Slot.Picture;
    return P.Made && !P.Mask && P.Bitmap && !P.Bitmap->HasAlphaChannel() && P.Bitmap->PixelFormat() == ie24RGB &&
           P.Bitmap->Width() == W && P.Bitmap->Height() == H;
}

bool TGIFLookAhead::Take(const TGIFPictureRequest& Request, TGIFPicture& Out) {
    while (!fSlots.empty() && fSlots.front()->Request.DataPos < Request.DataPos) DropFront();
    if (fSlots.empty() || fSlots.front()->Request.DataPos != Request.DataPos) return false;
    TSlot& Slot = *fSlots.front();
    Finish(Slot);
    const bool Same = Slot.Request == Request;
    if (Same) Out = std::move(Slot.Picture);
    fBytes -= Slot.Bytes;
    fSlots.pop_front();
    return Same;
}
