#pragma once
// Decoding ahead: while a composed load draws one frame, the images after it are decoded and
// expanded to pictures on other threads. Only the drawing follows the frame order; each image's
// data and colour table make its picture alone.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "gif/GIFReader.h"
#include "image/IOParams.h"
#include "platform/Stream.h"
#include "platform/TaskPool.h"

/// The pictures of the images after the one being read, made on a runner's threads, a bounded
/// number ahead. Everything but the tasks runs on the thread of the load; the pictures come out
/// the same as the read's own (a picture is used only by a read that asks for the same one).
class TGIFLookAhead final : public TGIFDecodedAhead {
public:
    explicit TGIFLookAhead(TTaskRunner& Runner);
    /// Drops what was not started and waits for what was.
    ~TGIFLookAhead() override;
    TGIFLookAhead(const TGIFLookAhead&) = delete;
    TGIFLookAhead& operator=(const TGIFLookAhead&) = delete;

    TTaskRunner& Runner() const { return fRunner; }

    /// Before image State.ImageCounter is read from State (the read's own scan state): the
    /// images from it on are skimmed (Stream is moved) and their pictures queued, as many as the
    /// runner has threads for (fewer for the first reads) and Room bytes hold. Params gives what the reads' pictures depend
    /// on besides the file.
    void Prepare(TStream& Stream, const TGIFScanState& State, const TIOParamsVals& Params, bool NoMask,
                 std::int64_t Room);
    bool Take(const TGIFPictureRequest& Request, TGIFPicture& Out) override;
    /// True when the image after the one just taken is sure to cover a W x H canvas whole with
    /// opaque pixels, leaving nothing of it to the frames after: its picture (made now, or
    /// waited for) has W x H pixels of colour and no transparent one, it is placed at the
    /// canvas's corner, and its disposal does not restore the canvas before it.
    bool NextCovers(int W, int H);
    /// Forgets every picture and the scan: the next Prepare starts from the state it is given.
    /// A Prepare for an earlier image than the last one does the same.
    void Reset();
    /// The storage the pictures queued and made take.
    std::int64_t Bytes() const { return fBytes; }

private:
    enum TSlotState { slotQueued, slotRunning, slotDone, slotDropped };
    struct TSlot {
        int Index = 0;
        std::int64_t Bytes = 0;
        TGIFPictureRequest Request;
        TGIFLZWData Data;
        TGIFPicture Picture;
        TSlotState State = slotQueued;
        int X = 0, Y = 0;                       // where the image is placed
        TIEGIFAction Action = ioGIF_None;       // its disposal
    };
    struct TShared {
        std::mutex Mutex;
        std::condition_variable Done;  // a slot's picture is made
        int Running = 0;
    };
    static void Make(TShared& Shared, TSlot& Slot);
    /// Makes the slot's picture here when no thread has started it, else waits for it.
    void Finish(TSlot& Slot);
    void DropFront();

    TTaskRunner& fRunner;
    std::shared_ptr<TShared> fShared;
    std::deque<std::shared_ptr<TSlot>> fSlots;  // in image order
    bool fScanning = false;
    TGIFScanState fScan;       // the skim's own, one image ahead of the last slot
    TIOParamsVals fParams;     // what the skim stores
    std::int64_t fBytes = 0;
    int fLastNext = 0;         // the image the last Prepare was for
    int fReads = 0;            // Prepares since the last reset
    int fSmall = 0;            // images too small to decode ahead, in a row
    bool fGaveUp = false;      // too many of them: no look-ahead for this pass
};
