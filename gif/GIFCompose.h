#pragma once
// Composition of GIF frames on the logical screen: the picture a viewer shows at one frame.
#include <functional>
#include <memory>

#include "image/IEBitmap.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"

/// Draws the frames of one GIF in turn onto a canvas with an alpha channel, applying each
/// frame's disposal before the next one is drawn.
class TGIFComposer {
public:
    TGIFComposer();
    ~TGIFComposer();
    TGIFComposer(const TGIFComposer&) = delete;
    TGIFComposer& operator=(const TGIFComposer&) = delete;

    /// Composes frames 0 to Params.GIF_ImageIndex() of the GIF at the stream's position into
    /// Target (all frames when the index is outside the file) and returns the image count of the
    /// last frame read (0 when none could be read). After every frame Target holds the result so
    /// far; a frame that cannot be read stops the load with *Progress.Aborting set. CheckDPI runs
    /// after every frame read.
    int Compose(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                const std::function<void()>& CheckDPI);

    /// Reads the selected frame alone into Target, its transparency in Target's alpha channel.
    static int ReadRaw(TStream& Stream, TIEBitmap& Target, TIOParamsVals& Params, TProgressRec& Progress,
                       const std::function<void()>& CheckDPI);

private:
    void Reset();
    bool PrepareCanvas(int W, int H, const TIOParamsVals& Params);
    void DisposePrevious(const TIOParamsVals& Params);

    TIEBitmap fCanvas;
    std::unique_ptr<TIEBitmap> fSaved;
    TIEGIFAction fPrevAction = ioGIF_None;
    int fPrevX = 0, fPrevY = 0, fPrevW = 0, fPrevH = 0;
};

/// Draws Frame onto Canvas with its top-left corner at (X, Y), clipped to the canvas. A frame
/// without alpha is copied exactly (ie1g as black and white); with alpha, opaque pixels land
/// exactly and transparent ones leave the canvas as it was. Canvas is ie24RGB.
void IEDrawGIFFrame(TIEBitmap& Canvas, const TIEBitmap& Frame, int X, int Y);

/// Over Frame's rectangle at (X, Y), clipped, each canvas alpha becomes the larger of itself and
/// the frame's alpha (255 where the frame has no alpha channel).
void IEMergeAlphaRect(TIEBitmap& Canvas, const TIEBitmap& Frame, int X, int Y);
