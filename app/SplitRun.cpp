/*
 * Turns parsed command-line options into a run: the GIFs to split, an output folder for each, the
 * paths refused and the options of the split. Every path goes through GatherRunPath, which adds to
 * the queue and to Split.OutputFolders in the same step, so one index serves both. A refused path
 * touches neither and is recorded as a failure instead. PlaceTree works out beforehand where
 * listed paths go; SplitRunOf handles the named ones and needs no such placement.
 */
#include "app/SplitRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "app/OutputNames.h"

namespace {

// FailuresBefore keeps the queue's length at this moment, which places the refusal among the GIFs:
// 2 means it came after the second queued one.
void Refuse(TSplitRun& Run, const std::string& Path, const std::string& Reason) {
    Run.Failures.push_back(TSplitFailure{Path, Reason});
    Run.FailuresBefore.push_back(Run.Queue.size());
}

}  // namespace

bool PlaceTree(const TCliOptions& Options, TTreePlacement& Tree, std::string& Error) {
    Tree = TTreePlacement();
    Tree.KeepTree = !Options.OutputDir.empty() && !Options.FilesFrom.empty();
    // The current folder is asked for only when a tree is kept, so a failing getcwd cannot stop
    // other runs.
    if (!Tree.KeepTree) return true;
    char Buffer[8192];
    if (!::getcwd(Buffer, sizeof Buffer)) {
        Error = std::string("the current folder cannot be told: ") + std::strerror(errno);
        return false;
    }
    Tree.Cwd = Buffer;
    Tree.Base = LexicalAbsolute(Options.Base.empty() ? Tree.Cwd : Options.Base, Tree.Cwd);
    return true;
}

void GatherRunPath(const std::string& Path, TPathOrigin Origin, const TCliOptions& Options,
                   const TTreePlacement& Tree, const TGatherStop& Stop, TSplitRun& Run) {
    // Only a named "-" means standard input. A listed one is a file of that name, gathered below
    // as "./-" because the bare text in the queue would be read as standard input.
    if (Path == kStandardInputPath && Origin == poNamed) {
        Run.Queue.push_back(kStandardInputPath);
        Run.Split.OutputFolders.push_back(StandardInputFolder(Options));
        return;
    }
    const bool Placed = Origin == poListed && Tree.KeepTree;
    GatherPath(
        Path == kStandardInputPath ? "./-" : Path,
        [&](const std::string& Gif, const std::string& Root) {
            std::string Folder, Reason;
            if (!Placed) Folder = OutputFolderOf(Gif, Root, Options.OutputDir);
            else if (!TreeOutputFolderOf(Gif, Tree.Base, Tree.Cwd, Options.OutputDir, Folder, Reason)) {
                Refuse(Run, Gif, Reason);
                return;
            }
            Run.Queue.push_back(Gif);
            Run.Split.OutputFolders.push_back(std::move(Folder));
        },
        [&](const std::string& Refused, const std::string& Reason) { Refuse(Run, Refused, Reason); }, Stop,
        kNamedPathRules);
}

TSplitRun SplitRunOf(const TCliOptions& Options) {
    TSplitRun Run;
    for (const std::string& P : Options.Paths) {
        if (P == kStandardInputPath) {
            if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) {
                Refuse(Run, P, Problem);
                continue;
            }
        }
        GatherRunPath(P, poNamed, Options, TTreePlacement(), {}, Run);
    }
    // Leaves OutputFolders alone, so the folders gathered above survive.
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

// Gives the first problem that applies, or "" when "-" is absent or usable. Given twice, "-" is
// refused at both places while the other paths are still gathered.
std::string StandardInputProblem(const TCliOptions& Options) {
    const auto Count = std::count(Options.Paths.begin(), Options.Paths.end(), std::string(kStandardInputPath));
    if (Count == 0) return {};
    if (Count > 1) return "\"-\" (standard input) may be given once";
    if (Options.FilesFrom == "-") return "\"-\" (a GIF on standard input) and --files-from - cannot both read it";
    if (Options.OutputDir.empty()) return "\"-\" (a GIF on standard input) needs -o DIR: its frames go into DIR";
    return {};
}

// "out" becomes "out/" and "out/" stays. The empty test comes first because back() needs a
// character, and it keeps "" from becoming "/", the root folder.
std::string StandardInputFolder(const TCliOptions& Options) {
    return Options.OutputDir.empty() || Options.OutputDir.back() == '/' ? Options.OutputDir : Options.OutputDir + "/";
}
