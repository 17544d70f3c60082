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
// One GIF's frames on the pool, oldest first. Only the GIF's own thread adds and takes them
// (under the pool's lock, beside the encoders that mark them done), so that thread may read
// how many there are without the lock.
class TFrameBatch {
public:
    std::deque<std::unique_ptr<TFrameTask>> fInFlight;
    std::condition_variable fDone;  // one of them is done; with the pool's lock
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
        ++fWorking;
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
        auto& InFlight = Batch.fInFlight;
        if (InFlight.empty()) return nullptr;
        std::unique_lock<std::mutex> L(fMutex);
        if (Wait) Batch.fDone.wait(L, [&] { return InFlight.front()->Done; });
        if (!InFlight.front()->Done) return nullptr;
        std::unique_ptr<TFrameTask> Out = std::move(InFlight.front());
        InFlight.pop_front();
        return Out;
    }
    /// On the batch's own thread.
    static std::size_t InFlight(const TFrameBatch& Batch) { return Batch.fInFlight.size(); }
    /// True when a frame submitted now would be taken at once, and, with Busy other threads at
    /// work, leave no more threads at work than the pool has.
    bool HasRoomBeside(std::size_t Busy) const { return Busy + fWorking.load() < fThreads.size(); }

private:
    void Work() {
        TIEImageIO IO;
        for (;;) {
            TFrameTask* Task = nullptr;
            {
                std::unique_lock<std::mutex> L(fMutex);
                fWake.wait(L, [&] { return fStop || !fQueue.empty(); });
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
            --fWorking;
            // Under the lock: the batch's thread cannot have gone on and ended the batch yet.
            Task->Batch->fDone.notify_all();
        }
    }

    bool fRemoveBlack;
    std::vector<std::thread> fThreads;
    std::mutex fMutex;
    std::condition_variable fWake;
    bool fStop = false;
    std::deque<TFrameTask*> fQueue;  // submitted, not yet taken by a thread
    std::atomic<std::size_t> fWorking{0};  // submitted, not yet encoded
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
    TSplitShared(std::size_t QueueSize, TOutputFiles Files)
        : fSettled(QueueSize, false), fKeyKnown(QueueSize, false), fKeys(QueueSize), fFolders(std::move(Files)) {}

    std::mutex fMutex;
    std::condition_variable fEvent;  // the head moved, storage given back, the run stopped
    std::condition_variable fToldCv;    // the GIF being told has been told its calls
    std::condition_variable fJobEvent;  // for the job's thread: a call recorded, a GIF done, a GIF waits
    std::atomic<bool> fStop{false};
    std::atomic<int> fRunning{0};    // GIFs being split at this moment

    /// True when other GIFs are split beside this one: the threads are kept busy by them.
    bool Crowded() const { return fRunning.load() > 1; }
    /// Wakes every waiter: the run stopped or the head moved.
    void Notify() {
        TellJob();
        fEvent.notify_all();
        fToldCv.notify_all();
    }
    /// Wakes the job's thread; the caller holds fMutex.
    void TellJobLocked() {
        ++fJobEvents;
        fJobEvent.notify_all();
    }
    /// Wakes the job's thread; the caller does not hold fMutex.
    void TellJob() {
        {
            std::lock_guard<std::mutex> L(fMutex);
            ++fJobEvents;
        }
        fJobEvent.notify_all();
    }
    std::uint64_t fJobEvents = 0;  // counts what the job's thread is woken for; under fMutex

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
        if (From == To) return;
        bool Wake = false;
        {
            std::lock_guard<std::mutex> L(fMutex);
            fHeld += To - From;
            Wake = To < From && fWaitingForRoom > 0;
        }
        if (Wake) fEvent.notify_all();
    }
    /// Stops the run: no GIF starts from here on that a later one has not started before it.
    void Stop() {
        {
            std::lock_guard<std::mutex> L(fMutex);
            fStop.store(true);
        }
        Notify();
    }
    /// False once GIF Index may not start any more (see Stop).
    bool MayStart(std::size_t Index) {
        std::lock_guard<std::mutex> L(fMutex);
        return MayStartLocked(Index);
    }
    /// Starts GIF Index, or tells it may not start.
    bool Start(std::size_t Index) {
        std::lock_guard<std::mutex> L(fMutex);
        return StartLocked(Index);
    }
    /// Waits until Bytes fit within the budget, or GIF Index is the oldest one of the run, takes
    /// them and starts the GIF. False, taking nothing, when it may not start.
    bool WaitForRoom(std::size_t Index, std::int64_t Bytes) {
        std::unique_lock<std::mutex> L(fMutex);
        const auto Fits = [&] { return Index == fHead || fHeld + Bytes <= IEGlobalSettings().MaxBitmapBytes; };
        ++fWaitingForRoom;
        fEvent.wait(L, [&] { return fStop.load() || Fits(); });
        const bool Starts = StartLocked(Index);
        // Stopped, yet started because a later GIF has: it still waits for its room.
        if (Starts) fEvent.wait(L, Fits);
        --fWaitingForRoom;
        TellJobLocked();
        if (!Starts) return false;
        fHeld += Bytes;
        return true;
    }
    bool WaitingForRoom() const { return fWaitingForRoom > 0; }
    /// With or without fMutex: a GIF asks whether it is the one being told.
    bool IsHead(std::size_t Index) const { return Index == fHead.load(); }
    void SetHead(std::size_t Index) {
        {
            std::lock_guard<std::mutex> L(fMutex);
            fHead = Index;
        }
        Notify();
    }

    /// Tells what GIF Index's folder choices are, before it asks for one.
    void SetClaimKey(std::size_t Index, TFolderClaimKey Key) {
        {
            std::lock_guard<std::mutex> L(fClaimMutex);
            fKeys[Index] = std::move(Key);
            fKeyKnown[Index] = true;
        }
        fClaimCv.notify_all();
    }
    /// Opens GIF Index's output folder once every GIF before it that might compete for the same
    /// folder has opened its own or will open none, so the same GIF gets the same folder for any
    /// number of threads; GIFs that cannot meet open theirs side by side.
    std::unique_ptr<TSafeFolder> OpenFolder(std::size_t Index, const std::string& GifPath, const TSplitNames& Names,
                                            std::string& Error, std::string& Note) {
        {
            std::unique_lock<std::mutex> L(fClaimMutex);
            fClaimCv.wait(L, [&] { return !WaitsForEarlier(Index); });
        }
        std::unique_ptr<TSafeFolder> Folder = fFolders.Open(GifPath, Names, Error, Note);
        SettleClaim(Index);
        return Folder;
    }
    /// GIF Index opens no (more) folder.
    void SettleClaim(std::size_t Index) {
        {
            std::lock_guard<std::mutex> L(fClaimMutex);
            fSettled[Index] = true;
            while (fClaimTurn < fSettled.size() && fSettled[fClaimTurn]) ++fClaimTurn;
        }
        fClaimCv.notify_all();
    }

