// Many GIFs split side by side: the same files and the same calls to the front end, made on the
// thread that runs the job, for any number of threads; a stop starts no later GIF.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/SplitJob.h"
#include "image/IEGlobalSettings.h"
#include "io/GIFInfo.h"
#include "io/ImageIO.h"
#include "support/Files.h"
#include "support/GifBuilder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Records every call as text with the run's folder written as "DIR", and counts the calls that
// come from another thread than the one that runs the job.
class TBatchRecorder : public TSplitHost {
public:
    TBatchRecorder(std::vector<std::string> Queue, std::string Dir) : fQueue(std::move(Queue)), fDir(std::move(Dir)) {}
    std::vector<std::string> ReadQueue() override {
        Note("read");
        return fQueue;
    }
    void SetProgressMax(int V) override { Note("max " + std::to_string(V)); }
    void SetProgressPosition(int V) override { Note("pos " + std::to_string(V)); }
    void ClearQueue() override { Note("clear"); }
    bool Cancelled() override {
        CheckThread();
        return CancelAfter >= 0 && Written >= CancelAfter;
    }
    void GifStarted(const std::string& Path, int Count) override {
        Note("start " + Path + " " + std::to_string(Count));
        Started.push_back(Path);
    }
    void FrameWritten(const std::string& Path) override {
        Note("frame " + Path);
        ++Written;
    }
    void Warning(const std::string& Path, const std::string& Message) override { Note("warn " + Path + ": " + Message); }
    void GifFinished(const TSplitResult& R) override {
        std::string Line = "done " + R.Path + " " + R.Folder + " " + std::to_string(R.FrameCount) + " " +
                           std::to_string(R.FramesWritten);
        for (const std::string& F : R.Failures) Line += " | failure: " + F;
        for (const std::string& W : R.Warnings) Line += " | warning: " + W;
        Note(Line);
    }

    std::vector<std::string> Log;
    std::vector<std::string> Started;
    int Written = 0;
    int CancelAfter = -1;  ///< Cancelled() turns true once this many frames are written
    int OffThread = 0;
    std::thread::id JobThread = std::this_thread::get_id();

private:
    void CheckThread() { OffThread += std::this_thread::get_id() != JobThread; }
    void Note(std::string Line) {
        CheckThread();
        for (std::size_t At; (At = Line.find(fDir)) != std::string::npos;) Line.replace(At, fDir.size(), "DIR");
        Log.push_back(std::move(Line));
    }
    std::vector<std::string> fQueue;
    std::string fDir;
};

// N frames on a W x H screen, each frame a block of its own colours at its own place, so every
// frame file differs from the others.
std::vector<std::uint8_t> Animation(int W, int H, int N, int Seed) {
    GifBuilder B;
    B.Screen(W, H, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(9, 9, 9)});
    for (int i = 0; i < N; ++i) {
        const int Bw = 1 + (i + Seed) % W, Bh = 1 + (i * 3 + Seed) % H;
        std::vector<std::uint8_t> Px(std::size_t(Bw * Bh));
        for (std::size_t k = 0; k < Px.size(); ++k) Px[k] = std::uint8_t((k + std::size_t(i + Seed)) % 4);
        B.Gce(i % 4, i % 3 == 0 ? 3 : -1).Image((i * 5 + Seed) % (W - Bw + 1), (i + Seed) % (H - Bh + 1), Bw, Bh, Px);
    }
    return B.Trailer().Bytes();
}

