// gifsplit: the command-line front end of the splitter, for batch work and scripts.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unordered_map>
#include <string_view>
#include <unordered_set>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/FileGathering.h"
#include "app/OutputNames.h"
#include "app/PathText.h"
#include "app/SplitJob.h"
#include "app/JsonOut.h"
#include "app/RunOptions.h"
#include "cli/Progress.h"
#include "app/SplitRun.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"
#include "platform/StopToken.h"

namespace {

// The signal that asked the run to stop, 0 while none has. The handler only stores it; the job
// polls it between frames.
std::atomic<int> gStopSignal{0};
// The stop signals received: one more while the last results are printed cuts them short.
std::atomic<int> gSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

// Written to by the handler, so that a wait for the list's next bytes ends at a signal.
int gWakeWrite = -1;

extern "C" void OnStopSignal(int Signal) {
    int None = 0;
    gStopSignal.compare_exchange_strong(None, Signal);
    gSignals.fetch_add(1);
    ProcessStopToken().Stop();
    if (gWakeWrite >= 0) {
        const int Saved = errno;
        [[maybe_unused]] const ssize_t Ignored = ::write(gWakeWrite, "", 1);
        errno = Saved;
    }
}

// Without Restart a read that waits (a list on standard input) is broken off by the signal, so
// that the stop is seen at once; the split itself keeps its calls going.
void InstallSignalHandlers(bool Restart) {
    struct sigaction Stop {};
    Stop.sa_handler = OnStopSignal;
    sigemptyset(&Stop.sa_mask);
    Stop.sa_flags = Restart ? SA_RESTART : 0;
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(Signal, &Stop, nullptr);
    // A file-size limit makes a write fail with EFBIG, which is reported; a closed pipe makes
    // a write fail with EPIPE.
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    for (const int Signal : {SIGXFSZ, SIGPIPE}) ::sigaction(Signal, &Ignore, nullptr);
}

bool Stopping() { return gStopSignal.load() != 0; }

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

// Reads the --files-from file whole; false with the message when it cannot be read. A stop
// signal ends the wait for more (the text read so far is then left unused).
bool ReadListText(const std::string& Name, std::string& Text) {
    const bool Stdin = Name == "-";
    const int Fd = Stdin ? STDIN_FILENO : ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    std::string Reason;
    struct stat St {};
    if (Fd < 0 && errno == EINTR && Stopping()) return true;  // a FIFO that no one opened yet
    if (Fd < 0) Reason = std::strerror(errno);
    else if (::fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode)) Reason = "it is a folder, not a list of paths";
    int Wake[2] = {-1, -1};
    if (Reason.empty() && ::pipe2(Wake, O_CLOEXEC | O_NONBLOCK) == 0) gWakeWrite = Wake[1];
    char Buffer[1 << 16];
    while (Reason.empty() && !Stopping()) {
        pollfd Ready[2] = {{Fd, POLLIN, 0}, {Wake[0], POLLIN, 0}};
        if (::poll(Ready, Wake[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) Reason = std::strerror(errno);
        if (Stopping() || !Reason.empty()) break;
        if (Ready[0].revents == 0) continue;
        const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        if (N > 0) Text.append(Buffer, std::size_t(N));
        else if (N == 0) break;
        else if (errno != EINTR && errno != EAGAIN) Reason = std::strerror(errno);
    }
    gWakeWrite = -1;
    for (const int W : Wake)
        if (W >= 0) ::close(W);
    if (Fd >= 0 && !Stdin) ::close(Fd);
    if (Reason.empty()) return true;
    std::fprintf(stderr, "gifsplit: cannot read the list \"%s\": %s\n", PrintablePath(Name).c_str(), Reason.c_str());
    return false;
}

TProgressMode ProgressModeOf(const TCliOptions& Options) {
    if (Options.Quiet) return pmQuiet;
    if (Options.Verbose) return pmFrames;
    return ::isatty(STDERR_FILENO) ? pmTerminal : pmLines;
}

// A path given that holds nothing to split, with the queue's length when it was met (the GIFs
// before it).
struct TRefused {
    std::string Path;
    std::string Reason;
    std::size_t Before;
};

const char* const kNotReached = "was not reached: the run was stopped before it";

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
    if (Options.Paths.empty() && Options.FilesFrom.empty()) {
        std::fputs(UsageText(), stderr);
        return 2;
    }
    if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) {
        std::fprintf(stderr, "gifsplit: %s\n(try gifsplit --help)\n", Problem.c_str());
        return 2;
    }
    InstallSignalHandlers(false);
    const std::size_t Named = Options.Paths.size();
    if (!Options.FilesFrom.empty()) {
        std::string Text, Error;
        if (!ReadListText(Options.FilesFrom, Text)) return 2;
        if (!Stopping() && !SplitPathList(Text, Options.Null, Options.Paths, Error)) {
            std::fprintf(stderr, "gifsplit: the list \"%s\": %s\n", PrintablePath(Options.FilesFrom).c_str(), Error.c_str());
            return 2;
        }
    }
    // An empty list (an empty shard) is nothing to do, not a mistake.
    if (Options.Paths.empty() && !Stopping()) {
        if (!Options.Quiet) std::fprintf(stderr, "gifsplit: the list holds no paths\n");
        return 0;
    }
    // Listed GIFs keep their place in the tree below the base folder.
    const bool KeepTree = !Options.OutputDir.empty() && !Options.FilesFrom.empty();
    std::string Cwd, Base;
    if (KeepTree) {
        char Buffer[8192];
        if (!::getcwd(Buffer, sizeof Buffer)) {
            std::fprintf(stderr, "gifsplit: the current folder cannot be told: %s\n", std::strerror(errno));
            return 2;
        }
        Cwd = Buffer;
        Base = LexicalAbsolute(Options.Base.empty() ? Cwd : Options.Base, Cwd);
    }
    IEInitialize_imageio();
    InstallSignalHandlers(true);

