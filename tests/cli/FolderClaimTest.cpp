// Runs of gifsplit side by side and one after the other on the same output: which GIF gets which
// folder (the same whatever the order, the shard, the threads or the other runs), runs at the
// same time that never mix or lose each other's files, and a stopped run finished with
// --skip-existing without redoing what was done.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/FolderOwner.h"
#include "app/SafeSave.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr auto kDeadline = std::chrono::seconds(120);

std::string Slurp(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& Path, const std::vector<std::uint8_t>& Data) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

/// A GIF of Frames frames of Size x Size noise from Seed: each frame file takes a while to write.
std::vector<std::uint8_t> NoiseGif(int Size, int Frames, std::uint32_t Seed) {
    GifPalette P;
    for (int i = 0; i < 256; ++i) P.push_back(CreateRGB(std::uint8_t(i), std::uint8_t(Seed * 31 + i), std::uint8_t(i * 7)));
    GifBuilder B;
    B.Screen(Size, Size, P);
    for (int f = 0; f < Frames; ++f) {
        std::vector<std::uint8_t> Px(std::size_t(Size) * std::size_t(Size));
        for (auto& V : Px) V = std::uint8_t((Seed = Seed * 1103515245u + 12345u) >> 24);
        B.Gce(1, -1, 5).Image(0, 0, Size, Size, Px);
    }
    return B.Trailer().Bytes();
}

