/*
 * Loads and saves pictures for a target bitmap, which is either the component's own, one set by
 * the caller or the attached view's. A name is resolved to a registry entry; PNG then runs through
 * the shared load and save framing, while GIF files take a separate path that composes frames and
 * may keep its composer for the next load. Both paths share fParams, which the codecs fill, and
 * Aborting, which they reach through the progress record. Callers judge success by Aborting after
 * the call, and the finish callbacks run for failed operations as well as for completed ones.
 */
#include "io/ImageIO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "gif/GIFCompose.h"
#include "gif/GIFReader.h"
#include "image/IEErrors.h"
#include "image/IEMask.h"
#include "platform/PathPieces.h"
#include "png/PNGReader.h"
#include "png/PNGWriter.h"

namespace {

std::string Lower(std::string S) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    return S;
}

// The file name's extension, lower-cased, dot included; empty when the name has no dot.
std::string LowerExtensionOf(const std::string& FileName) { return Lower(ExtensionOf(FileName)); }

void ReadGIFEntry(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview) {
    int Count = 0;
    std::unique_ptr<TIEMask> Mask;
    ReadGIFStream(Stream, Bitmap, Count, Params, Progress, Preview, Mask, false);
    // The reader delivers transparency as a separate mask; without one the bitmap gets no alpha
    // channel here.
    if (Mask) Bitmap.AlphaChannel()->CopyFromTIEMask(Mask.get());
}

bool TryGIF(TStream& Stream) {
    char Sig[3] = {};
    const std::int64_t Pos = Stream.Position();
    const bool Ok = Stream.Read(Sig, 3) == 3 && std::memcmp(Sig, "GIF", 3) == 0;
    // The position is put back whatever was read, so that another probe or the real read starts at
    // the same byte. A stream shorter than three bytes is simply not a GIF.
    Stream.SetPosition(Pos);
    return Ok;
}

void WritePNGEntry(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    // AlphaChannelOpt returns null where there is no alpha channel, and the PNG is then written
    // without a mask. The mask is a local copy, so it has to live until WritePNGStream returns.
    if (TIEBitmap* A = Bitmap.AlphaChannelOpt()) {
        TIEMask Mask;
        A->CopyToTIEMask(Mask);
        WritePNGStream(Stream, Bitmap, Params, Progress, &Mask);
    } else {
        WritePNGStream(Stream, Bitmap, Params, Progress, nullptr);
    }
}

// A GIF file is loaded composed, by the component's own GIF load.
bool LoadGIFFile(TIEImageIO& IO, const std::string& FileName) {
    // The returned image count is not needed here; success is read from Aborting, which the load
    // clears at its start.
    IO.LoadFromFileGIF(FileName);
    return !IO.Aborting;
}

std::vector<TIEFileFormatInfo> MakeRegistry() {
    std::vector<TIEFileFormatInfo> R;
    R.push_back(TIEFileFormatInfo{ioGIF, "CompuServe Bitmap", "GIF", "gif", true, 0, ReadGIFEntry, nullptr, TryGIF,
                                  LoadGIFFile, nullptr});
    R.push_back(TIEFileFormatInfo{ioPNG, "Portable Network Graphics", "PNG", "png", true, 0, ReadPNGStream,
                                  WritePNGEntry, IsPNGStream, nullptr, &TIOParamsVals::PNG_Background});
    return R;
}

}  // namespace

const std::vector<TIEFileFormatInfo>& IEFileFormats() {
    // Built on first use, which C++ guards against concurrent callers. The vector is const
    // afterwards, so pointers to its entries stay valid for the rest of the process.
    static const std::vector<TIEFileFormatInfo> Registry = MakeRegistry();
    return Registry;
}

