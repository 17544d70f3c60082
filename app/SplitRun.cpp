#include "app/SplitRun.h"

#include <algorithm>

#include "app/FileGathering.h"
#include "app/OutputNames.h"

TSplitRun SplitRunOf(const TCliOptions& Options) {
    TSplitRun Run;
    for (const std::string& P : Options.Paths) {
        if (P == kStandardInputPath) {
            if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) {
                Run.Failures.push_back(TSplitFailure{P, Problem});
                Run.FailuresBefore.push_back(Run.Queue.size());
                continue;
            }
            Run.Queue.push_back(P);
            Run.Split.OutputFolders.push_back(StandardInputFolder(Options));
            continue;
        }
        GatherPath(
            P,
            [&](const std::string& Gif, const std::string& Root) {
                Run.Queue.push_back(Gif);
                Run.Split.OutputFolders.push_back(OutputFolderOf(Gif, Root, Options.OutputDir));
            },
            [&](const std::string& Refused, const std::string& Reason) {
                Run.Failures.push_back(TSplitFailure{Refused, Reason});
                Run.FailuresBefore.push_back(Run.Queue.size());
            },
            {}, kNamedPathRules);
    }
    SetSplitOptions(Options, Run.Split);
    return Run;
}

void SetSplitOptions(const TCliOptions& Options, TSplitOptions& Split) {
    Split.RemoveBlackBackground = Options.RemoveBlack;
    Split.Jobs = Options.Jobs;
    Split.FrameNames = Options.FrameNames;
    Split.StartNumber = Options.StartNumber;
    Split.MetadataName = Options.MetadataName;
    Split.CleanStale = Options.Clean;
    Split.Compact = Options.Compact;
    Split.CompressionLevel = Options.CompressionLevel;
    Split.Frames = Options.Frames;
    Split.FullCanvas = Options.FullCanvas;
    Split.SkipExisting = Options.SkipExisting;
}

std::string StandardInputProblem(const TCliOptions& Options) {
    const auto Count = std::count(Options.Paths.begin(), Options.Paths.end(), std::string(kStandardInputPath));
    if (Count == 0) return {};
    if (Count > 1) return "\"-\" (standard input) may be given once";
    if (Options.FilesFrom == "-") return "\"-\" (a GIF on standard input) and --files-from - cannot both read it";
    if (Options.OutputDir.empty()) return "\"-\" (a GIF on standard input) needs -o DIR: its frames go into DIR";
    return {};
}

std::string StandardInputFolder(const TCliOptions& Options) {
    return Options.OutputDir.empty() || Options.OutputDir.back() == '/' ? Options.OutputDir : Options.OutputDir + "/";
}