/// A gifsplit process, its standard output and error in files.
class TRun {
public:
    TRun(const fs::path& Logs, std::vector<std::string> Args) : fOut(Logs.string() + ".out"), fErr(Logs.string() + ".err") {
        Args.insert(Args.begin(), GIFSPLIT_EXE);
        std::vector<char*> Argv;
        for (std::string& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        posix_spawn_file_actions_t Files;
        posix_spawn_file_actions_init(&Files);
        posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&Files, 1, fOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&Files, 2, fErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&fPid, Argv[0], &Files, nullptr, Argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&Files);
    }
    ~TRun() {
        if (fStatus < 0) {
            ::kill(fPid, SIGKILL);
            Wait();
        }
    }
    /// The exit status (-1 when it did not exit by itself within the deadline).
    int Wait() {
        if (fStatus >= 0) return fStatus;
        const auto End = std::chrono::steady_clock::now() + kDeadline;
        int Status = 0;
        while (::waitpid(fPid, &Status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > End) {
                ::kill(fPid, SIGKILL);
                ::waitpid(fPid, &Status, 0);
                return fStatus = 1000;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return fStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status);
    }
    /// Waits until Ready holds; false when the run ended first.
    bool WaitUntil(const std::function<bool()>& Ready) {
        const auto End = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < End) {
            if (Ready()) return true;
            int Status = 0;
            if (::waitpid(fPid, &Status, WNOHANG | WNOWAIT) == fPid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Signal(int S) { ::kill(fPid, S); }
    /// True while the process has Path open (a folder it works in).
    bool HoldsOpen(const fs::path& Path) const {
        std::error_code Ec;
        for (const auto& Fd : fs::directory_iterator("/proc/" + std::to_string(fPid) + "/fd", Ec))
            if (fs::read_symlink(Fd.path(), Ec) == Path) return true;
        return false;
    }
    std::string Err() const { return Slurp(fErr); }
    std::string Out() const { return Slurp(fOut); }

private:
    std::string fOut, fErr;
    pid_t fPid = -1;
    int fStatus = -1;
};

/// Every file below Root by its path there, with its bytes; the folders' records stand as the
/// GIF they name (the rest of a record tells which process wrote it).
std::map<std::string, std::string> Files(const fs::path& Root) {
    std::map<std::string, std::string> Out;
    std::error_code Ec;
    for (auto It = fs::recursive_directory_iterator(Root, Ec); It != fs::recursive_directory_iterator(); ++It) {
        if (!It->is_regular_file()) continue;
        std::string Bytes = Slurp(It->path());
        if (It->path().filename() == ".gifsplit") {
            const std::size_t At = Bytes.find("\ngif ");
            Bytes = At == std::string::npos ? "no GIF named" : Bytes.substr(At + 1, Bytes.find('\n', At + 1) - At - 1);
        }
        Out[fs::relative(It->path(), Root).string()] = std::move(Bytes);
    }
    return Out;
}

/// The hidden files below Root other than the folders' records: temporary files left.
std::vector<std::string> Leftovers(const fs::path& Root) {
    std::vector<std::string> Out;
    for (const auto& [Path, Bytes] : Files(Root)) {
        const std::string Name = fs::path(Path).filename().string();
        if (Name[0] == '.' && Name != ".gifsplit") Out.push_back(Path);
    }
    return Out;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
    for (std::size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size()) Text.replace(At, From.size(), To);
    return Text;
}

class FolderClaimTest : public ::testing::Test {
protected:
    fs::path Root() const { return fTemp.Path(); }
    std::string P(const std::string& Name) const { return (fTemp.Path() / Name).string(); }
    TTempDir fTemp;
};

// x.gif and x.GIF of one folder in two runs with one -o, as two shards of a data set would split
// them: in either order or at the same time, each GIF's frames whole in the folders one run over
// both gives, nothing replaced or mixed.
TEST_F(FolderClaimTest, ShardsOfOneFolderGetTheFoldersOfOneRun) {
    Put(P("in/x.gif"), NoiseGif(120, 12, 1));
    Put(P("in/x.GIF"), NoiseGif(100, 7, 2));
    ASSERT_EQ(TRun(P("ref"), {"-q", "-o", P("ref"), P("in")}).Wait(), 0);
    const auto Reference = Files(Root() / "ref");
    ASSERT_EQ(Reference.at("x/.gifsplit"), "gif x.gif");
    ASSERT_EQ(Reference.at("x.GIF.frames/.gifsplit"), "gif x.GIF");
    ASSERT_EQ(Reference.count("x/11.png") + Reference.count("x.GIF.frames/6.png"), 2u);
    enum TOrder { LowerFirst, UpperFirst, AtOnce };
    for (const TOrder Order : {LowerFirst, UpperFirst, AtOnce}) {
        SCOPED_TRACE(Order);
        const std::string Out = P("out" + std::to_string(Order));
        const auto Shard = [&](const char* Gif) {
            return std::make_unique<TRun>(Out + Gif, std::vector<std::string>{"-o", Out, P("in/") + Gif});
        };
        std::unique_ptr<TRun> A = Shard(Order == UpperFirst ? "x.GIF" : "x.gif");
        if (Order != AtOnce) {
            EXPECT_EQ(A->Wait(), 0) << A->Err();
        }
        std::unique_ptr<TRun> B = Shard(Order == UpperFirst ? "x.gif" : "x.GIF");
        EXPECT_EQ(A->Wait(), 0) << A->Err();
        EXPECT_EQ(B->Wait(), 0) << B->Err();
        const std::string Warned = "warning: " + P("in/x.GIF") + ": its frames go to \"" + Out + "/x.GIF.frames/\": \"" +
                                   Out + "/x/\" is the folder of " + P("in/x.gif");
        EXPECT_NE((A->Err() + B->Err()).find(Warned), std::string::npos) << A->Err() << B->Err();
        EXPECT_TRUE(Files(Out) == Reference) << "the shards' folders differ from one run's";
    }
}

// One command started twice at once: both runs complete, neither removes the other's temporary
// files, and the folders hold what one run writes.
TEST_F(FolderClaimTest, OneCommandTwiceAtOnceLosesNothing) {
    for (int i = 0; i < 6; ++i) Put(P("in/g" + std::to_string(i) + ".gif"), NoiseGif(160, 10, std::uint32_t(i + 3)));
    ASSERT_EQ(TRun(P("ref"), {"-q", "-o", P("ref"), P("in")}).Wait(), 0);
    TRun A(P("a"), {"-q", "--jobs", "3", "-o", P("out"), P("in")});
    TRun B(P("b"), {"-q", "--jobs", "3", "-o", P("out"), P("in")});
    EXPECT_EQ(A.Wait(), 0) << A.Err();
    EXPECT_EQ(B.Wait(), 0) << B.Err();
    EXPECT_EQ(A.Err() + B.Err(), "");
    EXPECT_TRUE(Files(Root() / "out") == Files(Root() / "ref"));
    EXPECT_EQ(Leftovers(Root() / "out"), std::vector<std::string>{});
}

// a.gif beside a/0.png.gif, whose folder would be a.gif's frame 0: the same files and the same
// messages for any number of threads, next to the GIFs and under -o.
TEST_F(FolderClaimTest, AGifInsideAnotherGifsFolderSplitsAlikeOnAnyThreads) {
    for (const bool Under : {false, true}) {
        std::map<std::string, std::string> FirstFiles;
        std::string FirstErr;
        for (const char* Jobs : {"1", "2", "15"}) {
            SCOPED_TRACE(std::string(Jobs) + (Under ? " under -o" : " next to the GIFs"));
            const std::string In = P(std::string("in") + (Under ? "o" : "") + Jobs);
            Put(In + "/a.gif", NoiseGif(40, 3, 7));
            Put(In + "/a/0.png.gif", NoiseGif(30, 2, 8));
            const std::string Out = Under ? P(std::string("out") + Jobs) : In;
            std::vector<std::string> Args = {"--jobs", Jobs, In};
            if (Under) Args.insert(Args.begin(), {"-o", Out});
            TRun R(In + ".log", Args);
            EXPECT_EQ(R.Wait(), 0) << R.Err();
            const std::string Err = Replaced(R.Err(), Out, "OUT");
            EXPECT_NE(Err.find("warning: " + Replaced(In, Out, "OUT") + "/a/0.png.gif: its frames go to \"OUT/a/0.png.gif.frames/\": "
                               "\"OUT/a/0.png\" is a file of the split of " + Replaced(In, Out, "OUT") + "/a.gif"),
                      std::string::npos)
                << Err;
            std::map<std::string, std::string> Written = Files(Out);
            for (const char* Gif : {"a.gif", "a/0.png.gif"}) Written.erase(Gif);  // the input, when written beside it
            EXPECT_EQ(Written.count("a/0.png"), 1u);
            EXPECT_EQ(Written.count("a/0.png.gif.frames/1.png"), 1u);
            const std::string Lines = Replaced(Err, Replaced(In, Out, "OUT"), "IN");
            if (FirstFiles.empty()) {
                FirstFiles = Written;
                FirstErr = Lines;
            }
            EXPECT_TRUE(Written == FirstFiles) << "other files than the first run's";
            EXPECT_EQ(Lines, FirstErr);
        }
    }
}

// A folder whose record names another GIF is left to it, whether or not another live run holds
// it; one that another live run holds for this GIF is waited for (a stop ends the wait). This
// test's process stands for the other run.
TEST_F(FolderClaimTest, AFolderOfAnotherGifOrOfALiveRunIsNeverWrittenInto) {
    enum THeld { Released, HeldForOther, HeldForThis };
    for (const THeld Held : {Released, HeldForOther, HeldForThis}) {
        SCOPED_TRACE(Held);
        const std::string Dir = P("c" + std::to_string(Held));
        Put(Dir + "/x.gif", NoiseGif(20, 3, 4));
        fs::create_directories(Dir + "/x");
        int E = 0;
        const auto Folder = TSafeFolder::Open(Dir + "/x", E);
        ASSERT_TRUE(Folder);
        std::unique_ptr<TFolderOwner> Owner;
        TFolderRecord Found;
        std::string Error;
        ASSERT_EQ(TFolderOwner::Claim(*Folder, Held == HeldForThis ? "x.gif" : "other.gif", "/data/other.gif", Owner,
                                      Found, Error),
                  TFolderOwner::fcOwned)
            << Error;
        if (Held == Released) Owner.reset();
        TRun R(Dir + "/log", {Dir + "/x.gif"});
        if (Held == HeldForThis) {
            // It waits for the other run while that one holds the folder (it holds the folder
            // open, and writes nothing), and a stop ends the wait.
            ASSERT_TRUE(R.WaitUntil([&] { return R.HoldsOpen(Dir + "/x"); })) << R.Err();
            EXPECT_FALSE(fs::exists(Dir + "/x/0.png"));
            R.Signal(SIGINT);
            EXPECT_EQ(R.Wait(), 130) << R.Err();
            EXPECT_NE(R.Err().find("stopped while another run wrote its folder \"" + Dir + "/x/\""), std::string::npos)
                << R.Err();
        } else if (Held == HeldForOther) {
            // Taken by the other GIF as surely as when that run is done: the next name.
            EXPECT_EQ(R.Wait(), 0) << R.Err();
            EXPECT_NE(R.Err().find("warning: " + Dir + "/x.gif: its frames go to \"" + Dir + "/x.gif.frames/\": \"" +
                                   Dir + "/x/\" holds the frames of /data/other.gif (being written by another run, "
                                   "process " + std::to_string(::getpid()) + " on "),
                      std::string::npos)
                << R.Err();
            EXPECT_TRUE(fs::exists(Dir + "/x.gif.frames/2.png"));
        } else {
            EXPECT_EQ(R.Wait(), 0) << R.Err();
            EXPECT_NE(R.Err().find("warning: " + Dir + "/x.gif: its frames go to \"" + Dir + "/x.gif.frames/\": \"" +
                                   Dir + "/x/\" holds the frames of /data/other.gif"),
                      std::string::npos)
                << R.Err();
            EXPECT_TRUE(fs::exists(Dir + "/x.gif.frames/2.png"));
        }
        EXPECT_FALSE(fs::exists(Dir + "/x/0.png")) << "written into a folder it does not hold";
        EXPECT_EQ(Leftovers(Dir), std::vector<std::string>{});
    }
}

/// The inode of every frame file of the folders under Root whose record says they are complete.
std::map<std::string, ino_t> CompleteFrameInodes(const fs::path& Root) {
    std::map<std::string, ino_t> Out;
    for (const auto& [Path, Bytes] : Files(Root)) {
        if (fs::path(Path).extension() != ".png") continue;
        if (Slurp(Root / fs::path(Path).parent_path() / ".gifsplit").find("\ncomplete\n") == std::string::npos) continue;
        struct stat St {};
        ::stat((Root / Path).c_str(), &St);
        Out[Path] = St.st_ino;
    }
    return Out;
}

// A run stopped by SIGINT after some GIFs, then the same command with --skip-existing: every GIF
// complete, the GIFs finished before the stop left as they were (their frame files keep their
// inodes), and said to be skipped.
TEST_F(FolderClaimTest, AStoppedRunIsFinishedWithoutRedoingWhatWasDone) {
    const int Count = 10;
    for (int i = 0; i < Count; ++i)
        Put(P("in/g" + std::to_string(i) + ".gif"), i == 5 ? NoiseGif(400, 60, 9) : NoiseGif(20, 2 + i % 3, std::uint32_t(i)));
    const std::vector<std::string> Command = {"--jobs", "2", "-o", P("out"), P("in")};
    TRun First(P("first"), Command);
    ASSERT_TRUE(First.WaitUntil([&] {
        return fs::exists(P("out/g5/2.png")) && Slurp(P("out/g0/.gifsplit")).find("\ncomplete\n") != std::string::npos;
    })) << First.Err();
    First.Signal(SIGINT);
    EXPECT_EQ(First.Wait(), 130) << First.Err();
    const std::map<std::string, ino_t> Done = CompleteFrameInodes(Root() / "out");
    EXPECT_EQ(Done.count("g0/0.png"), 1u) << "the GIFs before the slow one are done";
    EXPECT_EQ(Done.count("g5/0.png"), 0u) << "the one cut short is not complete";

    std::vector<std::string> Again = Command;
    Again.insert(Again.begin(), "--skip-existing");
    TRun Second(P("second"), Again);
    EXPECT_EQ(Second.Wait(), 0) << Second.Err();
    ASSERT_EQ(TRun(P("ref"), {"-q", "-o", P("ref"), P("in")}).Wait(), 0);
    EXPECT_TRUE(Files(Root() / "out") == Files(Root() / "ref")) << "every GIF complete";
    const std::map<std::string, ino_t> After = CompleteFrameInodes(Root() / "out");
    for (const auto& [Path, Inode] : Done) EXPECT_EQ(After.at(Path), Inode) << Path << " was written again";
    EXPECT_NE(Second.Err().find(P("in/g0.gif") + ": skipped, already split into " + P("out/g0/")), std::string::npos)
        << Second.Err();
    EXPECT_EQ(Second.Err().find(P("in/g5.gif") + ": skipped"), std::string::npos);
    EXPECT_EQ(Leftovers(Root() / "out"), std::vector<std::string>{});
}

// What --skip-existing holds to: the same file (size, modification time), the same options
// that shape the files, every file still there. Anything else is split again.
TEST_F(FolderClaimTest, SkipExistingRedoesAGifWhoseResultIsNotTheSame) {
    struct TCase {
        const char* What;
        std::function<void(const std::string& Gif, const std::string& Folder)> Change;
        std::vector<std::string> Options;
        bool Skipped;
    } const Cases[] = {
        {"nothing changed", [](const std::string&, const std::string&) {}, {}, true},
        {"other jobs, --clean, --quiet", [](const std::string&, const std::string&) {}, {"-j3", "--clean"}, true},
        {"the GIF touched", [](const std::string& Gif, const std::string&) {
             fs::last_write_time(Gif, fs::last_write_time(Gif) + std::chrono::seconds(5)); }, {}, false},
        {"a frame removed", [](const std::string&, const std::string& F) { fs::remove(F + "/1.png"); }, {}, false},
        {"the metadata removed", [](const std::string&, const std::string& F) { fs::remove(F + "/frames.json"); }, {}, false},
        {"the record cut short", [](const std::string&, const std::string& F) { fs::resize_file(F + "/.gifsplit", 40); }, {}, false},
        {"--compact", [](const std::string&, const std::string&) {}, {"--compact"}, false},
        {"-b", [](const std::string&, const std::string&) {}, {"-b"}, false},
        {"--start-number 1", [](const std::string&, const std::string&) {}, {"--start-number", "1"}, false},
        {"--name %03d.png", [](const std::string&, const std::string&) {}, {"--name", "%03d.png"}, false},
        {"--metadata=other.json", [](const std::string&, const std::string&) {}, {"--metadata=other.json"}, false},
        {"--compression-level 1", [](const std::string&, const std::string&) {}, {"--compression-level", "1"}, false},
        {"--full-canvas", [](const std::string&, const std::string&) {}, {"--full-canvas"}, false},
    };
    int k = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Gif = P("c" + std::to_string(k) + "/x.gif"), Folder = P("c" + std::to_string(k++) + "/x");
        Put(Gif, NoiseGif(20, 3, 5));
        ASSERT_EQ(TRun(Gif + ".first", {"-q", "--metadata", Gif}).Wait(), 0);
        C.Change(Gif, Folder);
        std::vector<std::string> Args = {"--json", "--skip-existing", "--metadata"};
        Args.insert(Args.end(), C.Options.begin(), C.Options.end());  // after --metadata: they win
        Args.push_back(Gif);
        TRun R(Gif + ".second", Args);
        EXPECT_EQ(R.Wait(), 0) << R.Err();
        EXPECT_EQ(R.Err().find(": skipped, already split into ") != std::string::npos, C.Skipped) << R.Err();
        // A GIF skipped still tells its frames, as the split that made them wrote them.
        EXPECT_EQ(R.Out().find("\"status\":\"skipped\",\"folder\":\"" + Folder + "/\",\"frames\":3,") != std::string::npos,
                  C.Skipped)
            << R.Out();
        EXPECT_NE(Slurp(Folder + "/.gifsplit").find("\ncomplete\n"), std::string::npos) << "complete again";
    }
}

/// The file's owner and permission bits.
std::pair<uid_t, unsigned> OwnerAndMode(const fs::path& Path) {
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0) return {uid_t(-1), 0u};
    return {St.st_uid, unsigned(St.st_mode & 07777)};
}

/// The uid of an unprivileged user, or -1 when there is none.
uid_t NobodyUid() {
    const passwd* P = ::getpwnam("nobody");
    return P ? P->pw_uid : uid_t(-1);
}

/// A process of another user (Uid) that opens Path for reading and holds flock(LOCK_EX) on it,
/// as anyone may try with a file they can open. Forked without exec (the test's checkout may lie
/// where that user cannot go); it runs until this object goes.
class TOtherUsersLock {
public:
    TOtherUsersLock(uid_t Uid, const fs::path& Path) {
        int Ready[2];
        if (::pipe(Ready) != 0) return;
        const std::string P = Path.string();
        fPid = ::fork();
        if (fPid == 0) {
            // Only async-signal-safe calls in the child.
            char Byte = 'u';  // could not become the user
            if (::setgid(Uid) == 0 && ::setuid(Uid) == 0) {
                const int Fd = ::open(P.c_str(), O_RDONLY | O_NONBLOCK);
                Byte = Fd < 0 ? 'o' : ::flock(Fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'b';
            }
            (void)!::write(Ready[1], &Byte, 1);
            for (;;) ::pause();
        }
        ::close(Ready[1]);
        if (fPid < 0 || ::read(Ready[0], &fHow, 1) != 1) fHow = '?';
        ::close(Ready[0]);
    }
    ~TOtherUsersLock() {
        if (fPid <= 0) return;
        ::kill(fPid, SIGKILL);
        ::waitpid(fPid, nullptr, 0);
    }
    /// 'y' it holds the lock, 'o' it could not open the file, 'b' it could not lock it.
    char How() const { return fHow; }

private:
    pid_t fPid = -1;
    char fHow = '?';
};

/// A fresh folder that every user may enter, under /tmp whatever TMPDIR is (it may lie inside a
/// folder only its owner enters); removed at the end.
class TReachableDir {
public:
    TReachableDir() {
        char Pattern[] = "/tmp/gifsplit-users-XXXXXX";
        if (::mkdtemp(Pattern)) fPath = Pattern;
        std::error_code Ec;
        fs::permissions(fPath, fs::perms(0755), Ec);
    }
    ~TReachableDir() {
        std::error_code Ec;
        if (!fPath.empty()) fs::remove_all(fPath, Ec);
    }
    std::string operator/(const std::string& Name) const { return (fPath / Name).string(); }

private:
    fs::path fPath;
};

// No other user can hold a folder's record and so keep a run of root's waiting: a record made by
// a run cannot be opened by them, and one they can open (an earlier version's, 0644) or one of
// theirs is not waited for but replaced by a record of the run's own. Runs as root (as CI does).
TEST_F(FolderClaimTest, NoOtherUserHoldsARunsFolder) {
    const uid_t Nobody = NobodyUid();
    if (::geteuid() != 0 || Nobody == uid_t(-1))
        GTEST_SKIP() << "needs root and a user \"nobody\" to stand for another local user";
    const TReachableDir Shared;  // where that user may go
    enum TRecord { MadeByARun, OfAnEarlierVersion, OtherUsers };
    for (const TRecord Record : {MadeByARun, OfAnEarlierVersion, OtherUsers}) {
        SCOPED_TRACE(Record);
        const std::string Dir = Shared / ("r" + std::to_string(Record));
        Put(Dir + "/x.gif", NoiseGif(20, 3, 4));
        fs::create_directories(Dir + "/x");
        const std::string Rec = Dir + "/x/.gifsplit";
        if (Record == MadeByARun) {
            ASSERT_EQ(TRun(Dir + "/first", {"-q", Dir + "/x.gif"}).Wait(), 0);
            EXPECT_EQ(OwnerAndMode(Rec), std::make_pair(uid_t(0), 0600u));
        } else {
            std::ofstream(Rec) << "gifsplit folder record 1\ngif x.gif\nsource " << Dir << "/x.gif\nwriter h 1\nend\n";
            fs::permissions(Rec, fs::perms(Record == OtherUsers ? 0600 : 0644));
            if (Record == OtherUsers) {
                ASSERT_EQ(::chown(Rec.c_str(), Nobody, Nobody), 0);
            }
        }
        const TOtherUsersLock Lock(Nobody, Rec);
        EXPECT_EQ(Lock.How(), Record == MadeByARun ? 'o' : 'y');
        TRun R(Dir + "/log", {"-q", Dir + "/x.gif"});
        EXPECT_EQ(R.Wait(), 0) << R.Err();  // today's hang: killed at the deadline
        EXPECT_EQ(R.Err(), "");
        EXPECT_TRUE(fs::exists(Dir + "/x/2.png"));
        EXPECT_EQ(OwnerAndMode(Rec), std::make_pair(uid_t(0), 0600u)) << "a record of the run's own";
    }
}

// A lock that another run of this user keeps past the bound (a run stopped with SIGSTOP, a
// program holding it) is told, naming the GIF and the holder, and the run goes on with the next
// GIF. This test's process stands for the other run.
TEST_F(FolderClaimTest, ALockHeldPastTheBoundIsToldAndTheRunGoesOn) {
    Put(P("in/x.gif"), NoiseGif(20, 3, 4));
    Put(P("in/y.gif"), NoiseGif(20, 2, 5));
    fs::create_directories(P("in/x"));
    int E = 0;
    const auto Folder = TSafeFolder::Open(P("in/x"), E);
    ASSERT_TRUE(Folder);
    std::unique_ptr<TFolderOwner> Owner;
    TFolderRecord Found;
    std::string Error;
    ASSERT_EQ(TFolderOwner::Claim(*Folder, "x.gif", P("in/x.gif"), Owner, Found, Error), TFolderOwner::fcOwned) << Error;
    const auto Start = std::chrono::steady_clock::now();
    TRun R(P("log"), {"-q", P("in/x.gif"), P("in/y.gif")});
    EXPECT_EQ(R.Wait(), 1) << R.Err();  // today's hang: killed at the deadline
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_GE(Seconds, 9.5);
    EXPECT_NE(R.Err().find("error: " + P("in/x.gif") + ": was not split: its folder \"" + P("in/x/") +
                           "\" was held by another run (process " + std::to_string(::getpid()) + " on "),
              std::string::npos)
        << R.Err();
    EXPECT_NE(R.Err().find(" for 10 s, the lock on its record \"" + P("in/x/.gifsplit") + "\" not given up"),
              std::string::npos)
        << R.Err();
    EXPECT_FALSE(fs::exists(P("in/x/0.png")));
    EXPECT_TRUE(fs::exists(P("in/y/1.png"))) << "the next GIF is split";
}

// A link that another user planted where the output goes (in a folder that user may write) is not
// followed into a folder that is not theirs; the user's own links, root's, and another user's
// link to their own folder are. Runs as root, which alone can give a link to another user.
TEST_F(FolderClaimTest, ALinkOfAnotherUserLeadsNoFramesAway) {
    const uid_t Nobody = NobodyUid();
    if (::geteuid() != 0 || Nobody == uid_t(-1))
        GTEST_SKIP() << "needs root (lchown) and a user \"nobody\" to own the planted links";
    const uid_t Third = 1;  // "daemon": the user whose folder the link leads to
    struct TCase {
        const char* What;
        const char* Link;  // below the output root, a link to the folder "victim"
        std::vector<std::string> Output;
        uid_t LinkOwner, VictimOwner;
        bool Followed;
    } const Cases[] = {
        {"another user's link to a third user's folder", "x", {"-o", "out"}, Nobody, Third, false},
        {"the same link above the output folder", "sub", {"-o", "out/sub"}, Nobody, Third, false},
        {"another user's link to their own folder", "x", {"-o", "out"}, Nobody, Nobody, true},
        {"the user's own link", "x", {"-o", "out"}, 0, Third, true},
    };
    int K = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Dir = P("l" + std::to_string(K++));
        Put(Dir + "/in/x.gif", NoiseGif(20, 3, 4));
        fs::create_directories(Dir + "/victim");
        fs::create_directories(Dir + "/out");
        std::ofstream(Dir + "/victim/0.png") << "precious";
        fs::permissions(Dir + "/victim/0.png", fs::perms(0600));
        ASSERT_EQ(::chown((Dir + "/victim").c_str(), C.VictimOwner, C.VictimOwner), 0);
        const std::string Link = Dir + "/out/" + C.Link;
        fs::create_directory_symlink(Dir + "/victim", Link);
        ASSERT_EQ(::lchown(Link.c_str(), C.LinkOwner, C.LinkOwner), 0);
        std::vector<std::string> Args = {"-q"};
        for (const std::string& A : C.Output) Args.push_back(A == "-o" ? A : Dir + "/" + A);
        Args.push_back(Dir + "/in/x.gif");
        TRun R(Dir + "/log", Args);
        EXPECT_EQ(R.Wait(), C.Followed ? 0 : 1) << R.Err();
        EXPECT_EQ(Slurp(Dir + "/victim/0.png") == "precious", !C.Followed);
        EXPECT_EQ(fs::exists(Dir + "/victim/.gifsplit"), C.Followed);
        if (!C.Followed) {
            EXPECT_NE(R.Err().find("error: " + Dir + "/in/x.gif: cannot "), std::string::npos) << R.Err();
            EXPECT_NE(R.Err().find(" the folder \"" + Link + "/\": it is a link of another user (uid " +
                                   std::to_string(Nobody) + ") to a folder that is not theirs"),
                      std::string::npos)
                << R.Err();
        }
    }
}

// a/x.gif and b/x.gif split under one -o, one after the other or at once: each GIF's frames whole
// in a folder of its own (the later or slower one in x.gif.frames/, with a line saying so), never
// one folder holding frames of both.
TEST_F(FolderClaimTest, TwoGifsOfOneNameNeverShareAFolder) {
    // Large enough frames that runs started together write at the same time.
    Put(P("a/x.gif"), NoiseGif(160, 30, 1));
    Put(P("b/x.gif"), NoiseGif(160, 20, 2));
    ASSERT_EQ(TRun(P("refa"), {"-q", "-o", P("refa"), P("a/x.gif")}).Wait(), 0);
    ASSERT_EQ(TRun(P("refb"), {"-q", "-o", P("refb"), P("b/x.gif")}).Wait(), 0);
    const auto A = Files(Root() / "refa/x"), B = Files(Root() / "refb/x");
    // Frames alike, whatever the record's writer says.
    const auto Frames = [](std::map<std::string, std::string> F) {
        F.erase(".gifsplit");
        return F;
    };
    for (int Round = 0; Round < 6; ++Round) {
        SCOPED_TRACE(Round);
        const bool AtOnce = Round > 0;
        const std::string Out = P("out" + std::to_string(Round));
        auto First = std::make_unique<TRun>(Out + ".a", std::vector<std::string>{"-o", Out, P("a/x.gif")});
        if (!AtOnce) {
            EXPECT_EQ(First->Wait(), 0) << First->Err();
        }
        TRun Second(Out + ".b", {"-o", Out, P("b/x.gif")});
        EXPECT_EQ(First->Wait(), 0) << First->Err();
        EXPECT_EQ(Second.Wait(), 0) << Second.Err();
        const auto Own = Frames(Files(Out + "/x")), Moved = Frames(Files(Out + "/x.gif.frames"));
        const bool AKeptIt = Own == Frames(A);
        EXPECT_TRUE(AKeptIt ? Moved == Frames(B) : Own == Frames(B) && Moved == Frames(A)) << "frames of both in one folder";
        EXPECT_TRUE(AKeptIt || AtOnce) << "the later one moves";
        const std::string Later = AKeptIt ? P("b/x.gif") : P("a/x.gif"), Earlier = AKeptIt ? P("a/x.gif") : P("b/x.gif");
        EXPECT_NE((First->Err() + Second.Err()).find("warning: " + Later + ": its frames go to \"" + Out +
                                                     "/x.gif.frames/\": \"" + Out + "/x/\" holds the frames of " + Earlier),
                  std::string::npos)
            << First->Err() << Second.Err();
    }
    // Each GIF again: each into its own folder, the other's untouched.
    const std::string Out = P("out0");
    for (const char* Gif : {"b/x.gif", "a/x.gif"}) ASSERT_EQ(TRun(Out + ".again", {"-q", "-o", Out, P(Gif)}).Wait(), 0);
    EXPECT_TRUE(Frames(Files(Out + "/x")) == Frames(A));
    EXPECT_TRUE(Frames(Files(Out + "/x.gif.frames")) == Frames(B));
}

// A complete split, then its GIF cut short inside frame 5: a split that stops at the damage, with
// or without --clean and run again, calls none of the complete split's frames stale and removes
// none of them.
TEST_F(FolderClaimTest, ASplitCutShortByDamageKeepsTheCompleteSplitsFrames) {
    const std::size_t Five = NoiseGif(20, 5, 3).size() - 1, Six = NoiseGif(20, 6, 3).size() - 1;  // ends of frames 4, 5
    const std::vector<std::uint8_t> Whole = NoiseGif(20, 10, 3);
    for (const bool Clean : {false, true}) {
        SCOPED_TRACE(Clean ? "--clean" : "no --clean");
        const std::string Dir = P(Clean ? "clean" : "plain");
        Put(Dir + "/x.gif", Whole);
        ASSERT_EQ(TRun(Dir + "/whole", {"-q", Dir + "/x.gif"}).Wait(), 0);
        const auto Complete = Files(Dir + "/x");
        Put(Dir + "/x.gif", std::vector<std::uint8_t>(Whole.begin(), Whole.begin() + std::ptrdiff_t((Five + Six) / 2)));
        for (int Again = 0; Again < 2; ++Again) {
            std::vector<std::string> Args = {Dir + "/x.gif"};
            if (Clean) Args.insert(Args.begin(), "--clean");
            TRun R(Dir + "/cut" + std::to_string(Again), Args);
            EXPECT_EQ(R.Wait(), 1) << R.Err();  // the damage
            EXPECT_NE(R.Err().find("frame 5"), std::string::npos) << R.Err();
            EXPECT_EQ(R.Err().find("from an earlier split"), std::string::npos) << R.Err();
            const auto Now = Files(Dir + "/x");
            for (int i = 6; i < 10; ++i) {
                const std::string Name = std::to_string(i) + ".png";
                EXPECT_TRUE(Now.count(Name) && Now.at(Name) == Complete.at(Name)) << Name << " run " << Again;
            }
        }
    }
}

}  // namespace
