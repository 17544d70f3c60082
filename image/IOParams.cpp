/*
 * Resets and updates the parameters of an IO component. Construction runs SetDefaultParams, which
 * asks the owner, if there is one, for the bitmap size and hands it the default resolution. The
 * index and count setters write the general value and its per-format copies together, and
 * resolution changes go on to the owner's view.
 */
#include "image/IOParams.h"

#include <algorithm>

TIOParamsVals::TIOParamsVals(TIOParamsOwner* Owner) : fOwner(Owner) { SetDefaultParams(); }

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaultParams() {
    Dict.clear();
    FreeColorMap();
    FileName.clear();
    FileType = 0;
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    // This runs during construction too, so the owner must already be able to answer. Without an
    // owner, size and resolution keep their earlier values, which are 0 in a new record.
    if (fOwner) {
        int W = 0, H = 0;
        if (fOwner->GetPlatformBitmapSize(W, H)) {
            Width = W;
            Height = H;
        }
        SetDpiX(IEGlobalSettings().DefaultDPIX);
        SetDpiY(IEGlobalSettings().DefaultDPIY);
    }
    fImageIndex = 0;
    fImageCount = 0;
    GetThumbnail = IsResource = EnableAdjustOrientation = false;

    GIF_Version = "GIF89a";
    SetImageIndex(0);
    GIF_XPos = GIF_YPos = GIF_DelayTime = 0;
    GIF_FlagTranspColor = false;
    GIF_TranspColor = TRGB{};
    GIF_Interlaced = false;
    GIF_TranspIndex = 0;
    GIF_LocalColorMap = false;
    GIF_LoopCount = -1;
    GIF_WinWidth = GIF_WinHeight = 0;
    GIF_Background = TRGB{};
    GIF_Ratio = 0;
    GIF_LZWDecompFunc = IEGlobalSettings().DefGIF_LZWDECOMPFUNC;
    GIF_LZWCompFunc = IEGlobalSettings().DefGIF_LZWCOMPFUNC;
    fGIF_ImageCount = 0;
    GIF_Comments.clear();
    GIF_Action = ioGIF_DrawBackground;
    GIF_RAWLoad = false;
    GIF_KeepComments = true;
    GIF_FullCanvas = false;
    GIF_DecodeRunner = nullptr;
    GIF_ReadLimit = -1;
    GIF_DataLoss.clear();
    GIF_BytesAfterEnd = 0;

    OriginalWidth = OriginalHeight = 0;

    PNG_Interlaced = false;
    PNG_Background = TRGB{};
    PNG_Filter = ioPNG_FILTER_NONE;
    PNG_Compression = 5;
    PNG_Compact = false;
    PNG_CompactCompression = -1;
    PNG_TextKeys.clear();
    PNG_TextValues.clear();

    // Also clears the TIFF, AVI and media file counts, which the assignments above don't touch.
    SetImageCount(0);
}

void TIOParamsVals::ResetInfo() {
    GIF_Comments.clear();
    GIF_DataLoss.clear();
    GIF_BytesAfterEnd = 0;
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
}

void TIOParamsVals::SetImageIndex(int Value) {
    fImageIndex = fGIF_ImageIndex = TIFF_ImageIndex = DCX_ImageIndex = ICO_ImageIndex = CUR_ImageIndex = Value;
}

void TIOParamsVals::SetImageCount(int Value) {
    fImageCount = fGIF_ImageCount = TIFF_ImageCount = AVI_FrameCount = MEDIAFILE_FrameCount = Value;
}

void TIOParamsVals::SetWriteSettings(const TIOWriteSettings& Settings) {
    // The base assignment copies both resolution fields directly, bypassing SetDpiX and SetDpiY,
    // so the view has to be told afterwards.
    TIOWriteSettings::operator=(Settings);
    if (fOwner) fOwner->PassDpiToView(fDpiX, fDpiY, true, true);
}

void TIOParamsVals::SetDpiX(int Value) {
    fDpiX = Value;
    // Both values travel, but the flags mark only X as the one to set.
    if (fOwner) fOwner->PassDpiToView(fDpiX, fDpiY, true, false);
}

void TIOParamsVals::SetDpiY(int Value) {
    fDpiY = Value;
    if (fOwner) fOwner->PassDpiToView(fDpiX, fDpiY, false, true);
}

void TIOParamsVals::SetDpi(int Value) {
    SetDpiX(Value);
    SetDpiY(Value);
}

void TIOParamsVals::FreeColorMap() {
    fColorMap.reset();
    ColorMapCount = 0;
}

void TIOParamsVals::SetColorMap(const TRGB* Entries, int Count) {
    // The old map is freed before the copy, so Entries must not point into it. A Count of zero or
    // less simply leaves no map.
    FreeColorMap();
    if (Count <= 0) return;
    fColorMap.reset(new TRGB[std::size_t(Count)]);
    std::copy_n(Entries, Count, fColorMap.get());
    ColorMapCount = Count;
}
