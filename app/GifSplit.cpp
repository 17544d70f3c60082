#include "app/GifSplit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "app/GifFrameSource.h"
#include "app/StandardInput.h"
#include "io/GIFInfo.h"
#include "processing/Layers.h"

TQueuedFile::TQueuedFile(const std::string& P) : Path(P) {
    struct stat St {};
    if (::stat(P.c_str(), &St) == 0) {
        Device = St.st_dev;
        Inode = St.st_ino;
    }
}

namespace {

// "frame 4", "frames 2 and 6", "frames 2, 6 and 8 to 9": Frames, in ranges.
std::string FramesText(std::vector<int> Frames) {
    std::sort(Frames.begin(), Frames.end());
    std::vector<std::string> Ranges;
    for (std::size_t i = 0; i < Frames.size();) {
        std::size_t j = i;
        while (j + 1 < Frames.size() && Frames[j + 1] <= Frames[j] + 1) ++j;
        Ranges.push_back(std::to_string(Frames[i]) + (Frames[j] != Frames[i] ? " to " + std::to_string(Frames[j]) : ""));
        i = j + 1;
    }
    std::string Out = Frames.size() == 1 ? "frame " : "frames ";
    for (std::size_t r = 0; r < Ranges.size(); ++r)
        Out += (r == 0 ? "" : r + 1 == Ranges.size() ? " and " : ", ") + Ranges[r];
    return Out;
}

// The names of the queued GIF Index at Path, its first folder choice where the run puts it (next
// to it, or under an output root) and the input tree moves it; Note tells why it was moved.
TSplitNames FolderNamesOf(std::size_t Index, const std::string& Path, const TSplitOptions& Options, std::string& Note) {
    TSplitNames Names = SplitNamesOf(Path);
    if (Index < Options.OutputFolders.size() && Options.OutputFolders[Index] != Names.Folder) {
        // Under an output root: the folder's parent there takes the place of the GIF's own.
        Names.Folder = Options.OutputFolders[Index];
        Names.Directory = Names.Folder.substr(0, Names.Folder.find_last_of('/', Names.Folder.size() - 2) + 1);
    }
    return TreeFolderChoice(Path, Names, TOutputFiles{Options.FrameNames, Options.MetadataName, Options.StartNumber},
                            Note);
}

}  // namespace

std::string CompleteSplitFolder(std::size_t Index, const std::string& Path, const TSplitOptions& Options,
                                TSplitShared& Shared, int& Frames) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return {};
    std::string Ignored;
    const TSplitNames Names = FolderNamesOf(Index, Path, Options, Ignored);
    const TFolderResult Wanted{St.st_size, std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec,
                               FilesOptionsText(Options), 0};
    return Shared.Claims().CompleteSplitOf(Path, Names, Wanted, Frames);
}

TGifSplit::TGifSplit(std::size_t QueueIndex, std::string Path, const TSplitOptions& Options, TSplitShared& Shared,
                     TEncoderPool* Pool, TSplitEvents* Direct)
    : fIndex(QueueIndex), fPath(std::move(Path)), fFile(fPath), fHost(Shared, QueueIndex, Direct), fShared(Shared),
      fPool(Pool), fRemoveBlack(Options.RemoveBlackBackground), fJobs(Options.Jobs), fCompact(Options.Compact),
      fCompressionLevel(Options.CompressionLevel),
      fCleanStale(Options.CleanStale), fOutput(Options), fFrameNames(Options.FrameNames),
      fStartNumber(Options.StartNumber), fFrames(Options.Frames), fFullCanvas(Options.FullCanvas),
      fSkipExisting(Options.SkipExisting), fOptionsText(FilesOptionsText(Options)), fOptions(Options) {}