// A queue of the kinds a folder holds: many small GIFs, a long one, damaged ones, a missing
// path, a file that is not a GIF, GIFs whose folder names collide, directly, with the folder a
// collision gives, or through a link, one GIF queued twice and a folder with the frames of an
// earlier, longer split.
std::vector<std::string> MakeMixedQueue(const std::string& Dir) {
    std::vector<std::string> Q;
    const auto Add = [&](const std::string& Name, const std::vector<std::uint8_t>& Bytes) {
        WriteFile(Dir + "/" + Name, Bytes);
        Q.push_back(Dir + "/" + Name);
    };
    for (int i = 0; i < 12; ++i) Add("small" + std::to_string(i) + ".gif", Animation(4 + i * 3, 3 + i, 1 + i % 5, i));
    Add("long.gif", Animation(40, 30, 90, 7));
    std::vector<std::uint8_t> Cut = Animation(20, 10, 6, 3);
    Cut.resize(Cut.size() * 2 / 3);
    Add("cut.gif", Cut);
    GifBuilder Broken;
    Broken.Screen(2, 1, {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0)}).Gce(1).Image(0, 0, 1, 1, {0});
    Broken.Gce(1).Descriptor(1, 0, 1, 1).Data(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {5, 3}}));
    Add("broken.gif", Broken.Gce(1).Image(1, 0, 1, 1, {1}).Trailer().Bytes());
    Q.push_back(Dir + "/missing.gif");
    std::ofstream(Dir + "/text.gif") << "not a picture at all";
    Q.push_back(Dir + "/text.gif");
    Add("x.gif", Animation(10, 10, 3, 1));
    // Each of the next ones wants the folder of the slower GIF just before it (by name, or
    // through a link), and would be first there if it did not wait.
    Add("x.GIF", Animation(300, 300, 2, 2));
    Add("x.GIF.frames.gif", Animation(3, 3, 2, 5));
    Add("y.gif", Animation(300, 300, 2, 6));
    fs::create_directory_symlink("y", Dir + "/z");
    Add("z.gif", Animation(3, 3, 2, 8));
    fs::create_directories(Dir + "/stale");
    for (int j = 0; j < 6; ++j) std::ofstream(Dir + "/stale/" + std::to_string(j) + ".png") << "old";
    Add("stale.gif", Animation(9, 9, 3, 4));
    Q.push_back(Dir + "/small3.gif");
    for (int i = 12; i < 30; ++i) Add("small" + std::to_string(i) + ".gif", Animation(3 + i % 9, 2 + i % 5, 1 + i % 4, i));
    return Q;
}

// Every file below Dir but the folders' records (they hold the GIF's time), by its path there,
// with its contents (Dir in them written as "DIR": the metadata names its GIF).
std::map<std::string, std::string> Tree(const std::string& Dir) {
    std::map<std::string, std::string> Out;
    for (const auto& E : fs::recursive_directory_iterator(Dir)) {
        if (!E.is_regular_file() || E.path().filename() == ".gifsplit") continue;
        std::ifstream In(E.path(), std::ios::binary);
        std::string Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
        for (std::size_t At; (At = Bytes.find(Dir)) != std::string::npos;) Bytes.replace(At, Dir.size(), "DIR");
        Out[fs::relative(E.path(), Dir).string()] = std::move(Bytes);
    }
    return Out;
}

std::vector<std::string> Reasons(const std::vector<TSplitFailure>& Failures, const std::string& Dir) {
    std::vector<std::string> Out;
    for (const TSplitFailure& F : Failures) Out.push_back(F.Path.substr(Dir.size()) + ": " + F.Reason);
    return Out;
}

// The GIFs told as started are the first of the queue Q, and only they have folders (Dir/gN).
void ExpectStartedFirst(const TBatchRecorder& R, const std::vector<std::string>& Q, const std::string& Dir) {
    for (std::size_t i = 0; i < Q.size(); ++i) {
        const bool Started = i < R.Started.size();
        if (Started) {
            EXPECT_EQ(R.Started[i], Q[i]);
        }
        EXPECT_EQ(fs::exists(Dir + "/g" + std::to_string(i)), Started) << i;
    }
}

class BatchSplit : public ::testing::Test {
protected:
    void SetUp() override { IEInitialize_imageio(); }
    TTempDir T;
};

TEST_F(BatchSplit, SameFilesAndCallsInQueueOrderForAnyNumberOfThreads) {
    std::vector<std::vector<std::string>> Logs, Failures;
    std::vector<std::map<std::string, std::string>> Trees;
    for (const int Jobs : {1, 2, 8}) {
        SCOPED_TRACE(Jobs);
        const std::string Dir = T / ("j" + std::to_string(Jobs));
        fs::create_directories(Dir);
        TBatchRecorder R(MakeMixedQueue(Dir), Dir);
        TSplitOptions Options;
        Options.Jobs = Jobs;
        Options.MetadataName = "frames.json";
        Failures.push_back(Reasons(SplitGifFiles(R, Options), Dir));
        EXPECT_EQ(R.OffThread, 0);
        Logs.push_back(R.Log);
        Trees.push_back(Tree(Dir));
    }
    // What the queue holds shows: the collision, the stale frames, the damage, the failures.
    const auto Has = [&](const std::string& Text) {
        return std::any_of(Logs[0].begin(), Logs[0].end(), [&](const std::string& L) { return L.find(Text) != std::string::npos; });
    };
    EXPECT_TRUE(Has("warn DIR/x.GIF: its frames go to \"DIR/x.GIF.frames/\""));
    EXPECT_TRUE(Has("warn DIR/x.GIF.frames.gif: its frames go to \"DIR/x.GIF.frames.gif.frames/\""));
    EXPECT_TRUE(Has("warn DIR/z.gif: its frames go to \"DIR/z.gif.frames/\": \"DIR/y/\" holds the frames of DIR/y.gif"));
    EXPECT_TRUE(Has("warn DIR/stale.gif: 3 frame files from an earlier split remain (3.png \u2013 5.png)"));
    EXPECT_TRUE(Has("frame DIR/long/89.png"));
    EXPECT_EQ(Failures[0].size(), 4u);
    EXPECT_EQ(Trees[0].count("x.GIF.frames/1.png"), 1u);
    for (std::size_t k = 1; k < Logs.size(); ++k) {
        EXPECT_EQ(Logs[k], Logs[0]) << "calls differ with the run " << k;
        EXPECT_EQ(Failures[k], Failures[0]);
        EXPECT_TRUE(Trees[k] == Trees[0]) << "files differ with the run " << k;
    }
}

