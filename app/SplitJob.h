#pragma once
// The split job: every frame of every queued GIF becomes a PNG in a folder named after the GIF.
#include <string>
#include <vector>

#include "app/OutputNames.h"

struct TSplitResult;

/// What the job needs of the window (or of the command line). Each call is carried out on the
/// front end's own thread while the job waits.
class TSplitHost {
public:
    virtual ~TSplitHost() = default;
    /// The queue's entries, in order.
    virtual std::vector<std::string> ReadQueue() = 0;
    virtual void SetProgressMax(int Value) = 0;
    virtual void SetProgressPosition(int Value) = 0;
    virtual void ClearQueue() = 0;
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
    /// Told when a GIF is done (split, failed or stopped), with what became of it.
    virtual void GifFinished(const TSplitResult& /*Result*/) {}
};

/// A GIF that was not split completely, with the reason in the user's words.
struct TSplitFailure {
    std::string Path;
    std::string Reason;
};

/// What became of one queued GIF.
struct TSplitResult {
    std::string Path;
    std::string Folder;           ///< the output folder ("/" at the end)
    int FrameCount = 0;           ///< frames the GIF gives (0 when it gives none)
    int FramesWritten = 0;
    /// The GIF's reasons while some of its frames are missing; Warnings holds them instead when
    /// every frame was written (damaged data split as read, a frame kept as split, ...).
    std::vector<std::string> Failures;
    std::vector<std::string> Warnings;
    double Seconds = 0;
};

/// How a run names and places its output. The defaults are the window's: folders next to the
/// GIFs, frames 0.png, 1.png, ..., no metadata.
struct TSplitOptions {
    bool RemoveBlackBackground = false;
    int Jobs = 0;  ///< encoder threads; 0: one per core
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
};

/// The naming rules: folder and frame paths derived from a GIF path.
struct TSplitNames {
    std::string Directory;   ///< up to and including the last '/'
    std::string FileName;
    std::string Extension;   ///< from the last '.' of the file name, dot included; may be empty
    std::string BaseName;    ///< the file name without its trailing extension
    std::string Folder;      ///< Directory + BaseName + "/", or Directory + FileName + ".frames/"
};
/// The names of GifPath's folder and frames. A base name that is empty, "." or ".." (".gif",
/// "..gif", "...gif") would name the GIF's own folder or its parent; such a GIF's folder is
/// FileName + ".frames" instead.
TSplitNames SplitNamesOf(const std::string& GifPath);
std::string FramePathOf(const TSplitNames& Names, int Index);

/// Runs the whole job over the host's queue; returns the failures (empty when all went well).
/// Frames are composed in order and encoded on Jobs threads (0: one per core); the files and
/// the host's calls are the same for any number. Numbered frame files beyond a GIF's frame count
/// are reported as a warning, or removed when CleanStale.
std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, bool RemoveBlackBackground, int Jobs = 0,
                                         bool CleanStale = false);
/// The same job with the output placed, named and described as Options say.
std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, const TSplitOptions& Options);