void TGifSplit::Run(TIEImage& Worker, TIEImageIO& IO) noexcept {
    fShared.GifBegins();
    try {
        fOutput.Begin(fIndex, fPath, 0);
        fBegun = true;
        fFolder.reset();
        fNames = FolderNamesOf(fIndex, fPath, fOptions, fTreeNote);
        TFolderClaimKey Key = TFolderClaimKey::Of(fNames);
        fKeyKnown = Key.Known;
        fShared.Claims().SetKey(fIndex, std::move(Key));
        // Handed over before a stop and taken by a thread after it: left alone.
        fNotStarted = !fShared.MayStart(fIndex) || (fOptions.Watch && !fOptions.Watch->GifWanted(fIndex));
        bool Skipped = false;
        if (!fNotStarted && fSkipExisting) {
            int Frames = 0;
            const std::string Done = CompleteSplitFolder(fIndex, fPath, fOptions, fShared, Frames);  // sets Frames
            Skipped = Skip(Done, Frames);
        }
        if (!fNotStarted && !Skipped) {
            try {
                SplitOne(Worker, IO, fPath, fPool);
            } catch (const std::bad_alloc&) {
                // Memory that cannot be had stops this GIF only, with its message.
                Worker.Clear();
                FailForMemory(fPool);
            }
        }
        fShared.Claims().Settle(fIndex);
        if (!fNotStarted && !Skipped) {
            try {
                const std::string Failure = fOutput.Finish(fFolder.get());
                if (!Failure.empty()) Fail(fPath, Failure);
                else MarkComplete();
            } catch (const std::bad_alloc&) {
                Fail(fPath, TooLargeForMemoryText());
            }
            fOwner.reset();
            fFolder.reset();
            fHost.GifFinished(fOutput.Result(fFailures));
            fFinishedTold = true;
        }
    } catch (const TFrontEndError& E) {
        fError = E.What;
    } catch (const std::bad_alloc&) {
        TellShortOfMemory();
    } catch (...) {
        fError = std::current_exception();
    }
    try {
        Worker.Clear();
    } catch (...) {
        if (!fError) fError = std::current_exception();
    }
    Settle();
}

// Memory that could not be had outside the frames' own steps ends this GIF, not the run: it is
// told as failed, unless even that cannot be done.
void TGifSplit::TellShortOfMemory() noexcept {
    const std::exception_ptr Shortage = std::current_exception();
    if (!fBegun || fNotStarted) {
        fError = Shortage;
        return;
    }
    try {
        if (fFinishedTold) return;
        Fail(fPath, TooLargeForMemoryText());
        fHost.GifFinished(fOutput.Result(fFailures));
        fFinishedTold = true;
    } catch (...) {
        fError = Shortage;
    }
}

bool TGifSplit::SkipIfComplete(const std::string& Folder, int Frames) noexcept {
    bool Skipped = false;
    fShared.GifBegins();
    try {
        fOutput.Begin(fIndex, fPath, 0);
        Skipped = fShared.MayStart(fIndex) && Skip(Folder, Frames);
    } catch (...) {
        // Split by Run as any other GIF, which tells what goes wrong.
    }
    fSkipExisting = false;
    if (Skipped) Settle();
    else fShared.GifEnds();
    return Skipped;
}

void TGifSplit::Abandon(std::exception_ptr What) noexcept {
    fShared.GifBegins();
    fError = What;
    Settle();
}

// What the GIF holds given back, whatever became of the split: its frames on the encoders
// (waited for: they point into this GIF), its folder claim, its folder and its storage.
void TGifSplit::Settle() noexcept {
    while (fPool) {
        const std::unique_ptr<TFrameTask> Task = fPool->TakeOldest(fBatch, true);
        if (!Task) break;
        fShared.Exchange(Task->Bytes, 0);
    }
    fShared.Claims().Settle(fIndex);
    fOwner.reset();
    fFolder.reset();
    fShared.Exchange(fReserved, 0);
    fReserved = 0;
    fFinished.store(true);
    if (fWatched) fOptions.Watch->GifDone(fIndex);
    fShared.GifEnds();
    fHost.MarkDone();
}

// The GIF told as skipped, its folder being Folder with Frames frames; false when there is no
// such folder ("") or the run stopped before the GIF.
bool TGifSplit::Skip(const std::string& Folder, int Frames) {
    if (Folder.empty() || !fShared.Start(fIndex)) return false;
    fOutput.UseFolder(Folder);
    TSplitResult Result = fOutput.Result(fFailures);
    Result.Status = ssSkipped;
    Result.FrameCount = Frames;
    fHost.GifFinished(Result);
    fFinishedTold = true;
    return true;
}

