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

void TGIFLookAhead::Reset(const TStopToken* Stop) {
    while (!fSlots.empty()) DropFront();
    // A task that started holds its slot, not this object: it is waited for only so that no
    // thread is still at work for a load that is over, and not beyond a stop.
    {
        std::unique_lock<std::mutex> L(fShared->Mutex);
        const auto Idle = [&] { return fShared->Running == 0; };
        if (Stop) Stop->Wait(L, fShared->Done, Idle);
        else fShared->Done.wait(L, Idle);
    }
    fScanning = false;
    fBytes = 0;
    fLastNext = 0;
    fReads = 0;
    fSmall = 0;
    fGaveUp = false;
}

bool TGIFLookAhead::FollowReads(const TGIFScanState& State) {
    const int Next = State.ImageCounter;
    // Reads that start again are another pass, perhaps over other bytes.
    if (Next < fLastNext) Reset();
    if (fGaveUp) return false;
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
    return true;
}

int TGIFLookAhead::Depth() {
    ++fReads;
    return std::min({std::max(fRunner.Threads(), 1) * 2, kMostAhead, fReads});
}

void TGIFLookAhead::Prepare(TStream& Stream, const TGIFScanState& State, const TIOParamsVals& Params, bool NoMask,
                            std::int64_t Room) {
    fStop = State.Stop;
    if (!FollowReads(State)) return;
    fParams.IsNativePixelFormat = Params.IsNativePixelFormat;
    fParams.GIF_LZWDecompFunc = Params.GIF_LZWDecompFunc;
    const int Next = State.ImageCounter;
    const int Most = Depth();
    // Loads told the last frame they need read nothing after it.
    const int Last = Params.GIF_ReadLimit >= 0 ? Params.GIF_ReadLimit : INT_MAX - 1;
    try {
        while (fScan.ImageCounter < Next + Most && fScan.ImageCounter <= Last && !fScan.Ended &&
               SkimNext(Stream, Next, NoMask, Room) == skimNext) {
        }
    } catch (const std::bad_alloc&) {
        // What is queued stays; the reads decode the rest themselves.
        fScan.Ended = true;
    }
}

TGIFLookAhead::TSkim TGIFLookAhead::SkimNext(TStream& Stream, int Next, bool NoMask, std::int64_t Room) {
    const TGIFScanState Before = fScan;
    const int Index = fScan.ImageCounter;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TIEBitmap None;
    std::unique_ptr<TIEMask> NoBits;
    if (ReadGIFNextImage(Stream, None, fParams, Progress, NoBits, fScan, kGIFSkim) != gifImageRead) {
        fScan.Ended = true;
        return skimEnd;
    }
    // The read about to come decodes its own image: it would wait for it anyway.
    if (Index == Next) return skimNext;
    const std::shared_ptr<TSlot> Slot = SlotOfSkim(Index, NoMask);
    if (!Slot) return fGaveUp ? skimEnd : skimNext;
    if (fBytes + Slot->Bytes > Room) {
        // Not this one yet: a later Prepare skims it again.
        fScan = Before;
        return skimLater;
    }
    Stream.SetPosition(fScan.ImageDataPos);
    if (!GIFLZWGather(Stream, Slot->Data)) return skimNext;
    Slot->Bytes += std::int64_t(Slot->Data.Data.Count());
    Queue(Slot);
    return skimNext;
}

std::shared_ptr<TGIFLookAhead::TSlot> TGIFLookAhead::SlotOfSkim(int Index, bool NoMask) {
    auto Slot = std::make_shared<TSlot>();
    if (!GIFPictureRequestOfSkim(fScan, fParams, NoMask, Slot->Request)) return nullptr;
    const std::int64_t Pixels = std::int64_t(Slot->Request.Width) * Slot->Request.Height;
    if (Pixels < kLeastPixels) {
        fGaveUp = ++fSmall >= kSmallInARow;
        return nullptr;
    }
    fSmall = 0;
    Slot->Index = Index;
    Slot->X = fParams.GIF_XPos;
    Slot->Y = fParams.GIF_YPos;
    Slot->Action = fParams.GIF_Action;
    // Indices, colours and mask; the data gathered comes on top.
    Slot->Bytes = Pixels * 5;
    return Slot;
}

void TGIFLookAhead::Queue(const std::shared_ptr<TSlot>& Slot) {
    fBytes += Slot->Bytes;
    fSlots.push_back(Slot);
    const std::shared_ptr<TShared> Shared = fShared;
    // A task that is not taken stays queued in its slot: its read makes the picture (Finish).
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

bool TGIFLookAhead::Finish(TSlot& Slot, const TStopToken* Stop) {
    bool Mine = false;
    {
        std::unique_lock<std::mutex> L(fShared->Mutex);
        if (Slot.State == slotQueued) {
            // Not started yet: made here rather than waited for.
            Slot.State = slotRunning;
            ++fShared->Running;
            Mine = true;
        } else {
            const auto Made = [&] { return Slot.State == slotDone; };
            if (Stop && !Stop->Wait(L, fShared->Done, Made)) return false;
            if (!Stop) fShared->Done.wait(L, Made);
        }
    }
    if (Mine) Make(*fShared, Slot);
    return true;
}

bool TGIFLookAhead::NextCovers(int W, int H) {
    // The slot of the image right after the last one read, if it has one.
    if (fSlots.empty() || fSlots.front()->Index != fLastNext + 1) return false;
    TSlot& Slot = *fSlots.front();
    if (Slot.X != 0 || Slot.Y != 0 || Slot.Action == ioGIF_RestorePrev || Slot.Request.NoMask ||
        Slot.Request.Width != W || Slot.Request.Height != H)
        return false;
    if (!Finish(Slot, fStop)) return false;
    const TGIFPicture& P = Slot.Picture;
    return P.Made && !P.Mask && P.Bitmap && !P.Bitmap->HasAlphaChannel() && P.Bitmap->PixelFormat() == ie24RGB &&
           P.Bitmap->Width() == W && P.Bitmap->Height() == H;
}

bool TGIFLookAhead::Take(const TGIFPictureRequest& Request, TGIFPicture& Out) {
    while (!fSlots.empty() && fSlots.front()->Request.DataPos < Request.DataPos) DropFront();
    if (fSlots.empty() || fSlots.front()->Request.DataPos != Request.DataPos) return false;
    TSlot& Slot = *fSlots.front();
    // A picture still being made at a stop stays its task's: the slot is left to it.
    const bool Same = Finish(Slot, fStop) && Slot.Request == Request;
    if (Same) Out = std::move(Slot.Picture);
    fBytes -= Slot.Bytes;
    fSlots.pop_front();
    return Same;
}
