#pragma once
// The IO component: loads files into its target bitmap and saves the target, choosing the codec
// by the operation called or by the file name's extension.
#include <memory>
#include <string>
#include <vector>

#include "image/IEBitmap.h"
#include "image/IEView.h"
#include "image/IOParams.h"
#include "image/ProgressRec.h"
#include "platform/Stream.h"

class TIEImageIO;
class TGIFComposer;
struct TGIFSourceKey;

using TIEReadFunction = void (*)(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                                 bool Preview);
using TIEWriteFunction = void (*)(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
using TIETryFunction = bool (*)(TStream& Stream);
/// A format's dedicated file load on the component; true when the load was not aborted.
using TIELoadFileFunction = bool (*)(TIEImageIO& IO, const std::string& FileName);

/// One entry of the format registry.
struct TIEFileFormatInfo {
    int FileType = 0;
    std::string FullName;
    std::string Extensions;          ///< upper case, without dot, separated by ';'
    std::string SuitableExtension;   ///< lower case
    bool InternalFormat = false;     ///< the component has a dedicated load for it
    int DialogPage = 0;
    TIEReadFunction ReadFunction = nullptr;
    TIEWriteFunction WriteFunction = nullptr;
    TIETryFunction TryFunction = nullptr;
    /// Loads by file name when set; otherwise the file is read through ReadFunction.
    TIELoadFileFunction LoadFileFunction = nullptr;
    /// The parameter that holds the background a read through ReadFunction starts from (the
    /// component's) and the one it reports (null: the format has none).
    TRGB TIOParamsVals::*Background = nullptr;
};

constexpr int ioGIF = 2;
constexpr int ioPNG = 8;

/// The process-wide format registry, in registration order.
const std::vector<TIEFileFormatInfo>& IEFileFormats();
/// The first registry entry one of whose extensions equals Ext (dot dropped; any letter case).
const TIEFileFormatInfo* IEFileFormatByExtension(const std::string& Ext);
/// The registry entry of FileType (ioGIF, ioPNG); null when there is none.
const TIEFileFormatInfo* IEFileFormatByType(int FileType);

/// Start-up of the IO unit: installs the default GIF decoder and builds the registry. Idempotent.
void IEInitialize_imageio();

/// The form in which the front door writes a picture as PNG.
enum TPNGForm {
    pngTruecolour,  ///< 8-bit RGB, RGBA where the alpha channel is not opaque everywhere
    pngCompact,     ///< the smallest exact form: an indexed PNG of the picture's own colours where
                    ///< at most 256 occur, truecolour otherwise
};

class TIEImageIO : public TIOParamsOwner {
public:
    /// A component with its own bitmap, attached to View when one is given.
    explicit TIEImageIO(TIEView* View = nullptr);
    TIEImageIO(const TIEImageIO&) = delete;
    TIEImageIO& operator=(const TIEImageIO&) = delete;
    ~TIEImageIO() override;

    // Loads and saves by file name. Files that cannot be opened or created throw EFOpenError /
    // EFCreateError; unreadable data sets Aborting.
    /// Reads the frame GIF_ImageIndex (composed over the frames before it unless GIF_RAWLoad);
    /// returns the file's number of images (0 when it is not a GIF).
    int LoadFromFileGIF(const std::string& FileName);
    /// LoadFromFileGIF on a file that is open already, read from its start: every load of the
    /// same open file, as long as it is unchanged, may go on from the previous one.
    int LoadFromFileStreamGIF(TFileStream& Stream, const std::string& FileName);
    /// The same on any stream read from its start, Name and Identity standing for the file's: a
    /// load may go on from the previous one of the same Name and Identity. Give every stream whose
    /// bytes differ an identity of its own.
    int LoadFromStreamGIF(TStream& Stream, const std::string& Name, const TFileIdentity& Identity);
    /// True when the read was not aborted.
    bool LoadFromFilePNG(const std::string& FileName);
    /// Writes the target as PNG, replacing any file of that name.
    void SaveToFilePNG(const std::string& FileName);
    /// The PNG writes from here on take Form, whatever the samples and depth the parameters held
    /// (sets SamplesPerPixel, BitsPerSample and PNG_Compact).
    void SetPNGForm(TPNGForm Form);
    /// Reads through the registry entry of ImageFormat, or (ImageFormat <= 0) of the extension;
    /// a name without an entry (network and video sources included) reads nothing and sets
    /// Aborting.
    virtual bool LoadFromFile(const std::string& FileName, int ImageFormat = -1);
    /// Writes through the registry entry of ImageFormat, or (ImageFormat <= 0) of the extension;
    /// a format without a writer writes nothing and sets Aborting.
    virtual void SaveToFile(const std::string& FileName, int ImageFormat = -1);

    // The same on streams.
    int LoadFromStreamGIF(TStream& Stream);
    bool LoadFromStreamPNG(TStream& Stream);
    void SaveToStreamPNG(TStream& Stream);
    /// The GIF load body: composition (or raw read) into the target; returns the image count.
    int SyncLoadFromStreamGIF(TStream& Stream);
    /// What LoadFromFileGIF would return for the current image index, and whether it would set
    /// Aborting, at the cost of decoding the frames up to the index only (no drawing, no change to
    /// the target or the parameters).
    int CountFramesGIF(const std::string& FileName, bool& Aborted, bool* CanvasTooLarge = nullptr);

    /// True when the last composed GIF load stopped because its canvas would not fit within the
    /// storage one picture may take.
    bool GIFCanvasTooLarge() const;
    /// False when the last composed GIF load read the file only up to its GIF_ReadLimit: the
    /// count it returned is the least the file holds.
    bool GIFImageCountKnown() const;
    /// The storage the composition keeps between GIF loads (0 when it keeps none).
    std::int64_t GIFComposerBytes() const;

    void Update();
    void CheckDPI();
    void DoFinishWork();
    TColor GetReBackground() const;
    void SetReBackground(TColor Value);

    TIOParamsVals& Params() { return fParams; }
    TIEBitmap* IEBitmap() const { return fIEBitmap; }
    /// Makes Bitmap (not owned) the target; null returns to the component's own bitmap.
    void SetIEBitmap(TIEBitmap* Bitmap);
    TIEView* AttachedView() const { return fAttachedView; }
    /// Attaches to a view (null detaches): the target follows the view's current bitmap.
    void SetAttachedView(TIEView* View);

    bool Aborting = false;
    bool AsyncMode = false;
    bool AutoAdjustDPI = false;
    bool ChangeBackground = false;
    /// Whether loads keep a file's own pixel format (GIF and PNG palettes as ie8p) instead of
    /// converting to ie24RGB: the parameters' IsNativePixelFormat, which the codecs read.
    bool NativePixelFormat() const { return fParams.IsNativePixelFormat; }
    void SetNativePixelFormat(bool Value) { fParams.IsNativePixelFormat = Value; }
    TColor Background = 0;
    TIEProgressEvent OnProgress;
    TIEFinishWorkEvent OnFinishWork;

    // TIOParamsOwner
    bool GetPlatformBitmapSize(int& Width, int& Height) override;
    void PassDpiToView(int DpiX, int DpiY, bool SetX, bool SetY) override;

private:
    struct TFinishOnExit;
    int SyncLoadGIF(TStream& Stream, const TGIFSourceKey* Key);
    // The framing of a load or save through a registry entry's read or write function: Aborting,
    // progress, the finish notification, the parameters' file type and name.
    bool LoadFromFileThrough(const TIEFileFormatInfo& Format, const std::string& FileName);
    bool LoadFromStreamThrough(const TIEFileFormatInfo& Format, TStream& Stream);
    void SaveToFileThrough(const TIEFileFormatInfo& Format, const std::string& FileName);
    void SaveToStreamThrough(const TIEFileFormatInfo& Format, TStream& Stream);
    /// An operation that cannot start: Aborting set, the finish notification; returns false.
    bool Refuse();
    bool MakeReady();
    TProgressRec NewProgress();
    void OnViewBitmapChange(bool Destroying);

    // First of all: the parameters' defaults read what the start-up of the IO unit sets, and two
    // threads may create their first components at once.
    struct TStartUp {
        TStartUp() { IEInitialize_imageio(); }
    } fStartUp;
    // Declared before the parameters: their construction already asks for the bitmap.
    TIEBitmap fOwnBitmap;
    TIEBitmap* fIEBitmap = &fOwnBitmap;
    TIEView* fAttachedView = nullptr;
    TIOParamsVals fParams;
    std::unique_ptr<TGIFComposer> fGIFComposer;  // state of the last composed GIF load
};
