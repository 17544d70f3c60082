#pragma once
// The frames of one GIF as the split takes them: the file is opened once, its frames are loaded
// in order from that one descriptor, and what was lost is told once, in the user's words.
#include <memory>
#include <string>
#include <vector>

#include "io/GIFInfo.h"
#include "io/ImageIO.h"
#include "platform/Stream.h"

enum TGifFrameStatus : int {
    gfsOk = 0,        ///< every frame so far loaded whole
    gfsCannotOpen,    ///< the file cannot be opened
    gfsNotGIF,        ///< the file does not start like a GIF
    gfsNoImage,       ///< a GIF without images
    gfsDamaged,       ///< data was lost: a frame is incomplete or cannot be decoded
    gfsTooLarge,      ///< a frame needs more memory than the split may take
    gfsChanged,       ///< the file changed while it was being split
};

class TGifFrameSource {
public:
    /// Loads through IO (the worker image's component), which starts from its default
    /// parameters for this GIF: nothing of an earlier GIF reaches this one.
    TGifFrameSource(TIEImageIO& IO, std::string Path);
    /// The frames of the bytes Stream holds, Name standing for their path in what it tells; the
    /// bytes are never changed while the source reads them.
    TGifFrameSource(TIEImageIO& IO, std::string Name, std::unique_ptr<TStream> Stream);
    ~TGifFrameSource();
    TGifFrameSource(const TGifFrameSource&) = delete;
    TGifFrameSource& operator=(const TGifFrameSource&) = delete;

    /// Opens the file and counts its frames without decoding them. False when there is nothing
    /// to split. With LastNeeded >= 0 (the last frame that will be loaded), the file is read no
    /// further than that frame's data, now and by the loads (see CountKnown).
    bool Open(int LastNeeded = -1);
    /// The number of frames the file holds (0 until Open).
    int Count() const { return fCount; }
    /// False when the count was left open: the file goes on after frame LastNeeded, Count() is
    /// LastNeeded + 1 (the frames that will be loaded), and nothing after them is read: neither
    /// their damage nor the trailer is told.
    bool CountKnown() const { return fCountKnown; }
    /// The logical screen the header gives (0 x 0 until Open): the least canvas the frames are
    /// composed on.
    int ScreenWidth() const { return fScreenWidth; }
    int ScreenHeight() const { return fScreenHeight; }
    /// Loads frame Index (0, 1, ... in turn) into IO's target. True when the frame is to be
    /// written (it may be incomplete: Reasons tells); false when the split of this GIF stops
    /// here, the target not holding that frame.
    bool LoadFrame(int Index);
    /// True once the frames have stopped: no later frame can be loaded.
    bool Stopped() const { return fStatus != gfsOk; }
    /// The worst of what happened so far.
    TGifFrameStatus Status() const { return fStatus == gfsOk && !fIncomplete.empty() ? gfsDamaged : fStatus; }
    /// What went wrong, one reason per line for the user; empty when all went well. Call once
    /// the frames are done.
    std::vector<std::string> Reasons() const;
    /// What the user should know that does not make the frames fail: data after an image's end
    /// code beyond what encoders leave (a block length that swallowed later blocks, it may be),
    /// told for the first frame that has it.
    std::vector<std::string> Warnings() const;
    /// The first frame the damage Reasons tells of affects (the frame count when the file ends
    /// without its trailer after the last frame); -1 when no damage was met.
    int DamagedFrom() const;
    /// The file as it was opened (size, modification time); false when it could not be told.
    bool Identity(TFileIdentity& Out) const {
        Out = fIdentity;
        return fKnownIdentity;
    }
    /// What the file says of itself and of its images, read from the descriptor the frames come
    /// from (never from the name again); empty before Open or when it could not be opened.
    /// Without KeepComments its Comments stay empty and cost nothing, however large they are.
    TGifInfo Info(bool KeepComments = true) const;

private:
    bool Stop(TGifFrameStatus Status, std::string Reason);
    void ReadScreenSize();
    bool Unchanged() const;
    bool CheckRead(int Index, int ReadCount);
    std::string FramesLost(int Index) const;

    TIEImageIO& fIO;
    std::string fPath;
    std::unique_ptr<TStream> fStream;
    TFileStream* fFile = nullptr;       // fStream when it is a file opened by its path
    TFileIdentity fIdentity;
    bool fKnownIdentity = false;
    bool fMetTrailer = true;
    int fCount = 0;
    bool fCountKnown = true;
    int fScreenWidth = 0, fScreenHeight = 0;
    int fLoaded = 0;                    // frames loaded to be written
    TGifFrameStatus fStatus = gfsOk;    // gfsOk until the frames stop
    std::string fIncomplete;            // the first incomplete frame, in words
    int fIncompleteIndex = -1;          // and its index
    int fStopIndex = -1;                // the frame at which the frames stopped
    int fFirstOverrun = -1;             // the first frame with data after its end code
    std::int64_t fOverrunBytes = 0;     // and how many bytes
    std::string fStopReason;            // why the frames stopped, in words
    std::uint64_t fShortfallsBefore = 0;  // IEStorageShortfalls() before the last load
};

/// The message for a split that needs more memory than it may take.
std::string TooLargeForMemoryText();
/// What is lost when the frames of a GIF of Count stop at frame From: "no frame was written"
/// (From 0), "frame 9 is not written", "frames 4 to 9 are not written".
std::string FramesNotWrittenText(int From, int Count);
