#include "app/SplitJob.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "app/BlackBackground.h"
#include "app/SafeSave.h"
#include "gif/GIFReader.h"
#include "image/IEErrors.h"
#include "image/IEGlobalSettings.h"
#include "image/ImageIO.h"
#include "processing/Layers.h"

TSplitNames SplitNamesOf(const std::string& GifPath) {
    TSplitNames N;
    const std::size_t Slash = GifPath.find_last_of('/');
    N.Directory = Slash == std::string::npos ? std::string() : GifPath.substr(0, Slash + 1);
    N.FileName = Slash == std::string::npos ? GifPath : GifPath.substr(Slash + 1);
    const std::size_t Dot = N.FileName.find_last_of('.');
    N.Extension = Dot == std::string::npos ? std::string() : N.FileName.substr(Dot);
    N.BaseName = N.FileName.substr(0, N.FileName.size() - N.Extension.size());
    // A name that is all extension (".gif") would make the GIF's own folder the output folder
    // and replace unrelated files there; its frames get a folder of their own instead.
    N.Folder = N.Directory + (N.BaseName.empty() ? N.FileName + ".frames" : N.BaseName) + "/";
    return N;
}

std::string FramePathOf(const TSplitNames& Names, int Index) { return Names.Folder + std::to_string(Index) + ".png"; }