    // The paths are gathered as a drop onto the window gathers them; a path that holds nothing
    // to split is refused on its own.
    std::vector<std::string> Queue;
    std::deque<TRefused> Refused;  // stays put: the counts below look at its paths
    // Each path's lines and object as soon as it is done, in queue order.
    TOutput Json(STDOUT_FILENO), Messages(STDERR_FILENO);
    // The paths reported with errors, counted once each (the strings stay put from here on).
    std::unordered_set<std::string_view> FailedPaths;
    FailedPaths.reserve(Options.Paths.size());
    std::size_t NextRefused = 0;
    // Printing a long list of results at once ends at a signal that comes meanwhile.
    int SignalsBefore = gSignals.load();
    bool Cut = false;
    const auto Interrupted = [&] { return Cut = Cut || gSignals.load() > SignalsBefore; };
    const auto PrintResult = [&](const std::string& Path, const TSplitResult& R, const std::vector<std::string>& Warnings,
                                 const std::vector<std::string>& Errors) {
        for (const std::string& W : Warnings) Messages.Add(Line("warning", R.Path, W));
        for (const std::string& E : Errors) Messages.Add(Line("error", R.Path, E));
        if (!Errors.empty()) FailedPaths.insert(Path);
        if (Options.Json) Json.Add(JsonResultLine(R) + "\n");
    };
    std::string Object;
    const auto PathLine = [&](const std::string& Path, TSplitStatus Status, const std::string& Folder,
                              const std::string& Reason) -> const std::string& {
        Object.clear();
        AppendPathLine(Object, Path, Status, Folder, Reason);
        return Object;
    };
    const auto PrintRefusedBefore = [&](std::size_t Index) {
        for (; NextRefused < Refused.size() && Refused[NextRefused].Before <= Index && !Interrupted(); ++NextRefused) {
            const TRefused& F = Refused[NextRefused];
            Messages.Add(Line("error", F.Path, F.Reason));
            FailedPaths.insert(F.Path);
            if (Options.Json) Json.Add(PathLine(F.Path, ssRefused, {}, F.Reason));
        }
    };
    const auto Flush = [&] {
        Messages.Flush();
        Json.Flush();
    };
    TSplitOptions Split;
    std::size_t Gathered = 0;
    for (; Gathered < Options.Paths.size() && !Stopping(); ++Gathered) {
        const bool Listed = Gathered >= Named;
        // "-" is one GIF on standard input, whose frames go into the output folder itself.
        if (Options.Paths[Gathered] == kStandardInputPath) {
            Queue.push_back(kStandardInputPath);
            Split.OutputFolders.push_back(StandardInputFolder(Options));
            continue;
        }
        // A file given is split when its content is a GIF, whatever its name.
        GatherPath(
            Options.Paths[Gathered],
            [&](const std::string& P, const std::string& Root) {
                std::string Folder, Reason;
                if (!Listed || !KeepTree) Folder = OutputFolderOf(P, Root, Options.OutputDir);
                else if (!TreeOutputFolderOf(P, Base, Cwd, Options.OutputDir, Folder, Reason)) {
                    Refused.push_back(TRefused{P, Reason, Queue.size()});
                    return;
                }
                Queue.push_back(P);
                Split.OutputFolders.push_back(std::move(Folder));
            },
            [&](const std::string& P, const std::string& Reason) { Refused.push_back(TRefused{P, Reason, Queue.size()}); },
            Stopping, true, true);
        // Refused paths that no GIF comes before are told at once.
        if (Queue.empty()) {
            if (!Cut) SignalsBefore = gSignals.load();
            PrintRefusedBefore(0);
        }
    }
    // Which GIF keeps a folder that several would have is the same in any order.
    std::unordered_map<std::size_t, std::string> Moves;
    SettleOutputFolders(Queue, Split.OutputFolders, [&](std::size_t I, const std::string& Note) { Moves[I] = Note; });
    if (Queue.empty() && Refused.empty() && !Stopping()) {
        std::fprintf(stderr, "gifsplit: no GIF files found in the paths given\n");
        return 1;
    }

