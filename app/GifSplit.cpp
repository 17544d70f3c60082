#include "app/GifSplit.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

#include "app/GifFrameSource.h"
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
    return Shared.Claims().CompleteSplitOf(Names, Wanted, Frames);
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
        fFolder.reset();
        fNames = FolderNamesOf(fIndex, fPath, fOptions, fTreeNote);
        TFolderClaimKey Key = TFolderClaimKey::Of(fNames);
        fKeyKnown = Key.Known;
        fShared.Claims().SetKey(fIndex, std::move(Key));
        // Handed over before a stop and taken by a thread after it: left alone.
        fNotStarted = !fShared.MayStart(fIndex) || (fOptions.Watch && !fOptions.Watch->GifWanted(fIndex));
        // Memory that cannot be had stops this GIF only, with its message.
        const auto OutOfMemory = [&] { Fail(fPath, TooLargeForMemoryText()); };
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
                Worker.Clear();
                OutOfMemory();
            }
        }
        fShared.Claims().Settle(fIndex);
        if (!fNotStarted && !Skipped) {
            try {
                const std::string Failure = fOutput.Finish(fFolder.get());
                if (!Failure.empty()) Fail(fPath, Failure);
                else MarkComplete();
            } catch (const std::bad_alloc&) {
                OutOfMemory();
            }
            fOwner.reset();
            fFolder.reset();
            fHost.GifFinished(fOutput.Result(fFailures));
        }
    } catch (const TFrontEndError& E) {
        fError = E.What;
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
    return true;
}

// The last step of a split that wrote every frame of the file as it was opened: the record says
// so, with what the frames were made from.
void TGifSplit::MarkComplete() {
    if (!fOwner || !fKnownIdentity || fSourceChanged || !fCountKnown || fCount <= 0 || fFramesWritten != fCount ||
        fWriteFailures > 0 || fOutOfMemory)
        return;
    std::string Error;
    const TFolderResult Done{fIdentity.Size, fIdentity.ModifiedNs, fOptionsText, fCount};
    if (!fOwner->MarkComplete(Done, Error))
        Fail(fPath, "its folder's record \"" + fFolder->Path() + kFolderRecordName + "\" could not be written: " + Error);
}

void TGifSplit::Warn(const std::string& Path, const std::string& Message) {
    fOutput.Warning(Message);
    fHost.Warning(Path, Message);
}