// The last step of a split that wrote every frame of the file as it was opened: the record says
// so, with what the frames were made from.
void TGifSplit::MarkComplete() {
    if (!fOwner || !fKnownIdentity || fSourceChanged || !fCountKnown || fCount <= 0 || fFramesWritten != fCount ||
        !fFailedFrames.empty() || fOutOfMemory)
        return;
    std::string Error;
    const TFolderResult Done{fIdentity.Size, fIdentity.ModifiedNs, fOptionsText, fCount, !fFailures.empty()};
    if (!fOwner->MarkComplete(Done, Error))
        Fail(fPath, "its folder's record \"" + fFolder->Path() + kFolderRecordName + "\" could not be written: " + Error);
}

void TGifSplit::Warn(const std::string& Path, const std::string& Message) {
    fOutput.Warning(Message);
    fHost.Warning(Path, Message);
}

// Reports a written (or failed) frame of the GIF being split, in frame order.
void TGifSplit::Report(TFrameTask& Task) {
    if (Task.Bytes > 0) fShared.Exchange(Task.Bytes, 0);
    Task.Bytes = 0;
    fNextFrame = Task.Index + 1;
    if (Task.OutOfMemory) {
        FrameShortOfMemory(Task.Index);
    } else if (!Task.Failure.empty()) {
        std::string Cause = Task.Failure;
        for (std::size_t At; !Task.Path.empty() && (At = Cause.find(Task.Path)) != std::string::npos;)
            Cause.replace(At, Task.Path.size(), "\x01");
        fFailedFrames.push_back(TFailedFrame{Task.Index, Task.Failure, std::move(Cause)});
    } else {
        ++fFramesWritten;
        fOutput.FrameWritten(Task.Index, Task.Path);
        fHost.FrameWritten(Task.Path);
    }
    fHost.SetProgressPosition(Task.Index);
}

// The storage this GIF holds outside the encoders: its composer and its worker image.
void TGifSplit::HoldWhatIsLoaded(TIEImageIO& IO) {
    const std::int64_t Now = IO.GIFComposerBytes() + (IO.IEBitmap() ? StorageOf(*IO.IEBitmap()) : 0);
    fShared.Exchange(fReserved, Now);
    fReserved = Now;
}

// A GIF beside older ones waits for room for its canvas before its first frame; the oldest
// one always goes on. False when the run stopped before the GIF could start.
bool TGifSplit::WaitForRoom(const TGifFrameSource& Source) {
    const std::int64_t Canvas = GifComposedLoadBytes(Source.ScreenWidth(), Source.ScreenHeight(), false);
    if (!fShared.WaitForRoom(fIndex, Canvas)) return false;
    fReserved = Canvas;
    return true;
}

void TGifSplit::SplitOne(TIEImage& Worker, TIEImageIO& IO, const std::string& Path, TEncoderPool* Pool) {
    Worker.Clear();
    const std::unique_ptr<TGifFrameSource> Own = OpenSource(IO, Path);
    if (!Own) return;
    TGifFrameSource& Source = *Own;
    IO.Params().GIF_FullCanvas = fFullCanvas;
    // The encoders decode the frames ahead of the one being composed.
    IO.Params().GIF_DecodeRunner = Pool;
    // A selection whose last frame is known reads the file no further than that frame.
    const bool Splittable = Source.Open(fFrames.LastChosen());
    if (Source.Status() == gfsCannotOpen) {
        for (const std::string& R : Source.Reasons()) Fail(Path, R);
        return;
    }
    if (Splittable ? !WaitForRoom(Source) : !fShared.Start(fIndex)) {
        fNotStarted = true;
        return;
    }
    if (fOptions.Watch && !fOptions.Watch->GifStarting(fIndex)) {
        fNotStarted = true;
        return;
    }
    fWatched = fOptions.Watch != nullptr;
    const TChosenFrames Chosen = BeginFrames(Path, Source, Splittable ? Source.Count() : 0);
    WriteFrames(Worker, IO, Source, Chosen, Pool);
    FinishFrames(Path, Source, Chosen);
}

