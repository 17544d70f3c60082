#pragma once
// The split job: every frame of every queued GIF becomes a PNG in a folder named after the GIF.
#include <string>
#include <vector>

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
    /// Told after every frame file has been written (and, with the option, rewritten).
    virtual void FrameWritten(const std::string& /*FramePath*/) {}
};

/// A GIF that was not split completely, with the reason in the user's words.
struct TSplitFailure {
    std::string Path;
    std::string Reason;
};

/// The naming rules: folder and frame paths derived from a GIF path.
struct TSplitNames {
    std::string Directory;   ///< up to and including the last '/'
    std::string FileName;
    std::string Extension;   ///< from the last '.' of the file name, dot included; may be empty
    std::string BaseName;    ///< the file name without its trailing extension
    std::string Folder;      ///< Directory + BaseName + "/" (see SplitNamesOf for an empty base name)
};
TSplitNames SplitNamesOf(const std::string& GifPath);
std::string FramePathOf(const TSplitNames& Names, int Index);

/// Runs the whole job over the host's queue; returns the failures (empty when all went well).
/// Frames are composed in order and encoded on Jobs threads (0: one per core); the files and
/// the host's calls are the same for any number. Compact writes every frame in its smallest exact
/// PNG form (the same pixels as the default truecolour files, in fewer bytes).
std::vector<TSplitFailure> SplitGifFiles(TSplitHost& Host, bool RemoveBlackBackground, int Jobs = 0,
                                         bool Compact = false);
