#pragma once
// Composition of GIF frames on the logical screen: the picture a viewer shows at one frame.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gif/GIFReader.h"
#include "image/IEBitmap.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"

class TGIFLookAhead;

/// Identifies the source of a composed load: a file (path and identity) read from its start.
struct TGIFSourceKey {
    std::string Path;
    TFileIdentity File;
    friend bool operator==(const TGIFSourceKey&, const TGIFSourceKey&) = default;
};

/// Draws the frames of one GIF in turn onto a canvas with an alpha channel, applying each
/// frame's disposal before the next one is drawn.
///
/// The result of a load is that of reading frames 0 to the target one by one, each read scanning
/// the whole file. With a source key the composer reads the file once instead, image after
/// image, and keeps its canvas: a later load of a higher frame of the same unchanged file goes on
/// from there. Bitmaps, parameters, counts and Aborting come out the same either way.
class TGIFComposer {
public:
    TGIFComposer();
    ~TGIFComposer();
    TGIFComposer(const TGIFComposer&) = delete;
    TGIFComposer& operator=(const TGIFComposer&) = delete;

    /// Composes frames 0 to Params.GIF_ImageIndex() of the GIF at the stream's position into
    /// Target (all frames when the index is outside the file) and returns the image count of the
    /// last frame read (0 when none could be read). Target ends with the composite of the frames
    /// drawn; a frame that cannot be read stops the load with *Progress.Aborting set and Target
    /// keeping the frames before it. CheckDPI runs after every frame read. Key (may be null)
    /// allows the load to go on from the previous one.
    int Compose(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                const std::function<void()>& CheckDPI, const TGIFSourceKey* Key = nullptr);

    /// What Compose would return for the current Params.GIF_ImageIndex(), and whether it would
    /// set Aborting, without drawing: the frames up to the index are decoded, the rest skipped.
    /// Params is not changed.
    /// CanvasTooLarge (may be null) tells that the load would stop because the canvas does not fit
    /// within the memory budget.
    static int CountAsComposed(TStream& Stream, const TIOParamsVals& Params, bool& Aborted,
                               bool* CanvasTooLarge = nullptr);

    /// True when a load of Params.GIF_ImageIndex() from Key can go on from the last load.
    bool CanContinue(const TGIFSourceKey& Key, const TIOParamsVals& Params) const;

    /// False when the last load read the file only up to its Params.GIF_ReadLimit: the count
    /// it returned is then the least the file holds (at least 2, and at least the limit + 1).
    bool ImageCountKnown() const { return fCountKnown; }

    /// True when the last load stopped because the canvas would not fit within the budget.
    bool CanvasFailed() const { return fCanvasFailed; }
    /// The storage the composer holds between loads: canvas and saved canvas with their alpha,
    /// and the pictures decoded ahead.
    std::int64_t Bytes() const;

    /// Reads the selected frame alone into Target, its transparency in Target's alpha channel.
    static int ReadRaw(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                       const std::function<void()>& CheckDPI);

private:
    struct TComment {
        int Before;  ///< the image the comment comes before (the image count when it was met)
        std::string Text;
    };

    void Reset();
    bool PrepareCanvas(int W, int H, const TIOParamsVals& Params);
    /// False when the saved canvas cannot be restored for want of storage.
    bool DisposePrevious(const TIOParamsVals& Params);
    /// Moves a read frame's mask into its alpha channel; returns the canvas size it wants.
    static std::pair<int, int> TakeFrame(TIEBitmap& Frame, std::unique_ptr<TIEMask>& Mask, const TIOParamsVals& Params);
    /// Disposal, drawing and alpha merge of one read frame; false when the canvas cannot be had.
    /// After a canvas was handed over the frame's rows become the canvas: the frame is read no
    /// more after its draw, but for its size and alpha.
    bool DrawFrame(TIEBitmap& Frame, int W, int H, TIOParamsVals& Params);
    int ComposeRescanning(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                          const std::function<void()>& CheckDPI);
    /// Reads the file's header and skims its images: image count and comments. False when the
    /// file is not one the single pass handles (not a GIF, nothing after the tables, one image).
    bool Survey(TStream& Stream, const TIOParamsVals& Params);
    /// The image count, comments and skim of the survey, from the end of the header on; false
    /// when the scan was aborted.
    bool SurveyImages(TStream& Stream, TGIFLZWDecompFunc Decoder, bool KeepComments);
    /// The skim of the images up to Limit only, no further: true when more of the file follows
    /// them (the count is then left open), false when the skim met the file's end.
    bool SurveyUpTo(TStream& Stream, int Limit);
    int ComposeSinglePass(TStream& Stream, TIEBitmap* Target, TIOParamsVals& Params, TProgressRec& Progress,
                          const std::function<void()>& CheckDPI, bool Draw);
    /// What one single pass learns on its way, for the comments and the hand-over at its end.
    struct TPassState {
        int Reads = 0;               ///< frame reads a fresh load would have made, all complete
        bool Stopped = false;        ///< the last read ended at its own image
        int StoppedAt = 0;
        std::vector<std::string> StopComments;  ///< those that read met after the image before
        bool CanvasBroken = false;   ///< drawing failed: the target keeps what it had
    };
    /// One frame read of the pass: image Index after the header, from where the last one ended.
    TGIFNextImage ReadFrame(TStream& Stream, int Index, TIEBitmap& Frame, std::unique_ptr<TIEMask>& Mask,
                            TIOParamsVals& Params, TProgressRec& FrameProgress, bool Draw);
    /// The image count a read of image Index reports; with KeepComments, a read whose comments
    /// are not every comment once is noted in fOddReads.
    int CountOfFrameRead(TStream& Stream, int Index, bool KeepComments);
    void NoteOddRead(int Index, std::vector<TComment>::const_iterator First, const std::vector<std::string>& After,
                     int Joined);
    /// Follows the canvas size through a frame of W x H drawn with Action; false when the canvas
    /// it needs does not fit within the budget.
    bool CanvasFitsAfter(int W, int H, TIEGIFAction Action);
    /// The draw of one frame of the pass (or, without Draw, what it leaves in the parameters);
    /// a canvas that does not fit or cannot be had aborts the load.
    void DrawInPass(TIEBitmap& Frame, int W, int H, TIOParamsVals& Params, TProgressRec& Progress, bool Draw,
                    TPassState& Pass);
    /// Params.GIF_Comments as a fresh load of the pass's last frame collects them.
    void CollectComments(TIOParamsVals& Params, const TPassState& Pass) const;
    /// The image count that a read of image Index reports, its data having ended at End: the
    /// images up to it and those that the read's scan finds after it. With Comments, the
    /// comments of that scan are appended up to where it meets the blocks that Survey saw (the
    /// end of image *Joined - 1 of a read that selects none; INT_MAX when it never does).
    int CountOfRead(TStream& Stream, int Index, std::int64_t End, std::vector<std::string>* Comments = nullptr,
                    int* Joined = nullptr) const;

