/*
 * Turns parsed command-line options into a queue of inputs, a matching list of output folders and
 * a list of refused paths. Ordinary paths are collected in batches, and each standard input entry
 * first flushes the batch before it, so the queue keeps command-line order. The plain settings are
 * copied last and leave the folders alone.
 */
#include "cli/SplitRun.h"

#include <algorithm>

#include "app/FileGathering.h"
#include "app/OutputNames.h"

TSplitRun SplitRunOf(const TCliOptions& Options) {
    TSplitRun Run;
    // A file named is split when its content is a GIF, whatever its name. "-" is standard input,
    // whose frames go into the output folder itself.
    std::vector<std::string> Named;
    // Queue and OutputFolders grow together, so one index serves both. Clearing Named keeps a
    // later call from gathering the same paths again.
    const auto Gather = [&] {
        TDropFiles Drop(Named);
        WMDropFilesWithRoots(
            &Drop,
            [&](const std::string& P, const std::string& Root) {
                Run.Queue.push_back(P);
                Run.Split.OutputFolders.push_back(OutputFolderOf(P, Root, Options.OutputDir));
            },
            [&](const std::string& P, const std::string& Reason) { Run.Failures.push_back(TSplitFailure{P, Reason}); },
            true);
        Named.clear();
    };
    for (const std::string& P : Options.Paths) {
        if (P != kStandardInputPath) {
            Named.push_back(P);
            continue;
        }
        Gather();
        // The check counts over all paths, so with "-" given twice both entries are refused, not
        // just the second.
        if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) {
            Run.Failures.push_back(TSplitFailure{P, Problem});
            continue;
        }
        Run.Queue.push_back(P);
        // OutputDir is not empty here, as the check above refuses that, so back() is valid; "out"
        // becomes "out/".
        Run.Split.OutputFolders.push_back(Options.OutputDir.back() == '/' ? Options.OutputDir : Options.OutputDir + "/");
    }
    // Takes the paths after the last "-", or all of them when there is none.
    Gather();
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
}

std::string StandardInputProblem(const TCliOptions& Options) {
    const auto Count = std::count(Options.Paths.begin(), Options.Paths.end(), std::string(kStandardInputPath));
    if (Count == 0) return {};
    if (Count > 1) return "\"-\" (standard input) may be given once";
    if (Options.FilesFrom == "-") return "\"-\" (a GIF on standard input) and --files-from - cannot both read it";
    if (Options.OutputDir.empty()) return "\"-\" (a GIF on standard input) needs -o DIR: its frames go into DIR";
    return {};
}
