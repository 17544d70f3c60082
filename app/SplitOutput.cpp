/*
 * Keeps the account of one GIF's output and turns it into the result that is reported. Begin
 * resets the state for a GIF, Start notes its frame counts and opens the metadata if a name for it
 * was given, and FrameWritten counts the files as they appear. Verdict completes the metadata
 * before Finish writes it through TSafeFolder::ReplaceFile. Result comes last, because its status
 * depends on whether Finish failed.
 */
#include "app/SplitOutput.h"

#include "app/SafeSave.h"

const char* SplitStatusName(TSplitStatus Status) {
    switch (Status) {
        case ssSplit: return "split";
        case ssDamaged: return "damaged";
        case ssFailed: return "failed";
        case ssRefused: return "refused";
        case ssSkipped: return "skipped";
        case ssStopped: return "stopped";
        case ssNotReached: return "not reached";
    }
    return "failed";
}

// The default numbers and switches read "start=0 metadata= black=0 compact=0 level=-1 canvas=0".
// Jobs is left out, as the thread count does not change the files.
std::string FilesOptionsText(const TSplitOptions& Options) {
    return "names=" + Options.FrameNames.Text() + " start=" + std::to_string(Options.StartNumber) +
           " metadata=" + Options.MetadataName + " black=" + (Options.RemoveBlackBackground ? "1" : "0") +
           " compact=" + (Options.Compact ? "1" : "0") + " level=" + std::to_string(Options.CompressionLevel) +
           " canvas=" + (Options.FullCanvas ? "1" : "0");
}

// FailuresBefore is the length of the failure list before this GIF; Result treats the entries from
// there on as this GIF's own.
void TGifOutput::Begin(std::size_t QueueIndex, const std::string& Path, std::size_t FailuresBefore) {
    fPath = Path;
    fFolder = QueueIndex < fOptions.OutputFolders.size() ? fOptions.OutputFolders[QueueIndex] : SplitNamesOf(Path).Folder;
    fFailuresBefore = FailuresBefore;
    fFrameCount = 0;
    fCountKnown = true;
    fChosen = 0;
    fWritten = 0;
    fStart = std::chrono::steady_clock::now();
    fMetadata.reset();
    fMetadataFailed = false;
    fStopped = false;
    fWarnings.clear();
}

// With StartNumber 10, frame 3 is named by the number 13.
std::string TGifOutput::FrameName(int Index) const { return fOptions.FrameNames.NameOf(fOptions.StartNumber + Index); }

void TGifOutput::Start(int FrameCount, int Chosen, const TGifFrameSource& Source) {
    fFrameCount = FrameCount > 0 ? FrameCount : 0;
    fCountKnown = Source.CountKnown();
    fChosen = Chosen;
    if (fOptions.MetadataName.empty()) return;
    fMetadata = std::make_unique<TFramesMetadata>();
    fMetadata->Start(fPath, FrameCount, Source.Info(), fCountKnown);
}

void TGifOutput::Verdict(int DamagedFrom, bool Complete) {
    if (fMetadata) fMetadata->Finish(DamagedFrom, Complete);
}

// FramePath must begin with fFolder, whose length is cut off: "out/3.png" in "out/" is recorded as
// "3.png".
void TGifOutput::FrameWritten(int Index, const std::string& FramePath) {
    ++fWritten;
    if (fMetadata) fMetadata->FrameWritten(Index, FramePath.substr(fFolder.size()));
}

std::string TGifOutput::Finish(const TSafeFolder* Folder) {
    fMetadataFailed = false;
    if (!fMetadata || fWritten == 0 || !Folder) return {};
    const std::string Text = fMetadata->Json();
    const std::string Target = Folder->Path() + fOptions.MetadataName;
    try {
        // A short write returns false, which ReplaceFile turns into the exception caught below.
        Folder->ReplaceFile(fOptions.MetadataName, [&](TStream& Out) {
            return Out.Write(Text.data(), std::int64_t(Text.size())) == std::int64_t(Text.size());
        });
    } catch (const std::exception& E) {
        fMetadataFailed = true;
        return "\"" + Target + "\" could not be written: " + E.what();
    }
    // The file is kept in this case and fMetadataFailed stays false; only the returned text tells
    // of it.
    if (!fMetadata->DescriptionComplete())
        return "\"" + Target + "\" is incomplete: the GIF's description could not be read to its end (out of memory)";
    return {};
}

TSplitResult TGifOutput::Result(const std::vector<TSplitFailure>& Failures) const {
    TSplitResult R;
    R.Path = fPath;
    R.Folder = fFolder;
    R.FrameCount = fFrameCount;
    R.FrameCountKnown = fCountKnown;
    R.FramesWritten = fWritten;
    // Complete: every frame chosen was written.
    const bool Complete = fFrameCount > 0 && fChosen > 0 && fWritten == fChosen;
    // With 5 frames chosen and 4 written the reasons are failures; with all 5 written the same
    // reasons become warnings.
    for (std::size_t i = fFailuresBefore; i < Failures.size(); ++i)
        (Complete ? R.Warnings : R.Failures).push_back(Failures[i].Reason);
    const bool Problems = Failures.size() > fFailuresBefore;
    // The first match wins: a stop outranks missing frames, and unwritten metadata makes the GIF
    // failed even when every chosen frame is there. The entries of fWarnings do not affect the
    // status.
    R.Status = fStopped ? ssStopped : !Complete || fMetadataFailed ? ssFailed : Problems ? ssDamaged : ssSplit;
    R.Warnings.insert(R.Warnings.end(), fWarnings.begin(), fWarnings.end());
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
    return R;
}