const TIEFileFormatInfo* IEFileFormatByExtension(const std::string& Ext) {
    std::string E = Lower(Ext);
    if (!E.empty() && E[0] == '.') E.erase(0, 1);
    if (E.empty()) return nullptr;
    for (const TIEFileFormatInfo& F : IEFileFormats()) {
        std::size_t Start = 0;
        const std::string List = Lower(F.Extensions);
        // Walks the ';' separated list one item at a time. For the list "gif" and E "png", End is
        // 3, the item differs and Start becomes 4, past the size of 3, which ends the loop.
        while (Start <= List.size()) {
            std::size_t End = List.find(';', Start);
            if (End == std::string::npos) End = List.size();
            if (List.compare(Start, End - Start, E) == 0 && End - Start == E.size()) return &F;
            Start = End + 1;
        }
    }
    return nullptr;
}

const TIEFileFormatInfo* IEFileFormatByType(int FileType) {
    for (const TIEFileFormatInfo& F : IEFileFormats())
        if (F.FileType == FileType) return &F;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

// Runs the finish notification when an operation ends, also when an error passes through.
struct TIEImageIO::TFinishOnExit {
    // Self must outlive the guard. The callbacks run inside a destructor, which is noexcept by
    // default, so they must not throw.
    TIEImageIO* Self;
    ~TFinishOnExit() { Self->DoFinishWork(); }
};

TIEImageIO::TIEImageIO(TIEView* View) : fParams(this) {
    if (View) SetAttachedView(View);
}

TIEImageIO::~TIEImageIO() {
    // The registered callback holds this; left in place, the view would call into a destroyed
    // component.
    if (fAttachedView) fAttachedView->RemoveBitmapChangeEvent(this);
}

void TIEImageIO::SetIEBitmap(TIEBitmap* Bitmap) { fIEBitmap = Bitmap ? Bitmap : &fOwnBitmap; }

void TIEImageIO::SetAttachedView(TIEView* View) {
    if (View == fAttachedView) return;
    if (fAttachedView) fAttachedView->RemoveBitmapChangeEvent(this);
    fAttachedView = View;
    if (!View) {
        fIEBitmap = &fOwnBitmap;
        return;
    }
    // While a view is attached its bitmap is the target, so the component's own picture is
    // released rather than held unused.
    fOwnBitmap.FreeImage(true);
    fIEBitmap = View->GetIEBitmap();
    View->RegisterBitmapChangeEvent(this, [this](bool Destroying) { OnViewBitmapChange(Destroying); });
}

void TIEImageIO::OnViewBitmapChange(bool Destroying) {
    if (!fAttachedView) return;
    // A view being destroyed is forgotten without removing the registration, and the target falls
    // back to the own bitmap so that fIEBitmap never points into the dying view.
    if (Destroying) {
        fAttachedView = nullptr;
        fIEBitmap = &fOwnBitmap;
        return;
    }
    fIEBitmap = fAttachedView->GetIEBitmap();
    fParams.SetDpiX(fAttachedView->DPIX());
    fParams.SetDpiY(fAttachedView->DPIY());
}

bool TIEImageIO::GetPlatformBitmapSize(int& Width, int& Height) {
    const TIEBitmap* B = fIEBitmap;
    // On false, Width and Height are left untouched.
    if (!B || !B->VclBitmap()) return false;
    Width = B->Width();
    Height = B->Height();
    return true;
}

void TIEImageIO::PassDpiToView(int DpiX, int DpiY, bool SetX, bool SetY) {
    if (!fAttachedView) return;
    if (SetX) fAttachedView->SetDPIX(DpiX);
    if (SetY) fAttachedView->SetDPIY(DpiY);
}

bool TIEImageIO::MakeReady() { return fIEBitmap != nullptr; }

TProgressRec TIEImageIO::NewProgress() {
    TProgressRec P;
    if (OnProgress) P.fOnProgress = OnProgress;
    P.Sender = this;
    // Codecs stop the operation by writing through this pointer, so the record must not outlive
    // the component.
    P.Aborting = &Aborting;
    return P;
}

void TIEImageIO::CheckDPI() {
    // A resolution of 0 or 1 counts as not given and is replaced by the global default; 2 and
    // above are kept.
    if (fParams.DpiX() < 2) fParams.SetDpiX(IEGlobalSettings().DefaultDPIX);
    if (fParams.DpiY() < 2) fParams.SetDpiY(IEGlobalSettings().DefaultDPIY);
}

void TIEImageIO::DoFinishWork() {
    // The 100 percent is reported for refused and aborted operations too, so it means finished,
    // not succeeded.
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

TColor TIEImageIO::GetReBackground() const { return fAttachedView ? fAttachedView->Background() : Background; }

void TIEImageIO::SetReBackground(TColor Value) {
    if (fAttachedView) {
        // With a view attached and ChangeBackground false the value is dropped: neither the view
        // nor Background changes.
        if (ChangeBackground) fAttachedView->SetBackGround(Value);
    } else {
        Background = Value;
    }
}

void TIEImageIO::Update() {
    if (!fAttachedView) return;
    fAttachedView->Update();
    fAttachedView->ImageChange();
}

// --- GIF ---------------------------------------------------------------------------------------

int TIEImageIO::LoadFromFileGIF(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead);
    if (!Stream.IsOpen()) throw EFOpenError(AbsolutePath(FileName), std::strerror(Stream.ErrorCode()), Stream.ErrorCode());
    return LoadFromFileStreamGIF(Stream, FileName);
}

int TIEImageIO::LoadFromFileStreamGIF(TFileStream& Stream, const std::string& FileName) {
    Stream.SetPosition(0);
    TGIFSourceKey Key;
    Key.Path = FileName;
    const bool Known = Stream.Identity(Key.File);
    // Without an identity the file cannot be recognised again, so no key is passed and the
    // composer is not kept for a later load.
    const int Result = SyncLoadGIF(Stream, Known ? &Key : nullptr);
    // Set after the load, because SyncLoadGIF clears FileName.
    fParams.FileName = FileName;
    return Result;
}

int TIEImageIO::LoadFromStreamGIF(TStream& Stream, const std::string& Name, const TFileIdentity& Identity) {
    Stream.SetPosition(0);
    const TGIFSourceKey Key{Name, Identity};
    const int Result = SyncLoadGIF(Stream, &Key);
    fParams.FileName = Name;
    return Result;
}

bool TIEImageIO::GIFCanvasTooLarge() const { return fGIFComposer && fGIFComposer->CanvasFailed(); }

bool TIEImageIO::GIFImageCountKnown() const { return !fGIFComposer || fGIFComposer->ImageCountKnown(); }

std::int64_t TIEImageIO::GIFComposerBytes() const { return fGIFComposer ? fGIFComposer->Bytes() : 0; }

int TIEImageIO::LoadFromStreamGIF(TStream& Stream) { return SyncLoadFromStreamGIF(Stream); }

int TIEImageIO::SyncLoadFromStreamGIF(TStream& Stream) { return SyncLoadGIF(Stream, nullptr); }

int TIEImageIO::CountFramesGIF(const std::string& FileName, bool& Aborted, bool* CanvasTooLarge) {
    TFileStream Stream(FileName, fmOpenRead);
    if (!Stream.IsOpen()) throw EFOpenError(AbsolutePath(FileName), std::strerror(Stream.ErrorCode()), Stream.ErrorCode());
    return TGIFComposer::CountAsComposed(Stream, fParams, Aborted, CanvasTooLarge);
}

// Common body of the GIF loads. A null Key means the source cannot be matched with a later one:
// composition then starts afresh and its state is dropped at the end.
int TIEImageIO::SyncLoadGIF(TStream& Stream, const TGIFSourceKey* Key) {
    Aborting = false;
    if (!MakeReady()) {
        DoFinishWork();
        return 0;
    }
    fParams.ResetInfo();
    TProgressRec Progress = NewProgress();
    fIEBitmap->RemoveAlphaChannel(false);
    int Result = 0;
    const TFinishOnExit Finish{this};
    bool KeepComposer = false;
    // Drops the composer on any exit that did not set KeepComposer, including an exception and a
    // raw load, so half-built state is not continued. Being declared after Finish, it is destroyed
    // first: the composer is gone before the finish callbacks run.
    struct TDropComposer {
        std::unique_ptr<TGIFComposer>& Composer;
        const bool& Keep;
        ~TDropComposer() {
            if (!Keep) Composer.reset();
        }
    } Drop{fGIFComposer, KeepComposer};
    const auto Check = [this] { CheckDPI(); };
    if (fParams.GIF_RAWLoad) {
        Result = TGIFComposer::ReadRaw(Stream, *fIEBitmap, fParams, Progress, Check);
        if (fAttachedView) fAttachedView->PlaceCurrentLayer(fParams.GIF_XPos, fParams.GIF_YPos);
    } else {
        // The composer of the previous load may go on from where it stopped (same file, later frame).
        if (!fGIFComposer || !Key || !fGIFComposer->CanContinue(*Key, fParams)) fGIFComposer = std::make_unique<TGIFComposer>();
        Result = fGIFComposer->Compose(Stream, *fIEBitmap, fParams, Progress, Check, Key);
        // Reached only when Compose returned normally. Keep is a reference, so Drop sees this late
        // change.
        KeepComposer = Key != nullptr;
    }
    SetReBackground(TRGB2TColor(fParams.GIF_FlagTranspColor ? fParams.GIF_TranspColor : fParams.GIF_Background));
    fParams.FileType = ioGIF;
    fParams.FileName.clear();
    Update();
    return Result;
}

// --- Through a registry entry ------------------------------------------------------------------

bool TIEImageIO::Refuse() {
    // Aborting is set before the notification, so that a finish callback already sees the failure.
    Aborting = true;
    DoFinishWork();
    return false;
}

bool TIEImageIO::LoadFromFileThrough(const TIEFileFormatInfo& Format, const std::string& FileName) {
    // Set until the stream is open, so that an exception before that point leaves the operation
    // marked as failed.
    Aborting = true;
    if (!MakeReady() || !Format.ReadFunction) return Refuse();
    fParams.ResetInfo();
    TFileStream Stream(FileName, fmOpenRead);
    if (!Stream.IsOpen()) {
        // The finish guard lives in LoadFromStreamThrough, which is not reached here, so the
        // notification is sent by hand before the throw.
        DoFinishWork();
        throw EFOpenError(AbsolutePath(FileName), std::strerror(Stream.ErrorCode()), Stream.ErrorCode());
    }
    Aborting = false;
    const bool Ok = LoadFromStreamThrough(Format, Stream);
    fParams.FileName = FileName;
    return Ok;
}

bool TIEImageIO::LoadFromStreamThrough(const TIEFileFormatInfo& Format, TStream& Stream) {
    Aborting = false;
    const TFinishOnExit Finish{this};
    TProgressRec Progress = NewProgress();
    // The background travels both ways through this member: the component's goes in before the
    // read, and what the read left there goes back through SetReBackground below.
    if (Format.Background) fParams.*Format.Background = TColor2TRGB(GetReBackground());
    fIEBitmap->RemoveAlphaChannel(false);
    Format.ReadFunction(Stream, *fIEBitmap, fParams, Progress, false);
    // Runs before the view is given the resolution, so the view receives the defaults where the
    // file gave none.
    CheckDPI();
    fParams.FileType = Format.FileType;
    if (fAttachedView) fAttachedView->SetDPI(fParams.DpiX(), fParams.DpiY());
    if (Format.Background) SetReBackground(TRGB2TColor(fParams.*Format.Background));
    Update();
    return !Aborting;
}

void TIEImageIO::SaveToFileThrough(const TIEFileFormatInfo& Format, const std::string& FileName) {
    Aborting = true;
    // Checked before the file is created: a format without a writer, such as GIF, leaves an
    // existing file of that name untouched.
    if (!MakeReady() || !Format.WriteFunction) {
        Refuse();
        return;
    }
    TFileStream Stream(FileName, fmCreate);
    if (!Stream.IsOpen()) {
        DoFinishWork();
        throw EFCreateError(AbsolutePath(FileName), std::strerror(Stream.ErrorCode()), Stream.ErrorCode());
    }
    Aborting = false;
    try {
        // The finish notification goes out within this call, before the file is closed. Whether
        // the close succeeded can be read from Aborting only after the save returns.
        SaveToStreamThrough(Format, Stream);
    } catch (...) {
        Stream.Close();
        throw;
    }
    // A write that the disk refused at the end (full disk) is as incomplete as a refused row.
    if (!Stream.Close()) Aborting = true;
    fParams.FileName = FileName;
}

void TIEImageIO::SaveToStreamThrough(const TIEFileFormatInfo& Format, TStream& Stream) {
    Aborting = false;
    const TFinishOnExit Finish{this};
    TProgressRec Progress = NewProgress();
    Format.WriteFunction(Stream, *fIEBitmap, fParams, Progress);
    // Flushed while the finish guard is still pending, so a finish callback sees a failed flush in
    // Aborting.
    if (!Stream.Flush()) Aborting = true;
    fParams.FileType = Format.FileType;
}

// --- PNG ---------------------------------------------------------------------------------------

bool TIEImageIO::LoadFromFilePNG(const std::string& FileName) {
    // The dereference relies on MakeRegistry always adding a PNG entry; the other PNG functions do
    // the same.
    return LoadFromFileThrough(*IEFileFormatByType(ioPNG), FileName);
}

bool TIEImageIO::LoadFromStreamPNG(TStream& Stream) {
    return LoadFromStreamThrough(*IEFileFormatByType(ioPNG), Stream);
}

void TIEImageIO::SaveToFilePNG(const std::string& FileName) { SaveToFileThrough(*IEFileFormatByType(ioPNG), FileName); }

void TIEImageIO::SetPNGForm(TPNGForm Form) {
    // Three samples of any depth but 1 make the writer's 8-bit truecolour.
    fParams.SamplesPerPixel = 3;
    fParams.BitsPerSample = 8;
    fParams.PNG_Compact = Form == pngCompact;
}

void TIEImageIO::SaveToStreamPNG(TStream& Stream) { SaveToStreamThrough(*IEFileFormatByType(ioPNG), Stream); }

// --- By extension ------------------------------------------------------------------------------

namespace {

// Sources that are not files on disk: network addresses and video.
bool IsNetworkOrVideo(const std::string& FileName) {
    const std::string LowerName = Lower(FileName.substr(0, 8));
    const bool Network = LowerName.rfind("http://", 0) == 0 || LowerName.rfind("https://", 0) == 0 ||
                         LowerName.rfind("ftp://", 0) == 0;
    const std::string Ext = LowerExtensionOf(FileName);
    return Network || Ext == ".avi" || Ext == ".mpe" || Ext == ".mpg" || Ext == ".mpeg" || Ext == ".wmv";
}

// The entry a load or save by name goes through: ImageFormat's, or (ImageFormat <= 0) the
// extension's.
const TIEFileFormatInfo* FormatFor(const std::string& FileName, int ImageFormat) {
    // An explicit format overrides the name: 8 selects PNG even for "a.gif", while -1 with "a.PNG"
    // finds PNG by its lower-cased extension.
    return ImageFormat > 0 ? IEFileFormatByType(ImageFormat) : IEFileFormatByExtension(LowerExtensionOf(FileName));
}

}  // namespace

bool TIEImageIO::LoadFromFile(const std::string& FileName, int ImageFormat) {
    if (!fIEBitmap) return false;
    if (FileName.empty()) return Refuse();
    // Network and video sources and formats outside the registry are not read here.
    if (ImageFormat <= 0 && IsNetworkOrVideo(FileName)) return Refuse();
    const TIEFileFormatInfo* Format = FormatFor(FileName, ImageFormat);
    if (!Format) return Refuse();
    // GIF takes this branch and is loaded composed. Its ReadFunction is therefore not used by
    // loads by name.
    if (Format->LoadFileFunction) return Format->LoadFileFunction(*this, FileName);
    return LoadFromFileThrough(*Format, FileName);
}

void TIEImageIO::SaveToFile(const std::string& FileName, int ImageFormat) {
    // An empty name is ignored silently, unlike in LoadFromFile: Aborting keeps its value and no
    // notification is sent.
    if (FileName.empty()) return;
    const TIEFileFormatInfo* Format = FormatFor(FileName, ImageFormat);
    if (!Format) {
        Refuse();
        return;
    }
    SaveToFileThrough(*Format, FileName);
}
