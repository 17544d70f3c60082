// Runs the real gifsplit program as a process and holds it to what it promises about the
// process itself: a signal stops the run cleanly with the summary and exit status 128 + the
// signal, a file-size limit is a reported failure rather than a death, closed standard
// descriptors never end up inside frame files, a killed run's leftovers are removed by the next
// run, and every path that cannot be split is named (as an unprivileged user too).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/ReachableCopy.h"
#include "support/TempDir.h"

#ifndef GIFSPLIT_EXE
#error "GIFSPLIT_EXE names the gifsplit program under test"
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kSeconds = 120;
constexpr uid_t kNobody = 65534;

std::string ReadText(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

const GifPalette kTwo = {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)};

/// Three 3 x 1 frames: split in a moment.
Bytes SmallGif() {
    GifBuilder B;
    B.Screen(3, 1, kTwo);
    for (int i = 0; i < 3; ++i) B.Gce(1, -1, 5).Image(i, 0, 1, 1, {std::uint8_t(i % 2)});
    return B.Trailer().Bytes();
}

/// A small file whose frames are large pictures (a wide screen, one new pixel per frame), so that
/// splitting it takes seconds.
Bytes SlowGif(int Frames) {
    GifBuilder B;
    B.Screen(2000, 1000, kTwo);
    for (int i = 0; i < Frames; ++i) B.Gce(1, -1, 5).Image(i % 2000, (i * 7) % 1000, 1, 1, {std::uint8_t(i % 2)});
    return B.Trailer().Bytes();
}

/// Frames of noise: every frame file takes several kilobytes.
Bytes NoisyGif(int Size, int Frames) {
    GifPalette P;
    for (int i = 0; i < 256; ++i) P.push_back(CreateRGB(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)));
    GifBuilder B;
    B.Screen(Size, Size, P);
    std::uint32_t Seed = 7;
    for (int f = 0; f < Frames; ++f) {
        std::vector<std::uint8_t> Px(std::size_t(Size) * std::size_t(Size));
        for (auto& V : Px) V = std::uint8_t((Seed = Seed * 1103515245u + 12345u) >> 24);
        B.Gce(1, -1, 5).Image(0, 0, Size, Size, Px);
    }
    return B.Trailer().Bytes();
}

// ---- the process ---------------------------------------------------------------------------

struct TProcess {
    std::vector<std::string> Args;       ///< after the program's name
    std::vector<int> Closed;             ///< standard descriptors the program starts without
    std::int64_t FileSizeLimit = -1;     ///< RLIMIT_FSIZE in bytes, -1: none; SIGXFSZ left as is
    bool Unprivileged = false;           ///< run as nobody when the test runs as root
    std::string Stderr;                  ///< where standard error goes (unless closed)
};

/// Standard output and input when they are not standard error's file and /dev/null.
struct TStreams {
    std::string Stdout;  ///< where standard output goes; "": with standard error
    int Stdin = -1;      ///< the descriptor standard input is; -1: /dev/null
};

struct TExit {
    bool TimedOut = false;
    bool Signalled = false;
    int Status = -1;  ///< the exit status, or the signal that ended it
};

