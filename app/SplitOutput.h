#pragma once
// The split job's output for one GIF as a run's options shape it: the folder, the frame names,
// the metadata beside the frames and the result told to the front end.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/FrameMetadata.h"
#include "app/GifFrameSource.h"
#include "app/SafeSave.h"
#include "app/SplitJob.h"

/// The options that change the files a split writes, as one text: two splits made with the same
/// text write the same files from the same GIF.
std::string FilesOptionsText(const TSplitOptions& Options);

class TGifOutput {
public:
    explicit TGifOutput(const TSplitOptions& Options) : fOptions(Options) {}

    /// A new GIF: the queue entry QueueIndex at Path, with FailuresBefore failures recorded so far.
    void Begin(std::size_t QueueIndex, const std::string& Path, std::size_t FailuresBefore);
    const std::string& Folder() const { return fFolder; }
    /// The folder the frames actually go to (another one when two GIFs of the run share a name).
    void UseFolder(const std::string& Path) { fFolder = Path; }
    /// A stop of the run stopped the GIF before its last frame.
    void Stopped() { fStopped = true; }
    /// Something the user should know that does not make the GIF fail.
    void Warning(const std::string& Message) { fWarnings.push_back(Message); }
    /// The file name of frame Index within the folder.
    std::string FrameName(int Index) const;
    /// The frame count is known (or, as the source tells, the frames that will be read) and
    /// the Chosen frames of them are about to be written.
    void Start(int FrameCount, int Chosen, const TGifFrameSource& Source);
    void FrameWritten(int Index, const std::string& FramePath);
    /// The frames are done: the split's verdict for the metadata (see TFramesMetadata::Finish).
    void Verdict(int DamagedFrom, bool Complete);
    /// After the last frame: writes the metadata file into Folder (the output folder, null when
    /// none was opened) when the options ask for it and a frame was written. Returns the failure
    /// reason (it could not be written, or the GIF's description in it is incomplete), "" when
    /// all went well.
    std::string Finish(const TSafeFolder* Folder);
    /// The GIF's result, its reasons taken from Failures (the run's list).
    TSplitResult Result(const std::vector<TSplitFailure>& Failures) const;

private:
    const TSplitOptions& fOptions;
    std::string fPath;
    std::string fFolder;
    std::size_t fFailuresBefore = 0;
    int fFrameCount = 0;
    bool fCountKnown = true;
    int fChosen = 0;
    int fWritten = 0;
    std::chrono::steady_clock::time_point fStart;
    std::unique_ptr<TFramesMetadata> fMetadata;
    bool fMetadataFailed = false;
    bool fStopped = false;
    std::vector<std::string> fWarnings;
};
