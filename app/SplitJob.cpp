// The job loop: reads the queue, splits its GIFs one after the other on this thread or side by
// side on the GIF threads, and makes every call to the front end on this thread (the one that
// called SplitGifFiles) in the order a split of one GIF after the other makes them. Everything
// here runs on that thread; what it shares with the other threads goes through TSplitShared.
#include "app/SplitJob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

#include "app/EncoderPool.h"
#include "app/GifCallLog.h"
#include "app/GifSplit.h"
#include "app/GifThreads.h"
#include "app/SplitShared.h"
#include "image/IEGlobalSettings.h"
#include "processing/Layers.h"

namespace {

// How many GIFs past the oldest unfinished one may be split or wait to be told, per thread.
constexpr std::size_t kGifsAheadPerThread = 4;
// The front end's Cancelled is a question, not an event: while it waits for the GIFs, the job's
// thread still asks it this often, so a stop is seen during a long frame.
constexpr std::chrono::milliseconds kAskFrontEndEvery{20};

// With SkipExisting: the folders that hold the complete splits of the queued GIFs, looked at a
// batch ahead of the GIFs handed over, side by side on the run's threads (a look is a few system
// calls; one at a time on this thread it would take longer than a resumed run's GIFs otherwise).
class TSkipLookAhead {
public:
    TSkipLookAhead(const std::vector<std::string>& List, const TSplitOptions& Options, TSplitShared& Shared)
        : fList(List), fOptions(Options), fShared(Shared) {}
    /// The folder holding GIF Index's complete split ("" when none), with its frame count.
    const std::string& FolderOf(std::size_t Index, int& Frames) {
        if (Index < fFrom || Index >= fFrom + fFolders.size()) LookFrom(Index);
        Frames = fFrames[Index - fFrom];
        return fFolders[Index - fFrom];
    }

private:
    void LookFrom(std::size_t From) {
        const std::size_t Threads = std::size_t(std::max(1, fOptions.Jobs));
        const std::size_t Count = std::min(fList.size() - From, Threads * kLooksPerThread);
        fFrom = From;
        fFolders.assign(Count, std::string());
        fFrames.assign(Count, 0);
        std::atomic<std::size_t> Next{0};
        const auto Look = [&] {
            for (std::size_t I; (I = Next++) < Count;) {
                try {
                    fFolders[I] = CompleteSplitFolder(From + I, fList[From + I], fOptions, fShared, fFrames[I]);
                } catch (...) {
                    fFolders[I].clear();  // looked at as any other GIF when it is split
                }
            }
        };
        std::vector<std::thread> Helpers;
        try {
            for (std::size_t T = 1; T < Threads && T * 8 < Count; ++T) Helpers.emplace_back(Look);
        } catch (const std::system_error&) {
            // Fewer helpers: this thread looks at the rest.
        }
        Look();
        for (std::thread& T : Helpers) T.join();
    }

    static constexpr std::size_t kLooksPerThread = 256;
    const std::vector<std::string>& fList;
    const TSplitOptions& fOptions;
    TSplitShared& fShared;
    std::size_t fFrom = 0;
    std::vector<std::string> fFolders;  // by queue index from fFrom
    std::vector<int> fFrames;
};

// The GIFs split side by side and their threads. The destructor is the one way out of a run
// (return or exception): the run is abandoned, so every waiter returns, the threads are joined
// (they finish or drop the GIFs handed over), and only then are the GIFs freed.
struct TSideBySide {
    TSideBySide(TSplitShared& Shared, std::size_t Threads) : fShared(Shared), fThreads(Threads) {}
    ~TSideBySide() { fShared.Abandon(); }

    TSplitShared& fShared;
    std::deque<std::unique_ptr<TGifSplit>> fGifs;  // handed over and not yet told, oldest first
    TGifThreads fThreads;                          // declared after fGifs: joined before they go
};

// The run: up to Jobs GIFs of the queue split at once, oldest first, while every call to the
// front end is made on this thread in the order a split of one GIF after the other makes them.
// The oldest GIF's calls are told as they come; the later GIFs' wait for their turn.
class TJob {
public:
    TJob(TSplitHost& Host, const TSplitOptions& Options) : fHost(Host), fOptions(Options) {}