// The GIF's frames, from its file or (for "-") standard input kept where it can be read again;
// null, with the reason told, when there is nothing to read.
std::unique_ptr<TGifFrameSource> TGifSplit::OpenSource(TIEImageIO& IO, const std::string& Path) {
    std::string Problem;
    if (Path == kStandardInputPath) {
        std::unique_ptr<TFileStream> Input = OpenStandardInputGif(Problem);
        if (Input) return std::make_unique<TGifFrameSource>(IO, Path, std::move(Input));
        if (ProcessStopToken().Stopped()) fOutput.Stopped();
    } else if (Problem = ReadableFileProblem(Path); Problem.empty()) {
        return std::make_unique<TGifFrameSource>(IO, Path);
    }
    // A FIFO, a terminal or a device would block the loads, or never end them.
    Fail(Path, Problem);
    return nullptr;
}

// The GIF of Count frames starts: the front end is told, and the frames chosen are found.
TGifSplit::TChosenFrames TGifSplit::BeginFrames(const std::string& Path, const TGifFrameSource& Source, int Count) {
    fCount = Count;
    fCountKnown = Source.CountKnown();
    fKnownIdentity = Source.Identity(fIdentity);
    fHost.GifStarted(Path, Count);
    if (fWatched) fOptions.Watch->GifCounted(fIndex, Count);
    fHost.SetProgressMax(Count - 1);
    fHost.SetProgressPosition(0);
    fFramesWritten = 0;
    fFailedFrames.clear();
    fFailedFramesTold = false;
    fOutOfMemory = false;
    fNextFrame = 0;
    TChosenFrames Out;
    int Beyond = 0;
    Out.Of = fFrames.ChosenOf(Count, Beyond);
    // Frames of a list beyond those read are not known to be missing.
    if (!fCountKnown) Beyond = 0;
    for (int j = 0; j < Count; ++j)
        if (Out.Of[std::size_t(j)]) ++Out.Count, Out.Last = j;
    fOutput.Start(Count, Out.Count, Source);
    const std::string Has = " (it has " + std::to_string(Count) + " frame" + (Count == 1 ? ")" : "s)");
    if (Count > 0 && Out.Count == 0) Fail(Path, "--frames chooses none of its frames" + Has);
    else if (Count > 0 && Beyond > 0) Warn(Path, "--frames names frames it does not have" + Has);
    return Out;
}

// Composes the frames up to the last one chosen and writes the chosen ones, here or on the
// encoders; the loop ends early where the frames stop, the folder cannot be had or the run stops.
void TGifSplit::WriteFrames(TIEImage& Worker, TIEImageIO& IO, TGifFrameSource& Source, const TChosenFrames& Chosen,
                            TEncoderPool* Pool) {
    for (int j = 0; j <= Chosen.Last; ++j) {
        Worker.Clear();
        const bool Loaded = Source.LoadFrame(j);
        HoldWhatIsLoaded(IO);
        if (!Loaded) break;
        if (!Chosen.Of[std::size_t(j)]) continue;
        if (!fFolder && !(fFolder = OpenOutputFolder(fPath, fNames))) break;
        try {
            WriteFrameOf(IO, j, Pool);
        } catch (const std::bad_alloc&) {
            // Its task or its name could not be had: this frame alone fails.
            FrameShortOfMemory(j);
        }
        Drain(Pool, dnReady);
        if (fHost.Cancelled()) break;
    }
    Drain(Pool, dnAll);
}

// Frame Index, composed in IO's bitmap, goes to the encoders or is written here.
void TGifSplit::WriteFrameOf(TIEImageIO& IO, int Index, TEncoderPool* Pool) {
    IO.SetPNGForm(fCompact ? pngCompact : pngTruecolour);
    IO.Params().PNG_Compression = fCompressionLevel >= 0 ? fCompressionLevel : 5;
    IO.Params().PNG_CompactCompression = fCompressionLevel;
    auto Task = std::make_unique<TFrameTask>();
    Task->Index = Index;
    Task->Folder = fFolder;
    Task->Name = fOutput.FrameName(Index);
    Task->Path = fFolder->Path() + Task->Name;
    Task->Watch = fWatched ? fOptions.Watch : nullptr;
    Task->Gif = fIndex;
    // A GIF of one frame has nothing to do while its frame is written.
    if (Pool && fCount >= 2 && SubmitFrame(IO, Task, *Pool)) return;
    WriteFrame(IO, *Task, fRemoveBlack);
    if (Pool && Pool->InFlight(fBatch) > 0) Pool->AddWritten(fBatch, std::move(Task));
    else Report(*Task);
}

