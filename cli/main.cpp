// gifsplit: the command-line front end of the splitter, for batch work and scripts.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/FileGathering.h"
#include "app/JsonOut.h"
#include "app/OutputNames.h"
#include "app/PathList.h"
#include "app/PathText.h"
#include "app/RunOptions.h"
#include "app/SplitJob.h"
#include "app/SplitRun.h"
#include "cli/Progress.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"
#include "platform/StopToken.h"

namespace {

// The signal that asked the run to stop, 0 while none has. The handler stores it and stops the
// process's token, which every read, copy and wait of the run looks at.
std::atomic<int> gStopSignal{0};
// The stop signals received: one more while the last results are printed cuts them short.
std::atomic<int> gSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void OnStopSignal(int Signal) {
    int None = 0;
    gStopSignal.compare_exchange_strong(None, Signal);
    gSignals.fetch_add(1);
    ProcessStopToken().Stop();
}

// How the stop signals break into what waits when they come.
enum TSignalRestart : bool {
    srBreakOff = false,  ///< a call that waits (the open of a FIFO named as the list) ends with EINTR
    srRestart = true,    ///< the split's calls go on; its reads and waits look at the stop token
};

void InstallSignalHandlers(TSignalRestart Restart) {
    // Made before a handler can reach it: the token's first use is no signal handler's.
    ProcessStopToken();
    struct sigaction Stop {};
    Stop.sa_handler = OnStopSignal;
    sigemptyset(&Stop.sa_mask);
    Stop.sa_flags = Restart == srRestart ? SA_RESTART : 0;
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(Signal, &Stop, nullptr);
    // A file-size limit makes a write fail with EFBIG, which is reported; a closed pipe makes
    // a write fail with EPIPE.
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    for (const int Signal : {SIGXFSZ, SIGPIPE}) ::sigaction(Signal, &Ignore, nullptr);
}

bool Stopping() { return ProcessStopToken().Stopped(); }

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

// Text for one descriptor, written out in large pieces, and whenever the run tells a GIF done.
class TOutput {
public:
    explicit TOutput(int Fd) : fFd(Fd) {}
    ~TOutput() { Flush(); }
    void Add(const std::string& Text) {
        if (fError != 0) return;
        fText += Text;
        if (fText.size() >= kPiece) Flush();
    }
    void Flush() {
        if (fError == 0 && !fText.empty() && !WriteAll(fFd, fText)) fError = errno;
        fText.clear();
    }
    /// The errno of the first write that failed, 0 while none has.
    int Error() const { return fError; }

private:
    static constexpr std::size_t kPiece = 1 << 16;
    int fFd;
    int fError = 0;
    std::string fText;
};

std::string Line(const char* Kind, const std::string& Path, const std::string& Text) {
    return std::string(Kind) + ": " + PrintablePath(Path) + ": " + PrintablePath(Text) + "\n";
}

TProgressMode ProgressModeOf(const TCliOptions& Options) {
    if (Options.Quiet) return pmQuiet;
    if (Options.Verbose) return pmFrames;
    return ::isatty(STDERR_FILENO) ? pmTerminal : pmLines;
}

// --help or --version on standard output; 1 with a message when it could not be written whole.
int PrintInformation(const std::string& Text) {
    if (WriteAll(STDOUT_FILENO, Text)) return 0;
    std::fprintf(stderr, "gifsplit: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

// The options read, or the exit status when there is nothing to split: a usage error, the help
// or the version.
std::optional<int> ReadCommandLine(int argc, char** argv, TCliOptions& Options) {
    std::string UsageError;
    if (!ParseOptions(argc, argv, Options, UsageError)) {
        std::fprintf(stderr, "gifsplit: %s\n(try gifsplit --help)\n", UsageError.c_str());
        return 2;
    }
    if (Options.Help) return PrintInformation(UsageText());
    if (Options.Version) return PrintInformation(std::string("gifsplit ") + GIFSPLIT_VERSION + "\n");
    if (Options.Paths.empty() && Options.FilesFrom.empty()) {
        std::fputs(UsageText(), stderr);
        return 2;
    }
    if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) {
        std::fprintf(stderr, "gifsplit: %s\n(try gifsplit --help)\n", Problem.c_str());
        return 2;
    }
    return std::nullopt;
}

// The --files-from list appended to the paths, read as it comes; the exit status when the run
// ends here (a list refused or unreadable: 2; an empty list: 0). A stop ends the reading.
std::optional<int> ReadListedPaths(TCliOptions& Options) {
    if (Options.FilesFrom.empty()) return std::nullopt;
    bool Stopped = false;
    std::string Error;
    if (!ReadPathList(Options.FilesFrom, Options.Null ? lsNul : lsNewline, &ProcessStopToken(), Options.Paths, Stopped, Error)) {
        std::fprintf(stderr, "gifsplit: %s\n", Error.c_str());
        return 2;
    }
    // An empty list (an empty shard) is nothing to do, not a mistake.
    if (Options.Paths.empty() && !Stopped) {
        if (!Options.Quiet) std::fprintf(stderr, "gifsplit: the list holds no paths\n");
        return 0;
    }
    return std::nullopt;
}

const char* const kNotReached = "was not reached: the run was stopped before it";

// One run of the command line: the paths gathered, split, and told as each is done.
class TCommandRun {
public:
    TCommandRun(const TCliOptions& Options, std::size_t Named, TTreePlacement Tree)
        : fOptions(Options), fNamed(Named), fTree(std::move(Tree)) {
        fFailedPaths.reserve(Options.Paths.size());
    }
    /// Gathers the paths (those that hold nothing to split told as they come, while no GIF stands
    /// before them); false when there is nothing to split at all.
    bool Gather();
    /// Splits the queue; false when the job itself failed (told).
    bool Split();
    /// Tells what the run did not reach, then the summary; the exit status.
    int Finish();

private:
    void Told(const TSplitResult& Result);
    void PrintRefusedBefore(std::size_t Index);
    bool Interrupted() { return fCut = fCut || gSignals.load() > fSignalsBefore; }
    // The run's own stop cuts nothing short: only a signal after it does.
    void CountSignals() {
        if (!fCut) fSignalsBefore = gSignals.load();
    }
    const std::string& PathLine(const std::string& Path, TSplitStatus Status, const std::string& Reason);
    void ReportNotReached();
    void Flush() {
        fMessages.Flush();
        fJson.Flush();
    }

    const TCliOptions& fOptions;
    const std::size_t fNamed;  // the paths named on the command line; the listed ones follow
    const TTreePlacement fTree;
    TSplitRun fRun;  // its failures stay put: the counts below look at their paths
    std::size_t fNextRefused = 0;
    std::size_t fGathered = 0;
    std::unordered_map<std::size_t, std::string> fMoves;  // the notes of GIFs sent to another folder
    // Each path's lines and object as soon as it is done, in queue order.
    TOutput fJson{STDOUT_FILENO}, fMessages{STDERR_FILENO};
    // The paths reported with errors, counted once each (the strings stay put from here on).
    std::unordered_set<std::string_view> fFailedPaths;
    int fSignalsBefore = gSignals.load();
    bool fCut = false;
    bool fFailed = false;
    std::unique_ptr<TConsoleHost> fHost;
    std::string fObject;
};

const std::string& TCommandRun::PathLine(const std::string& Path, TSplitStatus Status, const std::string& Reason) {
    fObject.clear();
    AppendPathLine(fObject, Path, Status, {}, Reason);
    return fObject;
}

void TCommandRun::PrintRefusedBefore(std::size_t Index) {
    for (; fNextRefused < fRun.Failures.size() && fRun.FailuresBefore[fNextRefused] <= Index && !Interrupted();
         ++fNextRefused) {
        const TSplitFailure& F = fRun.Failures[fNextRefused];
        fMessages.Add(Line("error", F.Path, F.Reason));
        fFailedPaths.insert(F.Path);
        if (fOptions.Json) fJson.Add(PathLine(F.Path, ssRefused, F.Reason));
    }
}

bool TCommandRun::Gather() {
    // The paths are gathered as a drop onto the window gathers them; a path that holds nothing
    // to split is refused on its own.
    for (; fGathered < fOptions.Paths.size() && !Stopping(); ++fGathered) {
        const TPathOrigin Origin = fGathered < fNamed ? poNamed : poListed;
        GatherRunPath(fOptions.Paths[fGathered], Origin, fOptions, fTree, Stopping, fRun);
        // Refused paths that no GIF comes before are told at once.
        if (fRun.Queue.empty()) {
            CountSignals();
            PrintRefusedBefore(0);
        }
    }
    // Which GIF keeps a folder that several would have is the same in any order.
    SettleOutputFolders(fRun.Queue, fRun.Split.OutputFolders,
                        [&](std::size_t I, const std::string& Note) { fMoves[I] = Note; });
    if (fRun.Queue.empty() && fRun.Failures.empty() && !Stopping()) {
        std::fprintf(stderr, "gifsplit: no GIF files found in the paths given\n");
        return false;
    }
    SetSplitOptions(fOptions, fRun.Split);
    PrintRefusedBefore(0);
    Flush();
    return true;
}

void TCommandRun::Told(const TSplitResult& Result) {
    const std::size_t Index = std::size_t(fHost->Finished() - 1);
    CountSignals();
    PrintRefusedBefore(Index);
    TSplitResult R = Result;
    std::vector<std::string> Warnings = fHost->GifWarnings();
    // Told warnings close the result's list; what stands before them are the GIF's problems.
    const std::size_t ProblemCount = R.Warnings.size() - std::min(R.Warnings.size(), Warnings.size());
    std::vector<std::string> Errors = R.Failures;
    Errors.insert(Errors.end(), R.Warnings.begin(), R.Warnings.begin() + std::ptrdiff_t(ProblemCount));
    if (const auto Move = fMoves.find(Index); Move != fMoves.end() && R.FramesWritten > 0) {
        Warnings.insert(Warnings.begin(), Move->second);
        R.Warnings.insert(R.Warnings.begin() + std::ptrdiff_t(ProblemCount), Move->second);
    }
    for (const std::string& W : Warnings) fMessages.Add(Line("warning", R.Path, W));
    for (const std::string& E : Errors) fMessages.Add(Line("error", R.Path, E));
    if (!Errors.empty()) fFailedPaths.insert(fRun.Queue[Index]);
    if (fOptions.Json) fJson.Add(JsonResultLine(R) + "\n");
    PrintRefusedBefore(Index + 1);  // those met before the next GIF: their turn is now
    Flush();
}

bool TCommandRun::Split() {
    fHost = std::make_unique<TConsoleHost>(fRun.Queue, ProgressModeOf(fOptions), STDERR_FILENO,
                                           [this](const TSplitResult& R) { Told(R); });
    fHost->SetCancelCheck(Stopping);
    try {
        fFailed = !SplitGifFiles(*fHost, fRun.Split).empty();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "gifsplit: %s\n", E.what());
        return false;
    }
    return true;
}

// After a stop: the GIFs never reached, and the paths not gathered.
void TCommandRun::ReportNotReached() {
    fSignalsBefore = gSignals.load();
    for (std::size_t Index = std::size_t(fHost->Finished()); Index < fRun.Queue.size() && !Interrupted(); ++Index) {
        PrintRefusedBefore(Index);
        if (fOptions.Json) fJson.Add(PathLine(fRun.Queue[Index], ssNotReached, kNotReached));
    }
    PrintRefusedBefore(fRun.Queue.size());
    for (std::size_t I = fGathered; I < fOptions.Paths.size() && fOptions.Json && !Interrupted(); ++I)
        fJson.Add(PathLine(fOptions.Paths[I], ssNotReached, kNotReached));
    fJson.Flush();
}

int TCommandRun::Finish() {
    ReportNotReached();
    const int Signal = gStopSignal.load();
    if (!fOptions.Quiet || !fFailedPaths.empty() || Signal != 0) {
        // After a stop: the GIFs reached of those gathered.
        const int Finished = fHost->Finished();
        const bool Short = Signal != 0 && (std::size_t(Finished) < fRun.Queue.size() || fGathered < fOptions.Paths.size());
        const std::string GIFs = Short ? std::to_string(Finished) + " of " + std::to_string(fRun.Queue.size()) + " GIF(s) reached"
                                       : std::to_string(fRun.Queue.size()) + " GIF(s)";
        fMessages.Add(GIFs + ", " + std::to_string(fHost->TotalWritten()) + " frame file(s) written, " +
                      std::to_string(fFailedPaths.size()) + " GIF(s) or path(s) with errors\n");
    }
    if (fJson.Error() != 0)
        fMessages.Add(std::string("gifsplit: cannot write the results to standard output: ") + std::strerror(fJson.Error()) +
                      "\n");
    if (fCut) fMessages.Add("gifsplit: the results were cut short by a signal\n");
    if (Signal != 0) fMessages.Add(std::string("gifsplit: stopped by ") + SignalName(Signal) + "\n");
    fMessages.Flush();
    return Signal != 0 ? 128 + Signal : fFailed || !fFailedPaths.empty() || fJson.Error() != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    IEKeepFreedMemoryForReuse();
    TCliOptions Options;
    if (const std::optional<int> Done = ReadCommandLine(argc, argv, Options)) return *Done;
    InstallSignalHandlers(srBreakOff);
    const std::size_t Named = Options.Paths.size();
    if (const std::optional<int> Done = ReadListedPaths(Options)) return *Done;
    TTreePlacement Tree;
    if (std::string Error; !PlaceTree(Options, Tree, Error)) {
        std::fprintf(stderr, "gifsplit: %s\n", Error.c_str());
        return 2;
    }
    IEInitialize_imageio();
    InstallSignalHandlers(srRestart);
    TCommandRun Run(Options, Named, std::move(Tree));
    if (!Run.Gather()) return 1;
    if (!Run.Split()) return 1;
    const int Status = Run.Finish();
#if defined(__SANITIZE_ADDRESS__)
    return Status;  // the leak check runs at the exit
#else
    // Everything is written: the memory of a long list goes back with the process, not path by
    // path (which takes seconds for a million of them).
    std::_Exit(Status);
#endif
}
