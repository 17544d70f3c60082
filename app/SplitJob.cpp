#include "app/SplitJob.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>

#include "app/BlackBackground.h"
#include "app/GifFrameSource.h"
#include "app/OutputFolder.h"
#include "app/SplitOutput.h"
#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"
#include "io/GIFInfo.h"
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

class TFrameBatch;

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
    TFrameBatch* Batch = nullptr;       // the GIF's frames it belongs to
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

// The frames of one GIF handed to the encoders and not yet reported, in frame order. Guarded
// by the pool's lock.
class TFrameBatch {
public:
    std::deque<std::unique_ptr<TFrameTask>> fInFlight;
};

// Encodes frames on worker threads while the GIFs compose their next ones. Each GIF takes its
// results back in its own frame order, so it reports them exactly as it would writing one frame
// at a time.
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
    void Submit(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task) {
        std::lock_guard<std::mutex> L(fMutex);
        Task->Batch = &Batch;
        fQueue.push_back(Task.get());
        Batch.fInFlight.push_back(std::move(Task));
        fWake.notify_one();
    }
    /// Puts a frame written on the GIF's own thread in its place among the GIF's frames.
    void AddWritten(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task) {
        std::lock_guard<std::mutex> L(fMutex);
        Task->Done = true;
        Batch.fInFlight.push_back(std::move(Task));
    }
    /// The batch's oldest task once it is done (waiting for it when Wait), else null.
    std::unique_ptr<TFrameTask> TakeOldest(TFrameBatch& Batch, bool Wait) {
        std::unique_lock<std::mutex> L(fMutex);
        auto& InFlight = Batch.fInFlight;
        if (InFlight.empty()) return nullptr;
        if (Wait) fDoneCv.wait(L, [&] { return InFlight.front()->Done; });
        if (!InFlight.front()->Done) return nullptr;
        std::unique_ptr<TFrameTask> Out = std::move(InFlight.front());
        InFlight.pop_front();
        return Out;
    }
    std::size_t InFlight(const TFrameBatch& Batch) {
        std::lock_guard<std::mutex> L(fMutex);
        return Batch.fInFlight.size();
    }
    /// True when a thread would take a frame submitted now at once.
    bool HasIdleThread() {
        std::lock_guard<std::mutex> L(fMutex);
        return fIdle > fQueue.size();
    }

private:
    void Work() {
        TIEImageIO IO;
        for (;;) {
            TFrameTask* Task = nullptr;
            {
                std::unique_lock<std::mutex> L(fMutex);
                ++fIdle;
                fWake.wait(L, [&] { return fStop || !fQueue.empty(); });
                --fIdle;
                if (fQueue.empty()) return;
                Task = fQueue.front();
                fQueue.pop_front();
            }
            IO.SetIEBitmap(Task->Bitmap.get());
            CopyWriterParams(*Task->Params, IO.Params());
            WriteFrame(IO, *Task, fRemoveBlack);
            IO.SetIEBitmap(nullptr);
            Task->Bitmap.reset();  // the pixels are not needed past here
            std::lock_guard<std::mutex> L(fMutex);
            Task->Done = true;
            fDoneCv.notify_all();
        }
    }

    bool fRemoveBlack;
    std::vector<std::thread> fThreads;
    std::mutex fMutex;
    std::condition_variable fWake, fDoneCv;
    bool fStop = false;
    std::size_t fIdle = 0;
    std::deque<TFrameTask*> fQueue;  // submitted, not yet taken by a thread
};

// A host call of a GIF, kept until the GIF's turn comes to tell the front end.
struct THostCall {
    enum TKind : int { hcGifStarted, hcProgressMax, hcProgressPosition, hcFrameWritten, hcWarning, hcGifFinished };
    TKind Kind = hcProgressPosition;
    int Value = 0;
    std::string Path, Text;
    std::unique_ptr<TSplitResult> Result;

    void TellTo(TSplitHost& Host) const {
        switch (Kind) {
            case hcGifStarted: Host.GifStarted(Path, Value); break;
            case hcProgressMax: Host.SetProgressMax(Value); break;
            case hcProgressPosition: Host.SetProgressPosition(Value); break;
            case hcFrameWritten: Host.FrameWritten(Path); break;
            case hcWarning: Host.Warning(Path, Text); break;
            case hcGifFinished: Host.GifFinished(*Result); break;
        }
    }
};

