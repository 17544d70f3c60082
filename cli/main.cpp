// gifsplit: the command-line front end of the splitter, for batch work and scripts.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <algorithm>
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
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"

namespace {

// The signal that asked the run to stop, 0 while none has. The handler only stores it; the job
// polls it between frames.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void OnStopSignal(int Signal) {
    int None = 0;
    gStopSignal.compare_exchange_strong(None, Signal);
}

void InstallSignalHandlers() {
    struct sigaction Stop {};
    Stop.sa_handler = OnStopSignal;
    sigemptyset(&Stop.sa_mask);
    Stop.sa_flags = SA_RESTART;
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(Signal, &Stop, nullptr);
    // A file-size limit makes a write fail with EFBIG, which is reported; a closed pipe on
    // standard error only loses the messages.
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    for (const int Signal : {SIGXFSZ, SIGPIPE}) ::sigaction(Signal, &Ignore, nullptr);
}

// A closed standard descriptor would be taken by the first file opened, and messages written
// to it would land in that file.
void OpenClosedStandardDescriptors() {
    for (int Fd = 0; Fd <= 2; ++Fd) {
        if (::fcntl(Fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int Null = ::open("/dev/null", O_RDWR);
        if (Null >= 0 && Null != Fd) {
            ::dup2(Null, Fd);
            ::close(Null);
        }
    }
}

const char* SignalName(int Signal) {
    switch (Signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void PrintLine(const char* Kind, const std::string& Path, const std::string& Text) {
    std::fprintf(stderr, "%s: %s: %s\n", Kind, PrintablePath(Path).c_str(), PrintablePath(Text).c_str());
}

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
    OpenClosedStandardDescriptors();
    IEKeepFreedMemoryForReuse();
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
    InstallSignalHandlers();

    // The paths are gathered exactly as a drop onto the window gathers them; a path that holds
    // nothing to split is a failure of its own.
    std::vector<std::string> Queue;
    std::vector<TSplitFailure> Failures;
    TSplitOptions Split;
    TDropFiles Drop(Options.Paths);
    WMDropFilesWithRoots(
        &Drop,
        [&](const std::string& P, const std::string& Root) {
            Queue.push_back(P);
            Split.OutputFolders.push_back(OutputFolderOf(P, Root, Options.OutputDir));
        },
        [&](const std::string& P, const std::string& Reason) { Failures.push_back(TSplitFailure{P, Reason}); });
    if (Queue.empty() && Failures.empty()) {
        std::fprintf(stderr, "gifsplit: no GIF files found in the paths given\n");
        return 1;
    }

    Split.RemoveBlackBackground = Options.RemoveBlack;
    Split.Jobs = Options.Jobs;
    Split.FrameNames = Options.FrameNames;
    Split.StartNumber = Options.StartNumber;
    Split.MetadataName = Options.MetadataName;
    Split.CleanStale = Options.Clean;
    Split.Compact = Options.Compact;
    Split.SkipExisting = Options.SkipExisting;
    TConsoleHost Host(Queue, ProgressModeOf(Options), STDERR_FILENO, [&](const TSplitResult& R) {
        if (Options.Json) PrintJsonResult(STDOUT_FILENO, R);
    });
    Host.SetCancelCheck([] { return gStopSignal.load() != 0; });
    try {
        const std::vector<TSplitFailure> Done = SplitGifFiles(Host, Split);
        Failures.insert(Failures.end(), Done.begin(), Done.end());
    } catch (const std::exception& E) {
        std::fprintf(stderr, "gifsplit: %s\n", E.what());
        return 1;
    }
    std::vector<std::string> FailedPaths;
    for (const TSplitFailure& F : Failures)
        if (std::find(FailedPaths.begin(), FailedPaths.end(), F.Path) == FailedPaths.end()) FailedPaths.push_back(F.Path);
    const int Signal = gStopSignal.load();
    if (!Options.Quiet || !Failures.empty() || Signal != 0)
        std::fprintf(stderr, "%zu GIF(s), %d frame file(s) written, %zu GIF(s) or path(s) with errors\n", Queue.size(),
                     Host.TotalWritten(), FailedPaths.size());
    for (const TSplitFailure& W : Host.Warnings()) PrintLine("warning", W.Path, W.Reason);
    for (const TSplitFailure& F : Failures) PrintLine("error", F.Path, F.Reason);
    if (Signal != 0) {
        std::fprintf(stderr, "gifsplit: stopped by %s\n", SignalName(Signal));
        return 128 + Signal;
    }
    return Failures.empty() ? 0 : 1;
}
