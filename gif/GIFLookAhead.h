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
    /// Drops what was not started and waits for what was (up to a stop of the scan's token).
    ~TGIFLookAhead() override;
    TGIFLookAhead(const TGIFLookAhead&) = delete;
    TGIFLookAhead& operator=(const TGIFLookAhead&) = delete;

    TTaskRunner& Runner() const { return fRunner; }

    /// Before image State.ImageCounter is read from State (the read's own scan state): the
    /// images from it on are skimmed (Stream is moved) and their pictures queued, as many as the
    /// runner has threads for (fewer for the first reads) and Room bytes hold. Params gives what
    /// the reads' pictures depend on besides the file. The waits of the look-ahead end at a stop
    /// of State.Stop (the pictures not had are then the reads' own to make).
    void Prepare(TStream& Stream, const TGIFScanState& State, const TIOParamsVals& Params, bool NoMask,
                 std::int64_t Room);
    bool Take(const TGIFPictureRequest& Request, TGIFPicture& Out) override;
    /// True when the image after the one just taken is sure to cover a W x H canvas whole with
    /// opaque pixels, leaving nothing of it to the frames after: its picture (made now, or
    /// waited for) has W x H pixels of colour and no transparent one, it is placed at the
    /// canvas's corner, and its disposal does not restore the canvas before it.
    bool NextCovers(int W, int H);
    /// Forgets every picture and the scan: the next Prepare starts from the state it is given.
    /// A Prepare for an earlier image than the last one does the same. The tasks that started
    /// are waited for until they end or Stop stops (they hold what they use, not this object).
    void Reset(const TStopToken* Stop);
    /// The same, up to a stop of the scan's token.
    void Reset() { Reset(fStop); }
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
    enum TSkim { skimNext, skimLater, skimEnd };

    static void Make(TShared& Shared, TSlot& Slot);
    /// Makes the slot's picture here when no thread has started it, else waits for it until
    /// Stop stops; true when the picture is there.
    bool Finish(TSlot& Slot, const TStopToken* Stop);
    void DropFront();
    /// Follows the reads to image Next: what lies behind it is forgotten, and a read that starts
    /// again or runs past the skim sets the skim where the read is. False when the look-ahead has
    /// given up for the pass.
    bool FollowReads(const TGIFScanState& State);
    /// How many images ahead of the read are decoded: it grows with the reads, so that a load
    /// that needs one or two frames decodes none ahead of them for nothing.
    int Depth();
    /// Skims the next image and queues its picture when that is worth it: skimLater when it is
    /// to be skimmed again by a later Prepare (no room yet), skimEnd when the skim ends here.
    TSkim SkimNext(TStream& Stream, int Next, bool NoMask, std::int64_t Room);
    /// The slot of the image just skimmed, its data not gathered yet; null when its read is to
    /// make its picture itself.
    std::shared_ptr<TSlot> SlotOfSkim(int Index, bool NoMask);
    /// Hands the slot's picture to the runner.
    void Queue(const std::shared_ptr<TSlot>& Slot);

    TTaskRunner& fRunner;
    std::shared_ptr<TShared> fShared;
    std::deque<std::shared_ptr<TSlot>> fSlots;  // in image order
    bool fScanning = false;
    TGIFScanState fScan;       // the skim's own, one image ahead of the last slot
    TIOParamsVals fParams;     // what the skim stores
    std::int64_t fBytes = 0;
    const TStopToken* fStop = &ProcessStopToken();  // the reads' scan's
    int fLastNext = 0;         // the image the last Prepare was for
    int fReads = 0;            // Prepares since the last reset
    int fSmall = 0;            // images too small to decode ahead, in a row
    bool fGaveUp = false;      // too many of them: no look-ahead for this pass
};
