#include "io/GIFInfo.h"

#include "gif/GIFCompose.h"
#include "gif/GIFReader.h"
#include "image/IOParams.h"

namespace {

TGifImageInfo ImageInfoOf(const TIOParamsVals& Params) {
    TGifImageInfo I;
    I.DelayMs = Params.GIF_DelayTime * 10;
    I.Disposal = int(Params.GIF_Action);
    I.Left = Params.GIF_XPos;
    I.Top = Params.GIF_YPos;
    I.Width = Params.Width;
    I.Height = Params.Height;
    I.TransparentIndex = Params.GIF_FlagTranspColor ? Params.GIF_TranspIndex : -1;
    I.Interlaced = Params.GIF_Interlaced;
    I.LocalColorTable = Params.GIF_LocalColorMap;
    return I;
}

}  // namespace

TGifInfo ReadGifInfo(TStream& Stream, bool KeepComments) {
    TGifInfo Info;
    TIOParamsVals Params;
    Params.GIF_KeepComments = KeepComments;
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TGIFScanState State;
    if (!ReadGIFHeader(Stream, Params, Progress, State)) return Info;
    TIEBitmap None;
    std::unique_ptr<TIEMask> NoMask;
    while (!Aborting && ReadGIFNextImage(Stream, None, Params, Progress, true, NoMask, true, State) == gifImageRead)
        Info.Images.push_back(ImageInfoOf(Params));
    Info.Version = Params.GIF_Version;
    Info.ScreenWidth = Params.GIF_WinWidth;
    Info.ScreenHeight = Params.GIF_WinHeight;
    Info.LoopCount = State.LoopCount;
    Info.HasBackground = State.HasGlobalTable;
    Info.Background = Params.GIF_Background;
    Info.Comments = std::move(Params.GIF_Comments);
    return Info;
}


int CountGifImages(TStream& Stream, bool* MetTrailer) { return CountGIFImages(Stream, MetTrailer); }

std::int64_t GifComposedLoadBytes(int W, int H, bool WithSaved) { return IEGIFComposerBytes(W, H, WithSaved); }
