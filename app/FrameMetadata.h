#pragma once
// frames.json: what a split GIF carries beyond its pictures (timing, disposal, rectangles,
// transparency, loop count, comments), written next to its frames for scripts to read.
#include <string>
#include <vector>

#include "io/GIFInfo.h"

/// Version of the frames.json layout; raised whenever a member changes meaning or goes away.
constexpr int kFramesJsonSchema = 1;

/// Collects what frames.json says of one split GIF while its frames are written.
class TFramesMetadata {
public:
    /// A new GIF: its frame count as the job takes it, and what its file says of itself. Without
    /// CountKnown only the first FrameCount frames were read: frame_count is null and
    /// frames_read tells them.
    void Start(const std::string& GifPath, int FrameCount, TGifInfo Info, bool CountKnown = true);
    /// Frame Index was written as FileName (within the output folder).
    void FrameWritten(int Index, const std::string& FileName);
    /// The split's verdict once its frames are done: the first frame its damage affects (-1:
    /// none), and whether every frame of the GIF was written.
    void Finish(int DamagedFrom, bool Complete);
    /// Whether the GIF's description was read to its end (see TGifInfo::Complete).
    bool DescriptionComplete() const { return fInfo.Complete; }
    /// The document, indented.
    std::string Json() const;
    /// The same members describing the GIF itself: `frames` lists every frame the GIF gives,
    /// without file names.
    std::string DescriptionJson() const;

private:
    std::string Document(bool EveryFrame) const;
    struct TWritten {
        int Index;
        std::string FileName;
    };
    std::string fPath;
    TGifInfo fInfo;
    int fFrameCount = 0;
    bool fCountKnown = true;
    int fDamagedFrom = -1;
    bool fComplete = false;
    std::vector<TWritten> fWritten;
};
