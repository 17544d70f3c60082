#include "app/GifFrameSource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "io/GIFInfo.h"
#include "platform/StopToken.h"
#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"

namespace {

constexpr std::string_view kDamaged = "is damaged: ";
// Encoders leave at most a few bytes after an image's end code (the rest of a sub-block, a byte
// or two of their own); more is data of something else, such as the blocks a wrong sub-block
// length took in.
constexpr std::int64_t kPaddingEncodersLeave = 8;

std::string Damaged(const std::string& What) { return std::string(kDamaged) + What; }

}  // namespace

std::string TooLargeForMemoryText() {
    return "is too large to split in " + IEMemoryAllowedText();
}

TGifFrameSource::TGifFrameSource(TIEImageIO& IO, std::string Path) : fIO(IO), fPath(std::move(Path)) {
    TIOParamsVals& P = fIO.Params();
    P.SetDefaultParams();
    // Frames need no comments: a split keeps none, and a large one would only cost memory.
    P.GIF_KeepComments = false;
}

TGifFrameSource::TGifFrameSource(TIEImageIO& IO, std::string Name, std::unique_ptr<TStream> Stream)
    : TGifFrameSource(IO, std::move(Name)) {
    // Bytes that do not change: loads go on from the previous one under an identity no other
    // source has.
    static std::atomic<std::uint64_t> gNext{1};
    fStream = std::move(Stream);
    fIdentity.Inode = gNext.fetch_add(1);
    fIdentity.Size = fStream->Size();
}

TGifFrameSource::~TGifFrameSource() = default;

bool TGifFrameSource::Stop(TGifFrameStatus Status, std::string Reason) {
    fStatus = Status;
    fStopReason = std::move(Reason);
    return false;
}

bool TGifFrameSource::Open(int LastNeeded) {
    if (!fStream) {
        auto File = std::make_unique<TFileStream>(fPath, fmOpenRead);
        if (!File->IsOpen()) return Stop(gfsCannotOpen, std::string("cannot be opened: ") + std::strerror(File->ErrorCode()));
        fKnownIdentity = File->Identity(fIdentity);
        fFile = File.get();
        fStream = std::move(File);
    }
    ReadScreenSize();
    int Images = 0;
    if (LastNeeded >= 0) {
        const TGifImageCount Counted = CountGifImagesUpTo(*fStream, LastNeeded, fIO.Params().GIF_Stop);
        Images = Counted.Images;
        fCountKnown = Counted.Known;
        // A trailer not looked for is not missing.
        fMetTrailer = !fCountKnown || Counted.MetTrailer;
        if (!fCountKnown) fIO.Params().GIF_ReadLimit = LastNeeded;
    } else {
        Images = CountGifImages(*fStream, &fMetTrailer, fIO.Params().GIF_Stop);
    }
    if (Images < 0) return Stop(gfsNotGIF, "is not a GIF file");
    if (Images == 0) {
        if (fMetTrailer) return Stop(gfsNoImage, "holds no image");
        return Stop(gfsDamaged, Damaged("the file ends inside a block before any image"));
    }
    fCount = Images;
    return true;
}

TGifInfo TGifFrameSource::Info(bool KeepComments) const {
    if (!fStream) return {};
    const std::int64_t Position = fStream->Position();
    fStream->SetPosition(0);
    TGifInfo Out = ReadGifInfo(*fStream, KeepComments, fCountKnown ? -1 : fCount, fIO.Params().GIF_Stop);
    fStream->SetPosition(Position);
    return Out;
}

void TGifFrameSource::ReadScreenSize() {
    std::uint8_t Head[10] = {};
    fStream->SetPosition(0);
    if (fStream->Read(Head, sizeof Head) == std::int64_t(sizeof Head)) {
        fScreenWidth = Head[6] | Head[7] << 8;
        fScreenHeight = Head[8] | Head[9] << 8;
    }
    fStream->SetPosition(0);
}

bool TGifFrameSource::Unchanged() const {
    TFileIdentity Now;
    return !fKnownIdentity || !fFile || (fFile->Identity(Now) && Now == fIdentity);
}

std::string FramesNotWrittenText(int From, int Count) {
    if (From == 0) return "no frame was written";
    return From + 1 == Count ? "frame " + std::to_string(From) + " is not written"
                             : "frames " + std::to_string(From) + " to " + std::to_string(Count - 1) + " are not written";
}

std::string TGifFrameSource::FramesLost(int Index) const { return FramesNotWrittenText(Index, fCount); }