// What the GIFs of one run share: the stop flag, the storage they hold together, the order in
// which they claim their output folders, and the lock and signal under which their calls are
// recorded for the job's thread.
class TSplitShared {
public:
    TSplitShared(std::size_t QueueSize, TOutputFiles Files) : fSettled(QueueSize, false), fFolders(std::move(Files)) {}

    std::mutex fMutex;
    std::condition_variable fEvent;  // the head moved, storage given back, the run stopped
    std::condition_variable fToldCv;    // the GIF being told has been told its calls
    std::condition_variable fJobEvent;  // for the job's thread: a call recorded, a GIF done, a GIF waits
    std::atomic<bool> fStop{false};
    std::atomic<int> fRunning{0};    // GIFs being split at this moment

    /// True when other GIFs are split beside this one: the threads are kept busy by them.
    bool Crowded() const { return fRunning.load() > 1; }
    void Notify() {
        fEvent.notify_all();
        fToldCv.notify_all();
        TellJob();
    }
    /// Wakes the job's thread (any thread, with or without the lock).
    void TellJob() {
        ++fJobEvents;
        fJobEvent.notify_all();
    }
    std::atomic<std::uint64_t> fJobEvents{0};  // counts what the job's thread is woken for

    // Storage: each GIF's composer and worker image, and the frames waiting for the encoders.
    /// Takes Bytes when they fit within the budget.
    bool TryTake(std::int64_t Bytes) {
        std::lock_guard<std::mutex> L(fMutex);
        if (fHeld + Bytes > IEGlobalSettings().MaxBitmapBytes) return false;
        fHeld += Bytes;
        return true;
    }
    /// Gives back From and takes To, whether or not the budget has room.
    void Exchange(std::int64_t From, std::int64_t To) {
        {
            std::lock_guard<std::mutex> L(fMutex);
            fHeld += To - From;
        }
        if (To < From) Notify();
    }
    /// Waits until Bytes fit within the budget, or GIF Index is the oldest one of the run, and
    /// takes them. False, taking nothing, when the run stops first.
    bool WaitForRoom(std::size_t Index, std::int64_t Bytes) {
        std::unique_lock<std::mutex> L(fMutex);
        fWaitingForRoom = true;
        fEvent.wait(L, [&] {
            return fStop.load() || Index == fHead || fHeld + Bytes <= IEGlobalSettings().MaxBitmapBytes;
        });
        fWaitingForRoom = false;
        TellJob();
        if (fStop.load() && Index != fHead) return false;
        fHeld += Bytes;
        return true;
    }
    bool WaitingForRoom() const { return fWaitingForRoom; }
    bool IsHeadLocked(std::size_t Index) const { return Index == fHead; }
    void SetHead(std::size_t Index) {
        {
            std::lock_guard<std::mutex> L(fMutex);
            fHead = Index;
        }
        Notify();
    }

    /// Opens GIF Index's output folder once every GIF before it has opened its own or will open
    /// none, so the same GIF gets the same folder for any number of threads. The thread that
    /// makes a turn come opens the folders asked for from there on, in queue order, so the
    /// claims never wait on one thread waking the next.
    std::unique_ptr<TSafeFolder> OpenFolder(std::size_t Index, const std::string& GifPath, const TSplitNames& Names,
                                            std::string& Error, std::string& Note) {
        TClaimRequest R;
        R.GifPath = &GifPath;
        R.Names = &Names;
        std::unique_lock<std::mutex> L(fClaimMutex);
        fRequests[Index] = &R;
        ServeClaims(L);
        fClaimCv.wait(L, [&] { return R.Done; });
        Error = std::move(R.Error);
        Note = std::move(R.Note);
        return std::move(R.Folder);
    }
    /// GIF Index opens no (more) folder.
    void SettleClaim(std::size_t Index) {
        std::unique_lock<std::mutex> L(fClaimMutex);
        fSettled[Index] = true;
        ServeClaims(L);
    }

private:
    struct TClaimRequest {
        const std::string* GifPath = nullptr;
        const TSplitNames* Names = nullptr;
        std::unique_ptr<TSafeFolder> Folder;
        std::string Error, Note;
        bool Done = false;
    };