TEST_F(BatchSplit, StopDuringABatchStartsNoLaterGifAndLeavesNoTemporaryFile) {
    for (const int Jobs : {1, 2, 8}) {
        SCOPED_TRACE(Jobs);
        const std::string Dir = T / ("c" + std::to_string(Jobs));
        fs::create_directories(Dir);
        std::vector<std::string> Q;
        for (int i = 0; i < 120; ++i) {
            Q.push_back(Dir + "/g" + std::to_string(i) + ".gif");
            WriteFile(Q.back(), Animation(24, 24, 30, i));
        }
        TBatchRecorder R(Q, Dir);
        R.CancelAfter = 5;
        const std::vector<TSplitFailure> F = SplitGifFiles(R, false, Jobs);
        EXPECT_EQ(R.OffThread, 0);
        EXPECT_EQ(R.Log.back(), "clear");
        // The GIFs told as started are the first of the queue; the others have no folder.
        ASSERT_LT(R.Started.size(), Q.size());
        ExpectStartedFirst(R, Q, Dir);
        for (const auto& E : fs::recursive_directory_iterator(Dir)) {
            if (E.path().filename() == ".gifsplit") continue;  // the folder's record
            EXPECT_NE(E.path().filename().string()[0], '.') << E.path();
        }
        // A GIF stopped part-way says so; with one thread the stop comes right after the frame
        // that asked for it (with more, the first GIF may have been split whole by then).
        for (const TSplitFailure& Failure : F)
            EXPECT_EQ(Failure.Reason.rfind("was not split completely: the run was stopped after ", 0), 0u) << Failure.Reason;
        if (Jobs == 1) {
            ASSERT_EQ(F.size(), 1u);
            EXPECT_EQ(F[0].Path, Q[0]);
            EXPECT_EQ(F[0].Reason, "was not split completely: the run was stopped after 5 of 30 frames");
            EXPECT_EQ(R.Started.size(), 1u);
        }
    }
}

// A front end whose third FrameWritten throws (std::bad_alloc with OutOfMemory: the front end's
// own, which ends the run as any other of its errors, not a GIF's memory that cannot be had).
class TThrowingHost : public TBatchRecorder {
public:
    TThrowingHost(std::vector<std::string> Q, std::string Dir, bool OutOfMemory)
        : TBatchRecorder(std::move(Q), std::move(Dir)), fOutOfMemory(OutOfMemory) {}
    void FrameWritten(const std::string& Path) override {
        if (++fCalls == 3) {
            if (fOutOfMemory) throw std::bad_alloc();
            throw std::runtime_error("the front end failed");
        }
        TBatchRecorder::FrameWritten(Path);
    }

private:
    bool fOutOfMemory;
    int fCalls = 0;
};

TEST_F(BatchSplit, AFrontEndThatThrowsEndsTheRunWithItsErrorForAnyNumberOfThreads) {
    for (const int Run : {0, 1, 2, 3}) {
        const int Jobs = Run % 2 ? 4 : 1;
        const bool OutOfMemory = Run >= 2;
        SCOPED_TRACE(std::to_string(Jobs) + (OutOfMemory ? " bad_alloc" : ""));
        const std::string Dir = T / ("t" + std::to_string(Run));
        fs::create_directories(Dir);
        std::vector<std::string> Q;
        for (int i = 0; i < 8; ++i) {
            Q.push_back(Dir + "/g" + std::to_string(i) + ".gif");
            WriteFile(Q.back(), Animation(24, 24, 120, i));
        }
        // Each GIF gives more calls than the oldest one may run ahead of those told, so its
        // thread waits for the job's thread once that has thrown. In a child with a deadline far
        // beyond any run of these 8 small GIFs: a run that never ends fails the test instead of
        // hanging it.
        const pid_t Pid = ::fork();
        if (Pid == 0) {
            ::alarm(120);
            int Status = 3;
            try {
                TThrowingHost Host(Q, Dir, OutOfMemory);
                SplitGifFiles(Host, false, Jobs);
                Status = 1;  // the error was lost
            } catch (const std::bad_alloc&) {
                Status = OutOfMemory ? 0 : 2;
            } catch (const std::runtime_error& E) {
                Status = !OutOfMemory && std::string(E.what()) == "the front end failed" ? 0 : 2;
            } catch (...) {
                Status = 2;
            }
            ::_exit(Status);
        }
        ASSERT_GT(Pid, 0);
        int Status = 0;
        ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
        ASSERT_TRUE(WIFEXITED(Status)) << "the run did not end (signal " << WTERMSIG(Status) << ")";
        EXPECT_EQ(WEXITSTATUS(Status), 0) << "1: no error, 2: another error";
    }
}

