#pragma once
// frames.json: what a split GIF carries beyond its pictures (timing, disposal, rectangles,
// transparency, loop count, comments), written next to its frames for scripts to read.
#include <string>
#include <vector>

#include "image/IEColor.h"

/// Version of the frames.json layout; raised whenever a member changes meaning or goes away.
constexpr int kFramesJsonSchema = 1;

/// What the GIF reader reports of one image.
struct TGifImageInfo {
    int DelayMs = 0;
    int Disposal = 0;  ///< the graphic control's disposal method, 0 to 7
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TransparentIndex = -1;  ///< -1: no transparent colour
    bool Interlaced = false;
    bool LocalColorTable = false;
};

/// What the GIF reader reports of a whole file, read in one pass without decoding any image.
struct TGifInfo {
    std::string Version;
    int ScreenWidth = 0, ScreenHeight = 0;
    int LoopCount = -1;  ///< -1: no looping extension; 0: forever
    bool HasBackground = false;  ///< a global colour table gives the background colour
    TRGB Background{};
    std::vector<std::string> Comments;
    std::vector<TGifImageInfo> Images;
};

/// The file-level and per-image parameters of the GIF at Path; empty when it cannot be read.
TGifInfo ReadGifInfo(const std::string& Path);

/// Collects what frames.json says of one split GIF while its frames are written.
class TFramesMetadata {
public:
    /// A new GIF: its frame count as the job takes it, and whether counting stopped at damage.
    void Start(const std::string& GifPath, int FrameCount, bool CountAborted);
    /// Frame Index was loaded; Aborted when its data could not be read to the end.
    void FrameLoaded(int Index, bool Aborted);
    /// Frame Index was written as FileName (within the output folder).
    void FrameWritten(int Index, const std::string& FileName);
    /// The frame from which on the GIF is damaged; -1 when it is not.
    int DamagedFrom() const;
    /// The document, indented.
    std::string Json() const;

private:
    struct TWritten {
        int Index;
        std::string FileName;
    };
    std::string fPath;
    TGifInfo fInfo;
    int fFrameCount = 0;
    bool fCountAborted = false;
    int fFirstAborted = -1;
    std::vector<TWritten> fWritten;
};
