#include "app/SplitJob.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "app/BlackBackground.h"
#include "app/GifFrameSource.h"
#include "app/OutputFolder.h"
#include "app/SplitOutput.h"
#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"
#include "io/ImageIO.h"
#include "processing/Layers.h"

TSplitNames SplitNamesOf(const std::string& GifPath) {
    TSplitNames N;
    const std::size_t Slash = GifPath.find_last_of('/');
    N.Directory = Slash == std::string::npos ? std::string() : GifPath.substr(0, Slash + 1);
    N.FileName = Slash == std::string::npos ? GifPath : GifPath.substr(Slash + 1);
    const std::size_t Dot = N.FileName.find_last_of('.');
    N.Extension = Dot == std::string::npos ? std::string() : N.FileName.substr(Dot);
    N.BaseName = N.FileName.substr(0, N.FileName.size() - N.Extension.size());
    // A base name of "", "." or ".." would make the GIF's own folder (or its parent) the output
    // folder and replace unrelated files there; its frames get a folder of their own instead.
    const bool NamesNoFolder = N.BaseName.empty() || N.BaseName == "." || N.BaseName == "..";
    N.Folder = N.Directory + (NamesNoFolder ? N.FileName + ".frames" : N.BaseName) + "/";
    return N;
}

std::string FramePathOf(const TSplitNames& Names, int Index) { return Names.Folder + TFrameNameTemplate().NameOf(Index); }

