#pragma once
// The IO parameters that travel with every IO component: sample layout, resolution, image index
// and count, and the GIF and PNG groups.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/IEColor.h"
#include "image/IEGlobalSettings.h"

class TStopToken;

enum TIEGIFAction : std::uint8_t {
    ioGIF_None = 0,
    ioGIF_DontRemove = 1,
    ioGIF_DrawBackground = 2,
    ioGIF_RestorePrev = 3,
};

enum TIOPNGFilter : std::uint8_t {
    ioPNG_FILTER_NONE = 0,
    ioPNG_FILTER_SUB = 1,
    ioPNG_FILTER_PAETH = 2,
    ioPNG_FILTER_UP = 3,
    ioPNG_FILTER_AVG = 4,
    ioPNG_FILTER_ALL = 5,
};

class TTaskRunner;

/// What a parameters record needs of the IO component that owns it.
class TIOParamsOwner {
public:
    virtual ~TIOParamsOwner() = default;
    /// Size of the owner's platform bitmap; false when it holds none (or reading failed).
    virtual bool GetPlatformBitmapSize(int& Width, int& Height) = 0;
    /// Passes a resolution to the image view the owner is attached to, if any.
    virtual void PassDpiToView(int DpiX, int DpiY, bool SetX, bool SetY) = 0;
};

/// What a write reads of a parameters record, in one record: the sample layout, the resolution
/// and the PNG group. The PNG writer takes only this record, and it is copied whole
/// (TIOParamsVals::SetWriteSettings), so a setting added here reaches every write.
class TIOWriteSettings {
public:
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int DpiX() const { return fDpiX; }
    int DpiY() const { return fDpiY; }

    // PNG
    bool PNG_Interlaced = false;
    TRGB PNG_Background{};
    TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
    int PNG_Compression = 5;
    /// True: truecolour requests are written in their smallest exact form (an indexed PNG of just
    /// the image's colours where they fit, see WritePNGStream), with the writer's own filter and
    /// compression level in place of PNG_Filter and PNG_Compression.
    bool PNG_Compact = false;
    /// The compact form's deflate level, 0 to 9; -1: the writer's own levels.
    int PNG_CompactCompression = -1;
    std::vector<std::string> PNG_TextKeys;
    std::vector<std::string> PNG_TextValues;

protected:
    int fDpiX = 0;
    int fDpiY = 0;
};

class TIOParamsVals : public TIOWriteSettings {
public:
    explicit TIOParamsVals(TIOParamsOwner* Owner = nullptr);
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;
    ~TIOParamsVals();

    void SetDefaultParams();
    /// Clears the per-image metadata before a read; indices and counts stay.
    void ResetInfo();
    /// Writes ImageIndex and every per-format image index.
    void SetImageIndex(int Value);
    /// Writes ImageCount and every per-format count.
    void SetImageCount(int Value);
    void SetDpiX(int Value);
    void SetDpiY(int Value);
    void SetDpi(int Value);
    void FreeColorMap();
    /// Replaces the colour map by a copy of Count entries.
    void SetColorMap(const TRGB* Entries, int Count);

    int ImageIndex() const { return fImageIndex; }
    int ImageCount() const { return fImageCount; }
    int GIF_ImageIndex() const { return fGIF_ImageIndex; }
    void SetGIF_ImageIndex(int Value) { SetImageIndex(Value); }
    int GIF_ImageCount() const { return fGIF_ImageCount; }
    void SetGIF_ImageCount(int Value) { SetImageCount(Value); }
    /// The write settings, as one record.
    const TIOWriteSettings& WriteSettings() const { return *this; }
    /// Takes every write setting of Settings; the resolution goes to the view as SetDpiX and
    /// SetDpiY give it.
    void SetWriteSettings(const TIOWriteSettings& Settings);
    TIOParamsOwner* Owner() const { return fOwner; }
    const TRGB* ColorMap() const { return fColorMap.get(); }

