#include "cli/SplitRun.h"

#include "app/FileGathering.h"
#include "app/OutputNames.h"

TSplitRun SplitRunOf(const TCliOptions& Options) {
    // A file named is split when its content is a GIF, whatever its name.
    TSplitRun Run;
    TDropFiles Drop(Options.Paths);
    WMDropFilesWithRoots(
        &Drop,
        [&](const std::string& P, const std::string& Root) {
            Run.Queue.push_back(P);
            Run.Split.OutputFolders.push_back(OutputFolderOf(P, Root, Options.OutputDir));
        },
        [&](const std::string& P, const std::string& Reason) { Run.Failures.push_back(TSplitFailure{P, Reason}); },
        true);
    TSplitOptions& Split = Run.Split;
    Split.RemoveBlackBackground = Options.RemoveBlack;
    Split.Jobs = Options.Jobs;
    Split.FrameNames = Options.FrameNames;
    Split.StartNumber = Options.StartNumber;
    Split.MetadataName = Options.MetadataName;
    Split.CleanStale = Options.Clean;
    Split.Compact = Options.Compact;
    Split.Frames = Options.Frames;
    Split.FullCanvas = Options.FullCanvas;
    return Run;
}