namespace {

// Writes one frame file from a bitmap, with the option's removal; returns the failure, if any.
// Each call has its own IO component, so calls may run on several threads at once.
struct TFrameTask {
    int Index = 0;
    std::shared_ptr<const TSafeFolder> Folder;  // the GIF's output folder
    std::string Name;                   // the frame file's name in it
    std::string Path;                   // the same as a path, for messages
    std::unique_ptr<TIEBitmap> Bitmap;  // null: write from the worker image itself
    std::unique_ptr<TIOParamsVals> Params;  // the writer's parameters, with Bitmap
    std::int64_t Bytes = 0;             // storage of Bitmap with its alpha channel
    std::string Failure;                // "" when written
    bool OutOfMemory = false;           // the write failed for want of memory
    bool Done = false;
};

void CopyWriterParams(const TIOParamsVals& From, TIOParamsVals& To) {
    To.BitsPerSample = From.BitsPerSample;
    To.SamplesPerPixel = From.SamplesPerPixel;
    To.SetDpiX(From.DpiX());
    To.SetDpiY(From.DpiY());
    To.PNG_Interlaced = From.PNG_Interlaced;
    To.PNG_Background = From.PNG_Background;
    To.PNG_Filter = From.PNG_Filter;
    To.PNG_Compression = From.PNG_Compression;
    To.PNG_Compact = From.PNG_Compact;
    To.PNG_TextKeys = From.PNG_TextKeys;
    To.PNG_TextValues = From.PNG_TextValues;
}

// With the option, the removal changes IO's bitmap in place before its one write. With one
// thread that bitmap is the worker image: the GIF composer keeps its canvas apart and hands the
// worker image a copy, and the image is cleared before the next load, so nothing is lost.
// The file is written through the output folder's descriptor.
void WriteFrame(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    try {
        if (RemoveBlack) RemoveBlackBackground(*IO.IEBitmap());
        Task.Folder->ReplaceFile(Task.Name, [&](TStream& Out) {
            IO.SaveToStreamPNG(Out);
            return !IO.Aborting;
        });
    } catch (const std::bad_alloc&) {
        Task.OutOfMemory = true;
        Task.Failure = TooLargeForMemoryText();
        return;
    } catch (const EInvalidGraphic&) {
        // The PNG writer's own failure: the memory its encoder or its converted copy needs
        // could not be had (the data it is given is always a complete picture).
        Task.OutOfMemory = true;
        Task.Failure = TooLargeForMemoryText();
        return;
    } catch (const std::exception& E) {
        Task.Failure = E.what();
    }
}

// Encodes frames on worker threads while the job composes the next ones. Results come back in
// frame order, so the job reports them exactly as it would writing one frame at a time.
class TEncoderPool {
public:
    TEncoderPool(int Threads, bool RemoveBlack) : fRemoveBlack(RemoveBlack) {
        for (int i = 0; i < Threads; ++i) fThreads.emplace_back([this] { Work(); });
    }
    ~TEncoderPool() {
        {
            std::lock_guard<std::mutex> L(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        for (auto& T : fThreads) T.join();
    }
    void Submit(std::unique_ptr<TFrameTask> Task) {
        std::lock_guard<std::mutex> L(fMutex);
        fBytes += Task->Bytes;
        fInFlight.push_back(Task.get());
        fQueue.push_back(std::move(Task));
        fWake.notify_one();
    }
    /// The oldest task once it is done (waiting for it when Wait), else null.
    std::unique_ptr<TFrameTask> TakeOldest(bool Wait) {
        std::unique_lock<std::mutex> L(fMutex);
        if (fInFlight.empty()) return nullptr;
        if (Wait) fDoneCv.wait(L, [&] { return fInFlight.front()->Done; });
        if (!fInFlight.front()->Done) return nullptr;
        TFrameTask* T = fInFlight.front();
        fInFlight.pop_front();
        fBytes -= T->Bytes;
        auto It = std::find_if(fFinished.begin(), fFinished.end(), [&](const auto& P) { return P.get() == T; });
        std::unique_ptr<TFrameTask> Out = std::move(*It);
        fFinished.erase(It);
        return Out;
    }
    std::size_t InFlight() {
        std::lock_guard<std::mutex> L(fMutex);
        return fInFlight.size();
    }
    /// The storage of the frames submitted and not yet taken.
    std::int64_t InFlightBytes() {
        std::lock_guard<std::mutex> L(fMutex);
        return fBytes;
    }

private:
    void Work() {
        TIEImageIO IO;
        for (;;) {
            std::unique_ptr<TFrameTask> Task;
            {
                std::unique_lock<std::mutex> L(fMutex);
                fWake.wait(L, [&] { return fStop || !fQueue.empty(); });
                if (fQueue.empty()) return;
                Task = std::move(fQueue.front());
                fQueue.pop_front();
            }
            IO.SetIEBitmap(Task->Bitmap.get());
            CopyWriterParams(*Task->Params, IO.Params());
            WriteFrame(IO, *Task, fRemoveBlack);
            IO.SetIEBitmap(nullptr);
            Task->Bitmap.reset();  // the pixels are not needed past here
            std::lock_guard<std::mutex> L(fMutex);
            Task->Done = true;
            fFinished.push_back(std::move(Task));
            fDoneCv.notify_all();
        }
    }

    bool fRemoveBlack;
    std::vector<std::thread> fThreads;
    std::mutex fMutex;
    std::condition_variable fWake, fDoneCv;
    bool fStop = false;
    std::deque<std::unique_ptr<TFrameTask>> fQueue;
    std::deque<TFrameTask*> fInFlight;  // submitted, in frame order
    std::vector<std::unique_ptr<TFrameTask>> fFinished;
    std::int64_t fBytes = 0;
};

class TJob {
public:
    TJob(TSplitHost& Host, const TSplitOptions& Options)
        : fHost(Host), fRemoveBlack(Options.RemoveBlackBackground), fJobs(Options.Jobs), fCompact(Options.Compact),
          fCleanStale(Options.CleanStale), fFolders(TOutputFiles{Options.FrameNames, Options.MetadataName}), fOutput(Options),
          fFrameNames(Options.FrameNames), fStartNumber(Options.StartNumber) {}

    std::vector<TSplitFailure> Run() {
        const std::vector<std::string> List = fHost.ReadQueue();
        TIEImage Worker;
        TIEImageIO& IO = *Worker.GetImageIO();
        std::unique_ptr<TEncoderPool> Pool;
        if (fJobs > 1) Pool = std::make_unique<TEncoderPool>(fJobs, fRemoveBlack);
        for (std::size_t i = 0; i < List.size(); ++i) {
            if (fHost.Cancelled()) break;
            fOutput.Begin(i, List[i], fFailures.size());
            fFolder.reset();
            SplitOne(Worker, IO, List[i], Pool.get());
            if (const std::string Failure = fOutput.Finish(fFolder.get()); !Failure.empty()) Fail(List[i], Failure);
            fFolder.reset();
            fHost.GifFinished(fOutput.Result(fFailures));
        }
        fHost.SetProgressPosition(0);
        fHost.ClearQueue();
        return std::move(fFailures);
    }

private:
    void Fail(const std::string& Path, const std::string& Reason) { fFailures.push_back(TSplitFailure{Path, Reason}); }
    void Warn(const std::string& Path, const std::string& Message) {
        fOutput.Warning(Message);
        fHost.Warning(Path, Message);
    }

    // Reports a written (or failed) frame of the GIF being split, in frame order.
    void Report(const std::string& Path, TFrameTask& Task) {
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

    void SplitOne(TIEImage& Worker, TIEImageIO& IO, const std::string& Path, TEncoderPool* Pool) {
        // A FIFO, a terminal or a device would block the loads, or never end them.
        if (const std::string Problem = ReadableFileProblem(Path); !Problem.empty()) {
            Fail(Path, Problem);
            return;
        }
        Worker.Clear();
        TGifFrameSource Source(IO, Path);
        const bool Splittable = Source.Open();
        if (Source.Status() == gfsCannotOpen) {
            for (const std::string& R : Source.Reasons()) Fail(Path, R);
            return;
        }
        TSplitNames Names = SplitNamesOf(Path);
        if (fOutput.Folder() != Names.Folder) {
            // Under an output root: the folder's parent there takes the place of the GIF's own.
            Names.Folder = fOutput.Folder();
            Names.Directory = Names.Folder.substr(0, Names.Folder.find_last_of('/', Names.Folder.size() - 2) + 1);
        }
        const int Count = Splittable ? Source.Count() : 0;
        fHost.GifStarted(Path, Count);
        fOutput.Start(Count, false);
        fHost.SetProgressMax(Count - 1);
        fHost.SetProgressPosition(0);
        fWriteFailures = 0;
        fFirstWriteFailure.clear();
        fFramesWritten = 0;
        fOutOfMemory = false;
        std::shared_ptr<const TSafeFolder>& Folder = fFolder;  // opened when the first frame is ready
        int Reached = 0;  // the frames the loop went through
        const auto Drain = [&](bool Wait) {
            while (Pool) {
                std::unique_ptr<TFrameTask> Done = Pool->TakeOldest(Wait);
                if (!Done) break;
                Report(Path, *Done);
            }
        };
        for (int j = 0; j < Count; ++j) {
            Worker.Clear();
            const bool Loaded = Source.LoadFrame(j);
            fOutput.FrameLoaded(j, Source.Status() == gfsDamaged);
            if (!Loaded) break;
            if (!Folder && !(Folder = OpenOutputFolder(Path, Names))) break;
            Reached = j + 1;
            IO.Params().BitsPerSample = 4;
            IO.Params().SamplesPerPixel = 3;
            IO.Params().PNG_Compact = fCompact;
            auto Task = std::make_unique<TFrameTask>();
            Task->Index = j;
            Task->Folder = Folder;
            Task->Name = fOutput.FrameName(j);
            Task->Path = Folder->Path() + Task->Name;
            if (!Pool || !SubmitCopy(IO, Task, *Pool, Path)) {
                WriteFrame(IO, *Task, fRemoveBlack);
                Report(Path, *Task);
            }
            Drain(false);
            if (fHost.Cancelled()) break;
        }
        Drain(true);
        for (const std::string& R : Source.Reasons()) Fail(Path, R);
        if (fWriteFailures > 0)
            Fail(Path, fWriteFailures == 1 ? fFirstWriteFailure
                                           : std::to_string(fWriteFailures) + " frames could not be written; " +
                                                 fFirstWriteFailure);
        if (fHost.Cancelled() && fFramesWritten + fWriteFailures < Count)
            Fail(Path, "was not split completely: the run was stopped after " + std::to_string(fFramesWritten) +
                           " of " + std::to_string(Count) + " frames");
        else if (Folder)
            HandleStaleFrames(Path, *Folder, Reached);
    }

    std::unique_ptr<TSafeFolder> OpenOutputFolder(const std::string& Path, const TSplitNames& Names) {
        std::string Error, Note;
        if (!Names.Directory.empty() && Names.Folder != SplitNamesOf(Path).Folder) {
            // Under an output root the folders above the GIF's own are made as needed.
            std::error_code Ec;
            std::filesystem::create_directories(Names.Directory, Ec);
            if (Ec) {
                Fail(Path, "cannot create the folder \"" + Names.Directory + "\": " + Ec.message());
                return nullptr;
            }
        }
        std::unique_ptr<TSafeFolder> Folder = fFolders.Open(Path, Names, Error, Note);
        if (!Folder) Fail(Path, Error);
        else fOutput.UseFolder(Folder->Path());
        if (!Note.empty()) Warn(Path, Note);
        return Folder;
    }

    // Frame files of an earlier split beyond this GIF's frames: reported, or removed on request.
    void HandleStaleFrames(const std::string& Path, const TSafeFolder& Folder, int Count) {
        const std::vector<std::string> Stale = StaleFrameFiles(Folder, fStartNumber + Count, fFrameNames);
        if (Stale.empty()) return;
        if (!fCleanStale) {
            Warn(Path, StaleFramesText(Stale));
            return;
        }
        for (const std::string& Name : Stale) {
            int E = 0;
            if (!Folder.RemoveEntry(Name, E))
                Warn(Path, "cannot remove \"" + Folder.Path() + Name + "\": " + std::strerror(E));
        }
    }

    // Hands a copy of the worker image to the encoders. The composition's canvas, the worker
    // image and the copies waiting for their encoders together stay within the storage one
    // picture may take, beyond which the frame is written from the worker image on this thread
    // (false, Task left to the caller). At most 2 x threads frames wait.
    bool SubmitCopy(TIEImageIO& IO, std::unique_ptr<TFrameTask>& Task, TEncoderPool& Pool, const std::string& Path) {
        const TIEBitmap& Source = *IO.IEBitmap();
        const TIEBitmap* Alpha = Source.AlphaChannelOpt();
        Task->Bytes = Source.RowLen() * Source.Height() + (Alpha ? Alpha->RowLen() * Alpha->Height() : 0);
        const std::int64_t Held = IO.GIFComposerBytes() + Task->Bytes;
        const std::int64_t Budget = IEGlobalSettings().MaxBitmapBytes;
        const std::size_t Limit = std::size_t(fJobs) * 2;
        while (Pool.InFlight() >= Limit || (Pool.InFlight() > 0 && Held + Pool.InFlightBytes() + Task->Bytes > Budget))
            Report(Path, *Pool.TakeOldest(true));
        if (Held + Task->Bytes > Budget) return false;
        Task->Bitmap = std::make_unique<TIEBitmap>();
        Task->Bitmap->SetLocation(ieMemory);
        Task->Bitmap->Assign(Source);
        Task->Params = std::make_unique<TIOParamsVals>();
        CopyWriterParams(IO.Params(), *Task->Params);
        Pool.Submit(std::move(Task));
        return true;
    }

    TSplitHost& fHost;
    bool fRemoveBlack;
    int fJobs;
    bool fCompact;
    bool fCleanStale;
    TOutputFolders fFolders;
    int fFramesWritten = 0;
    int fWriteFailures = 0;
    std::string fFirstWriteFailure;
    bool fOutOfMemory = false;
    std::vector<TSplitFailure> fFailures;
    TGifOutput fOutput;
    TFrameNameTemplate fFrameNames;
    std::int64_t fStartNumber = 0;
    std::shared_ptr<const TSafeFolder> fFolder;  // the output folder of the GIF being split, once opened
};

}  // namespace

std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, bool RemoveBlackBackground, int Jobs, bool CleanStale) {
    TSplitOptions Options;
    Options.RemoveBlackBackground = RemoveBlackBackground;
    Options.Jobs = Jobs;
    Options.CleanStale = CleanStale;
    return SplitGifFiles(Host, Options);
}

std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, const TSplitOptions& Options) {
    TSplitOptions Run = Options;
    if (Run.Jobs <= 0) Run.Jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    return TJob(Host, Run).Run();
}