// Reports the frames the encoders are done with, in frame order; with dnAll waits for all of them.
void TGifSplit::Drain(TEncoderPool* Pool, TDrain How) {
    while (Pool) {
        std::unique_ptr<TFrameTask> Done = Pool->TakeOldest(fBatch, How == dnAll);
        if (!Done) break;
        Report(*Done);
    }
}

// What the GIF's frames came to, told once they are all done: the frames that failed, what the
// source lost, a stop of the run, and the stale frame files beside them.
void TGifSplit::FinishFrames(const std::string& Path, const TGifFrameSource& Source, const TChosenFrames& Chosen) {
    fSourceChanged = Source.Status() == gfsChanged;
    for (const std::string& R : Source.Reasons()) Fail(Path, R);
    for (const std::string& W : Source.Warnings()) Warn(Path, W);
    TellFailedFrames(Path);
    const int Failed = int(fFailedFrames.size());
    if (fHost.Cancelled() && fFramesWritten + Failed < Chosen.Count) {
        fOutput.Stopped();
        Fail(Path, "was not split completely: the run was stopped after " + std::to_string(fFramesWritten) + " of " +
                       std::to_string(Chosen.Count) + " frames");
    } else if (fFolder && fCountKnown) {
        // Without the frame count no frame file is known to lie beyond the GIF's frames.
        HandleStaleFrames(Path, *fFolder, fCount);
    }
    fOutput.Verdict(Source.DamagedFrom(), fCount > 0 && fFramesWritten == Chosen.Count);
}

void TGifSplit::FrameShortOfMemory(int Index) {
    fOutOfMemory = true;
    fNextFrame = Index + 1;
    fFailedFrames.push_back(TFailedFrame{Index, {}, {}});
}

// Memory that could not be had ended the split outside a frame's own steps: the frames done on
// the encoders are told, and every frame from the first one not told on is named.
void TGifSplit::FailForMemory(TEncoderPool* Pool) {
    try {
        Drain(Pool, dnAll);
        TellFailedFrames(fPath);
    } catch (const std::bad_alloc&) {
        // What is left on the encoders is given back when the GIF settles.
    }
    fOutOfMemory = true;
    std::string What = TooLargeForMemoryText();
    if (fNextFrame < fCount) What += "; " + FramesNotWrittenText(fNextFrame, fCount);
    Fail(fPath, What);
}

// One line per cause for the frames that could not be written, naming every one of them; the
// reason told is the first frame's (with its file's name).
void TGifSplit::TellFailedFrames(const std::string& Path) {
    if (fFailedFramesTold) return;
    fFailedFramesTold = true;
    std::vector<const TFailedFrame*> Firsts;  // of each cause, in the order they were met
    for (const TFailedFrame& F : fFailedFrames)
        if (std::none_of(Firsts.begin(), Firsts.end(), [&](const TFailedFrame* G) { return G->Cause == F.Cause; }))
            Firsts.push_back(&F);
    for (const TFailedFrame* First : Firsts) {
        std::vector<int> Frames;
        for (const TFailedFrame& F : fFailedFrames)
            if (F.Cause == First->Cause) Frames.push_back(F.Index);
        const std::string Which = FramesText(Frames) + " could not be written";
        // A frame short of memory is told with the memory it had; "" stands for that.
        Fail(Path, First->Reason.empty() ? TooLargeForMemoryText() + ": " + Which : Which + ": " + First->Reason);
    }
}