// Stops once GIF 2's folder is there (it has started), while GIF 0 still runs.
class TStopWhenThirdStarts : public TBatchRecorder {
public:
    using TBatchRecorder::TBatchRecorder;
    bool Cancelled() override { return fs::exists(Third); }
    std::string Third;
};

TEST_F(BatchSplit, AStopWhileALargeCanvasWaitsForRoomStartsItWhenALaterGifHasStarted) {
    // GIF 1's canvas fits only without GIF 0's storage beside it: it waits for room until GIF 0
    // is done, while the small GIFs after it start beside GIF 0. A stop then still starts GIF 1
    // (a later GIF has started), so the GIFs told as started are the first of the queue.
    const std::string Dir = T / "room";
    fs::create_directories(Dir);
    std::vector<std::string> Q;
    // More GIFs than may be handed over while GIF 0 is not done (4 a thread), so some are never
    // started whatever the timing.
    for (int i = 0; i < 40; ++i) {
        Q.push_back(Dir + "/g" + std::to_string(i) + ".gif");
        WriteFile(Q.back(), i == 0 ? Animation(24, 24, 3000, 0) : i == 1 ? Animation(600, 600, 3, 1) : Animation(8, 8, 2, i));
    }
    const std::int64_t Keep = IEGlobalSettings().MaxBitmapBytes;
    IEGlobalSettings().MaxBitmapBytes = GifComposedLoadBytes(600, 600, false) + 1024;
    TStopWhenThirdStarts R(Q, Dir);
    R.Third = Dir + "/g2";
    const std::vector<TSplitFailure> F = SplitGifFiles(R, false, 4);
    IEGlobalSettings().MaxBitmapBytes = Keep;
    EXPECT_EQ(R.OffThread, 0);
    ASSERT_LT(R.Started.size(), Q.size());
    ExpectStartedFirst(R, Q, Dir);
    ASSERT_FALSE(F.empty());
    EXPECT_EQ(F[0].Path, Q[0]);
}

// Counts, at each frame of GIF 0, the later GIFs that have a folder (have been split).
class TCountAhead : public TBatchRecorder {
public:
    using TBatchRecorder::TBatchRecorder;
    void FrameWritten(const std::string& Path) override {
        TBatchRecorder::FrameWritten(Path);
        if (Path.find("/g0/") == std::string::npos) return;
        int Ahead = 0;
        for (int i = 1; i < Count; ++i) Ahead += fs::exists(Root + "/g" + std::to_string(i));
        MostAhead = std::max(MostAhead, Ahead);
    }
    std::string Root;
    int Count = 0;
    int MostAhead = 0;
};

TEST_F(BatchSplit, AtMostFourGifsAThreadRunAheadOfTheOldest) {
    // GIF 0 is long, the others split in a moment: while GIF 0 is told, the GIFs after it that
    // have been split wait for their turn, at most 4 per thread, GIF 0 included.
    const int Jobs = 2;
    const std::string Dir = T / "ahead";
    fs::create_directories(Dir);
    std::vector<std::string> Q;
    for (int i = 0; i < 40; ++i) {
        Q.push_back(Dir + "/g" + std::to_string(i) + ".gif");
        WriteFile(Q.back(), i == 0 ? Animation(24, 24, 1500, 0) : Animation(4, 4, 1, i));
    }
    TCountAhead R(Q, Dir);
    R.Root = Dir;
    R.Count = int(Q.size());
    EXPECT_TRUE(SplitGifFiles(R, false, Jobs).empty());
    EXPECT_LE(R.MostAhead, 4 * Jobs - 1);
    EXPECT_EQ(R.Started.size(), Q.size());
}

}  // namespace