namespace {

bool HasGIFSignature(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    char Sig[3] = {};
    return F.read(Sig, 3) && std::memcmp(Sig, "GIF", 3) == 0;
}

// The image descriptors of the file, whether or not their images can be decoded: a scan that
// selects no image reads every block but decodes nothing.
int ImagesInFile(const std::string& Path) {
    TFileStream Stream(Path, fmOpenRead);
    if (!Stream.IsOpen()) return 0;
    TIOParamsVals Params;
    Params.SetImageIndex(std::numeric_limits<int>::max());
    bool Aborting = false;
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    TIEBitmap None;
    std::unique_ptr<TIEMask> NoMask;
    int Count = 0;
    ReadGIFStream(Stream, None, Count, Params, Progress, true, NoMask, true);
    return Count;
}

// Writes one frame file from a bitmap, with the option's rewrite; returns the failure, if any.
// Each call has its own IO component, so calls may run on several threads at once.
struct TFrameTask {
    int Index = 0;
    std::string Path;
    std::unique_ptr<TIEBitmap> Bitmap;  // null: write from the worker image itself
    std::unique_ptr<TIOParamsVals> Params;  // the writer's parameters, with Bitmap
    std::int64_t Bytes = 0;             // storage of Bitmap with its alpha channel
    std::string Failure;                // "" when written
    std::string RemovalFailure;         // "" when the option's rewrite went well (or was off)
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

void WriteFrame(TIEImageIO& IO, TFrameTask& Task, bool RemoveBlack) {
    try {
        SafeReplaceFile(Task.Path, [&](const std::string& Temp) {
            IO.SaveToFilePNG(Temp);
            return !IO.Aborting;
        });
    } catch (const std::exception& E) {
        Task.Failure = E.what();
        return;
    }
    if (!RemoveBlack) return;
    try {
        RemoveBlackBackground(Task.Path, Task.Path, IO.Params().PNG_Compact);
    } catch (const std::exception& E) {
        Task.RemovalFailure = E.what();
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
    TJob(TSplitHost& Host, bool RemoveBlack, int Jobs, bool Compact)
        : fHost(Host), fRemoveBlack(RemoveBlack), fJobs(Jobs), fCompact(Compact) {}

    std::vector<TSplitFailure> Run() {
        const std::vector<std::string> List = fHost.ReadQueue();
        TIEImage Worker;
        TIEImageIO& IO = *Worker.GetImageIO();
        // Frames need no comments; collecting them would cost every load of frame j the
        // comments of the whole file j + 1 times over.
        IO.Params().GIF_KeepComments = false;
        std::unique_ptr<TEncoderPool> Pool;
        if (fJobs > 1) Pool = std::make_unique<TEncoderPool>(fJobs, fRemoveBlack);
        for (const std::string& Path : List) {
            if (fHost.Cancelled()) break;
            SplitOne(Worker, IO, Path, Pool.get());
        }
        fHost.SetProgressPosition(0);
        fHost.ClearQueue();
        return std::move(fFailures);
    }

private:
    void Fail(const std::string& Path, const std::string& Reason) { fFailures.push_back(TSplitFailure{Path, Reason}); }

    // Reports a written (or failed) frame, in frame order.
    void Report(const std::string& Path, TFrameTask& Task) {
        if (!Task.Failure.empty()) {
            if (fWriteFailures++ == 0)
                fFirstWriteFailure = "frame " + std::to_string(Task.Index) + " could not be written: " + Task.Failure;
        } else {
            if (!Task.RemovalFailure.empty())
                Fail(Path, "the black background of frame " + std::to_string(Task.Index) +
                               " could not be removed (the frame is kept as split): " + Task.RemovalFailure);
            fHost.FrameWritten(Task.Path);
        }
        fHost.SetProgressPosition(Task.Index);
    }

    void SplitOne(TIEImage& Worker, TIEImageIO& IO, const std::string& Path, TEncoderPool* Pool) {
        Worker.Clear();
        int Count = 0;
        bool CountAborted = false;
        bool TooLarge = false;
        try {
            // What the first load of the GIF reports (its frame count), without composing it.
            Count = IO.CountFramesGIF(Path, CountAborted, &TooLarge);
        } catch (const EFOpenError& E) {
            Fail(Path, std::string("cannot be opened: ") + std::strerror(E.Errno()));
            return;
        } catch (const std::exception& E) {
            Fail(Path, E.what());
            return;
        }
        const TSplitNames Names = SplitNamesOf(Path);
        std::error_code Ec;
        std::filesystem::create_directories(Names.Folder, Ec);
        if (!std::filesystem::is_directory(Names.Folder)) {
            Fail(Path, "cannot create the folder \"" + Names.Folder + "\": " +
                           (Ec ? Ec.message() : std::string(std::strerror(ENOTDIR))));
            return;
        }
        if (TooLarge) {
            // Nothing can be composed: writing the empty worker image would only replace good files.
            Fail(Path, "is too large: its frames need more memory than one picture may take (" +
                           std::to_string(IEGlobalSettings().MaxBitmapBytes >> 20) + " MiB); no frame was written");
            return;
        }
        // A read stops without a word at an image that has no pixels or too many to decode; the
        // frames from there on are lost, and the user hears of it.
        const bool IsGIF = HasGIFSignature(Path);
        const bool Unreadable = !CountAborted && IsGIF && ImagesInFile(Path) > std::max(Count, 0);
        if (Count <= 0) {
            if (!IsGIF) Fail(Path, "is not a GIF file");
            else if (CountAborted) Fail(Path, "is damaged: no frame can be decoded");
            else if (Unreadable) Fail(Path, "is damaged: its first image is empty or too large to decode; no frame was written");
            else Fail(Path, "holds no image");
        } else if (CountAborted) {
            Fail(Path, "is damaged: only the first " + std::to_string(Count) + " frame(s) can be read");
        } else if (Unreadable) {
            Fail(Path, "is damaged: image " + std::to_string(Count) +
                           " is empty or too large to decode; only the frames before it are split");
        }
        fHost.GifStarted(Path, Count);
        fHost.SetProgressMax(Count - 1);
        fHost.SetProgressPosition(0);
        fWriteFailures = 0;
        fFirstWriteFailure.clear();
        bool Damaged = false;
        const std::size_t Limit = std::size_t(fJobs) * 2;
        const auto Drain = [&](bool Wait) {
            while (Pool) {
                std::unique_ptr<TFrameTask> Done = Pool->TakeOldest(Wait);
                if (!Done) break;
                Report(Path, *Done);
            }
        };
        for (int j = 0; j < Count; ++j) {
            Worker.Clear();
            IO.Params().SetImageIndex(j);
            try {
                IO.LoadFromFileGIF(Path);
            } catch (const EFOpenError& E) {
                Fail(Path, std::string("cannot be opened: ") + std::strerror(E.Errno()));
                break;
            } catch (const std::exception& E) {
                Fail(Path, "frame " + std::to_string(j) + " cannot be read: " + E.what());
                break;
            }
            if (IO.Aborting && !Damaged && !CountAborted) {
                // The frame is still written, as the reader left it; the user hears of it.
                Damaged = true;
                Fail(Path, "is damaged: frame " + std::to_string(j) +
                               " cannot be decoded (it and the frames after it may be incomplete)");
            }
            IO.Params().BitsPerSample = 4;
            IO.Params().SamplesPerPixel = 3;
            IO.Params().PNG_Compact = fCompact;
            auto Task = std::make_unique<TFrameTask>();
            Task->Index = j;
            Task->Path = FramePathOf(Names, j);
            if (Pool) {
                const TIEBitmap& Source = *IO.IEBitmap();
                const TIEBitmap* Alpha = Source.AlphaChannelOpt();
                Task->Bytes = Source.RowLen() * Source.Height() + (Alpha ? Alpha->RowLen() * Alpha->Height() : 0);
                // At most Limit frames, and no more storage than one picture may take (one frame
                // always may), wait for their encoders: memory grows neither with the GIF nor
                // with the number of threads.
                while (Pool->InFlight() >= Limit ||
                       (Pool->InFlight() > 0 && Pool->InFlightBytes() + Task->Bytes > IEGlobalSettings().MaxBitmapBytes))
                    Report(Path, *Pool->TakeOldest(true));
                Task->Bitmap = std::make_unique<TIEBitmap>();
                Task->Bitmap->SetLocation(ieMemory);
                Task->Bitmap->Assign(Source);
                Task->Params = std::make_unique<TIOParamsVals>();
                CopyWriterParams(IO.Params(), *Task->Params);
                Pool->Submit(std::move(Task));
                Drain(false);
            } else {
                WriteFrame(IO, *Task, fRemoveBlack);
                Report(Path, *Task);
            }
            if (fHost.Cancelled()) break;
        }
        Drain(true);
        if (fWriteFailures > 0)
            Fail(Path, fWriteFailures == 1 ? fFirstWriteFailure
                                           : std::to_string(fWriteFailures) + " frames could not be written; " +
                                                 fFirstWriteFailure);
    }

    TSplitHost& fHost;
    bool fRemoveBlack;
    int fJobs;
    bool fCompact;
    int fWriteFailures = 0;
    std::string fFirstWriteFailure;
    std::vector<TSplitFailure> fFailures;
};

}  // namespace

std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, bool RemoveBlackBackground, int Jobs, bool Compact) {
    if (Jobs <= 0) Jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    return TJob(Host, RemoveBlackBackground, Jobs, Compact).Run();
}