    /// Hands the canvas itself over to Target, leaving none here, when the next image is drawn
    /// by the next load (NextDrawn) and is sure to cover it whole (see
    /// TGIFLookAhead::NextCovers); else hands over a copy.
    void HandOverCanvas(TIEBitmap& Target, bool NextDrawn);
    /// The draw of the frame after a canvas handed over: the frame becomes the canvas.
    bool DrawOverHandedCanvas(TIEBitmap& Frame, int W, int H, TIOParamsVals& Params);

    TIEBitmap fCanvas;
    // The canvas went to the last load's target; the next frame (fGoneW x fGoneH, opaque, at the
    // corner) makes it anew.
    bool fCanvasGone = false;
    int fGoneW = 0, fGoneH = 0;
    std::unique_ptr<TIEBitmap> fSaved;
    TIEGIFAction fPrevAction = ioGIF_None;
    int fPrevX = 0, fPrevY = 0, fPrevW = 0, fPrevH = 0;

    // The single pass and what a later load needs to go on from it.
    bool fContinuable = false;
    bool fCanvasFailed = false;       // the last load stopped for want of canvas storage
    TGIFSourceKey fKey;
    std::int64_t fStart = 0;          // the file's first byte in the stream
    std::int64_t fPos = 0;            // after the last image read
    TGIFScanState fScan;
    TGIFScanState fHeader;            // the scan's state after the header
    int fTotal = 0;                   // images in the file (the least it holds, while not known)
    // A survey that stopped at image fReadLimit (-1: none): fSkimEnds ends there, and the images
    // after it are not counted.
    int fReadLimit = -1;
    bool fCountKnown = true;
    int fSeenAfterSkim = 0;           // images known to follow the last of fSkimEnds
    // Where each image ends for a read that selects none (such a read finds images as every
    // read finds those before and after its own): ascending, one entry per image it finds.
    std::vector<std::int64_t> fSkimEnds;
    std::vector<TComment> fComments;  // every comment of the file, in order
    // Reads (by frame index) whose comments are not every comment of the file once: only damaged
    // graphic control extensions make a read meet other blocks than the others.
    std::vector<std::pair<int, std::vector<std::string>>> fOddReads;
    int fLast = -1;                   // the last frame drawn
    // The canvas's size as the frames shape it, known also when not drawing.
    int fCanvasW = 0, fCanvasH = 0;
    int fSimSavedW = 0, fSimSavedH = 0;
    bool fSimHasSaved = false;
    TIEGIFAction fSimPrevAction = ioGIF_None;
    TRGB fBackgroundAfter{};
    TGIFLZWDecompFunc fDecoder = nullptr;
    const TStopToken* fStop = nullptr;  // the survey's stop, from the params (null: the process's)
    bool fNative = false;
    // The pictures of the next images, made on Params.GIF_DecodeRunner while frames are drawn.
    std::unique_ptr<TGIFLookAhead> fAhead;
};

/// The storage a composed load of a W x H canvas takes: the canvas with its alpha channel, the
/// copy handed over to the target and, WithSaved, the copy kept for restoring.
std::int64_t IEGIFComposerBytes(int W, int H, bool WithSaved);
/// True when that storage fits within the storage one picture may take.
bool IEGIFComposerFits(int W, int H, bool WithSaved);

/// Draws Frame onto Canvas with its top-left corner at (X, Y), clipped to the canvas. A frame
/// without alpha is copied exactly (ie1g as black and white); with alpha, opaque pixels land
/// exactly and transparent ones leave the canvas as it was. Canvas is ie24RGB.
void IEDrawGIFFrame(TIEBitmap& Canvas, const TIEBitmap& Frame, int X, int Y);

/// Over Frame's rectangle at (X, Y), clipped, each canvas alpha becomes the larger of itself and
/// the frame's alpha (255 where the frame has no alpha channel).
void IEMergeAlphaRect(TIEBitmap& Canvas, const TIEBitmap& Frame, int X, int Y);
