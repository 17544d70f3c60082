// gifsplit: the command-line front end of the splitter, for batch work and scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/FileGathering.h"
#include "app/SplitJob.h"
#include "image/ImageIO.h"

namespace {

const char* kUsage =
    "Usage: gifsplit [options] PATH...\n"
    "\n"
    "Splits every GIF file given, and every GIF file found in the folders given (at any depth),\n"
    "into PNG frames: for NAME.gif a folder NAME next to it receives 0.png, 1.png, ... Each frame\n"
    "shows the animation as a viewer shows it at that frame, uncovered parts transparent.\n"
    "Existing frame files are replaced; a file is only replaced by a complete one.\n"
    "\n"
    "Options:\n"
    "  -b, --remove-black-background  turn the pure black background of every frame transparent\n"
    "      --compact                  write each frame in its smallest exact PNG form (same pixels,\n"
    "                                 fewer bytes: indexed with just the frame's colours where it can)\n"
    "  -j, --jobs N                   encode frames on N threads (default: one per core)\n"
    "  -q, --quiet                    no progress, only errors\n"
    "  -h, --help                     show this help and exit\n"
    "  -V, --version                  show the version and exit\n"
    "\n"
    "Exit status: 0 when every GIF was split without error, 1 when any GIF failed or none was\n"
    "found, 2 on a usage error.\n";

class TConsoleHost : public TSplitHost {
public:
    TConsoleHost(std::vector<std::string> Queue, bool Quiet) : fQueue(std::move(Queue)), fQuiet(Quiet) {
        fTerminal = ::isatty(STDERR_FILENO) != 0;
    }
    std::vector<std::string> ReadQueue() override { return fQueue; }
    void SetProgressMax(int Value) override { fMax = Value; }
    void SetProgressPosition(int Value) override {
        if (fQuiet || !fStarted) return;
        if (fTerminal) {
            const int Total = fMax + 1;
            const int Done = fWritten;
            const int Width = 30;
            const int Fill = Total > 0 ? Done * Width / Total : Width;
            std::fprintf(stderr, "\r[%3d/%3zu] %-40.40s [%.*s%*s] %d/%d", fIndex, fQueue.size(), fName.c_str(), Fill,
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
            std::fprintf(stderr, "[%d/%zu] %s: %d frame(s)\n", fIndex, fQueue.size(), Path.c_str(), FrameCount);
    }
    void FrameWritten(const std::string& FramePath) override {
        ++fWritten;
        ++fTotalWritten;
        if (!fQuiet && !fTerminal) std::fprintf(stderr, "  %s\n", FramePath.c_str());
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
};

}  // namespace

int main(int argc, char** argv) {
    bool RemoveBlack = false, Compact = false, Quiet = false, OptionsDone = false;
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
        } else if (!OptionsDone && A == "--compact") {
            Compact = true;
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

    // The paths are gathered exactly as a drop onto the window gathers them.
    std::vector<std::string> Queue;
    TDropFiles Drop(Paths);
    WMDropFiles(&Drop, [&](const std::string& P) { Queue.push_back(P); });
    if (Queue.empty()) {
        std::fprintf(stderr, "gifsplit: no GIF files found in the paths given\n");
        return 1;
    }

    TConsoleHost Host(Queue, Quiet);
    std::vector<TSplitFailure> Failures;
    try {
        Failures = SplitGifFiles(Host, RemoveBlack, Jobs, Compact);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "gifsplit: %s\n", E.what());
        return 1;
    }
    std::vector<std::string> FailedPaths;
    for (const TSplitFailure& F : Failures)
        if (FailedPaths.empty() || FailedPaths.back() != F.Path) FailedPaths.push_back(F.Path);
    if (!Quiet || !Failures.empty())
        std::fprintf(stderr, "%zu GIF(s), %d frame file(s) written, %zu GIF(s) with errors\n", Queue.size(),
                     Host.TotalWritten(), FailedPaths.size());
    for (const TSplitFailure& F : Failures) std::fprintf(stderr, "error: %s: %s\n", F.Path.c_str(), F.Reason.c_str());
    return Failures.empty() ? 0 : 1;
}
