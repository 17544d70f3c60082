#pragma once
// The split job: every frame of every queued GIF becomes a PNG in a folder named after the GIF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/FrameSelection.h"
#include "app/OutputNames.h"

struct TSplitResult;

/// What the job tells the front end, and asks it, while the run goes. Each call is carried out
/// on the front end's own thread (the one that called SplitGifFiles) while the job waits.
class TSplitEvents {
public:
    virtual ~TSplitEvents() = default;
    virtual void SetProgressMax(int Value) = 0;
    virtual void SetProgressPosition(int Value) = 0;
    /// True when the run is to stop after the frame being written (the window is closing).
    virtual bool Cancelled() { return false; }
    /// Told when a GIF's frame count is known, before its frames are written (for front ends
    /// that show more than the bar).
    virtual void GifStarted(const std::string& /*Path*/, int /*FrameCount*/) {}
    /// Told after every frame file has been written.
    virtual void FrameWritten(const std::string& /*FramePath*/) {}
    /// Told of something the user should know that does not make the GIF fail: frame files of
    /// an earlier split left beside the new ones, frames sent to another folder.
    virtual void Warning(const std::string& /*Path*/, const std::string& /*Message*/) {}
    /// Told of a choice the run made that changes none of its files, for front ends that show
    /// more (the threads cut to what the memory limit holds).
    virtual void Note(const std::string& /*Message*/) {}
    /// Told when a GIF is done (split, failed or stopped), with what became of it.
    virtual void GifFinished(const TSplitResult& /*Result*/) {}
};

/// Told on the threads that split the GIFs, as each one goes, with no order between GIFs (the
/// TSplitEvents calls of a GIF come later, in queue order): for a front end that shows every GIF
/// in flight or lets queued GIFs go during the run. Index is the GIF's place in the queue. Its
/// calls come from any thread at once and must be quick.
class TSplitWatch {
public:
    virtual ~TSplitWatch() = default;
    /// Asked before GIF Index is opened and again as it starts: false leaves it unsplit and
    /// untold (no folder, no result), as a GIF the run did not reach.
    virtual bool GifWanted(std::size_t /*Index*/) { return true; }
    /// GIF Index starts: its frames are written from here on; false to leave it as GifWanted does.
    virtual bool GifStarting(std::size_t /*Index*/) { return true; }
    /// GIF Index has FrameCount frames to write.
    virtual void GifCounted(std::size_t /*Index*/, int /*FrameCount*/) {}
    /// A frame file of GIF Index has been written (told from the thread that wrote it, as the
    /// file lands).
    virtual void FrameDone(std::size_t /*Index*/) {}
    /// GIF Index, once started, is over (split, failed or stopped).
    virtual void GifDone(std::size_t /*Index*/) {}
};

/// The queue the job splits: read once at the start, cleared at the end. On the front end's
/// own thread.
class TSplitQueue {
public:
    virtual ~TSplitQueue() = default;
    /// The queue's entries, in order.
    virtual std::vector<std::string> ReadQueue() = 0;
    virtual void ClearQueue() = 0;
};

/// What the job needs of the window (or of the command line): the queue it owns and the events
/// it is told. An exception thrown by any of its calls ends the run (every thread stopped and
/// joined) and leaves SplitGifFiles.
class TSplitHost : public TSplitQueue, public TSplitEvents {};

/// A GIF that was not split completely, with the reason in the user's words.
struct TSplitFailure {
    std::string Path;
    std::string Reason;
};

/// What became of a path given to a run, for scripts to switch on.
enum TSplitStatus : int {
    ssSplit,       ///< every frame written, nothing wrong
    ssDamaged,     ///< every frame the GIF gives written; its data is damaged (split as read)
    ssFailed,      ///< frames are missing, or what is written beside them failed
    ssRefused,     ///< a path given that holds nothing to split (missing, not a .gif file, ...)
    ssSkipped,     ///< its folder already held its complete result
    ssStopped,     ///< started, and stopped part-way by a stop of the run
    ssNotReached,  ///< the run was stopped before it
};
/// "split", "damaged", "failed", "refused", "skipped", "stopped", "not reached".
const char* SplitStatusName(TSplitStatus Status);

/// What became of one queued GIF.
struct TSplitResult {
    std::string Path;
    std::string Folder;           ///< the output folder ("/" at the end)
    int FrameCount = 0;           ///< frames the GIF gives (0 when it gives none)
    /// False when a selection needed only the first FrameCount frames and the rest of the file
    /// was not read: the GIF may hold more.
    bool FrameCountKnown = true;
    int FramesWritten = 0;
    /// The GIF's reasons while some of its frames are missing; Warnings holds them instead when
    /// every frame was written (damaged data split as read, a frame kept as split, ...).
    std::vector<std::string> Failures;
    std::vector<std::string> Warnings;
    double Seconds = 0;
    TSplitStatus Status = ssSplit;
};

/// How a run names and places its output. The defaults are the window's: folders next to the
/// GIFs, frames 0.png, 1.png, ..., no metadata.
struct TSplitOptions {
    bool RemoveBlackBackground = false;
    /// The threads a run uses: up to Jobs GIFs split side by side, each composed on a thread of
    /// its own, and Jobs encoder threads beside them (1: everything on the caller's thread);
    /// 0: one per core. Under a memory limit, no more than its room holds (told as a Note).
    int Jobs = 0;
    /// The output folder of each queued path, in queue order ("/" at the end); empty, or shorter
    /// than the queue: the folder next to the GIF.
    std::vector<std::string> OutputFolders;
    TFrameNameTemplate FrameNames;
    std::int64_t StartNumber = 0;  ///< the number in the name of frame 0
    std::string MetadataName;      ///< the metadata file written beside the frames; "" for none
    bool CleanStale = false;       ///< remove frame files of an earlier split beyond the frame count
    /// Every frame in its smallest exact PNG form: the same pixels as the default truecolour
    /// files, in fewer bytes.
    bool Compact = false;
    /// The deflate level of the frame files, 0 to 9; -1: the default, 5, or the compact form's
    /// own levels.
    int CompressionLevel = -1;
    /// The frames written (the others are composed, as the later ones need them, but never
    /// encoded); frame files of the frames not chosen are never called stale nor removed.
    TFrameSelection Frames;
    /// A GIF of one image written at its logical screen's size (the image at its offset,
    /// transparent elsewhere), as animations are; otherwise at the image's own size.
    bool FullCanvas = false;
    /// Leave every GIF whose folder already holds its complete split: the same file (size,
    /// modification time) split with the same options that shape the files, every file there.
    bool SkipExisting = false;
    /// Told as the GIFs go, from their own threads; null for none.
    TSplitWatch* Watch = nullptr;
};

/// The queue entry that stands for standard input: one GIF read from it (its output folder must
/// be given in TSplitOptions::OutputFolders).
constexpr const char* kStandardInputPath = "-";

/// Runs the whole job over the host's queue; returns the failures (empty when all went well).
/// Frames are composed in order and encoded on Jobs threads (0: one per core; see
/// TSplitOptions::Jobs); the files and
/// the host's calls are the same for any number. Numbered frame files beyond a GIF's frame count
/// are reported as a warning, or removed when CleanStale.
std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, bool RemoveBlackBackground, int Jobs = 0,
                                         bool CleanStale = false);
/// The same job with the output placed, named and described as Options say.
std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, const TSplitOptions& Options);
