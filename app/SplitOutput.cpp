#include "app/SplitOutput.h"

#include <fstream>

#include "app/PathText.h"
#include "app/SafeSave.h"

void TGifOutput::Begin(std::size_t QueueIndex, const std::string& Path, std::size_t FailuresBefore) {
    fPath = Path;
    fFolder = QueueIndex < fOptions.OutputFolders.size() ? fOptions.OutputFolders[QueueIndex] : SplitNamesOf(Path).Folder;
    fFailuresBefore = FailuresBefore;
    fFrameCount = 0;
    fWritten = 0;
    fStart = std::chrono::steady_clock::now();
    fMetadata.reset();
}

std::string TGifOutput::FrameName(int Index) const { return fOptions.FrameNames.NameOf(fOptions.StartNumber + Index); }

void TGifOutput::Start(int FrameCount, bool CountAborted) {
    fFrameCount = FrameCount > 0 ? FrameCount : 0;
    if (fOptions.MetadataName.empty()) return;
    fMetadata = std::make_unique<TFramesMetadata>();
    fMetadata->Start(fPath, FrameCount, CountAborted);
}

void TGifOutput::FrameLoaded(int Index, bool Aborted) {
    if (fMetadata) fMetadata->FrameLoaded(Index, Aborted);
}

void TGifOutput::FrameWritten(int Index, const std::string& FramePath) {
    ++fWritten;
    if (fMetadata) fMetadata->FrameWritten(Index, FramePath.substr(fFolder.size()));
}

std::string TGifOutput::Finish() {
    if (!fMetadata || fWritten == 0) return {};
    const std::string Text = fMetadata->Json();
    const std::string Target = fFolder + fOptions.MetadataName;
    try {
        SafeReplaceFile(Target, [&](const std::string& Temp) {
            std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
            Out.write(Text.data(), std::streamsize(Text.size()));
            Out.close();
            return !Out.fail();
        });
    } catch (const std::exception& E) {
        return "\"" + PrintablePath(Target) + "\" could not be written: " + E.what();
    }
    return {};
}

TSplitResult TGifOutput::Result(const std::vector<TSplitFailure>& Failures) const {
    TSplitResult R;
    R.Path = fPath;
    R.Folder = fFolder;
    R.FrameCount = fFrameCount;
    R.FramesWritten = fWritten;
    const bool Complete = fFrameCount > 0 && fWritten == fFrameCount;
    for (std::size_t i = fFailuresBefore; i < Failures.size(); ++i)
        (Complete ? R.Warnings : R.Failures).push_back(Failures[i].Reason);
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
    return R;
}