bool TGifFrameSource::LoadFrame(int Index) {
    if (fStatus != gfsOk || !fStream) return false;
    fStopIndex = Index;
    if (!Unchanged()) return Stop(gfsChanged, "changed while it was being split; " + FramesLost(Index));
    fIO.Params().SetImageIndex(Index);
    fShortfallsBefore = IEStorageShortfalls();
    int ReadCount = 0;
    try {
        ReadCount = fFile ? fIO.LoadFromFileStreamGIF(*fFile, fPath) : fIO.LoadFromStreamGIF(*fStream, fPath, fIdentity);
    } catch (const std::bad_alloc&) {
        return Stop(gfsTooLarge, TooLargeForMemoryText() + "; " + FramesLost(Index));
    } catch (const std::exception& E) {
        return Stop(gfsDamaged, "frame " + std::to_string(Index) + " cannot be read (" + E.what() + "); " +
                                    FramesLost(Index));
    }
    // What was read must be of one version of the file: a change during the load counts too.
    if (!Unchanged()) return Stop(gfsChanged, "changed while it was being split; " + FramesLost(Index));
    return CheckRead(Index, ReadCount);
}

bool TGifFrameSource::CheckRead(int Index, int ReadCount) {
    const TIOParamsVals& P = fIO.Params();
    if (fIO.GIFCanvasTooLarge())
        return Stop(gfsTooLarge, TooLargeForMemoryText() + ": its frames are composed on " +
                                     std::to_string(P.GIF_WinWidth) + " x " + std::to_string(P.GIF_WinHeight) +
                                     " pixels; " + FramesLost(Index));
    const std::string Frame = "frame " + std::to_string(Index);
    // A read that the process's stop broke off lost nothing of the file: the stop is what the
    // run tells, not damage.
    const TStopToken* RunStop = fIO.Params().GIF_Stop;
    if (fIO.Aborting && (RunStop ? RunStop : &ProcessStopToken())->Stopped()) return false;
    // A picture whose storage could not be had stops the load as damage would.
    if (fIO.Aborting && IEStorageShortfalls() != fShortfallsBefore)
        return Stop(gfsTooLarge, TooLargeForMemoryText() + ": " + Frame + " could not be read; " + FramesLost(Index));
    if (fIO.Aborting) return Stop(gfsDamaged, Damaged(Frame + " cannot be decoded; " + FramesLost(Index)));
    if (ReadCount <= Index) {
        // The read stopped at this image without a word: it has no pixels, or too many.
        const std::string Size = std::to_string(P.Width) + " x " + std::to_string(P.Height) + " pixels";
        if (P.Width == 0 || P.Height == 0)
            return Stop(gfsDamaged, Damaged(Frame + " is empty (" + Size + "); " + FramesLost(Index)));
        return Stop(gfsTooLarge, TooLargeForMemoryText() + ": " + Frame + " has " + Size + "; " + FramesLost(Index));
    }
    if (fIncomplete.empty() && !P.GIF_DataLoss.empty()) {
        fIncomplete = Frame + " is incomplete (" + P.GIF_DataLoss + ")";
        fIncompleteIndex = Index;
    }
    fStopIndex = -1;
    if (P.GIF_BytesAfterEnd > kPaddingEncodersLeave && fFirstOverrun < 0) {
        fFirstOverrun = Index;
        fOverrunBytes = P.GIF_BytesAfterEnd;
    }
    ++fLoaded;
    return true;
}

std::vector<std::string> TGifFrameSource::Warnings() const {
    if (fFirstOverrun < 0) return {};
    return {"frame " + std::to_string(fFirstOverrun) + " has " + std::to_string(fOverrunBytes) +
            " bytes of data after its end code: a block length may have taken in later blocks, whose frames would "
            "then be missing"};
}

int TGifFrameSource::DamagedFrom() const {
    if (fIncompleteIndex >= 0) return fIncompleteIndex;
    // As Reasons tells it: the stops it words as damage.
    if (fStatus == gfsDamaged && fStopReason.rfind(kDamaged, 0) == 0) return std::max(fStopIndex, 0);
    if (!fMetTrailer && fCount > 0 && fLoaded == fCount) return fCount;
    return -1;
}

std::vector<std::string> TGifFrameSource::Reasons() const {
    std::vector<std::string> Out;
    if (!fIncomplete.empty()) Out.push_back(Damaged(fIncomplete));
    if (!fStopReason.empty()) {
        // One damage line per GIF: a stop after an incomplete frame joins its line.
        if (!Out.empty() && fStatus == gfsDamaged && fStopReason.rfind(kDamaged, 0) == 0)
            Out.back() += "; " + fStopReason.substr(kDamaged.size());
        else
            Out.push_back(fStopReason);
    }
    if (Out.empty() && !fMetTrailer && fCount > 0 && fLoaded == fCount)
        Out.push_back(Damaged("the file ends after frame " + std::to_string(fCount - 1) +
                              " without its trailer (later frames may be lost)"));
    return Out;
}