std::unique_ptr<TSafeFolder> TGifSplit::OpenOutputFolder(const std::string& Path, const TSplitNames& Names) {
    std::string Error, Note;
    if (!Names.Directory.empty() && Names.Folder != SplitNamesOf(Path).Folder) {
        // Under an output root the folders above the GIF's own are made as needed.
        std::string Failed, Reason;
        if (!MakeFolders(Names.Directory, Failed, Reason)) {
            Fail(Path, "cannot create the folder \"" + Failed + "\": " + Reason);
            return nullptr;
        }
    }
    // Under an output root the folder the choices are made in may have been made just now.
    if (!fKeyKnown) fShared.Claims().SetKey(fIndex, TFolderClaimKey::Of(Names));
    std::unique_ptr<TSafeFolder> Folder =
        fShared.Claims().Open(fIndex, Path, Names, Error, Note, fOwner, [this] { return fHost.Cancelled(); });
    if (!Folder) Fail(Path, Error);
    else fOutput.UseFolder(Folder->Path());
    if (!fTreeNote.empty()) Warn(Path, fTreeNote);
    if (!Note.empty()) Warn(Path, Note);
    return Folder;
}

// Frame files of an earlier split beside this GIF's frames: reported, or removed on request.
void TGifSplit::HandleStaleFrames(const std::string& Path, const TSafeFolder& Folder, int Count) {
    // The names this split owns are those of its start number and the GIF's frame count on:
    // every other number of its template is an earlier split's.
    // A split cut short by damage calls no frame of the folder's last complete split stale.
    const TFrameRange* Kept = fOwner && !fFailures.empty() ? &fOwner->Kept() : nullptr;
    const std::vector<std::string> Stale = StaleFrameFiles(Folder, fStartNumber + Count, fFrameNames, fStartNumber, Kept);
    if (Stale.empty()) return;
    if (!fCleanStale) {
        Warn(Path, StaleFramesText(Stale));
        return;
    }
    for (const std::string& Name : Stale) {
        int E = 0;
        if (!Folder.RemoveEntry(Name, E)) Warn(Path, "cannot remove \"" + Folder.Path() + Name + "\": " + std::strerror(E));
    }
}

// Hands the worker image's frame to the encoders (the image is left empty: the next load fills
// it anew). What the run's GIFs hold (their composers and worker images) and the frames waiting
// for the encoders together stay within the storage one picture may take, beyond which the frame
// is written from the worker image on this thread (false, Task left to the caller). At most
// 2 x threads frames of a GIF wait; beside other GIFs, a frame goes to the encoders only when one
// of them is idle and the GIFs split at the moment leave a core to it: otherwise the GIFs' own
// threads keep the cores busy, and their frames waiting for the encoders would only keep them
// waiting.
bool TGifSplit::SubmitFrame(TIEImageIO& IO, std::unique_ptr<TFrameTask>& Task, TEncoderPool& Pool) {
    if (!Pool.Start()) return false;
    TIEBitmap& Source = *IO.IEBitmap();
    const std::int64_t Bytes = StorageOf(Source);
    if (fShared.Crowded() && !Pool.HasRoomBeside(fShared.Running())) return false;
    const std::size_t Limit = std::size_t(fJobs) * 2;
    while (Pool.InFlight(fBatch) >= Limit) Report(*Pool.TakeOldest(fBatch, true));
    while (!fShared.TryTake(Bytes)) {
        if (Pool.InFlight(fBatch) == 0) return false;
        Report(*Pool.TakeOldest(fBatch, true));
    }
    try {
        Task->Bitmap = HandOver(Source);
        Task->Settings = IO.Params().WriteSettings();
    } catch (const std::bad_alloc&) {
        fShared.Exchange(Bytes, 0);
        // The frame goes back to the worker image, to be written from there.
        if (Task->Bitmap) Task->Bitmap->MoveTo(Source);
        Task->Bitmap.reset();
        return false;
    }
    Task->Bytes = Bytes;
    const int Index = Task->Index;
    try {
        Pool.Submit(fBatch, std::move(Task));
    } catch (const std::bad_alloc&) {
        // The queue could not take the frame, which went with it.
        fShared.Exchange(Bytes, 0);
        FrameShortOfMemory(Index);
    }
    return true;
}