    // Moves the turn on over the GIFs whose claims are made, opening the folders asked for on
    // the way (the lock L let go meanwhile). One thread at a time serves.
    void ServeClaims(std::unique_lock<std::mutex>& L) {
        if (fServing) return;
        fServing = true;
        for (;;) {
            while (fClaimTurn < fSettled.size() && fSettled[fClaimTurn]) ++fClaimTurn;
            const auto It = fRequests.find(fClaimTurn);
            if (It == fRequests.end()) break;
            TClaimRequest& R = *It->second;
            fRequests.erase(It);
            L.unlock();
            R.Folder = fFolders.Open(*R.GifPath, *R.Names, R.Error, R.Note);
            L.lock();
            R.Done = true;
            fSettled[fClaimTurn] = true;
            fClaimCv.notify_all();
        }
        fServing = false;
    }

    std::int64_t fHeld = 0;
    std::size_t fHead = 0;           // the oldest GIF not yet told to the front end
    bool fWaitingForRoom = false;
    std::mutex fClaimMutex;
    std::condition_variable fClaimCv;
    std::map<std::size_t, TClaimRequest*> fRequests;  // folders asked for before their turn
    bool fServing = false;           // a thread opens the folders asked for
    std::vector<bool> fSettled;      // by queue index: the GIF's folder claim is made
    std::size_t fClaimTurn = 0;      // the first GIF whose claim is not made
    TOutputFolders fFolders;
};

// How many calls the GIF being told may have recorded beyond those told (about two a frame).
constexpr std::size_t kMostCallsAhead = 64;

// The host a GIF is split for. On the job's thread (Direct) it passes every call on at once;
// on another thread it records them, in order, for the job to tell the front end when the GIF's
// turn comes, and a stop is what the job's thread has seen.
class TGifCallLog : public TSplitHost {
public:
    TGifCallLog(TSplitShared& Shared, std::size_t QueueIndex, TSplitHost* Direct)
        : fShared(Shared), fIndex(QueueIndex), fDirect(Direct) {}
    std::vector<std::string> ReadQueue() override { return {}; }
    void ClearQueue() override {}
    bool Cancelled() override {
        if (fDirect) {
            if (!fShared.fStop.load() && fDirect->Cancelled()) fShared.fStop.store(true);
            return fShared.fStop.load();
        }
        // The GIF being told runs at most a few frames ahead of what the front end has heard,
        // so a stop there stops it close to the frame the front end shows.
        std::unique_lock<std::mutex> L(fShared.fMutex);
        fShared.fToldCv.wait(L, [&] {
            return fShared.fStop.load() || !fShared.IsHeadLocked(fIndex) || fRecorded - fTold <= kMostCallsAhead;
        });
        return fShared.fStop.load();
    }
    /// The job's thread has told Count more calls and asked whether to stop.
    void MarkTold(std::size_t Count) {
        if (Count == 0) return;
        {
            std::lock_guard<std::mutex> L(fShared.fMutex);
            fTold += Count;
        }
        fShared.fToldCv.notify_all();
    }
    void SetProgressMax(int Value) override { Record(THostCall::hcProgressMax, Value); }
    void SetProgressPosition(int Value) override { Record(THostCall::hcProgressPosition, Value); }
    void GifStarted(const std::string& Path, int FrameCount) override {
        Record(THostCall::hcGifStarted, FrameCount, Path);
    }
    void FrameWritten(const std::string& FramePath) override { Record(THostCall::hcFrameWritten, 0, FramePath); }
    void Warning(const std::string& Path, const std::string& Message) override {
        Record(THostCall::hcWarning, 0, Path, Message);
    }
    void GifFinished(const TSplitResult& Result) override {
        THostCall C;
        C.Kind = THostCall::hcGifFinished;
        C.Result = std::make_unique<TSplitResult>(Result);
        Record(std::move(C), false);
    }
    /// The GIF is done: its calls are all recorded. The last touch of the GIF by its thread.
    void MarkDone() { Record(THostCall{}, true, false); }