// Reports a written (or failed) frame of the GIF being split, in frame order.
void TGifSplit::Report(const std::string& Path, TFrameTask& Task) {
    if (Task.Bytes > 0) fShared.Exchange(Task.Bytes, 0);
    Task.Bytes = 0;
    if (Task.OutOfMemory && !fOutOfMemory) {
        fOutOfMemory = true;
        Fail(Path, TooLargeForMemoryText() + ": frame " + std::to_string(Task.Index) + " could not be written");
    }
    if (Task.OutOfMemory) {
        // Told once above; the frames after it are told with it.
    } else if (!Task.Failure.empty()) {
        if (fWriteFailures++ == 0)
            fFirstWriteFailure = "frame " + std::to_string(Task.Index) + " could not be written: " + Task.Failure;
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
    std::unique_ptr<TGifFrameSource> Own;
    if (Path == kStandardInputPath) {
        // One GIF from standard input, kept where it can be read again.
        std::string Problem;
        std::unique_ptr<TFileStream> Input = OpenStandardInput(Problem);
        if (!Input) {
            Fail(Path, Problem);
            return;
        }
        Own = std::make_unique<TGifFrameSource>(IO, Path, std::move(Input));
    } else if (const std::string Problem = ReadableFileProblem(Path); !Problem.empty()) {
        // A FIFO, a terminal or a device would block the loads, or never end them.
        Fail(Path, Problem);
        return;
    } else {
        Own = std::make_unique<TGifFrameSource>(IO, Path);
    }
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
    const TSplitNames& Names = fNames;
    const int Count = Splittable ? Source.Count() : 0;
    fCount = Count;
    fCountKnown = Source.CountKnown();
    fKnownIdentity = Source.Identity(fIdentity);
    fHost.GifStarted(Path, Count);
    if (fWatched) fOptions.Watch->GifCounted(fIndex, Count);
    fHost.SetProgressMax(Count - 1);
    fHost.SetProgressPosition(0);
    fWriteFailures = 0;
    fFirstWriteFailure.clear();
    fFramesWritten = 0;
    fOutOfMemory = false;
    std::shared_ptr<const TSafeFolder>& Folder = fFolder;  // opened when the first frame is ready
    // The frames chosen; the loop ends after the last of them.
    int Beyond = 0;
    const std::vector<bool> Chosen = fFrames.ChosenOf(Count, Beyond);
    // Frames of a list beyond those read are not known to be missing.
    if (!fCountKnown) Beyond = 0;
    int ChosenCount = 0, Last = -1;
    for (int j = 0; j < Count; ++j)
        if (Chosen[std::size_t(j)]) ++ChosenCount, Last = j;
    fOutput.Start(Count, ChosenCount, Source);
    const std::string Has = " (it has " + std::to_string(Count) + " frame" + (Count == 1 ? ")" : "s)");
    if (Count > 0 && ChosenCount == 0) Fail(Path, "--frames chooses none of its frames" + Has);
    else if (Count > 0 && Beyond > 0) Warn(Path, "--frames names frames it does not have" + Has);
    const auto Drain = [&](bool Wait) {
        while (Pool) {
            std::unique_ptr<TFrameTask> Done = Pool->TakeOldest(fBatch, Wait);
            if (!Done) break;
            Report(Path, *Done);
        }
    };
    for (int j = 0; j <= Last; ++j) {
        Worker.Clear();
        const bool Loaded = Source.LoadFrame(j);
        HoldWhatIsLoaded(IO);
        if (!Loaded) break;
        if (!Chosen[std::size_t(j)]) continue;
        if (!Folder && !(Folder = OpenOutputFolder(Path, Names))) break;
        IO.SetPNGForm(fCompact ? pngCompact : pngTruecolour);
        IO.Params().PNG_Compression = fCompressionLevel >= 0 ? fCompressionLevel : 5;
        IO.Params().PNG_CompactCompression = fCompressionLevel;
        auto Task = std::make_unique<TFrameTask>();
        Task->Index = j;
        Task->Folder = Folder;
        Task->Name = fOutput.FrameName(j);
        Task->Path = Folder->Path() + Task->Name;
        Task->Watch = fWatched ? fOptions.Watch : nullptr;
        Task->Gif = fIndex;
        // A GIF of one frame has nothing to do while its frame is written.
        if (!Pool || Count < 2 || !SubmitFrame(IO, Task, *Pool, Path)) {
            WriteFrame(IO, *Task, fRemoveBlack);
            if (Pool && Pool->InFlight(fBatch) > 0) Pool->AddWritten(fBatch, std::move(Task));
            else Report(Path, *Task);
        }
        Drain(false);
        if (fHost.Cancelled()) break;
    }
    Drain(true);
    fSourceChanged = Source.Status() == gfsChanged;
    for (const std::string& R : Source.Reasons()) Fail(Path, R);
    for (const std::string& W : Source.Warnings()) Warn(Path, W);
    if (fWriteFailures > 0)
        Fail(Path, fWriteFailures == 1 ? fFirstWriteFailure
                                       : std::to_string(fWriteFailures) + " frames could not be written; " +
                                             fFirstWriteFailure);
    if (fHost.Cancelled() && fFramesWritten + fWriteFailures < ChosenCount) {
        fOutput.Stopped();
        Fail(Path, "was not split completely: the run was stopped after " + std::to_string(fFramesWritten) + " of " +
                       std::to_string(ChosenCount) + " frames");
    } else if (Folder && fCountKnown) {
        // Without the frame count no frame file is known to lie beyond the GIF's frames.
        HandleStaleFrames(Path, *Folder, Count);
    }
    fOutput.Verdict(Source.DamagedFrom(), Count > 0 && fFramesWritten == ChosenCount);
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
    const std::vector<std::string> Stale = StaleFrameFiles(Folder, fStartNumber + Count, fFrameNames, fStartNumber);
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
bool TGifSplit::SubmitFrame(TIEImageIO& IO, std::unique_ptr<TFrameTask>& Task, TEncoderPool& Pool,
                           const std::string& Path) {
    if (!Pool.Start()) return false;
    TIEBitmap& Source = *IO.IEBitmap();
    const std::int64_t Bytes = StorageOf(Source);
    if (fShared.Crowded() && !Pool.HasRoomBeside(fShared.Running())) return false;
    const std::size_t Limit = std::size_t(fJobs) * 2;
    while (Pool.InFlight(fBatch) >= Limit) Report(Path, *Pool.TakeOldest(fBatch, true));
    while (!fShared.TryTake(Bytes)) {
        if (Pool.InFlight(fBatch) == 0) return false;
        Report(Path, *Pool.TakeOldest(fBatch, true));
    }
    try {
        Task->Bitmap = HandOver(Source);
        Task->Settings = IO.Params().WriteSettings();
    } catch (const std::bad_alloc&) {
        fShared.Exchange(Bytes, 0);
        Task->Bitmap.reset();
        return false;
    }
    Task->Bytes = Bytes;
    Pool.Submit(fBatch, std::move(Task));
    return true;
}