private:
    // An earlier GIF has yet to open its folder, and it is not known that it cannot want one
    // GIF Index might get.
    bool WaitsForEarlier(std::size_t Index) const {
        for (std::size_t I = fClaimTurn; I < Index; ++I)
            if (!fSettled[I] && (!fKeyKnown[I] || !fKeyKnown[Index] || fKeys[I].MayMeet(fKeys[Index]))) return true;
        return false;
    }

    // Once stopped, the GIFs before the last one started still start and the others do not, so
    // the GIFs told as started are the first of the queue. Under fMutex.
    bool MayStartLocked(std::size_t Index) const { return !fStop.load() || Index < fStartedEnd; }
    bool StartLocked(std::size_t Index) {
        if (!MayStartLocked(Index)) return false;
        fStartedEnd = std::max(fStartedEnd, Index + 1);
        return true;
    }

    std::size_t fStartedEnd = 0;  // one past the last GIF started
    std::int64_t fHeld = 0;
    std::atomic<std::size_t> fHead{0};  // the oldest GIF not yet told to the front end
    int fWaitingForRoom = 0;            // GIFs waiting for room for their canvas
    std::mutex fClaimMutex;
    std::condition_variable fClaimCv;  // a claim made or settled, a key told
    std::vector<bool> fSettled;        // by queue index: the GIF's folder claim is made
    std::vector<bool> fKeyKnown;       // by queue index: its key is told
    std::vector<TFolderClaimKey> fKeys;
    std::size_t fClaimTurn = 0;        // the first GIF whose claim is not made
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
            if (!fShared.fStop.load() && fDirect->Cancelled()) fShared.Stop();
            return fShared.fStop.load();
        }
        // The GIF being told runs at most a few frames ahead of what the front end has heard,
        // so a stop there stops it close to the frame the front end shows.
        const auto Ahead = [&] { return fShared.IsHead(fIndex) && fRecorded.load() - fTold.load() > kMostCallsAhead; };
        if (fShared.fStop.load() || !Ahead()) return fShared.fStop.load();
        std::unique_lock<std::mutex> L(fShared.fMutex);
        fShared.fToldCv.wait(L, [&] { return fShared.fStop.load() || !Ahead(); });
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
        std::lock_guard<std::mutex> L(fMutex);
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
        TSplitShared& Shared = fShared;  // this log may be gone once the GIF is marked done
        {
            std::lock_guard<std::mutex> L(fMutex);
            if (Tell) {
                fCalls.push_back(std::move(Call));
                ++fRecorded;
            }
            fDone = fDone || Last;
            // The job's thread waits only for the calls of the GIF it tells now and for GIFs done.
            if (!Last && !Shared.IsHead(fIndex)) return;
        }
        Shared.TellJob();
    }

    TSplitShared& fShared;
    std::size_t fIndex;
    TSplitHost* fDirect;
    std::mutex fMutex;              // guards fCalls and fDone
    std::vector<THostCall> fCalls;  // recorded, not yet taken
    std::atomic<std::size_t> fRecorded{0}, fTold{0};  // changed under fMutex, fShared.fMutex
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
        ++fShared.fRunning;
        try {
            fOutput.Begin(fIndex, fPath, 0);
            fFolder.reset();
            fNames = OutputNamesOf(fPath);
            TFolderClaimKey Key = TFolderClaimKey::Of(fNames);
            fKeyKnown = Key.Known;
            fShared.SetClaimKey(fIndex, std::move(Key));
            // Handed over before a stop and taken by a thread after it: left alone.
            fNotStarted = !fShared.MayStart(fIndex);
            if (!fNotStarted) SplitOne(Worker, IO, fPath, fPool);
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
        if (Splittable ? !WaitForRoom(Source) : !fShared.Start(fIndex)) {
            fNotStarted = true;
            return;
        }
        const TSplitNames& Names = fNames;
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

    // The GIF's names, its folder where the run puts it.
    TSplitNames OutputNamesOf(const std::string& Path) const {
        TSplitNames Names = SplitNamesOf(Path);
        if (fOutput.Folder() != Names.Folder) {
            // Under an output root: the folder's parent there takes the place of the GIF's own.
            Names.Folder = fOutput.Folder();
            Names.Directory = Names.Folder.substr(0, Names.Folder.find_last_of('/', Names.Folder.size() - 2) + 1);
        }
        return Names;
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
        // Under an output root the folder the choices are made in may have been made just now.
        if (!fKeyKnown) fShared.SetClaimKey(fIndex, TFolderClaimKey::Of(Names));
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
    // beside other GIFs, a frame goes to the encoders only when one of them is idle and the GIFs
    // split at the moment leave a core to it: otherwise the GIFs' own threads keep the cores busy,
    // and their frames waiting for the encoders would only keep them waiting.
    bool SubmitCopy(TIEImageIO& IO, std::unique_ptr<TFrameTask>& Task, TEncoderPool& Pool, const std::string& Path) {
        const TIEBitmap& Source = *IO.IEBitmap();
        const std::int64_t Bytes = StorageOf(Source);
        if (fShared.Crowded() && !Pool.HasRoomBeside(std::size_t(fShared.fRunning.load()))) return false;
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
    bool fNotStarted = false;        // the run stopped before the GIF could start
    std::int64_t fReserved = 0;      // the storage taken for the composer and the worker image
    std::vector<TSplitFailure> fFailures;
    TGifOutput fOutput;
    TFrameNameTemplate fFrameNames;
    std::int64_t fStartNumber = 0;
    TSplitNames fNames;
    bool fKeyKnown = false;  // the claim key told was read from the folder its choices are in
    std::shared_ptr<const TSafeFolder> fFolder;  // the output folder, once opened
    std::exception_ptr fError;
};

// The threads that split GIFs, one GIF each at a time, each with its own worker image, the
// GIFs handed over taken oldest first. A thread is made when none is free, up to Most.
class TGifThreads {
public:
    explicit TGifThreads(std::size_t Most) : fMost(Most) {}
    /// The GIFs handed over that no thread has taken yet.
    std::size_t Waiting() const {
        std::lock_guard<std::mutex> L(fMutex);
        return fQueue.size();
    }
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
        if (fIdle < fQueue.size() && fThreads.size() < fMost) fThreads.emplace_back([this] { Work(); });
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

    std::size_t fMost;
    std::vector<std::thread> fThreads;
    mutable std::mutex fMutex;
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
        TGifThreads Threads(std::size_t(fOptions.Jobs));
        std::size_t Next = 0;
        for (;;) {
            PollCancelled(Shared);
            while (!Shared.fStop.load() && Next < List.size() && CanStart(Shared, Threads, Gifs, List[Next])) {
                Gifs.push_back(std::make_unique<TGifSplit>(Next, List[Next], fOptions, Shared, Pool.get()));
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
    // The next GIF is handed to the threads while fewer than one per thread wait for one to be
    // free (a thread done with its GIF goes on with the next at once), it is not too far ahead
    // of the oldest one, no GIF waits for room before it, and no split of the same file is
    // under way.
    bool CanStart(TSplitShared& Shared, const TGifThreads& Threads, const std::deque<std::unique_ptr<TGifSplit>>& Gifs,
                  const std::string& Path) {
        if (Threads.Waiting() >= std::size_t(fOptions.Jobs)) return false;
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
            TGifSplit Gif(i, List[i], fOptions, Shared, Pool, &fHost);
            Gif.Run(Worker, IO);
            TakeResults(Shared, Gif);
        }
    }

    void TakeResults(TSplitShared& Shared, TGifSplit& Gif) {
        if (const std::exception_ptr E = Gif.Error()) {
            Shared.Stop();
            std::rethrow_exception(E);
        }
        for (TSplitFailure& F : Gif.Failures()) fFailures.push_back(std::move(F));
    }

    void PollCancelled(TSplitShared& Shared) {
        if (Shared.fStop.load() || !fHost.Cancelled()) return;
        Shared.Stop();
    }

    // Waits for a call recorded, a GIF done or waiting, at most a moment: the time limit lets
    // a stop be seen during a long frame.
    void WaitForEvent(TSplitShared& Shared) {
        std::unique_lock<std::mutex> L(Shared.fMutex);
        Shared.fJobEvent.wait_for(L, std::chrono::milliseconds(20), [&] { return Shared.fJobEvents != fSeen; });
        fSeen = Shared.fJobEvents;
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