    /// The calls recorded since the last take, and whether the GIF is done (its last call
    /// among them).
    std::vector<THostCall> TakeNew(bool& Done) {
        std::lock_guard<std::mutex> L(fShared.fMutex);
        std::vector<THostCall> Out = std::move(fCalls);
        fCalls.clear();
        Done = fDone;
        return Out;
    }

private:
    void Record(THostCall::TKind Kind, int Value, const std::string& Path = {}, const std::string& Text = {}) {
        THostCall C;
        C.Kind = Kind;
        C.Value = Value;
        C.Path = Path;
        C.Text = Text;
        Record(std::move(C), false);
    }
    void Record(THostCall Call, bool Last, bool Tell = true) {
        if (fDirect) {
            if (Tell) Call.TellTo(*fDirect);
            return;
        }
        std::lock_guard<std::mutex> L(fShared.fMutex);
        if (Tell) {
            fCalls.push_back(std::move(Call));
            ++fRecorded;
        }
        fDone = fDone || Last;
        // The job's thread waits only for the calls of the GIF it tells now and for GIFs done.
        // Woken under the lock: once done, the GIF and this log may be gone after it.
        if (Last || fShared.IsHeadLocked(fIndex)) fShared.TellJob();
    }

    TSplitShared& fShared;
    std::size_t fIndex;
    TSplitHost* fDirect;
    std::vector<THostCall> fCalls;  // recorded, not yet taken
    std::size_t fRecorded = 0, fTold = 0;
    bool fDone = false;
};

// The storage of a bitmap with its alpha channel.
std::int64_t StorageOf(const TIEBitmap& Bitmap) {
    const TIEBitmap* Alpha = Bitmap.AlphaChannelOpt();
    return Bitmap.RowLen() * Bitmap.Height() + (Alpha ? Alpha->RowLen() * Alpha->Height() : 0);
}

// The identity of a queued file, to keep two splits of one GIF from running at once (they would
// share an output folder); the path itself when the file cannot be looked at.
struct TQueuedFile {
    std::uint64_t Device = 0, Inode = 0;
    std::string Path;
    explicit TQueuedFile(const std::string& P) : Path(P) {
        struct stat St {};
        if (::stat(P.c_str(), &St) == 0) {
            Device = St.st_dev;
            Inode = St.st_ino;
        }
    }
    bool SameAs(const TQueuedFile& O) const { return Inode != 0 ? Inode == O.Inode && Device == O.Device : Path == O.Path; }
};

// One queued GIF split from start to end on one thread, with its own worker image's IO and
// frame source, its frames encoded on the run's encoder pool or on that thread. What it tells
// the front end goes into its call log.
class TGifSplit {
public:
    /// With Direct (the front end, when split on the job's thread) the calls go straight to it.
    TGifSplit(std::size_t QueueIndex, std::string Path, const TSplitOptions& Options, TSplitShared& Shared,
              TEncoderPool* Pool, TSplitHost* Direct = nullptr)
        : fIndex(QueueIndex), fPath(std::move(Path)), fFile(fPath), fHost(Shared, QueueIndex, Direct), fShared(Shared), fPool(Pool),
          fRemoveBlack(Options.RemoveBlackBackground), fJobs(Options.Jobs), fCompact(Options.Compact),
          fCleanStale(Options.CleanStale), fOutput(Options), fFrameNames(Options.FrameNames),
          fStartNumber(Options.StartNumber) {}

    TGifCallLog& Log() { return fHost; }
    const std::string& Path() const { return fPath; }
    std::vector<TSplitFailure>& Failures() { return fFailures; }
    /// What the split threw, if anything; told when the GIF's turn comes.
    std::exception_ptr Error() const { return fError; }

