#pragma once
// One queued GIF split from start to end: its frames composed on one thread (the job's, or a
// GIF thread's) with that thread's worker image, encoded on the run's encoder pool or on that
// thread, its output folder claimed in turn, frame files of an earlier split beyond its frames
// reported or removed, and what it tells the front end recorded in its call log. Made and ended
// on the job's thread; Run on the thread that splits it; Log, Finished and Index are read by the
// job's thread while it runs, everything else once its log says it is done.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/EncoderPool.h"
#include "app/GifCallLog.h"
#include "app/SplitOutput.h"
#include "app/SplitShared.h"
#include "io/ImageIO.h"

class TIEImage;
class TGifFrameSource;

/// The identity of a queued file, to keep two splits of one GIF from running at once (they would
/// share an output folder); the path itself when the file cannot be looked at.
struct TQueuedFile {
    std::uint64_t Device = 0, Inode = 0;
    std::string Path;
    explicit TQueuedFile(const std::string& P);
    bool SameAs(const TQueuedFile& O) const { return Inode != 0 ? Inode == O.Inode && Device == O.Device : Path == O.Path; }
};

/// With SkipExisting: the folder that holds the complete split of the queued GIF Index at Path,
/// with its frame count in Frames; "" when there is none. Only reads; safe from any thread.
std::string CompleteSplitFolder(std::size_t Index, const std::string& Path, const TSplitOptions& Options,
                                TSplitShared& Shared, int& Frames);

class TGifSplit {
public:
    /// With Direct (the front end, when split on the job's thread) the calls go straight to it.
    TGifSplit(std::size_t QueueIndex, std::string Path, const TSplitOptions& Options, TSplitShared& Shared,
              TEncoderPool* Pool, TSplitEvents* Direct = nullptr);

    TGifCallLog& Log() { return fHost; }
    const std::string& Path() const { return fPath; }
    std::vector<TSplitFailure>& Failures() { return fFailures; }
    /// What the split threw, if anything; told when the GIF's turn comes.
    std::exception_ptr Error() const { return fError; }

    /// Splits the GIF through IO (a worker image's component). Never throws: what the split
    /// throws is kept as Error; the GIF's storage, claim and log are settled either way.
    void Run(TIEImage& Worker, TIEImageIO& IO) noexcept;
    /// With SkipExisting, on the job's thread before the GIF is handed over, Folder the folder
    /// CompleteSplitFolder found ("" when none): true, the GIF told as skipped and done; false,
    /// and Run splits it (without looking again).
    bool SkipIfComplete(const std::string& Folder, int Frames) noexcept;
    /// The GIF cannot be split at all (its thread has no worker image): Error is set to What.
    void Abandon(std::exception_ptr What) noexcept;
    std::size_t Index() const { return fIndex; }
    const TQueuedFile& File() const { return fFile; }
    /// True once the split is over (its calls may still wait to be told).
    bool Finished() const { return fFinished.load(); }

private:
    void Fail(const std::string& Path, const std::string& Reason) { fFailures.push_back(TSplitFailure{Path, Reason}); }
    void Warn(const std::string& Path, const std::string& Message);
    void Report(TFrameTask& Task);
    void HoldWhatIsLoaded(TIEImageIO& IO);
    bool WaitForRoom(const TGifFrameSource& Source);
    /// The frames a selection takes of the GIF: Of by frame index, Count of them, the last one.
    struct TChosenFrames {
        std::vector<bool> Of;
        int Count = 0;
        int Last = -1;
    };
    /// A frame that could not be written, with the reason ("" for want of memory) and the
    /// reason without the frame's own file name, which frames failing alike share.
    struct TFailedFrame {
        int Index;
        std::string Reason;
        std::string Cause;
    };
    enum TDrain : int { dnReady, dnAll };

    void SplitOne(TIEImage& Worker, TIEImageIO& IO, const std::string& Path, TEncoderPool* Pool);
    std::unique_ptr<TGifFrameSource> OpenSource(TIEImageIO& IO, const std::string& Path);
    TChosenFrames BeginFrames(const std::string& Path, const TGifFrameSource& Source, int Count);
    void WriteFrames(TIEImage& Worker, TIEImageIO& IO, TGifFrameSource& Source, const TChosenFrames& Chosen,
                     TEncoderPool* Pool);
    void WriteFrameOf(TIEImageIO& IO, int Index, TEncoderPool* Pool);
    void Drain(TEncoderPool* Pool, TDrain How);
    void FinishFrames(const std::string& Path, const TGifFrameSource& Source, const TChosenFrames& Chosen);
    void TellFailedFrames(const std::string& Path);
    void FrameShortOfMemory(int Index);
    void FailForMemory(TEncoderPool* Pool);
    /// In Run's handler of std::bad_alloc.
    void TellShortOfMemory() noexcept;
    std::unique_ptr<TSafeFolder> OpenOutputFolder(const std::string& Path, const TSplitNames& Names);
    void HandleStaleFrames(const std::string& Path, const TSafeFolder& Folder, int Count);
    bool SubmitFrame(TIEImageIO& IO, std::unique_ptr<TFrameTask>& Task, TEncoderPool& Pool);
    void Settle() noexcept;
    bool Skip(const std::string& Folder, int Frames);
    void MarkComplete();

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
    int fCompressionLevel;
    bool fCleanStale;
    int fFramesWritten = 0;
    std::vector<TFailedFrame> fFailedFrames;  // in frame order
    bool fFailedFramesTold = false;           // their lines are among the failures
    int fNextFrame = 0;                       // the first frame not yet told
    bool fOutOfMemory = false;
    bool fNotStarted = false;        // the run stopped before the GIF could start
    bool fBegun = false;             // its output began: it can be told as finished
    bool fFinishedTold = false;      // it was told as finished (or skipped)
    bool fWatched = false;           // started, with the run's watch told of it
    std::int64_t fReserved = 0;      // the storage taken for the composer and the worker image
    std::vector<TSplitFailure> fFailures;
    TGifOutput fOutput;
    TFrameNameTemplate fFrameNames;
    std::int64_t fStartNumber = 0;
    TFrameSelection fFrames;
    bool fFullCanvas = false;
    TSplitNames fNames;
    std::string fTreeNote;  // why the input tree moved the GIF's folder, "" when it did not
    bool fSkipExisting;  // cleared once the folder was looked at
    std::string fOptionsText;  // the options that shape the files, as the folder's record keeps them
    const TSplitOptions& fOptions;  // the run's, which outlives the GIF
    std::unique_ptr<TFolderOwner> fOwner;  // the claim of the output folder, once opened
    int fCount = 0;                        // the GIF's frames (those read, while not known)
    bool fCountKnown = true;               // the file was read to its end for the count
    TFileIdentity fIdentity;               // the file as it was opened
    bool fKnownIdentity = false;
    bool fSourceChanged = false;
    bool fKeyKnown = false;  // the claim key told was read from the folder its choices are in
    std::shared_ptr<const TSafeFolder> fFolder;  // the output folder, once opened
    std::exception_ptr fError;
};