    SetSplitOptions(Options, Split);

    PrintRefusedBefore(0);
    Flush();
    TConsoleHost* HostOf = nullptr;
    TConsoleHost Host(Queue, ProgressModeOf(Options), STDERR_FILENO, [&](const TSplitResult& Told) {
        const std::size_t Index = std::size_t(HostOf->Finished() - 1);
        if (!Cut) SignalsBefore = gSignals.load();  // the run's own stop cuts nothing here
        PrintRefusedBefore(Index);
        TSplitResult R = Told;
        std::vector<std::string> Warnings = HostOf->GifWarnings();
        // Told warnings close the result's list; what stands before them are the GIF's problems.
        const std::size_t ProblemCount = R.Warnings.size() - std::min(R.Warnings.size(), Warnings.size());
        std::vector<std::string> Errors = R.Failures;
        Errors.insert(Errors.end(), R.Warnings.begin(), R.Warnings.begin() + std::ptrdiff_t(ProblemCount));
        if (const auto Move = Moves.find(Index); Move != Moves.end() && R.FramesWritten > 0) {
            Warnings.insert(Warnings.begin(), Move->second);
            R.Warnings.insert(R.Warnings.begin() + std::ptrdiff_t(ProblemCount), Move->second);
        }
        PrintResult(Queue[Index], R, Warnings, Errors);
        PrintRefusedBefore(Index + 1);  // those met before the next GIF: their turn is now
        Flush();
    });
    HostOf = &Host;
    Host.SetCancelCheck(Stopping);
    bool Failed = false;
    try {
        Failed = !SplitGifFiles(Host, Split).empty();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "gifsplit: %s\n", E.what());
        return 1;
    }
    // After a stop: the GIFs never reached, and the paths not gathered.
    SignalsBefore = gSignals.load();
    for (std::size_t Index = std::size_t(Host.Finished()); Index < Queue.size() && !Interrupted(); ++Index) {
        PrintRefusedBefore(Index);
        if (Options.Json) Json.Add(PathLine(Queue[Index], ssNotReached, Split.OutputFolders[Index], kNotReached));
    }
    PrintRefusedBefore(Queue.size());
    for (std::size_t I = Gathered; I < Options.Paths.size() && Options.Json && !Interrupted(); ++I)
        Json.Add(PathLine(Options.Paths[I], ssNotReached, {}, kNotReached));
    Json.Flush();

    const int Signal = gStopSignal.load();
    if (!Options.Quiet || !FailedPaths.empty() || Signal != 0) {
        // After a stop: the GIFs reached of those gathered.
        const bool Short = Signal != 0 && (std::size_t(Host.Finished()) < Queue.size() || Gathered < Options.Paths.size());
        const std::string GIFs = Short ? std::to_string(Host.Finished()) + " of " + std::to_string(Queue.size()) +
                                             " GIF(s) reached"
                                       : std::to_string(Queue.size()) + " GIF(s)";
        Messages.Add(GIFs + ", " + std::to_string(Host.TotalWritten()) + " frame file(s) written, " +
                     std::to_string(FailedPaths.size()) + " GIF(s) or path(s) with errors\n");
    }
    if (Json.Error() != 0)
        Messages.Add(std::string("gifsplit: cannot write the results to standard output: ") + std::strerror(Json.Error()) + "\n");
    if (Cut) Messages.Add("gifsplit: the results were cut short by a signal\n");
    if (Signal != 0) Messages.Add(std::string("gifsplit: stopped by ") + SignalName(Signal) + "\n");
    Messages.Flush();
    const int Status = Signal != 0 ? 128 + Signal : Failed || !FailedPaths.empty() || Json.Error() != 0 ? 1 : 0;
#if defined(__SANITIZE_ADDRESS__)
    return Status;  // the leak check runs at the exit
#else
    // Everything is written: the memory of a long list goes back with the process, not path by
    // path (which takes seconds for a million of them).
    std::_Exit(Status);
#endif
}