    // Destruction order: the GIF threads (with the GIFs) end inside RunSideBySide, the encoder
    // pool after them (a GIF may wait for its encoders to the last), the shared state last.
    std::vector<TSplitFailure> Run() {
        const std::vector<std::string> List = fHost.ReadQueue();
        TSplitShared Shared(List.size(), TOutputFiles{fOptions.FrameNames, fOptions.MetadataName, fOptions.StartNumber},
                            RunStop(fOptions));
        std::unique_ptr<TEncoderPool> Pool;
        if (fOptions.Jobs > 1) Pool = std::make_unique<TEncoderPool>(fOptions.Jobs, fOptions.RemoveBlackBackground);
        if (fOptions.Jobs == 1 || List.size() <= 1) {
            // Nothing to split beside the GIF: it is composed here, its frames encoded on the pool.
            RunInOrder(List, Shared, Pool.get());
        } else {
            RunSideBySide(List, Shared, Pool.get());
        }
        fHost.SetProgressPosition(0);
        fHost.ClearQueue();
        return std::move(fFailures);
    }

private:
    // One GIF after the other on this thread, its calls told as they come.
    void RunInOrder(const std::vector<std::string>& List, TSplitShared& Shared, TEncoderPool* Pool) {
        TIEImage Worker;
        TIEImageIO& IO = *Worker.GetImageIO();
        for (std::size_t i = 0; i < List.size(); ++i) {
            PollCancelled(Shared);
            if (Shared.Stopped()) break;
            Shared.SetHead(i);
            TGifSplit Gif(i, List[i], fOptions, Shared, Pool, &fHost);
            Gif.Run(Worker, IO);
            TakeResults(Shared, Gif);
        }
    }

    void RunSideBySide(const std::vector<std::string>& List, TSplitShared& Shared, TEncoderPool* Pool) {
        TSideBySide Run(Shared, std::size_t(fOptions.Jobs));
        std::deque<std::unique_ptr<TGifSplit>>& Gifs = Run.fGifs;
        TSkipLookAhead Skips(List, fOptions, Shared);
        std::size_t Next = 0;
        for (;;) {
            PollCancelled(Shared);
            while (!Shared.Stopped() && Next < List.size() && CanStart(Shared, Run.fThreads, Gifs, List[Next])) {
                Gifs.push_back(std::make_unique<TGifSplit>(Next, List[Next], fOptions, Shared, Pool));
                // A GIF already split is told as skipped from here: no thread needs to take it.
                bool Skipped = false;
                if (fOptions.SkipExisting) {
                    int Frames = 0;
                    const std::string Folder = Skips.FolderOf(Next, Frames);  // sets Frames
                    Skipped = Gifs.back()->SkipIfComplete(Folder, Frames);
                }
                if (!Skipped) Run.fThreads.Start(*Gifs.back());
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
                if (Calls.empty()) Shared.WaitForJobEvent(kAskFrontEndEvery);
                continue;
            }
            TakeResults(Shared, Oldest);
            Gifs.pop_front();
            Shared.SetHead(Gifs.empty() ? Next : Gifs.front()->Index());
        }
    }

    // The next GIF is handed to the threads while fewer than one per thread wait for one to be
    // free (a thread done with its GIF goes on with the next at once), it is not too far ahead
    // of the oldest one, no GIF waits for room before it, and no split of the same file is
    // under way.
    bool CanStart(TSplitShared& Shared, const TGifThreads& Threads, const std::deque<std::unique_ptr<TGifSplit>>& Gifs,
                  const std::string& Path) {
        if (Threads.Waiting() >= std::size_t(fOptions.Jobs)) return false;
        if (Gifs.size() >= kGifsAheadPerThread * std::size_t(fOptions.Jobs)) return false;
        if (Shared.WaitingForRoom()) return false;
        const TQueuedFile File(Path);
        for (const auto& G : Gifs)
            if (!G->Finished() && G->File().SameAs(File)) return false;
        return true;
    }

    // A GIF's failures join the run's; what its split threw stops the run and leaves it.
    void TakeResults(TSplitShared& Shared, TGifSplit& Gif) {
        if (const std::exception_ptr E = Gif.Error()) {
            Shared.Stop();
            std::rethrow_exception(E);
        }
        for (TSplitFailure& F : Gif.Failures()) fFailures.push_back(std::move(F));
    }

    void PollCancelled(TSplitShared& Shared) {
        if (Shared.Stopped() || !(Shared.RunStopped() || fHost.Cancelled())) return;
        Shared.Stop();
    }

    TSplitHost& fHost;
    const TSplitOptions& fOptions;
    std::vector<TSplitFailure> fFailures;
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
    if (const int Held = JobsWithinMemoryLimit(Run.Jobs); Held < Run.Jobs) {
        Host.Note("splitting on " + std::to_string(Held) + (Held == 1 ? " job" : " jobs") + " instead of " +
                  std::to_string(Run.Jobs) + ": " + IEMemoryAllowedText() + " holds the threads of no more");
        Run.Jobs = Held;
    }
    return TJob(Host, Run).Run();
}
