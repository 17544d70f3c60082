// gifsplit: the command-line front end of the splitter, for batch work and scripts.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/FileGathering.h"
#include "app/PathText.h"
#include "app/SplitJob.h"
#include "image/ImageIO.h"

namespace {

const char* kUsage =
    "Usage: gifsplit [options] PATH...\n"
    "\n"
    "Splits every GIF file given, and every GIF file found in the folders given (at any depth),\n"
    "into PNG frames: for NAME.gif a folder NAME next to it receives 0.png, 1.png, ... Each frame\n"
    "shows the animation as a viewer shows it at that frame, uncovered parts transparent. A GIF\n"
    "whose base name is empty, \".\" or \"..\", or whose folder another GIF of the run already\n"
    "took, gets the folder FILENAME.frames (then FILENAME.frames.2, ...) instead.\n"
    "Existing frame files are replaced; a file is only replaced by a complete one. Frame files\n"
    "beyond a GIF's frame count, left by an earlier split, are reported (or removed: --clean).\n"
    "\n"
    "Options:\n"
    "  -b, --remove-black-background  turn the pure black background of every frame transparent\n"
    "  -c, --clean                    remove frame files of an earlier split beyond the new ones\n"
    "  -j, --jobs N                   encode frames on N threads (default: one per core)\n"
    "  -q, --quiet                    no progress, only errors\n"
    "  -h, --help                     show this help and exit\n"
    "  -V, --version                  show the version and exit\n"
    "\n"
    "Exit status: 0 when every GIF was split without error, 1 when any GIF or path failed or\n"
    "no GIF was found, 2 on a usage error, 128 + N when signal N (SIGINT, SIGTERM, SIGHUP)\n"
    "stopped the run.\n";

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

class TConsoleHost : public TSplitHost {
public:
    TConsoleHost(std::vector<std::string> Queue, bool Quiet) : fQueue(std::move(Queue)), fQuiet(Quiet) {
        fTerminal = ::isatty(STDERR_FILENO) != 0;
    }
    std::vector<std::string> ReadQueue() override { return fQueue; }
    bool Cancelled() override { return gStopSignal.load() != 0; }
    void Warning(const std::string& Path, const std::string& Message) override {
        fWarnings.push_back(TSplitFailure{Path, Message});
    }
    const std::vector<TSplitFailure>& Warnings() const { return fWarnings; }
    void SetProgressMax(int Value) override { fMax = Value; }
    void SetProgressPosition(int Value) override {
        if (fQuiet || !fStarted) return;
        if (fTerminal) {
            const int Total = fMax + 1;
            const int Done = fWritten;
            const int Width = 30;
            const int Fill = Total > 0 ? Done * Width / Total : Width;
            std::fprintf(stderr, "\r[%3d/%3zu] %-40.40s [%.*s%*s] %d/%d", fIndex, fQueue.size(),
                         PrintablePath(fName).c_str(), Fill,
                         "##############################", Width - Fill, "", Done, Total);
            std::fflush(stderr);
        }
        (void)Value;
    }
    void ClearQueue() override {
        if (!fQuiet && fTerminal && fStarted) std::fprintf(stderr, "\n");
    }
    void GifStarted(const std::string& Path, int FrameCount) override {
        if (!fQuiet && fTerminal && fStarted) std::fprintf(stderr, "\n");
        fStarted = true;
        ++fIndex;
        fWritten = 0;
        fName = Path;
        fFrames += FrameCount > 0 ? FrameCount : 0;
        if (!fQuiet && !fTerminal)
            std::fprintf(stderr, "[%d/%zu] %s: %d frame(s)\n", fIndex, fQueue.size(), PrintablePath(Path).c_str(),
                         FrameCount);
    }
    void FrameWritten(const std::string& FramePath) override {
        ++fWritten;
        ++fTotalWritten;
        if (!fQuiet && !fTerminal) std::fprintf(stderr, "  %s\n", PrintablePath(FramePath).c_str());
    }
    int TotalWritten() const { return fTotalWritten; }

private:
    std::vector<std::string> fQueue;
    bool fQuiet;
    bool fTerminal = false;
    bool fStarted = false;
    int fMax = 0;
    int fIndex = 0;
    int fWritten = 0;
    int fFrames = 0;
    int fTotalWritten = 0;
    std::string fName;
    std::vector<TSplitFailure> fWarnings;
};

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    bool RemoveBlack = false, Quiet = false, Clean = false, OptionsDone = false;
    int Jobs = 0;
    std::vector<std::string> Paths;
    for (int i = 1; i < argc; ++i) {
        const std::string A = argv[i];
        if (!OptionsDone && A == "--") {
            OptionsDone = true;
        } else if (!OptionsDone && (A == "-h" || A == "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!OptionsDone && (A == "-V" || A == "--version")) {
            std::printf("gifsplit %s\n", GIFSPLIT_VERSION);
            return 0;
        } else if (!OptionsDone && (A == "-b" || A == "--remove-black-background")) {
            RemoveBlack = true;
        } else if (!OptionsDone && (A == "-j" || A == "--jobs" || A.rfind("--jobs=", 0) == 0)) {
            std::string V;
            if (A.rfind("--jobs=", 0) == 0) V = A.substr(7);
            else if (i + 1 < argc) V = argv[++i];
            char* End = nullptr;
            const long N = std::strtol(V.c_str(), &End, 10);
            if (V.empty() || *End != '\0' || N < 1 || N > 1024) {
                std::fprintf(stderr, "gifsplit: --jobs needs a number from 1 to 1024\n");
                return 2;
            }
            Jobs = int(N);
        } else if (!OptionsDone && (A == "-c" || A == "--clean")) {
            Clean = true;
        } else if (!OptionsDone && (A == "-q" || A == "--quiet")) {
            Quiet = true;
        } else if (!OptionsDone && A.size() > 1 && A[0] == '-') {
            std::fprintf(stderr, "gifsplit: unknown option %s\n(try gifsplit --help)\n", A.c_str());
            return 2;
        } else {
            Paths.push_back(A);
        }
    }
    if (Paths.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    IEInitialize_imageio();
    InstallSignalHandlers();

    // The paths are gathered exactly as a drop onto the window gathers them; a path that holds
    // nothing to split is a failure of its own.
    std::vector<std::string> Queue;
    std::vector<TSplitFailure> Failures;
    TDropFiles Drop(Paths);
    WMDropFiles(
        &Drop, [&](const std::string& P) { Queue.push_back(P); },
        [&](const std::string& P, const std::string& Reason) { Failures.push_back(TSplitFailure{P, Reason}); });
    if (Queue.empty() && Failures.empty()) {
        std::fprintf(stderr, "gifsplit: no GIF files found in the paths given\n");
        return 1;
    }

    TConsoleHost Host(Queue, Quiet);
    try {
        const std::vector<TSplitFailure> Split = SplitGifFiles(Host, RemoveBlack, Jobs, Clean);
        Failures.insert(Failures.end(), Split.begin(), Split.end());
    } catch (const std::exception& E) {
        std::fprintf(stderr, "gifsplit: %s\n", E.what());
        return 1;
    }
    std::vector<std::string> FailedPaths;
    for (const TSplitFailure& F : Failures)
        if (FailedPaths.empty() || FailedPaths.back() != F.Path) FailedPaths.push_back(F.Path);
    const int Signal = gStopSignal.load();
    if (!Quiet || !Failures.empty() || Signal != 0)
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
