/*
 * Runs SplitGifFiles on small GIFs made in a temporary folder and checks three things: the files
 * left on disk, the failures returned and the calls made to the host. TRecorder plays the host: it
 * hands over the queue, logs the progress calls as text and keeps warnings and the frame count
 * apart from that log. Expected builds the log of a run that splits its GIFs completely, for
 * comparison with the recorded one. Most cases prepare the disk first, because files, links or
 * folders already in the way decide where frames go and what is reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/SplitJob.h"
#include "io/ImageIO.h"
#include "platform/StopToken.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Records the operations the job asks of the window, in order.
class TRecorder : public TSplitHost {
public:
    explicit TRecorder(std::vector<std::string> Q) : Queue(std::move(Q)) {}
    std::vector<std::string> ReadQueue() override {
        Log.push_back("read");
        return Queue;
    }
    void SetProgressMax(int V) override { Log.push_back("max " + std::to_string(V)); }
    void SetProgressPosition(int V) override { Log.push_back("pos " + std::to_string(V)); }
    // Empties the queue as well as logging the call, so a test can check R.Queue after the run.
    void ClearQueue() override {
        Log.push_back("clear");
        Queue.clear();
    }
    // Counted but not logged: Expected has no entry for it, and Cancelled works from the count.
    void FrameWritten(const std::string&) override { ++Written; }
    // A negative CancelAfter never cancels. With 3, the answer turns true once three frames have
    // been reported and stays true, since Written only grows.
    bool Cancelled() override { return CancelAfter >= 0 && Written >= CancelAfter; }
    void Warning(const std::string& Path, const std::string& Message) override {
        Warnings.push_back(Path + ": " + Message);
    }
    std::vector<std::string> Queue;
    std::vector<std::string> Log;
    std::vector<std::string> Warnings;
    int Written = 0;
    int CancelAfter = -1;  ///< the run is cancelled once this many frames are written
};

// An animation of N frames, each one pixel of its own colour at its own place on a 16 x 1 screen.
std::vector<std::uint8_t> Animation(int N) {
    GifBuilder B;
    B.Screen(16, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0)});
    // Colours alternate between the two palette entries and the column wraps at the screen's 16
    // pixels: frame 17 is drawn at column 1 in colour 1. N can therefore exceed 16 without leaving
    // the screen.
    for (int i = 0; i < N; ++i) B.Gce(1, -1, 10).Image(i % 16, 0, 1, 1, {std::uint8_t(i % 2)});
    return B.Trailer().Bytes();
}

// The log of a run in which each GIF is split whole, one count per GIF in queue order. The maximum
// is the last frame's index, and position 0 comes twice, once as a reset and once for frame 0: {2}
// gives read, max 1, pos 0, pos 0, pos 1, pos 0, clear.
std::vector<std::string> Expected(std::initializer_list<int> Counts) {
    std::vector<std::string> L = {"read"};
    for (int N : Counts) {
        L.push_back("max " + std::to_string(N - 1));
        L.push_back("pos 0");
        for (int j = 0; j < N; ++j) L.push_back("pos " + std::to_string(j));
    }
    L.push_back("pos 0");
    L.push_back("clear");
    return L;
}

class SplitJobTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so T is constructed anew each time and
    // this runs before each test body.
    void SetUp() override { IEInitialize_imageio(); }
    TTempDir T;
};

// Eleven frames take the index to two digits, which shows that the default names are not padded:
// 10.png exists and 01.png does not. The one-frame GIF covers a progress maximum of 0.
TEST_F(SplitJobTest, ProgressSequenceAndFrameFiles) {
    WriteFile(T / "one.gif", Animation(1));
    WriteFile(T / "two.gif", Animation(2));
    WriteFile(T / "eleven.gif", Animation(11));
    TRecorder R({T / "one.gif", T / "two.gif", T / "eleven.gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    EXPECT_EQ(R.Log, Expected({1, 2, 11}));
    EXPECT_TRUE(R.Queue.empty());
    EXPECT_TRUE(fs::exists(T / "one/0.png"));
    EXPECT_FALSE(fs::exists(T / "one/1.png"));
    EXPECT_TRUE(fs::exists(T / "two/1.png"));
    for (int j = 0; j <= 10; ++j) EXPECT_TRUE(fs::exists(T / ("eleven/" + std::to_string(j) + ".png"))) << j;
    EXPECT_FALSE(fs::exists(T / "eleven/11.png"));
    EXPECT_FALSE(fs::exists(T / "eleven/01.png"));
}

// The names in Dir other than the folder's record, sorted.
std::vector<std::string> EntriesOf(const fs::path& Dir) {
    std::vector<std::string> Out;
    for (auto& E : fs::directory_iterator(Dir))
        if (E.path().filename() != ".gifsplit") Out.push_back(E.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted by byte value; lists
    // compared with the result must be in that order too.
    std::sort(Out.begin(), Out.end());
    return Out;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string Contents(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Needs a file system that tells a.gif from a.GIF; otherwise the second WriteFile would replace
// the first GIF.
TEST_F(SplitJobTest, SamePathTwiceSharesItsFolderAnotherGifGetsItsOwn) {
    WriteFile(T / "a.gif", Animation(3));
    WriteFile(T / "a.GIF", Animation(2));  // another file whose folder would be "a" as well
    TRecorder R({T / "a.gif", T / "a.gif", T / "a.GIF"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    // The repeated path is split again rather than skipped, so its three frames appear twice in
    // the progress.
    EXPECT_EQ(R.Log, Expected({3, 3, 2}));
    EXPECT_EQ(EntriesOf(T.Path() / "a"), (std::vector<std::string>{"0.png", "1.png", "2.png"}));
    EXPECT_EQ(EntriesOf(T.Path() / "a.GIF.frames"), (std::vector<std::string>{"0.png", "1.png"}));
    // Only the GIF that had to move is warned about; the repeat of a.gif goes back to its own
    // folder without a word.
    ASSERT_EQ(R.Warnings.size(), 1u);
    EXPECT_EQ(R.Warnings[0], T / "a.GIF" + ": its frames go to \"" + T / "a.GIF.frames/" + "\": \"" + T / "a/" +
                                 "\" is the folder of " + T / "a.gif");
    // A GIF whose folder would then be "a.GIF.frames" moves on to the next free name.
    WriteFile(T / "a.GIF.frames.gif", Animation(1));
    // The first run left a.GIF's frames in a.GIF.frames, so a.GIF keeps that folder although the
    // third GIF's plain name leads there too. The newcomer is the one that moves.
    TRecorder Third({T / "a.gif", T / "a.GIF", T / "a.GIF.frames.gif"});
    EXPECT_TRUE(SplitGifFiles(Third, false).empty());
    EXPECT_TRUE(fs::exists(T / "a.GIF.frames.gif.frames/0.png"));
}

// Taking ".gif" off these names leaves "", "." and "..", which as folder names would mean the
// GIF's own folder or its parent. The 0.png placed in both is what a wrong folder would overwrite.
TEST_F(SplitJobTest, DotNamesNeverWriteIntoTheGifsFolderOrItsParent) {
    fs::create_directories(T.Path() / "in");
    std::ofstream(T / "0.png") << "parent's";
    std::ofstream(T / "in/0.png") << "user's";
    for (const char* Name : {".gif", "..gif", "...gif"}) WriteFile(T / "in" + "/" + Name, Animation(2));
    TRecorder R({T / "in/.gif", T / "in/..gif", T / "in/...gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    EXPECT_EQ(Contents(T / "0.png"), "parent's");
    EXPECT_EQ(Contents(T / "in/0.png"), "user's");
    for (const char* Folder : {".gif.frames", "..gif.frames", "...gif.frames"})
        EXPECT_EQ(EntriesOf(T.Path() / "in" / Folder), (std::vector<std::string>{"0.png", "1.png"})) << Folder;
}

TEST_F(SplitJobTest, WhatCannotBeSplitGetsNoFolder) {
    std::ofstream(T / "text.gif") << "not a picture at all";
    // Opening the stream is enough to create the file, with zero bytes in it.
    std::ofstream(T / "empty.gif");
    TRecorder R({T / "text.gif", T / "empty.gif"});
    EXPECT_EQ(SplitGifFiles(R, false).size(), 2u);
    EXPECT_FALSE(fs::exists(T / "text"));
    EXPECT_FALSE(fs::exists(T / "empty"));
}

TEST_F(SplitJobTest, SpecialFilesAreRefusedWithoutWaitingOnThem) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((T / "fifo.gif").c_str(), 0644), 0);
    // A read from /dev/zero never reaches an end, so trying to load this one would not finish.
    fs::create_symlink("/dev/zero", T / "zero.gif");
    // The terminal side can be opened only after grantpt and unlockpt, and a read from it would
    // wait for input. O_NOCTTY keeps it from becoming the test's controlling terminal. The master
    // stays open until the run is over, so that the link still leads to a live device.
    const int Pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Pty, 0);
    ASSERT_EQ(::grantpt(Pty), 0);
    ASSERT_EQ(::unlockpt(Pty), 0);
    fs::create_symlink(::ptsname(Pty), T / "tty.gif");
    const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const std::string SocketPath = T / "sock.gif";
    // Strictly smaller, so that at least one zero byte of the cleared Address remains after the
    // copied path and ends it. A long temporary path fails here instead of being cut.
    ASSERT_LT(SocketPath.size(), sizeof(Address.sun_path));
    SocketPath.copy(Address.sun_path, SocketPath.size());
    // Binding is what creates the socket's entry in the file system.
    ASSERT_EQ(::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)), 0);
    WriteFile(T / "good.gif", Animation(2));
    TRecorder R({T / "fifo.gif", T / "zero.gif", T / "tty.gif", SocketPath, T / "good.gif"});
    const auto F = SplitGifFiles(R, false);
    ::close(Pty);
    ::close(Socket);
    ASSERT_EQ(F.size(), 4u);
    for (const auto& Failure : F) EXPECT_EQ(Failure.Reason, "is not a regular file") << Failure.Path;
    EXPECT_TRUE(fs::exists(T / "good/1.png"));
    EXPECT_FALSE(fs::exists(T / "fifo"));
}

TEST_F(SplitJobTest, StaleFramesAreReportedOrRemoved) {
    WriteFile(T / "s.gif", Animation(5));
    fs::create_directories(T.Path() / "s");
    // None of these is a name the default template makes: 007.png is not how it writes 7, and the
    // others are no plain number followed by .png. Both runs must leave them alone.
    const std::vector<std::string> Others = {"007.png", "10.png.bak", "notes.txt", "x.png"};
    for (const std::string& Name : Others) std::ofstream(T / "s/" + Name) << "user's";
    const auto Fill = [&] {
        for (int j = 0; j < 10; ++j) std::ofstream(T / "s/" + std::to_string(j) + ".png") << "old";
    };
    Fill();
    TRecorder R({T / "s.gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    // Ten old frames lie in the folder and the GIF has five, so 0.png to 4.png are written anew
    // and 5.png to 9.png remain: five files, given as one range.
    EXPECT_EQ(R.Warnings,
              std::vector<std::string>{T / "s.gif" + ": 5 frame files from an earlier split remain (5.png \u2013 9.png)"});
    EXPECT_TRUE(fs::exists(T / "s/9.png"));

    TRecorder Clean({T / "s.gif"});
    // The third argument is the number of jobs and the fourth asks for stale frames to be removed.
    // The folder is not filled again: this run deals with the 5.png to 9.png that the first one
    // left.
    EXPECT_TRUE(SplitGifFiles(Clean, false, 1, true).empty());
    EXPECT_TRUE(Clean.Warnings.empty());
    std::vector<std::string> Left = {"0.png", "1.png", "2.png", "3.png", "4.png"};
    Left.insert(Left.end(), Others.begin(), Others.end());
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(EntriesOf(T.Path() / "s"), Left);
}

TEST_F(SplitJobTest, LeftoversOfAnInterruptedRunAndNothingElseAreRemoved) {
    WriteFile(T / "l.gif", Animation(1));
    fs::create_directories(T.Path() / "l");
    // A temporary name is a dot, a frame name, ".gifsplit-" and six characters. The one for frame
    // 3 must go too, although this GIF has only frame 0.
    const std::vector<std::string> Leftovers = {".3.png.gifsplit-a8Zq0T", ".0.png.gifsplit-000000"};
    // Each of these misses the pattern in one way: five characters, something after the sixth, no
    // frame name at all, a frame name without a number, no leading dot, or no ".gifsplit-".
    const std::vector<std::string> Kept = {".3.png.gifsplit-a8Zq0", ".3.png.gifsplit-a8Zq0T~", ".notes",
                                           ".x.png.gifsplit-a8Zq0T", "3.png.gifsplit-a8Zq0T", ".3.png.XXXXXX"};
    for (const auto& Names : {Leftovers, Kept})
        for (const std::string& Name : Names) std::ofstream(T / "l/" + Name) << "x";
    TRecorder R({T / "l.gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    std::vector<std::string> Left = Kept;
    Left.push_back("0.png");
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(EntriesOf(T.Path() / "l"), Left);
}

TEST_F(SplitJobTest, LinksInTheOutputFolderAreNeverWrittenThrough) {
    WriteFile(T / "k.gif", Animation(2));
    std::ofstream(T / "secret") << "secret";
    fs::create_directories(T.Path() / "k");
    // Writing through this link would change the secret file. The run has to put a regular file in
    // the link's place, which the two checks after it confirm.
    fs::create_symlink(T / "secret", T / "k/0.png");
    fs::create_directories(T.Path() / "elsewhere");
    WriteFile(T / "m.gif", Animation(1));
    fs::create_directory_symlink(T / "elsewhere", T / "m");  // a linked output folder is used
    // The target does not exist, so there is neither a folder to use nor a free name to create one
    // under. Only this GIF fails.
    fs::create_symlink(T / "nothing", T / "e");
    WriteFile(T / "e.gif", Animation(1));
    TRecorder R({T / "k.gif", T / "m.gif", T / "e.gif"});
    const auto F = SplitGifFiles(R, false, 2);
    EXPECT_EQ(Contents(T / "secret"), "secret");
    EXPECT_FALSE(fs::is_symlink(T / "k/0.png"));
    EXPECT_TRUE(fs::exists(T / "elsewhere/0.png"));
    ASSERT_EQ(F.size(), 1u);
    EXPECT_EQ(F[0].Reason, "cannot create the folder \"" + T / "e/" + "\": it is a broken link");
}

TEST_F(SplitJobTest, CancelledRunLeavesNoTemporaryFiles) {
    // Longer than the calls a GIF may run ahead of the front end (kMostCallsAhead), so the stop
    // always comes before its last frame, however fast its thread runs.
    WriteFile(T / "c.gif", Animation(400));
    WriteFile(T / "later.gif", Animation(2));
    for (int Jobs : {1, 8}) {
        // Gives the run with eight jobs a fresh start for this GIF, so that whatever is found in
        // the folder afterwards comes from that run.
        fs::remove_all(T / "later");
        TRecorder R({T / "c.gif", T / "later.gif"});
        R.CancelAfter = 3;
        const auto F = SplitGifFiles(R, false, Jobs);
        // One thread must give exactly one failure. With eight jobs the size is compared with
        // itself, which sets no limit, and the next check asks for at least one.
        ASSERT_EQ(F.size(), Jobs == 1 ? 1u : F.size()) << Jobs;
        ASSERT_GE(F.size(), 1u);
        EXPECT_EQ(F[0].Path, T / "c.gif");
        for (const auto& Failure : F)
            EXPECT_NE(Failure.Reason.find("was not split completely: the run was stopped after"), std::string::npos);
        // EntriesOf already leaves out .gifsplit, so any other name with a leading dot would be a
        // temporary file left behind.
        for (const std::string& Name : EntriesOf(T.Path() / "c")) EXPECT_NE(Name[0], '.') << Name;
        // With one thread the later GIF is never started; with more it may run beside the first.
        if (Jobs == 1) {
            EXPECT_FALSE(fs::exists(T / "later"));
        } else if (fs::exists(T / "later")) {
            for (const std::string& Name : EntriesOf(T.Path() / "later")) EXPECT_NE(Name[0], '.') << Name;
        }
        EXPECT_EQ(R.Log.back(), "clear");
    }
}

// The run's own stop (what the window's Stop and the Python module's pending signal set) ends a
// read that is out in a long tail after the last frame, where no frame is written for the front
// end's cancel check to be asked: the run ends soon and nothing is called damaged. Before, only the process's stop reached the scan.
TEST_F(SplitJobTest, TheRunsOwnStopEndsAScanOfALongTail) {
    GifBuilder B;
    B.Screen(2, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < 3; ++i) B.Gce(1, -1, 5).Image(0, 0, 2, 1, {std::uint8_t(i % 2), 1});
    WriteFile(T / "tail.gif", B.Bytes());  // no trailer: the zeros follow the last frame
    // Extends the file to 2^40 bytes without storing them; the added part reads as zeros. Reading
    // it to the end would take far longer than the limit checked below.
    if (::truncate((T / "tail.gif").c_str(), off_t(1) << 40) != 0)
        GTEST_SKIP() << "this file system holds no sparse file of a terabyte";
    for (int Jobs : {1, 4}) {
        SCOPED_TRACE(Jobs);
        fs::remove_all(T / "tail");
        // A new token for each round, since the last one has been stopped. The options hold only
        // its address and Stopper refers to it, so it must outlive both the split and the join.
        TStopToken Stop;
        TRecorder R({T / "tail.gif"});
        TSplitOptions Options;
        Options.Jobs = Jobs;
        Options.Stop = &Stop;
        std::thread Stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            Stop.Stop();
        });
        const auto Start = std::chrono::steady_clock::now();
        const std::vector<TSplitFailure> F = SplitGifFiles(R, Options);
        Stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(60));
        // Shows that the run ended through its own token and not through the one for the whole
        // process.
        EXPECT_FALSE(ProcessStopToken().Stopped());
        // Whether the stop is returned as a failure is left open; only calling the file damaged is
        // ruled out.
        for (const TSplitFailure& Failure : F) EXPECT_EQ(Failure.Reason.find("damaged"), std::string::npos) << Failure.Reason;
    }
}

TEST_F(SplitJobTest, FailuresAreReportedAndTheRunGoesOn) {
    std::ofstream(T / "text.gif") << "not a picture at all";
    WriteFile(T / "good.gif", Animation(2));
    fs::create_directories(T.Path() / "locked");
    WriteFile(T / "locked/anim.gif", Animation(2));
    fs::create_directories(T.Path() / "locked/anim");
    ::chmod((T / "locked/anim").c_str(), 0555);
    const bool Root = ::geteuid() == 0;  // root writes anywhere
    TRecorder R({T / "missing.gif", T / "text.gif", T / "locked/anim.gif", T / "good.gif"});
    const auto F = SplitGifFiles(R, false);
    // Root ignores the folder's missing write permission, so the locked GIF is split and only two
    // failures are sure. Failures come in queue order, which the indexes below rely on.
    ASSERT_GE(F.size(), Root ? 2u : 3u);
    EXPECT_EQ(F[0].Path, T / "missing.gif");
    EXPECT_NE(F[0].Reason.find("No such file"), std::string::npos) << F[0].Reason;
    EXPECT_EQ(F[1].Path, T / "text.gif");
    EXPECT_EQ(F[1].Reason, "is not a GIF file");
    if (!Root) {
        EXPECT_EQ(F[2].Path, T / "locked/anim.gif");
        EXPECT_NE(F[2].Reason.find("Permission denied"), std::string::npos) << F[2].Reason;
    }
    EXPECT_TRUE(fs::exists(T / "good/1.png"));
    EXPECT_TRUE(R.Queue.empty());
    EXPECT_EQ(R.Log.back(), "clear");
    // Even after failures the run ends by resetting the progress and then clearing the queue.
    EXPECT_EQ(R.Log[R.Log.size() - 2], "pos 0");
}

TEST_F(SplitJobTest, OutputFolderThatIsAFile) {
    WriteFile(T / "x.gif", Animation(2));
    std::ofstream(T / "x") << "in the way";
    TRecorder R({T / "x.gif"});
    const auto F = SplitGifFiles(R, false);
    ASSERT_EQ(F.size(), 1u);
    EXPECT_NE(F[0].Reason.find("cannot create the folder"), std::string::npos) << F[0].Reason;
}

TEST_F(SplitJobTest, UndecodableFrameStopsTheGifAndIsReported) {
    GifBuilder B;
    B.Screen(2, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0)}).Gce(1).Image(0, 0, 1, 1, {0});
    // With a minimum code size of 2, code 4 clears the table and 5 ends the data. After the clear
    // and the first code, 0, the highest code that can follow is 6, so 7 stands for nothing and
    // decoding fails. Frames count from 0, which makes this second one "frame 1".
    B.Gce(1).Descriptor(1, 0, 1, 1).Data(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {5, 3}}));
    B.Gce(1).Image(1, 0, 1, 1, {1}).Trailer();
    WriteFile(T / "broken.gif", B.Bytes());
    TRecorder R({T / "broken.gif"});
    const auto F = SplitGifFiles(R, false);
    ASSERT_EQ(F.size(), 1u);
    EXPECT_NE(F[0].Reason.find("is damaged: frame 1 cannot be decoded"), std::string::npos) << F[0].Reason;
    // Frames from there on would only repeat the frame before: they are not written.
    EXPECT_TRUE(fs::exists(T / "broken/0.png"));
    EXPECT_FALSE(fs::exists(T / "broken/1.png"));
    EXPECT_FALSE(fs::exists(T / "broken/2.png"));
}

TEST_F(SplitJobTest, NonAsciiNames) {
    WriteFile(T / "动画.gif", Animation(2));
    TRecorder R({T / "动画.gif"});
    EXPECT_TRUE(SplitGifFiles(R, false).empty());
    EXPECT_TRUE(fs::exists(T / "动画/0.png"));
    EXPECT_TRUE(fs::exists(T / "动画/1.png"));
}

// Frames that cannot be written (a folder in the way of each) are all named, in ranges, on one
// line for their one cause, on one thread or several; the frames between them are written.
TEST_F(SplitJobTest, EveryFrameThatCannotBeWrittenIsNamedOnceForItsCause) {
    for (const int Jobs : {1, 4}) {
        SCOPED_TRACE(Jobs);
        const std::string Gif = T / ("anim" + std::to_string(Jobs) + ".gif");
        const std::string Folder = Gif.substr(0, Gif.size() - 4) + "/";
        WriteFile(Gif, Animation(7));
        for (const int Blocked : {1, 2, 3, 5}) {
            fs::create_directories(Folder + std::to_string(Blocked) + ".png");
            // A folder with something in it cannot be replaced by renaming a file over it, so the
            // write of that frame fails for root as well.
            std::ofstream(Folder + std::to_string(Blocked) + ".png/keep") << "x";
        }
        TRecorder R({Gif});
        TSplitOptions Options;
        Options.Jobs = Jobs;
        const auto F = SplitGifFiles(R, Options);
        ASSERT_EQ(F.size(), 1u);
        // A search that may match only at position 0, so the reason must start with this text; the
        // system's own message after it is left open.
        EXPECT_EQ(F[0].Reason.rfind("frames 1 to 3 and 5 could not be written: ", 0), 0u) << F[0].Reason;
        for (const int Written : {0, 4, 6}) EXPECT_TRUE(fs::is_regular_file(Folder + std::to_string(Written) + ".png"));
    }
}

TEST_F(SplitJobTest, ExistingFrameSurvivesAFailedWrite) {
    // A 64 x 64 frame of noise needs far more than the 200 bytes the file-size limit allows, so
    // every write fails part-way, as on a full disk (and for root too).
    std::vector<std::uint8_t> Noise(64 * 64);
    std::uint32_t Seed = 1;
    // The unsigned product wraps at 32 bits, and shifting by 28 keeps the top four bits: indexes 0
    // to 15, one for each palette entry. The fixed seed gives the same picture on every run. 4096
    // pixels of four bits are about 2048 bytes, and such noise hardly compresses.
    for (auto& P : Noise) P = std::uint8_t((Seed = Seed * 1103515245u + 12345u) >> 28);
    GifBuilder B;
    GifPalette Pal;
    for (int i = 0; i < 16; ++i) Pal.push_back(CreateRGB(std::uint8_t(i * 16), std::uint8_t(255 - i * 16), 7));
    WriteFile(T / "keep.gif", B.Screen(64, 64, Pal).Image(0, 0, 64, 64, Noise).Trailer().Bytes());
    fs::create_directories(T.Path() / "keep");
    std::ofstream(T / "keep/0.png") << "precious";
    struct rlimit Old {};
    ::getrlimit(RLIMIT_FSIZE, &Old);
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // EFBIG instead, whose message is "File too large".
    const auto OldSignal = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit Small = Old;
    // Only the soft limit is lowered, so it can be raised again without privileges. It holds for
    // the whole process, so the GIF is written before it and the old limit returns before the
    // first check that could leave the test.
    Small.rlim_cur = 200;
    ::setrlimit(RLIMIT_FSIZE, &Small);
    TRecorder R({T / "keep.gif"});
    const auto F = SplitGifFiles(R, false);
    ::setrlimit(RLIMIT_FSIZE, &Old);
    ::signal(SIGXFSZ, OldSignal);
    ASSERT_EQ(F.size(), 1u);
    EXPECT_NE(F[0].Reason.find("frame 0 could not be written"), std::string::npos) << F[0].Reason;
    EXPECT_NE(F[0].Reason.find("File too large"), std::string::npos) << F[0].Reason;
    std::ifstream In(T / "keep/0.png");
    std::string S;
    In >> S;
    EXPECT_EQ(S, "precious");
    // The temporary file is gone.
    EXPECT_EQ(EntriesOf(T.Path() / "keep"), std::vector<std::string>{"0.png"});
}

TEST_F(SplitJobTest, AnyNumberOfEncoderThreadsGivesTheSameFilesAndProgress) {
    // Frames of different sizes and contents, so each file differs from the next.
    GifBuilder B;
    B.Screen(24, 16, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(0, 0, 0)});
    for (int i = 0; i < 30; ++i) {
        std::vector<std::uint8_t> Px(std::size_t(1 + i % 7) * 3);
        for (std::size_t k = 0; k < Px.size(); ++k) Px[k] = std::uint8_t((k + std::size_t(i)) % 4);
        // The frames stay on the 24 x 16 screen: columns reach at most 16 + 7 = 23 and rows 12 + 3
        // = 15.
        B.Gce(i % 4, i % 3 == 0 ? 3 : -1).Image(i % 17, i % 13, 1 + i % 7, 3, Px);
    }
    const auto Gif = B.Trailer().Bytes();
    std::vector<std::vector<std::string>> Logs;
    std::vector<std::vector<std::string>> Files;
    for (int Jobs : {1, 2, 5}) {
        const std::string Dir = T / ("j" + std::to_string(Jobs));
        fs::create_directories(Dir);
        WriteFile(Dir + "/a.gif", Gif);
        TRecorder R({Dir + "/a.gif"});
        EXPECT_TRUE(SplitGifFiles(R, true, Jobs).empty());
        Logs.push_back(R.Log);
        std::vector<std::string> Contents;
        for (int j = 0; j < 30; ++j) {
            std::ifstream In(Dir + "/a/" + std::to_string(j) + ".png", std::ios::binary);
            Contents.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
            // Without this, frames missing from every run would read as equal empty strings and
            // pass the comparison below.
            EXPECT_FALSE(Contents.back().empty());
        }
        Files.push_back(Contents);
    }
    EXPECT_EQ(Logs[0], Expected({30}));
    for (std::size_t k = 1; k < Logs.size(); ++k) {
        EXPECT_EQ(Logs[k], Logs[0]);
        // Compared with == inside EXPECT_TRUE, so a mismatch prints the index k and not the bytes
        // of the PNG files. k = 1 is the run with two jobs and k = 2 the one with five.
        EXPECT_TRUE(Files[k] == Files[0]) << "files differ with " << k;
    }
}

}  // namespace
