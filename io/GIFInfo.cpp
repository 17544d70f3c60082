/*
 * Walks a GIF image by image through the shared reader and gathers plain descriptions, decoding no
 * pixels. One parameters record and one scan state serve the whole walk: each read refills the
 * record, which is copied out before the next read, and file-level values are collected after the
 * loop. The counting functions forward to the reader's own counter and only translate its results.
 */
#include "io/GIFInfo.h"

#include <climits>
#include <new>

#include "gif/GIFCompose.h"
#include "gif/GIFReader.h"
#include "image/IOParams.h"

namespace {

std::function<void(int)> gImageHook;

TGifImageInfo ImageInfoOf(const TIOParamsVals& Params) {
    TGifImageInfo I;
    // GIF delays are in hundredths of a second, so 7 becomes 70 ms.
    I.DelayMs = Params.GIF_DelayTime * 10;
    I.Disposal = int(Params.GIF_Action);
    I.Left = Params.GIF_XPos;
    I.Top = Params.GIF_YPos;
    I.Width = Params.Width;
    I.Height = Params.Height;
    // Index 0 is a valid palette entry, so only -1 can mean no transparency.
    I.TransparentIndex = Params.GIF_FlagTranspColor ? Params.GIF_TranspIndex : -1;
    I.Interlaced = Params.GIF_Interlaced;
    I.LocalColorTable = Params.GIF_LocalColorMap;
    return I;
}

}  // namespace

TGifInfo ReadGifInfo(TStream& Stream, bool KeepComments, int Images, const TStopToken* Stop) {
    TGifInfo Info;
    TIOParamsVals Params;
    Params.GIF_Stop = Stop;
    // The comments are read whole into Blocks, within its caps; the reader's own list would
    // keep every byte of them.
    Params.GIF_KeepComments = false;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TGIFScanState State;
    if (!ReadGIFHeader(Stream, Params, Progress, State)) return Info;
    TGIFCommentBlocks Blocks;
    Blocks.MaxBytesEach = kGifInfoCommentBytes;
    Blocks.MaxBytesAll = kGifInfoAllCommentBytes;
    Blocks.MaxCount = kGifInfoComments;
    if (KeepComments) State.Blocks = &Blocks;
    TIEBitmap None;
    std::unique_ptr<TIEMask> NoMask;
    TGIFNextImage Next = gifNoImage;
    try {
        // The limit is tested before reading, so with Images = 2 the third image is never
        // requested and Next stays gifImageRead.
        while (!Aborting && (Images < 0 || int(Info.Images.size()) < Images) &&
               (Next = ReadGIFNextImage(Stream, None, Params, Progress, NoMask, State, kGIFSkim)) == gifImageRead) {
            if (gImageHook) gImageHook(int(Info.Images.size()));
            Info.Images.push_back(ImageInfoOf(Params));
        }
    } catch (const std::bad_alloc&) {
        // The exception may come after a successful read, with Next still gifImageRead; resetting
        // it keeps Partial and Complete false.
        Next = gifStopped;
    }
    Info.Partial = Next == gifImageRead && !Aborting && !State.Ended;
    Info.Complete = Next == gifNoImage || Info.Partial;
    Info.Version = Params.GIF_Version;
    Info.ScreenWidth = Params.GIF_WinWidth;
    Info.ScreenHeight = Params.GIF_WinHeight;
    Info.LoopCount = State.LoopCount;
    // The table has 2 << bits entries: for bits = 1 that is 4, so index 3 passes and 4 does not.
    Info.HasBackground = State.HasGlobalTable && State.BackgroundIndex < (2 << State.ScreenTableBits);
    Info.Background = Params.GIF_Background;
    Info.Comments = std::move(Blocks.Texts);
    Info.CommentCount = Blocks.Count;
    Info.CommentsTruncated = Blocks.Truncated;
    return Info;
}

void SetGifInfoImageHook(std::function<void(int Index)> Hook) { gImageHook = std::move(Hook); }

int CountGifImages(TStream& Stream, bool* MetTrailer, const TStopToken* Stop) {
    return CountGIFImages(Stream, MetTrailer, INT_MAX, nullptr, Stop);
}

TGifImageCount CountGifImagesUpTo(TStream& Stream, int Last, const TStopToken* Stop) {
    TGifImageCount Out;
    bool More = false;
    Out.Images = CountGIFImages(Stream, &Out.MetTrailer, Last, &More, Stop);
    Out.Known = !More;
    // A count cut short at Last says nothing about the trailer.
    if (More) Out.MetTrailer = false;
    return Out;
}

std::int64_t GifComposedLoadBytes(int W, int H, bool WithSaved) { return IEGIFComposerBytes(W, H, WithSaved); }