    /// Splits the GIF through IO (a worker image's component).
    void Run(TIEImage& Worker, TIEImageIO& IO) {
        try {
            fOutput.Begin(fIndex, fPath, 0);
            fFolder.reset();
            SplitOne(Worker, IO, fPath, fPool);
            fShared.SettleClaim(fIndex);
            if (!fNotStarted) {
                if (const std::string Failure = fOutput.Finish(fFolder.get()); !Failure.empty()) Fail(fPath, Failure);
                fFolder.reset();
                fHost.GifFinished(fOutput.Result(fFailures));
            }
        } catch (...) {
            fError = std::current_exception();
            while (fPool && fPool->TakeOldest(fBatch, true)) {
            }
            fShared.SettleClaim(fIndex);
        }
        fFolder.reset();
        Worker.Clear();
        fShared.Exchange(fReserved, 0);
        fReserved = 0;
        fFinished.store(true);
        --fShared.fRunning;
        fHost.MarkDone();
    }
    std::size_t Index() const { return fIndex; }
    const TQueuedFile& File() const { return fFile; }
    /// True once the split is over (its calls may still wait to be told).
    bool Finished() const { return fFinished.load(); }

private:
    void Fail(const std::string& Path, const std::string& Reason) { fFailures.push_back(TSplitFailure{Path, Reason}); }
    void Warn(const std::string& Path, const std::string& Message) {
        fOutput.Warning(Message);
        fHost.Warning(Path, Message);
    }