/// Starts Program (the program under test, or a copy of it) as P and S say.
pid_t Start(const TProcess& P, const TStreams& S = TStreams(), const std::string& Program = GIFSPLIT_EXE) {
    std::vector<std::string> Args = {Program};
    Args.insert(Args.end(), P.Args.begin(), P.Args.end());
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Pid = ::fork();
    if (Pid != 0) return Pid;
    // Only async-signal-safe calls between fork and exec.
    const int In = S.Stdin >= 0 ? S.Stdin : ::open("/dev/null", O_RDONLY);
    const int Err = ::open(P.Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int Out = S.Stdout.empty() ? Err : ::open(S.Stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (In < 0 || Err < 0 || Out < 0) ::_exit(126);
    ::dup2(In, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    ::close(In);
    ::close(Err);
    if (Out != Err) ::close(Out);
    for (const int Fd : P.Closed) ::close(Fd);
    ::signal(SIGXFSZ, SIG_DFL);
    if (P.FileSizeLimit >= 0) {
        const rlimit Fs{rlim_t(P.FileSizeLimit), rlim_t(P.FileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &Fs);
    }
    if (P.Unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(125);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
}

TExit Wait(pid_t Pid, int Seconds = kSeconds) {
    TExit R;
    int Status = 0;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (::waitpid(Pid, &Status, WNOHANG) != Pid) {
        if (std::chrono::steady_clock::now() > Deadline) {
            R.TimedOut = true;
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            return R;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    R.Signalled = WIFSIGNALED(Status);
    R.Status = R.Signalled ? WTERMSIG(Status) : WEXITSTATUS(Status);
    return R;
}

/// Waits until Ready holds (true) or the program ended or time ran out (false).
bool WaitUntil(pid_t Pid, const std::function<bool()>& Ready) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (std::chrono::steady_clock::now() < Deadline) {
        if (Ready()) return true;
        int Status = 0;
        if (::waitpid(Pid, &Status, WNOHANG | WNOWAIT) == Pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// ---- what the folders hold -----------------------------------------------------------------

/// Every regular hidden file below Root other than the folders' records and those listed as the
/// user's.
std::vector<std::string> HiddenFiles(const fs::path& Root, const std::vector<std::string>& Users = {}) {
    std::vector<std::string> Out;
    for (const auto& E : fs::recursive_directory_iterator(Root)) {
        const std::string Name = E.path().filename().string();
        if (Name[0] == '.' && Name != ".gifsplit" && E.is_regular_file() &&
            std::find(Users.begin(), Users.end(), Name) == Users.end())
            Out.push_back(E.path().string());
    }
    return Out;
}

/// The frame files in Folder, each checked to be a complete PNG.
int CompleteFrames(const fs::path& Folder) {
    int N = 0;
    std::error_code Ec;
    for (const auto& E : fs::directory_iterator(Folder, Ec)) {
        if (E.path().extension() != ".png") continue;
        TRGBAPicture Png;
        std::string Why;
        EXPECT_TRUE(ReadPNGFileRGBA(E.path().string(), Png, &Why)) << E.path() << ": " << Why;
        ++N;
    }
    return N;
}

bool HasLine(const std::string& Text, const std::string& Line) {
    return ("\n" + Text).find("\n" + Line) != std::string::npos;
}

class ProcessTest : public ::testing::Test {
protected:
    fs::path Root() const { return fTemp.Path(); }
    std::string Log() const { return (Root() / "stderr.txt").string(); }
    TTempDir fTemp;
};

// ---- signals -------------------------------------------------------------------------------

struct TSignalCase {
    int Signal;
    const char* Name;
};

class StopSignalTest : public ProcessTest, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(StopSignalTest, StopsCleanlyWithTheSummaryAndStatus128PlusTheSignal) {
    WriteFile(Root() / "slow.gif", SlowGif(400));
    WriteFile(Root() / "later.gif", SmallGif());
    const pid_t Pid =
        Start({{"--jobs", "8", (Root() / "slow.gif").string(), (Root() / "later.gif").string()}, {}, -1, false, Log()});
    ASSERT_TRUE(WaitUntil(Pid, [&] { return fs::exists(Root() / "slow/3.png"); })) << ReadText(Log());
    ::kill(Pid, GetParam().Signal);
    const TExit R = Wait(Pid, 60);
    const std::string Err = ReadText(Log());
    SCOPED_TRACE(Err);
    ASSERT_FALSE(R.TimedOut);
    ASSERT_FALSE(R.Signalled) << "killed by signal " << R.Status;
    EXPECT_EQ(R.Status, 128 + GetParam().Signal);
    EXPECT_NE(Err.find("frame file(s) written"), std::string::npos);
    EXPECT_TRUE(HasLine(Err, "error: " + (Root() / "slow.gif").string() + ": was not split completely"));
    EXPECT_TRUE(HasLine(Err, std::string("gifsplit: stopped by ") + GetParam().Name));
    EXPECT_EQ(HiddenFiles(Root()), std::vector<std::string>{});
    const int Frames = CompleteFrames(Root() / "slow");
    EXPECT_GE(Frames, 4);
    EXPECT_LT(Frames, 400);
    // later.gif may have been split beside slow.gif before the signal; the stop holds for it
    // too, after the frame being written: the frames it has are complete, and when some are
    // missing it is reported as stopped.
    if (fs::exists(Root() / "later")) {
        EXPECT_EQ(HiddenFiles(Root() / "later"), std::vector<std::string>{});
        if (CompleteFrames(Root() / "later") < 3) {
            EXPECT_TRUE(HasLine(Err, "error: " + (Root() / "later.gif").string() + ": was not split completely"));
        }
    }
}

/// True once Pid catches Signal (its handler is installed): the signal is then taken, not
/// fatal.
bool Catches(pid_t Pid, int Signal) {
    std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind("SigCgt:", 0) == 0) return (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1u;
    return false;
}

// After a stop, --json still has one object per path in order: the GIF stopped part-way, the
// GIFs never reached, the refused path between them; the summary counts what was reached.
TEST_F(ProcessTest, StoppedRunsJsonNamesEveryPathWithItsStatus) {
    WriteFile(Root() / "slow.gif", SlowGif(400));
    WriteFile(Root() / "later.gif", SmallGif());
    WriteFile(Root() / "last.gif", SmallGif());
    const std::string Out = (Root() / "out.json").string();
    const pid_t Pid = Start({{"--json", "--jobs", "1", (Root() / "slow.gif").string(), (Root() / "later.gif").string(),
                              (Root() / "missing.gif").string(), (Root() / "last.gif").string()},
                             {}, -1, false, Log()},
                            TStreams{Out, -1});
    ASSERT_TRUE(WaitUntil(Pid, [&] { return fs::exists(Root() / "slow/3.png"); })) << ReadText(Log());
    ::kill(Pid, SIGINT);
    const TExit R = Wait(Pid, 60);
    const std::string Err = ReadText(Log());
    SCOPED_TRACE(Err);
    ASSERT_FALSE(R.TimedOut);
    EXPECT_EQ(R.Status, 128 + SIGINT);
    std::vector<std::string> Lines;
    std::istringstream In(ReadText(Out));
    for (std::string L; std::getline(In, L);) Lines.push_back(L);
    const std::vector<std::pair<std::string, std::string>> Want = {
        {"slow.gif", "stopped"}, {"later.gif", "not reached"}, {"missing.gif", "refused"}, {"last.gif", "not reached"}};
    ASSERT_EQ(Lines.size(), Want.size());
    for (std::size_t i = 0; i < Want.size(); ++i) {
        EXPECT_NE(Lines[i].find("\"path\":\"" + (Root() / Want[i].first).string() + "\""), std::string::npos) << Lines[i];
        EXPECT_NE(Lines[i].find("\"status\":\"" + Want[i].second + "\""), std::string::npos) << Lines[i];
    }
    EXPECT_NE(Lines[1].find("\"folder\":null"), std::string::npos) << Lines[1];  // no folder made for it
    EXPECT_TRUE(HasLine(Err, "1 of 3 GIF(s) reached, "));
    EXPECT_TRUE(HasLine(Err, "error: " + (Root() / "missing.gif").string() + ": does not exist"));
    EXPECT_FALSE(fs::exists(Root() / "later"));
}

// A second signal while the run stops (its frames being finished, its results printed) ends
// nothing early that must be whole: the status is the first signal's, no temporary file stays,
// the frames written are complete.
TEST_F(ProcessTest, ASecondSignalDuringTheStopLeavesTheRunClean) {
    WriteFile(Root() / "slow.gif", SlowGif(400));
    const pid_t Pid = Start({{"--jobs", "8", (Root() / "slow.gif").string()}, {}, -1, false, Log()});
    ASSERT_TRUE(WaitUntil(Pid, [&] { return fs::exists(Root() / "slow/3.png"); })) << ReadText(Log());
    ::kill(Pid, SIGINT);
    ::kill(Pid, SIGTERM);
    const TExit R = Wait(Pid, 60);
    const std::string Err = ReadText(Log());
    SCOPED_TRACE(Err);
    ASSERT_FALSE(R.TimedOut);
    ASSERT_FALSE(R.Signalled);
    // The two may be taken in either order; the first one taken is the one told.
    ASSERT_TRUE(R.Status == 128 + SIGINT || R.Status == 128 + SIGTERM) << R.Status;
    EXPECT_TRUE(HasLine(Err, std::string("gifsplit: stopped by ") + (R.Status == 128 + SIGINT ? "SIGINT" : "SIGTERM")));
    EXPECT_EQ(HiddenFiles(Root()), std::vector<std::string>{});
    EXPECT_GE(CompleteFrames(Root() / "slow"), 4);
}

// A list still coming on standard input: a stop signal ends the wait at once, nothing is split.
TEST_F(ProcessTest, ASignalWhileTheListIsReadEndsTheWait) {
    WriteFile(Root() / "a.gif", SmallGif());
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    const std::string Out = (Root() / "out.json").string();
    const pid_t Pid =
        Start({{"--json", "--files-from", "-", (Root() / "a.gif").string()}, {}, -1, false, Log()}, TStreams{Out, Pipe[0]});
    ::close(Pipe[0]);
    const std::string Listed = (Root() / "a.gif").string() + "\n";
    ASSERT_EQ(::write(Pipe[1], Listed.data(), Listed.size()), ssize_t(Listed.size()));
    ASSERT_TRUE(WaitUntil(Pid, [&] { return Catches(Pid, SIGTERM); }));
    ::kill(Pid, SIGTERM);
    const TExit R = Wait(Pid, 60);
    ::close(Pipe[1]);
    SCOPED_TRACE(ReadText(Log()));
    ASSERT_FALSE(R.TimedOut);
    ASSERT_FALSE(R.Signalled);
    EXPECT_EQ(R.Status, 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(Root() / "a"));
    // The path named is told as not reached.
    EXPECT_NE(ReadText(Out).find("\"status\":\"not reached\""), std::string::npos) << ReadText(Out);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(TSignalCase{SIGINT, "SIGINT"}, TSignalCase{SIGTERM, "SIGTERM"},
                                           TSignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& I) { return std::string(I.param.Name); });

// A run killed outright leaves temporary files; the next run in that folder removes exactly
// those, and keeps the user's own hidden files.
TEST_F(ProcessTest, KilledRunsLeftoversAreRemovedByTheNextRun) {
    WriteFile(Root() / "slow.gif", SlowGif(60));
    const TProcess P{{"--jobs", "8", "--quiet", (Root() / "slow.gif").string()}, {}, -1, false, Log()};
    const pid_t Pid = Start(P);
    ASSERT_TRUE(WaitUntil(Pid, [&] { return fs::exists(Root() / "slow/1.png"); })) << ReadText(Log());
    ::kill(Pid, SIGKILL);
    Wait(Pid);
    // Whether or not the kill caught a temporary file, one stands there now, as it would.
    std::ofstream(Root() / "slow/.7.png.gifsplit-Qx81bZ") << "";
    const std::vector<std::string> Users = {".notes", ".7.png.gifsplit-Qx81b", ".7.png.keep"};
    for (const std::string& Name : Users) std::ofstream(Root() / "slow" / Name) << "user's";
    const TExit R = Wait(Start(P));
    SCOPED_TRACE(ReadText(Log()));
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(HiddenFiles(Root(), Users), std::vector<std::string>{});
    for (const std::string& Name : Users) EXPECT_EQ(ReadText(Root() / "slow" / Name), "user's") << Name;
    EXPECT_EQ(CompleteFrames(Root() / "slow"), 60);
}

// ---- limits and descriptors ----------------------------------------------------------------

TEST_F(ProcessTest, FileSizeLimitIsAReportedFailureAndTheNextGifIsSplit) {
    WriteFile(Root() / "noisy.gif", NoisyGif(64, 3));
    WriteFile(Root() / "small.gif", SmallGif());
    const TExit R = Wait(Start({{"--jobs", "2", (Root() / "noisy.gif").string(), (Root() / "small.gif").string()},
                                {},
                                4096,
                                false,
                                Log()}));
    const std::string Err = ReadText(Log());
    SCOPED_TRACE(Err);
    ASSERT_FALSE(R.Signalled) << "killed by signal " << R.Status;
    EXPECT_EQ(R.Status, 1);
    const std::string Line = "error: " + (Root() / "noisy.gif").string() + ": ";
    ASSERT_TRUE(HasLine(Err, Line));
    EXPECT_NE(Err.find("File too large", Err.find(Line)), std::string::npos);
    EXPECT_EQ(CompleteFrames(Root() / "small"), 3);
    EXPECT_EQ(HiddenFiles(Root()), std::vector<std::string>{});
}

struct TClosedCase {
    const char* Name;
    std::vector<int> Closed;
};

class ClosedDescriptorTest : public ProcessTest, public ::testing::WithParamInterface<TClosedCase> {};

// A closed descriptor reused for a file would take the progress text into it; the program
// holds every standard descriptor open on /dev/null from its start.
TEST_P(ClosedDescriptorTest, AreOpenedOnDevNullAndFramesStayCleanPngs) {
    constexpr int kFrames = 40;
    WriteFile(Root() / "a.gif", SlowGif(kFrames));
    const pid_t Pid = Start({{"--jobs", "4", (Root() / "a.gif").string()}, GetParam().Closed, -1, false, Log()});
    ASSERT_TRUE(WaitUntil(Pid, [&] { return fs::exists(Root() / "a/1.png"); }));
    for (const int Fd : GetParam().Closed) {
        std::error_code Ec;
        const fs::path Target = fs::read_symlink("/proc/" + std::to_string(Pid) + "/fd/" + std::to_string(Fd), Ec);
        EXPECT_EQ(Target, "/dev/null") << "descriptor " << Fd;
    }
    const TExit R = Wait(Pid);
    ASSERT_FALSE(R.Signalled) << "killed by signal " << R.Status;
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(CompleteFrames(Root() / "a"), kFrames);
    for (int j = 0; j < kFrames; ++j) {
        const std::string Png = ReadText(Root() / "a" / (std::to_string(j) + ".png"));
        EXPECT_EQ(Png.find("frame(s)"), std::string::npos) << j << ".png holds progress text";
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedDescriptorTest,
                         ::testing::Values(TClosedCase{"StandardError", {2}}, TClosedCase{"AllThree", {0, 1, 2}}),
                         [](const auto& I) { return std::string(I.param.Name); });

// ---- paths that cannot be split ------------------------------------------------------------

// As an unprivileged user (the test drops root for the program), so that a folder without read
// permission really cannot be read. That user runs a copy of the program where it can reach it,
// wherever the build lies.
TEST_F(ProcessTest, EveryPathThatCannotBeSplitIsNamed) {
    const TReachableCopy Program(GIFSPLIT_EXE);
    if (!Program.Problem().empty()) GTEST_SKIP() << "nobody could run the program: " << Program.Problem();
    if (const std::string Closed = FolderOthersCannotEnter(Root().parent_path()); !Closed.empty())
        GTEST_SKIP() << "nobody could reach the test's files: other users cannot enter " << Closed;
    const fs::path Tree = Root() / "tree";
    fs::create_directories(Tree / "locked");
    fs::create_directories(Tree / "open");
    WriteFile(Tree / "locked/x.gif", SmallGif());
    WriteFile(Tree / "open/a.gif", SmallGif());
    WriteFile(Root() / "notes.txt", {'x'});
    fs::permissions(Root(), fs::perms::all);
    fs::permissions(Tree / "open", fs::perms::all);
    fs::permissions(Tree / "locked", fs::perms::none);
    const std::string TooLong = (Root() / std::string(300, 'n')).string() + ".gif";
    const std::vector<std::pair<std::string, std::string>> Expected = {
        {(Root() / "missing").string(), "does not exist"},
        {(Root() / "notes.txt").string(), "is not a GIF file"},
        {(Tree / "locked").string(), "cannot be read: Permission denied"},
        {TooLong, "cannot be opened: File name too long"}};
    const TExit R = Wait(Start({{"--quiet", Expected[0].first, Expected[1].first, Tree.string(), TooLong},
                                {},
                                -1,
                                true,
                                Log()},
                               TStreams(), Program.Path()));
    const std::string Err = ReadText(Log());
    SCOPED_TRACE(Err);
    EXPECT_EQ(R.Status, 1);
    for (const auto& [Path, Reason] : Expected) EXPECT_TRUE(HasLine(Err, "error: " + Path + ": " + Reason)) << Path;
    EXPECT_EQ(CompleteFrames(Tree / "open/a"), 3);
}

}  // namespace