    // General
    std::map<std::string, std::string> Dict;
    std::string FileName;
    int Width = 0;
    int Height = 0;
    int FileType = 0;
    bool GetThumbnail = false;
    bool IsResource = false;
    bool EnableAdjustOrientation = false;
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int ColorMapCount = 0;
    /// Decode to the file's own pixel format (ie8p, ie16g) instead of the working formats.
    bool IsNativePixelFormat = false;

    // GIF
    std::string GIF_Version = "GIF89a";
    int GIF_XPos = 0;
    int GIF_YPos = 0;
    int GIF_DelayTime = 0;
    bool GIF_FlagTranspColor = false;
    TRGB GIF_TranspColor{};
    bool GIF_Interlaced = false;
    /// The palette index that the frame read marks transparent (meaningful with GIF_FlagTranspColor).
    int GIF_TranspIndex = 0;
    /// The frame read carries its own colour table.
    bool GIF_LocalColorMap = false;
    /// The repeat count of the looping extension met so far in the file read ("NETSCAPE2.0" or
    /// "ANIMEXTS1.0"; 0 means forever); -1 when there was none.
    int GIF_LoopCount = -1;
    int GIF_WinWidth = 0;
    int GIF_WinHeight = 0;
    TRGB GIF_Background{};
    int GIF_Ratio = 0;
    std::vector<std::string> GIF_Comments;
    TIEGIFAction GIF_Action = ioGIF_DrawBackground;
    bool GIF_RAWLoad = false;
    /// False: GIF loads collect no comments. A composed load of frame j reads the file j + 1
    /// times and collects every comment each time, which callers that want only the pictures
    /// need not pay for.
    bool GIF_KeepComments = true;
    /// True: a GIF of one image is drawn on its logical screen too, as the frames of an
    /// animation are; false: that image is handed over alone, at its own size.
    bool GIF_FullCanvas = false;
    /// -1: a composed load may read the whole file. Otherwise the highest frame the loads of
    /// this file will ask for: a composed load of a frame up to it, collecting no comments,
    /// reads the file no further than that frame's data (for frame 0, on to the next image's
    /// descriptor, which tells whether the GIF is an animation) and does not count the images
    /// after it (see TIEImageIO::GIFImageCountKnown).
    int GIF_ReadLimit = -1;
    TGIFLZWDecompFunc GIF_LZWDecompFunc = nullptr;
    /// Where a composed load may decode the images after the one it reads, while it draws that
    /// one (null: every image is decoded by the load itself). The pictures are the same.
    TTaskRunner* GIF_DecodeRunner = nullptr;
    /// The stop the reads of a GIF look at while they scan and wait (null: the process's): a
    /// run's own, so that its front end's stop ends a scan of a long tail or a wait at once.
    const TStopToken* GIF_Stop = nullptr;
    /// What the read of the selected image lost, in words ("" when its data was whole): data
    /// that ends before the last pixel, or a file that ends inside it.
    std::string GIF_DataLoss;
    /// Bytes of the selected image's data after its end code, beyond the last byte that code
    /// stands in (0 when none, or when the data has no end code).
    std::int64_t GIF_BytesAfterEnd = 0;
    TGIFLZWCompFunc GIF_LZWCompFunc = nullptr;

    // Indices and counts of other formats, kept in step by the group setters.
    int TIFF_ImageIndex = 0, DCX_ImageIndex = 0, ICO_ImageIndex = 0, CUR_ImageIndex = 0;
    int TIFF_ImageCount = 0, AVI_FrameCount = 0, MEDIAFILE_FrameCount = 0;

private:
    TIOParamsOwner* fOwner;
    int fImageIndex = 0;
    int fGIF_ImageIndex = 0;
    int fImageCount = 0;
    int fGIF_ImageCount = 0;
    std::unique_ptr<TRGB[]> fColorMap;
};
