// gifsplit: the command-line front end of the splitter, for batch work and scripts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/FileGathering.h"
#include "app/OutputNames.h"
#include "app/PathText.h"
#include "app/SplitJob.h"
#include "cli/JsonOut.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "image/ImageIO.h"

namespace {

// Adds the paths listed in the --files-from file; false with a message when it cannot be read.
bool ReadFilesFrom(TCliOptions& Options) {
    std::string Text;
    if (Options.FilesFrom == "-") {
        Text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream In(Options.FilesFrom, std::ios::binary);
        if (!In) {
            std::fprintf(stderr, "gifsplit: cannot read the list \"%s\": %s\n", PrintablePath(Options.FilesFrom).c_str(),
                         std::strerror(errno));
            return false;
        }
        Text.assign(std::istreambuf_iterator<char>(In), {});
    }
    for (std::string& P : SplitPathList(Text, Options.Null)) Options.Paths.push_back(std::move(P));
    return true;
}

TProgressMode ProgressModeOf(const TCliOptions& Options) {
    if (Options.Quiet) return pmQuiet;
    if (Options.Verbose) return pmFrames;
    return ::isatty(STDERR_FILENO) ? pmTerminal : pmLines;
}

}  // namespace

int main(int argc, char** argv) {
    TCliOptions Options;
    std::string UsageError;
    if (!ParseOptions(argc, argv, Options, UsageError)) {
        std::fprintf(stderr, "gifsplit: %s\n(try gifsplit --help)\n", UsageError.c_str());
        return 2;
    }
    if (Options.Help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (Options.Version) {
        std::printf("gifsplit %s\n", GIFSPLIT_VERSION);
        return 0;
    }
    if (!Options.FilesFrom.empty() && !ReadFilesFrom(Options)) return 2;
    if (Options.Paths.empty() && Options.FilesFrom.empty()) {
        std::fputs(UsageText(), stderr);
        return 2;
    }
    IEInitialize_imageio();

    // The paths are gathered exactly as a drop onto the window gathers them.
    std::vector<std::string> Queue;
    TSplitOptions Split;
    TDropFiles Drop(Options.Paths);
    WMDropFilesWithRoots(&Drop, [&](const std::string& P, const std::string& Root) {
        Queue.push_back(P);
        Split.OutputFolders.push_back(OutputFolderOf(P, Root, Options.OutputDir));
    });
    if (Queue.empty()) {
        std::fprintf(stderr, "gifsplit: no GIF files found in the paths given\n");
        return 1;
    }

    Split.RemoveBlackBackground = Options.RemoveBlack;
    Split.Jobs = Options.Jobs;
    Split.FrameNames = Options.FrameNames;
    Split.StartNumber = Options.StartNumber;
    Split.MetadataName = Options.MetadataName;
    TConsoleHost Host(Queue, ProgressModeOf(Options), STDERR_FILENO, [&](const TSplitResult& R) {
        if (Options.Json) PrintJsonResult(STDOUT_FILENO, R);
    });
    std::vector<TSplitFailure> Failures;
    try {
        Failures = SplitGifFiles(Host, Split);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "gifsplit: %s\n", E.what());
        return 1;
    }
    std::vector<std::string> FailedPaths;
    for (const TSplitFailure& F : Failures)
        if (FailedPaths.empty() || FailedPaths.back() != F.Path) FailedPaths.push_back(F.Path);
    if (!Options.Quiet || !Failures.empty())
        std::fprintf(stderr, "%zu GIF(s), %d frame file(s) written, %zu GIF(s) with errors\n", Queue.size(),
                     Host.TotalWritten(), FailedPaths.size());
    for (const TSplitFailure& F : Failures)
        std::fprintf(stderr, "error: %s: %s\n", PrintablePath(F.Path).c_str(), F.Reason.c_str());
    return Failures.empty() ? 0 : 1;
}