    // Reports a written (or failed) frame of the GIF being split, in frame order.
    void Report(const std::string& Path, TFrameTask& Task) {
        if (Task.Bytes > 0) fShared.Exchange(Task.Bytes, 0);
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
    void HoldWhatIsLoaded(TIEImageIO& IO) {
        const std::int64_t Now = IO.GIFComposerBytes() + (IO.IEBitmap() ? StorageOf(*IO.IEBitmap()) : 0);
        fShared.Exchange(fReserved, Now);
        fReserved = Now;
    }

    // A GIF beside older ones waits for room for its canvas before its first frame; the oldest
    // one always goes on. False when the run stopped before the GIF could start.
    bool WaitForRoom(const TGifFrameSource& Source) {
        const std::int64_t Canvas = GifComposedLoadBytes(Source.ScreenWidth(), Source.ScreenHeight(), false);
        if (!fShared.WaitForRoom(fIndex, Canvas)) return false;
        fReserved = Canvas;
        return true;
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
        if (Splittable && !WaitForRoom(Source)) {
            fNotStarted = true;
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
        fOutput.Start(Count, Source);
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
                std::unique_ptr<TFrameTask> Done = Pool->TakeOldest(fBatch, Wait);
                if (!Done) break;
                Report(Path, *Done);
            }
        };
        for (int j = 0; j < Count; ++j) {
            Worker.Clear();
            const bool Loaded = Source.LoadFrame(j);
            HoldWhatIsLoaded(IO);
            fOutput.FrameLoaded(j, Source.Status() == gfsDamaged);
            if (!Loaded) break;
            if (!Folder && !(Folder = OpenOutputFolder(Path, Names))) break;
            Reached = j + 1;
            IO.SetPNGForm(fCompact ? pngCompact : pngTruecolour);
            auto Task = std::make_unique<TFrameTask>();
            Task->Index = j;
            Task->Folder = Folder;
            Task->Name = fOutput.FrameName(j);
            Task->Path = Folder->Path() + Task->Name;
            if (!Pool || !SubmitCopy(IO, Task, *Pool, Path)) {
                WriteFrame(IO, *Task, fRemoveBlack);
                if (Pool && Pool->InFlight(fBatch) > 0) Pool->AddWritten(fBatch, std::move(Task));
                else Report(Path, *Task);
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
        std::unique_ptr<TSafeFolder> Folder = fShared.OpenFolder(fIndex, Path, Names, Error, Note);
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

    // Hands a copy of the worker image to the encoders. What the run's GIFs hold (their
    // composers and worker images) and the copies waiting for the encoders together stay within
    // the storage one picture may take, beyond which the frame is written from the worker image
    // on this thread (false, Task left to the caller). At most 2 x threads frames of a GIF wait;
    // beside other GIFs, a frame goes to the encoders only when one of them is idle.
    bool SubmitCopy(TIEImageIO& IO, std::unique_ptr<TFrameTask>& Task, TEncoderPool& Pool, const std::string& Path) {
        const TIEBitmap& Source = *IO.IEBitmap();
        const std::int64_t Bytes = StorageOf(Source);
        if (fShared.Crowded() && !Pool.HasIdleThread()) return false;
        const std::size_t Limit = std::size_t(fJobs) * 2;
        while (Pool.InFlight(fBatch) >= Limit) Report(Path, *Pool.TakeOldest(fBatch, true));
        while (!fShared.TryTake(Bytes)) {
            if (Pool.InFlight(fBatch) == 0) return false;
            Report(Path, *Pool.TakeOldest(fBatch, true));
        }
        Task->Bytes = Bytes;
        Task->Bitmap = std::make_unique<TIEBitmap>();
        Task->Bitmap->SetLocation(ieMemory);
        Task->Bitmap->Assign(Source);
        Task->Params = std::make_unique<TIOParamsVals>();
        CopyWriterParams(IO.Params(), *Task->Params);
        Pool.Submit(fBatch, std::move(Task));
        return true;
    }

    std::size_t fIndex;
    std::string fPath;
    TQueuedFile fFile;
    std::atomic<bool> fFinished{false};
    TGifCallLog fHost;
    TSplitShared& fShared;
    TEncoderPool* fPool;
    TFrameBatch fBatch;
    bool fRemoveBlack;
    int fJobs;
    bool fCompact;
    bool fCleanStale;
    int fFramesWritten = 0;
    int fWriteFailures = 0;
    std::string fFirstWriteFailure;
    bool fOutOfMemory = false;
    bool fNotStarted = false;        // the run stopped while the GIF waited for room
    std::int64_t fReserved = 0;      // the storage taken for the composer and the worker image
    std::vector<TSplitFailure> fFailures;
    TGifOutput fOutput;
    TFrameNameTemplate fFrameNames;
    std::int64_t fStartNumber = 0;
    std::shared_ptr<const TSafeFolder> fFolder;  // the output folder, once opened
    std::exception_ptr fError;
};

// The threads that split GIFs, one GIF each at a time, each with its own worker image. A GIF
// is handed over only while fewer GIFs run than there may be threads, so every GIF handed over
// runs at once; a thread is made when none is free.
class TGifThreads {
public:
    ~TGifThreads() {
        {
            std::lock_guard<std::mutex> L(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        for (auto& T : fThreads) T.join();
    }
    void Start(TGifSplit& Gif) {
        std::lock_guard<std::mutex> L(fMutex);
        fQueue.push_back(&Gif);
        if (fIdle < fQueue.size()) fThreads.emplace_back([this] { Work(); });
        else fWake.notify_one();
    }

private:
    void Work() {
        TIEImage Worker;
        TIEImageIO& IO = *Worker.GetImageIO();
        for (;;) {
            TGifSplit* Gif = nullptr;
            {
                std::unique_lock<std::mutex> L(fMutex);
                if (fQueue.empty()) {
                    ++fIdle;
                    fWake.wait(L, [&] { return fStop || !fQueue.empty(); });
                    --fIdle;
                }
                if (fQueue.empty()) return;
                Gif = fQueue.front();
                fQueue.pop_front();
            }
            Gif->Run(Worker, IO);
        }
    }

    std::vector<std::thread> fThreads;
    std::mutex fMutex;
    std::condition_variable fWake;
    bool fStop = false;
    std::size_t fIdle = 0;  // threads waiting for a GIF
    std::deque<TGifSplit*> fQueue;
};

// How many GIFs past the oldest unfinished one may be split or wait to be told, per thread.
constexpr std::size_t kGifsAheadPerThread = 4;

// The run: up to Jobs GIFs of the queue split at once, oldest first, while every call to the
// front end is made on this thread in the order a split of one GIF after the other makes them.
// The oldest GIF's calls are told as they come; the later GIFs' wait for their turn.
class TJob {
public:
    TJob(TSplitHost& Host, const TSplitOptions& Options) : fHost(Host), fOptions(Options) {}

    std::vector<TSplitFailure> Run() {
        const std::vector<std::string> List = fHost.ReadQueue();
        TSplitShared Shared(List.size(), TOutputFiles{fOptions.FrameNames, fOptions.MetadataName});
        std::deque<std::unique_ptr<TGifSplit>> Gifs;  // started and not yet told, oldest first
        std::unique_ptr<TEncoderPool> Pool;
        if (fOptions.Jobs > 1) Pool = std::make_unique<TEncoderPool>(fOptions.Jobs, fOptions.RemoveBlackBackground);
        if (fOptions.Jobs == 1 || List.size() <= 1) {
            // Nothing to split beside the GIF: it is composed here, its frames encoded on the pool.
            RunInOrder(List, Shared, Pool.get());
            return Finish();
        }
        TGifThreads Threads;
        std::size_t Next = 0;
        for (;;) {
            PollCancelled(Shared);
            while (!Shared.fStop.load() && Next < List.size() && CanStart(Shared, Gifs, List[Next])) {
                Gifs.push_back(std::make_unique<TGifSplit>(Next, List[Next], fOptions, Shared, Pool.get()));
                ++Shared.fRunning;
                Threads.Start(*Gifs.back());
                ++Next;
            }
            if (Gifs.empty()) break;
            TGifSplit& Oldest = *Gifs.front();
            bool Done = false;
            const std::vector<THostCall> Calls = Oldest.Log().TakeNew(Done);
            for (const THostCall& C : Calls) C.TellTo(fHost);
            if (!Calls.empty()) PollCancelled(Shared);
            Oldest.Log().MarkTold(Calls.size());
            if (!Done) {
                if (Calls.empty()) WaitForEvent(Shared);
                continue;
            }
            TakeResults(Shared, Oldest);
            Gifs.pop_front();
            Shared.SetHead(Gifs.empty() ? Next : Gifs.front()->Index());
        }
        return Finish();
    }

private:
    // The next GIF starts while a thread is free, it is not too far ahead of the oldest one,
    // no GIF waits for room before it, and no split of the same file runs.
    bool CanStart(TSplitShared& Shared, const std::deque<std::unique_ptr<TGifSplit>>& Gifs, const std::string& Path) {
        if (Shared.fRunning.load() >= fOptions.Jobs) return false;
        if (Gifs.size() >= kGifsAheadPerThread * std::size_t(fOptions.Jobs)) return false;
        {
            std::lock_guard<std::mutex> L(Shared.fMutex);
            if (Shared.WaitingForRoom()) return false;
        }
        const TQueuedFile File(Path);
        for (const auto& G : Gifs)
            if (!G->Finished() && G->File().SameAs(File)) return false;
        return true;
    }

    std::vector<TSplitFailure> Finish() {
        fHost.SetProgressPosition(0);
        fHost.ClearQueue();
        return std::move(fFailures);
    }

    // One GIF after the other on this thread, its calls told as they come.
    void RunInOrder(const std::vector<std::string>& List, TSplitShared& Shared, TEncoderPool* Pool) {
        TIEImage Worker;
        TIEImageIO& IO = *Worker.GetImageIO();
        for (std::size_t i = 0; i < List.size(); ++i) {
            PollCancelled(Shared);
            if (Shared.fStop.load()) break;
            Shared.SetHead(i);
            ++Shared.fRunning;
            TGifSplit Gif(i, List[i], fOptions, Shared, Pool, &fHost);
            Gif.Run(Worker, IO);
            TakeResults(Shared, Gif);
        }
    }

    void TakeResults(TSplitShared& Shared, TGifSplit& Gif) {
        if (const std::exception_ptr E = Gif.Error()) {
            Shared.fStop.store(true);
            Shared.Notify();
            std::rethrow_exception(E);
        }
        for (TSplitFailure& F : Gif.Failures()) fFailures.push_back(std::move(F));
    }

    void PollCancelled(TSplitShared& Shared) {
        if (Shared.fStop.load() || !fHost.Cancelled()) return;
        Shared.fStop.store(true);
        Shared.Notify();
    }

    // Waits for a call recorded, a GIF done or waiting, at most a moment: the time limit lets
    // a stop be seen during a long frame.
    void WaitForEvent(TSplitShared& Shared) {
        std::unique_lock<std::mutex> L(Shared.fMutex);
        Shared.fJobEvent.wait_for(L, std::chrono::milliseconds(20), [&] { return Shared.fJobEvents.load() != fSeen; });
        fSeen = Shared.fJobEvents.load();
    }

    TSplitHost& fHost;
    const TSplitOptions& fOptions;
    std::vector<TSplitFailure> fFailures;
    std::uint64_t fSeen = 0;  // the events the job's thread has looked at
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
