// _gifsplit: the compiled part of the Python module gifsplit. A GIF's frames composed as the
// split writes them, straight into NumPy arrays, and the command line's split run; the GIL is
// released while either works, and taken back every kSignalPoll to see whether a signal waits.
//
// Threads: the interpreter's threads call in (one Gif may be used by several at once: its own
// lock keeps one composition at a time); the module's pool converts frames to RGBA and decodes
// ahead; a frame stream has a thread of its own that composes the frames ahead of its reader.
// After fork(), whatever the parent's threads were doing is left untouched: the child makes a
// pool of its own, and each Gif opens its source again on its first use there.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "app/FileGathering.h"
#include "app/FrameMetadata.h"
#include "app/GifPreview.h"
#include "app/OutputNames.h"
#include "app/JsonOut.h"
#include "app/RunHost.h"
#include "app/RunOptions.h"
#include "app/SplitRun.h"
#include "image/IEBitmapConvert.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"
#include "platform/StopToken.h"
#include "platform/TaskPool.h"

namespace py = pybind11;

namespace {

using TPixels = py::array_t<std::uint8_t, py::array::c_style>;
using TClock = std::chrono::steady_clock;

const std::atomic<bool> kNeverCancelled{false};
// How often a call that works with the GIL released looks for a signal.
constexpr std::chrono::milliseconds kSignalPoll{50};

// Counts the forks this process came out of: state made before the last one belongs to threads
// the process does not have.
std::atomic<unsigned> gForkGeneration{0};
// Guard the remaking of a Gif's state and of the pool in a child; made anew in every child (a
// parent's thread may have held them at the fork: the old ones are left as they are).
std::atomic<std::mutex*> gRemakeLock{new std::mutex};
std::atomic<std::mutex*> gPoolLock{new std::mutex};

extern "C" void OnForkChild() {
    gRemakeLock.store(new std::mutex);
    gPoolLock.store(new std::mutex);
    gForkGeneration.fetch_add(1);
}

// The CPU limit of the cgroup at Folder as whole CPUs rounded up, 0 when none is set: cgroup
// v2's cpu.max ("QUOTA PERIOD", or "max PERIOD") or v1's cpu.cfs_quota_us (-1: none) and
// cpu.cfs_period_us.
int CgroupCpus(const std::string& Folder) {
    long long Quota = -1, Period = 0;
    std::ifstream Max(Folder + "/cpu.max");
    std::string Text;
    if (Max >> Text >> Period) {
        Quota = Text == "max" ? -1 : std::atoll(Text.c_str());
    } else {
        std::ifstream Q(Folder + "/cpu.cfs_quota_us"), P(Folder + "/cpu.cfs_period_us");
        if (!(Q >> Quota) || !(P >> Period)) return 0;
    }
    if (Quota <= 0 || Period <= 0) return 0;
    return int(std::max(1LL, (Quota + Period - 1) / Period));
}

// The lowest CPU limit of the cgroup Path (as /proc/self/cgroup names it) and of those above it,
// in the hierarchy mounted at Root; 0 when none is set.
int CgroupPathCpus(const std::string& Root, std::string Path) {
    int Least = 0;
    for (;;) {
        if (const int Limit = CgroupCpus(Root + (Path == "/" ? "" : Path)); Limit > 0)
            Least = Least > 0 ? std::min(Least, Limit) : Limit;
        if (Path.empty() || Path == "/") return Least;
        const std::size_t Slash = Path.rfind('/');
        Path = Slash == 0 || Slash == std::string::npos ? "/" : Path.substr(0, Slash);
    }
}

// The CPUs this process may use: those of its affinity mask, within the CPU limit of its cgroup
// and of the cgroups above it (v2's, or v1's cpu controller).
int UsableCpus() {
    int Cpus = int(std::max(1u, std::thread::hardware_concurrency()));
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (::sched_getaffinity(0, sizeof Set, &Set) == 0) Cpus = std::max(1, CPU_COUNT(&Set));
    std::ifstream Groups("/proc/self/cgroup");
    std::string Line;
    while (std::getline(Groups, Line)) {
        // "ID:CONTROLLERS:PATH"; v2's has no controllers.
        const std::size_t First = Line.find(':'), Second = Line.find(':', First + 1);
        if (First == std::string::npos || Second == std::string::npos) continue;
        const std::string Controllers = "," + Line.substr(First + 1, Second - First - 1) + ",";
        const std::string Path = Line.substr(Second + 1);
        int Limit = 0;
        if (Controllers == ",,") Limit = std::max(CgroupPathCpus("/sys/fs/cgroup", Path), CgroupPathCpus("/sys/fs/cgroup/unified", Path));
        else if (Controllers.find(",cpu,") != std::string::npos) Limit = CgroupPathCpus("/sys/fs/cgroup/cpu", Path);
        if (Limit > 0) Cpus = std::min(Cpus, Limit);
    }
    return Cpus;
}

// The threads that decode ahead and convert frames, one pool per process: a child forked from
// a process that had one makes its own on first use. Never destroyed (they may still be
// waiting when the interpreter ends); a parent's pool is left as the fork left it.
TTaskPool& DecodeRunner() {
    static std::atomic<TTaskPool*> Pool{nullptr};
    static std::atomic<unsigned> Generation{0};
    if (TTaskPool* P = Pool.load(); P && Generation.load() == gForkGeneration.load()) return *P;
    std::lock_guard<std::mutex> Hold(*gPoolLock.load());
    if (!Pool.load() || Generation.load() != gForkGeneration.load()) {
        Pool.store(new TTaskPool(UsableCpus()));
        Generation.store(gForkGeneration.load());
    }
    return *Pool.load();
}

// Frame as RGBA bytes, row after row, into Out (Width * Height * 4 bytes).
void CopyRGBA(const TIEBitmap& Frame, std::uint8_t* Out) {
    const int W = Frame.Width(), H = Frame.Height();
    const TIEBitmap* Alpha = Frame.AlphaChannelOpt();
    const bool UseAlpha = Alpha && Alpha->Width() == W && Alpha->Height() == H;
    const bool Rgb = Frame.PixelFormat() == ie24RGB;
    std::vector<TRGB> Converted(Rgb ? 0 : std::size_t(W));
    const std::vector<std::uint8_t> Opaque(UseAlpha ? 0 : std::size_t(W), 255);
    for (int y = 0; y < H && W > 0; ++y, Out += 4 * std::size_t(W)) {
        if (!Rgb) IERowToRGB(Frame, y, Converted.data());
        const auto* Row = reinterpret_cast<const std::uint8_t*>(Rgb ? Frame.ScanLineRGB(y) : Converted.data());
        IEInterleaveAlpha(Row, UseAlpha ? Alpha->ScanLine8(y) : Opaque.data(), W, Out);
    }
}

/// A block of memory from IEAllocateBlock, given back when dropped.
struct TPixelBlock {
    TPixelBlock() = default;
    explicit TPixelBlock(std::size_t Bytes) { Data = IEAllocateBlock(std::max<std::size_t>(Bytes, 1), Capacity); }
    TPixelBlock(const TPixelBlock&) = delete;
    TPixelBlock& operator=(const TPixelBlock&) = delete;
    ~TPixelBlock() { IEFreeBlock(Data, Capacity); }
    std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(Data); }
    void* Data = nullptr;
    std::size_t Capacity = 0;
};

/// A uint8 array of Shape whose memory is Block's: an array the program drops gives its block
/// back for the next frame or stack of about its size, which then costs no page faults. With
/// the GIL.
TPixels PixelsOf(std::unique_ptr<TPixelBlock> Block, const std::vector<py::ssize_t>& Shape) {
    std::uint8_t* Data = Block->Bytes();
    py::capsule Owner(Block.get(), [](void* P) { delete static_cast<TPixelBlock*>(P); });
    (void)Block.release();
    return TPixels(Shape, Data, Owner);
}

TPixels NewPixels(const std::vector<py::ssize_t>& Shape) {
    std::size_t Bytes = 1;
    for (const py::ssize_t N : Shape) Bytes *= std::size_t(N);
    auto Block = std::make_unique<TPixelBlock>(Bytes);
    if (!Block->Data) throw std::bad_alloc();
    return PixelsOf(std::move(Block), Shape);
}

/// Looks, every kSignalPoll, for a signal that the interpreter's handlers turn into an
/// exception (KeyboardInterrupt for SIGINT), from a call that works with the GIL released. The
/// exception is kept until Raise.
class TSignalWatch {
public:
    ~TSignalWatch() {
        if (fType) {
            py::gil_scoped_acquire Acquire;
            Py_XDECREF(fType);
            Py_XDECREF(fValue);
            Py_XDECREF(fTrace);
        }
    }
    /// Without the GIL: true once a signal's handler raised.
    bool Raised() {
        if (fType) return true;
        if (TClock::now() < fNext) return false;
        fNext = TClock::now() + kSignalPoll;
        py::gil_scoped_acquire Acquire;
        if (PyErr_CheckSignals() != 0) PyErr_Fetch(&fType, &fValue, &fTrace);
        return fType != nullptr;
    }
    /// With the GIL: raises what the handler raised, when it did.
    void Raise() {
        if (!fType) return;
        PyErr_Restore(fType, fValue, fTrace);
        fType = fValue = fTrace = nullptr;
        throw py::error_already_set();
    }
    /// With the GIL: what the handler raised, normalised (None when nothing).
    py::object Exception() {
        if (!fType) return py::none();
        PyErr_NormalizeException(&fType, &fValue, &fTrace);
        if (fTrace) PyException_SetTraceback(fValue, fTrace);
        py::object Out = py::reinterpret_borrow<py::object>(fValue);
        Py_XDECREF(fType);
        Py_XDECREF(fValue);
        Py_XDECREF(fTrace);
        fType = fValue = fTrace = nullptr;
        return Out;
    }

private:
    TClock::time_point fNext = TClock::now() + kSignalPoll;
    PyObject* fType = nullptr;
    PyObject* fValue = nullptr;
    PyObject* fTrace = nullptr;
};

/// Without the GIL: runs Work on a thread of its own while this one looks for a signal every
/// kSignalPoll; a signal whose handler raised stops Stop, which Work's reads and waits look at.
/// Throws what Work threw.
void RunWatchingSignals(TSignalWatch& Signals, TStopToken& Stop, const std::function<void()>& Work) {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::exception_ptr Failure;
    std::thread Worker([&] {
        try {
            Work();
        } catch (...) {
            Failure = std::current_exception();
        }
        std::lock_guard<std::mutex> L(Lock);
        Done = true;
        Ended.notify_all();
    });
    std::unique_lock<std::mutex> L(Lock);
    while (!Ended.wait_for(L, kSignalPoll, [&] { return Done; })) {
        L.unlock();
        if (!Stop.Stopped() && Signals.Raised()) Stop.Stop();
        L.lock();
    }
    L.unlock();
    Worker.join();
    if (Failure) std::rethrow_exception(Failure);
}

/// Where a Gif's frames come from, to open it again (in a child process).
struct TGifSource {
    std::string Path;
    std::shared_ptr<const std::vector<std::uint8_t>> Bytes;  // null: read from Path
    bool RemoveBlack = false;
    bool FullCanvas = false;
};

/// A Gif's composing state, in the process that made it.
struct TGifState {
    /// Stop ends the opening's reads early (a pending signal); the state keeps no hold of it.
    explicit TGifState(const TGifSource& Source, const TStopToken* Stop = nullptr)
        : Generation(gForkGeneration.load()) {
        Preview = Source.Bytes ? std::make_unique<TGifPreview>(Source.Path, Source.Bytes, Stop)
                               : std::make_unique<TGifPreview>(Source.Path, Stop);
        Preview->SetFullCanvas(Source.FullCanvas);
        Preview->SetDecodeRunner(&DecodeRunner());
        Metadata.Start(Preview->Path(), Preview->FrameCount(), Preview->InfoWithComments());
        Metadata.Finish(-1, Preview->FrameCount() > 0);
        Preview->SetStop(nullptr);
    }
    unsigned Generation;
    std::mutex Mutex;  // one composition at a time
    std::unique_ptr<TGifPreview> Preview;
    TFramesMetadata Metadata;
    int DamagedFrom = -1;  // the first frame the damage met affects; -1: none met
};

/// Frames converted to RGBA on the pool, a few to a task (each task handed over costs the
/// composing thread a wake of another); Wait returns once every one is done. A task the pool
/// has not begun when its owner would wait, or while many wait behind it, is done by the owner
/// itself: on a busy machine the pool's threads may come late.
class TConversions {
public:
    /// Elsewhere: on the pool (else here, at once).
    explicit TConversions(bool Elsewhere) : fElsewhere(Elsewhere) {}
    ~TConversions() {
        // Unwinding: what was not handed over is dropped, what was is done or waited for (its
        // tasks use this object).
        try {
            Flush();
        } catch (...) {
        }
        for (const auto& T : fHanded) Run(*T);
        WaitPending();
    }
    void Convert(std::unique_ptr<TIEBitmap> Frame, std::uint8_t* Out) {
        fBatch.emplace_back(std::move(Frame), Out);
        if (fBatch.size() >= kFramesPerTask) Flush();
    }
    /// Throws what a conversion threw.
    void Wait() {
        Flush();
        for (const auto& T : fHanded) Run(*T);
        fHanded.clear();
        WaitPending();
        std::lock_guard<std::mutex> L(fMutex);
        if (fFailure) std::rethrow_exception(std::exchange(fFailure, nullptr));
    }

private:
    static constexpr std::size_t kFramesPerTask = 4;
    // Tasks handed over and not begun beyond which the owner does the oldest itself.
    static constexpr std::size_t kHandedMost = 4;
    using TBatch = std::vector<std::pair<std::unique_ptr<TIEBitmap>, std::uint8_t*>>;
    struct TTask {
        TBatch Frames;
        std::atomic<bool> Claimed{false};  // begun, by the pool or the owner
    };

    void WaitPending() {
        std::unique_lock<std::mutex> L(fMutex);
        fDone.wait(L, [this] { return fPending == 0; });
    }

    // Converts Task's frames unless another thread claimed them first.
    void Run(TTask& Task) {
        if (!Task.Claimed.exchange(true)) Finish(Task);
    }
    // Converts the frames of Task, claimed: the owner waits for it before it ends.
    // What a conversion throws is kept for Wait: the task is done either way.
    void Finish(TTask& Task) {
        std::exception_ptr Failure;
        try {
            for (const auto& [Frame, Out] : Task.Frames) CopyRGBA(*Frame, Out);
        } catch (...) {
            Failure = std::current_exception();
        }
        Task.Frames.clear();
        std::lock_guard<std::mutex> L(fMutex);
        if (Failure && !fFailure) fFailure = Failure;
        if (--fPending == 0) fDone.notify_all();
    }

    void Flush() {
        if (fBatch.empty()) return;
        auto Task = std::make_shared<TTask>();
        Task->Frames = std::move(fBatch);
        fBatch.clear();
        {
            std::lock_guard<std::mutex> L(fMutex);
            ++fPending;
        }
        bool Queued = false;
        try {
            // Behind the decoding: the next frames' pictures are what the composing waits for.
            Queued = fElsewhere && DecodeRunner().RunBehind([this, Task] {
                if (!Task->Claimed.exchange(true)) Finish(*Task);
            });
        } catch (...) {
        }
        if (!Queued) return Run(*Task);
        fHanded.push_back(Task);
        while (!fHanded.empty() && fHanded.front()->Claimed.load()) fHanded.pop_front();
        if (fHanded.size() > kHandedMost) {
            Run(*fHanded.front());
            fHanded.pop_front();
        }
    }

    bool fElsewhere;
    TBatch fBatch;                              // frames not handed over yet
    std::deque<std::shared_ptr<TTask>> fHanded;  // handed over, perhaps not begun; the owner's
    std::mutex fMutex;
    std::condition_variable fDone;
    int fPending = 0;
    std::exception_ptr fFailure;  // the first a task threw, with fMutex
};

// One opened GIF. Its frames are composed one call at a time (a lock keeps two threads from
// sharing the worker), with the GIL released.
class TPyGif {
public:
    explicit TPyGif(TGifSource Source, const TStopToken* OpenStop = nullptr)
        : fSource(std::move(Source)), fState(std::make_unique<TGifState>(fSource, OpenStop)) {
        fFrameCount = fState->Preview->FrameCount();
    }

    int FrameCount() const { return fFrameCount; }
    std::string DescriptionJson() {
        TGifState& S = State();
        std::lock_guard<std::mutex> Lock(S.Mutex);
        return S.Metadata.DescriptionJson();
    }
    /// (TGifFrameStatus, the reason in the split's words, the first damaged frame or -1) so far.
    py::tuple StateTuple() {
        int Status = 0, DamagedFrom = -1;
        std::string Reason;
        {
            py::gil_scoped_release Release;
            TGifState& S = State();
            std::lock_guard<std::mutex> Lock(S.Mutex);
            Status = S.Preview->Status();
            Reason = S.Preview->Reason();
            DamagedFrom = S.DamagedFrom;
        }
        return py::make_tuple(Status, Reason, DamagedFrom);
    }

    py::tuple ComposeMany(const std::vector<int>& Indices, bool StopAtDamage);

    /// Composes frame Index into Frame, the Gif's lock held for the call: a TPreviewResult.
    int Compose(int Index, TIEBitmap& Frame) {
        TGifState& S = State();
        std::lock_guard<std::mutex> Lock(S.Mutex);
        return ComposeLocked(S, Index, Frame);
    }

    /// The state of this process: in a child forked after the Gif was opened, its source opened
    /// anew (the parent's state may wait for threads the child does not have; it is left as it is).
    TGifState& State() {
        if (fState->Generation == gForkGeneration.load()) return *fState;
        std::lock_guard<std::mutex> Lock(*gRemakeLock.load());
        if (fState->Generation != gForkGeneration.load()) {
            (void)fState.release();  // never ended: its threads and locks are not this process's
            fState = std::make_unique<TGifState>(fSource);
        }
        return *fState;
    }

private:
    int ComposeLocked(TGifState& S, int Index, TIEBitmap& Frame) {
        const TPreviewResult Result = S.Preview->ComposeFrame(Index, fSource.RemoveBlack, Frame, kNeverCancelled);
        // The description says what the frames read so far showed of the damage.
        const int From = S.Preview->DamagedFrom();
        if (From >= 0 && (S.DamagedFrom < 0 || From < S.DamagedFrom)) S.DamagedFrom = From;
        S.Metadata.Finish(S.DamagedFrom, S.Preview->FrameCount() > 0);
        return Result;
    }

    TGifSource fSource;
    std::unique_ptr<TGifState> fState;
    int fFrameCount = 0;
};

// The frames Indices composed into one array (count x height x width x 4) in one call, the GIL
// released: (the array of the frames composed, the last TPreviewResult, whether a frame differed
// in size from the first). The composition stops at the first frame that fails, and with
// StopAtDamage after the first damaged one; a signal's exception stops it between frames.
py::tuple TPyGif::ComposeMany(const std::vector<int>& Indices, bool StopAtDamage) {
    int Result = prComposed;
    std::size_t Done = 0;
    py::object Pixels = py::none();
    std::uint8_t* Out = nullptr;
    int W = 0, H = 0;
    bool SizeChanged = false;
    TSignalWatch Signals;
    {
        py::gil_scoped_release Release;
        TGifState& S = State();
        std::lock_guard<std::mutex> Lock(S.Mutex);
        // Each frame's conversion to RGBA (and the first touch of its part of the array) runs on
        // the pool while the next frame is composed.
        TConversions Conversions(Indices.size() > 1);
        for (; Done < Indices.size() && !Signals.Raised(); ++Done) {
            auto Frame = std::make_unique<TIEBitmap>();
            Frame->SetLocation(ieMemory);
            Result = ComposeLocked(S, Indices[Done], *Frame);
            if (Result == prFailed) break;
            if (!Out) {
                // The first frame gives the size; the array is made while the GIL is held.
                W = Frame->Width();
                H = Frame->Height();
                py::gil_scoped_acquire Acquire;
                TPixels Array = NewPixels({py::ssize_t(Indices.size()), py::ssize_t(H), py::ssize_t(W), py::ssize_t(4)});
                Out = Array.mutable_data();
                Pixels = std::move(Array);
            } else if (Frame->Width() != W || Frame->Height() != H) {
                Result = prFailed;
                SizeChanged = true;
                break;
            }
            Conversions.Convert(std::move(Frame), Out + Done * std::size_t(W) * std::size_t(H) * 4);
            if (Result == prDamaged && StopAtDamage) {
                ++Done;
                break;
            }
        }
        Conversions.Wait();
    }
    Signals.Raise();
    if (Pixels.is_none()) Pixels = TPixels(std::vector<py::ssize_t>{0, 0, 0, 4});
    else if (Done < Indices.size())
        Pixels = py::module_::import("numpy").attr("ascontiguousarray")(Pixels[py::slice(0, py::ssize_t(Done), 1)]);
    return py::make_tuple(Pixels, Result, SizeChanged);
}

/// Frames of a Gif read in order, one at a time: a thread of the stream's own composes them a
/// few ahead of the reader and the pool converts each to RGBA in a buffer of its own, which
/// becomes the frame's array without a copy. At most kAhead frames wait for the reader.
class TFrameStream {
public:
    TFrameStream(TPyGif& Gif, std::vector<int> Indices)
        : fGif(Gif), fIndices(std::move(Indices)), fShared(std::make_shared<TShared>()),
          fGeneration(gForkGeneration.load()) {}
    TFrameStream(const TFrameStream&) = delete;
    TFrameStream& operator=(const TFrameStream&) = delete;
    ~TFrameStream() { Close(); }

    /// The next frame: (its pixels, its TPreviewResult); (None, prFailed) once the frames stop.
    py::tuple Next();
    /// Stops the composing thread; the frames not read are dropped.
    void Close();

private:
    static constexpr std::size_t kAhead = 8;
    // Frames of this many pixels and more are converted on the pool.
    static constexpr std::size_t kConvertElsewhereFrom = 1 << 14;
    struct TSlot {
        std::unique_ptr<TPixelBlock> Pixels;
        std::unique_ptr<TIEBitmap> Frame;  // composed, until its conversion: the claimer's
        std::atomic<bool> Claimed{false};  // its conversion was taken, by the pool or the reader
        std::exception_ptr Failure;        // what its conversion threw
        int Width = 0, Height = 0;
        int Result = prFailed;
        bool Ready = false;  // converted
    };
    struct TShared {
        std::mutex Mutex;
        std::condition_variable Changed;  // a slot ready, one read, or the stream closed
        std::deque<std::shared_ptr<TSlot>> Slots;  // composed, in order; the front one read next
        bool Closed = false;
        bool ReaderWaits = false;  // the reader waits for the front slot
        bool ComposerWaits = false;  // the composing thread waits for room
    };

    void Compose();
    bool Room();
    void Hand(std::shared_ptr<TSlot> Slot);
    /// Converts Slot's frame unless another thread claimed it first.
    static void Convert(TShared& Shared, TSlot& Slot);
    py::tuple Array(TSlot& Slot);
    py::tuple NextHere();
    void LeaveParentsState();
    std::shared_ptr<TSlot> TakeLocked();

    TPyGif& fGif;
    std::vector<int> fIndices;
    std::shared_ptr<TShared> fShared;
    std::unique_ptr<std::thread> fThread;
    std::size_t fRead = 0;
    unsigned fGeneration;
    bool fHere = false;  // composing on the reader's thread (in a child forked while open)
};

bool TFrameStream::Room() {
    std::unique_lock<std::mutex> L(fShared->Mutex);
    if (fShared->Slots.size() < kAhead) return !fShared->Closed;
    // Full: woken once half are read, not at every frame read.
    fShared->ComposerWaits = true;
    fShared->Changed.wait(L, [this] { return fShared->Closed || fShared->Slots.size() <= kAhead / 2; });
    fShared->ComposerWaits = false;
    return !fShared->Closed;
}

void TFrameStream::Convert(TShared& Shared, TSlot& Slot) {
    if (Slot.Claimed.exchange(true)) return;
    try {
        if (Slot.Frame) CopyRGBA(*Slot.Frame, Slot.Pixels->Bytes());
    } catch (...) {
        Slot.Failure = std::current_exception();  // raised to the reader, whichever thread this is
    }
    Slot.Frame.reset();
    bool Wake = false;
    {
        std::lock_guard<std::mutex> L(Shared.Mutex);
        Slot.Ready = true;
        Wake = Shared.ReaderWaits;
    }
    if (Wake) Shared.Changed.notify_all();
}

void TFrameStream::Hand(std::shared_ptr<TSlot> Slot) {
    {
        std::lock_guard<std::mutex> L(fShared->Mutex);
        fShared->Slots.push_back(Slot);
    }
    // A small frame is converted here: handing it over would cost about as much. A frame handed
    // over is converted by the reader itself when it comes to it first.
    bool Queued = false;
    try {
        Queued = Slot->Frame && std::size_t(Slot->Width) * std::size_t(Slot->Height) >= kConvertElsewhereFrom &&
                 DecodeRunner().RunBehind([Shared = fShared, Slot] { Convert(*Shared, *Slot); });
    } catch (...) {
    }
    if (!Queued) Convert(*fShared, *Slot);
}

void TFrameStream::Compose() {
    for (const int Index : fIndices) {
        if (!Room()) return;
        auto Slot = std::make_shared<TSlot>();
        auto Frame = std::make_unique<TIEBitmap>();
        Frame->SetLocation(ieMemory);
        Slot->Result = fGif.Compose(Index, *Frame);
        if (Slot->Result != prFailed) {
            Slot->Width = Frame->Width();
            Slot->Height = Frame->Height();
            Slot->Pixels = std::make_unique<TPixelBlock>(std::size_t(Slot->Width) * std::size_t(Slot->Height) * 4);
            if (!Slot->Pixels->Data) Slot->Result = prFailed;
        }
        const bool Last = Slot->Result == prFailed;
        if (!Last) Slot->Frame = std::move(Frame);
        Hand(Slot);
        if (Last) return;
    }
}

py::tuple TFrameStream::Array(TSlot& Slot) {
    if (Slot.Result == prFailed) return py::make_tuple(py::none(), int(prFailed));
    TPixels Pixels = PixelsOf(std::move(Slot.Pixels), {py::ssize_t(Slot.Height), py::ssize_t(Slot.Width), py::ssize_t(4)});
    return py::make_tuple(std::move(Pixels), Slot.Result);
}

// In a child forked while the stream was open: its thread is not there; the frames left are
// composed here, one call each.
py::tuple TFrameStream::NextHere() {
    if (fRead >= fIndices.size()) return py::make_tuple(py::none(), int(prFailed));
    py::tuple Got = fGif.ComposeMany({fIndices[fRead++]}, true);
    if (Got[1].cast<int>() == prFailed) return py::make_tuple(py::none(), int(prFailed));
    return py::make_tuple(Got[0][py::int_(0)], Got[1]);
}

void TFrameStream::LeaveParentsState() {
    // The parent's thread, slots and lock are left as the fork left them.
    (void)fThread.release();
    (void)new std::shared_ptr<TShared>(std::move(fShared));
    fShared = std::make_shared<TShared>();
    fShared->Closed = true;
    fGeneration = gForkGeneration.load();
    fIndices.erase(fIndices.begin(), fIndices.begin() + std::ptrdiff_t(std::min(fRead, fIndices.size())));
    fRead = 0;
    fHere = true;
}

std::shared_ptr<TFrameStream::TSlot> TFrameStream::TakeLocked() {
    if (fShared->Slots.empty() || !fShared->Slots.front()->Ready) return nullptr;
    std::shared_ptr<TSlot> Slot = std::move(fShared->Slots.front());
    fShared->Slots.pop_front();
    return Slot;
}

py::tuple TFrameStream::Next() {
    if (fGeneration != gForkGeneration.load()) LeaveParentsState();
    if (fHere) return NextHere();
    if (!fThread && fRead == 0) fThread = std::make_unique<std::thread>([this] { Compose(); });
    if (fRead >= fIndices.size()) return py::make_tuple(py::none(), int(prFailed));
    std::shared_ptr<TSlot> Slot, Unconverted;
    bool Wake = false;
    {
        // Most often the frame is there: taken without letting the GIL go.
        std::lock_guard<std::mutex> L(fShared->Mutex);
        Slot = TakeLocked();
        Wake = fShared->ComposerWaits && fShared->Slots.size() <= kAhead / 2;
        if (!Slot && !fShared->Slots.empty() && !fShared->Slots.front()->Claimed.load())
            Unconverted = fShared->Slots.front();
    }
    if (!Slot) {
        TSignalWatch Signals;
        {
            py::gil_scoped_release Release;
            // Composed, not yet converted: the reader does it rather than wait for the pool.
            if (Unconverted) Convert(*fShared, *Unconverted);
            std::unique_lock<std::mutex> L(fShared->Mutex);
            fShared->ReaderWaits = true;
            while (!(Slot = TakeLocked())) {
                fShared->Changed.wait_for(L, kSignalPoll);
                if ((Slot = TakeLocked())) break;
                L.unlock();
                const bool Raised = Signals.Raised();
                L.lock();
                if (Raised) break;
            }
            fShared->ReaderWaits = false;
            Wake = fShared->ComposerWaits && fShared->Slots.size() <= kAhead / 2;
        }
        Signals.Raise();
    }
    if (Wake) fShared->Changed.notify_all();
    ++fRead;
    if (Slot->Result == prFailed || Slot->Failure) fRead = fIndices.size();
    if (Slot->Failure) std::rethrow_exception(Slot->Failure);
    return Array(*Slot);
}

void TFrameStream::Close() {
    if (fGeneration != gForkGeneration.load()) {
        (void)fThread.release();
        return;
    }
    {
        std::lock_guard<std::mutex> L(fShared->Mutex);
        fShared->Closed = true;
    }
    fShared->Changed.notify_all();
    if (fThread) {
        py::gil_scoped_release Release;
        fThread->join();
        fThread.reset();
    }
}

// Opens Source; its count and scan (a long tail after the last frame) end at a signal, which
// then raises here.
std::unique_ptr<TPyGif> OpenWatchingSignals(TGifSource Source) {
    TSignalWatch Signals;
    std::unique_ptr<TPyGif> Gif;
    {
        py::gil_scoped_release Release;
        TStopToken Stop(&ProcessStopToken());
        RunWatchingSignals(Signals, Stop, [&] { Gif = std::make_unique<TPyGif>(std::move(Source), &Stop); });
    }
    Signals.Raise();
    return Gif;
}

std::unique_ptr<TPyGif> OpenPath(const std::string& Path, bool RemoveBlack, bool FullCanvas) {
    return OpenWatchingSignals(TGifSource{Path, nullptr, RemoveBlack, FullCanvas});
}

std::unique_ptr<TPyGif> OpenBytes(const py::bytes& Data, const std::string& Name, bool RemoveBlack, bool FullCanvas) {
    const std::string_view View = Data;
    auto Bytes = std::make_shared<std::vector<std::uint8_t>>(View.begin(), View.end());
    return OpenWatchingSignals(TGifSource{Name, std::move(Bytes), RemoveBlack, FullCanvas});
}

// ---- The split --------------------------------------------------------------------------------

/// A run's queue as the command line gathers it: the paths given (Named) into folders named
/// after the GIFs under the output folder, or with Base given keeping their place in the tree
/// below it, and the paths listed (Listed, as --files-from gives them) keeping their place below
/// Base (the current folder when not given). Moves: the notes of the GIFs sent to another folder
/// than their name's because another GIF of the run has it.
struct TGatheredRun {
    TSplitRun Run;
    std::unordered_map<std::size_t, std::string> Moves;
};

bool GatherRun(const TCliOptions& Options, const std::vector<std::string>& Listed, const std::optional<std::string>& BaseArg,
               TGatheredRun& Out, std::string& Error) {
    TSplitRun& Run = Out.Run;
    // Placed as the command line places a list's GIFs: what is listed, and with Base given what
    // is named too.
    TCliOptions Placing = Options;
    Placing.Base = BaseArg.value_or("");
    if (BaseArg || !Listed.empty()) Placing.FilesFrom = "-";
    TTreePlacement Tree;
    if (!PlaceTree(Placing, Tree, Error)) return false;
    for (const std::string& P : Options.Paths) {
        if (P != kStandardInputPath) {
            GatherRunPath(P, BaseArg ? poListed : poNamed, Options, Tree, {}, Run);
        } else if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) {
            Run.Failures.push_back(TSplitFailure{P, Problem});
            Run.FailuresBefore.push_back(Run.Queue.size());
        } else {
            GatherRunPath(P, poNamed, Options, Tree, {}, Run);
        }
    }
    for (const std::string& P : Listed) GatherRunPath(P, poListed, Options, Tree, {}, Run);
    SettleOutputFolders(Run.Queue, Run.Split.OutputFolders,
                        [&](std::size_t I, const std::string& Note) { Out.Moves[I] = Note; });
    SetSplitOptions(Options, Run.Split);
    if (Run.Split.Jobs == 0) Run.Split.Jobs = UsableCpus();
    return true;
}

/// What a split told, in queue order: its --json lines, error lines as (path, reason), warning
/// lines as (path, text).
struct TSplitTold {
    std::vector<std::string> Lines;
    std::vector<std::pair<std::string, std::string>> Errors, Warnings;
    int Written = 0;
};

// Splits Gathered, stopping when Stop is; every path's object and error lines in queue order,
// the refused ones where they stood.
void RunSplit(TGatheredRun& Gathered, const TStopToken& Stop, TSplitTold& Told) {
    TSplitRun& Run = Gathered.Run;
    std::size_t NextRefused = 0;
    const auto RefusedBefore = [&](std::size_t Index) {
        for (; NextRefused < Run.Failures.size() && Run.FailuresBefore[NextRefused] <= Index; ++NextRefused) {
            const TSplitFailure& F = Run.Failures[NextRefused];
            std::string Line;
            AppendPathLine(Line, F.Path, ssRefused, {}, F.Reason);
            if (!Line.empty() && Line.back() == '\n') Line.pop_back();
            Told.Lines.push_back(Line);
            Told.Errors.emplace_back(F.Path, F.Reason);
        }
    };
    TRunHost* HostOf = nullptr;
    std::size_t Index = 0;
    TRunHost Host(Run.Queue, [&](const TSplitResult& Result) {
        RefusedBefore(Index);
        TSplitResult R = Result;
        std::vector<std::string> Warnings = HostOf->GifWarnings();
        // Told warnings close the result's list; what stands before them are the GIF's problems.
        const std::size_t Problems = R.Warnings.size() - std::min(R.Warnings.size(), Warnings.size());
        for (const std::string& F : R.Failures) Told.Errors.emplace_back(R.Path, F);
        for (std::size_t i = 0; i < Problems; ++i) Told.Errors.emplace_back(R.Path, R.Warnings[i]);
        if (const auto Move = Gathered.Moves.find(Index); Move != Gathered.Moves.end() && R.FramesWritten > 0) {
            Warnings.insert(Warnings.begin(), Move->second);
            R.Warnings.insert(R.Warnings.begin() + std::ptrdiff_t(Problems), Move->second);
        }
        for (const std::string& W : Warnings) Told.Warnings.emplace_back(R.Path, W);
        Told.Lines.push_back(JsonResultLine(R));
        ++Index;
    });
    HostOf = &Host;
    Host.SetCancelCheck([&Stop] { return Stop.Stopped(); });
    Run.Split.Stop = &Stop;  // a scan or wait of the run ends at a pending signal too
    if (!Run.Queue.empty()) SplitGifFiles(Host, Run.Split);
    if (!Stop.Stopped()) RefusedBefore(Run.Queue.size());
    Told.Written = Host.TotalWritten();
}

// The command line run with Arguments (its options, then "--" and the paths given), Listed (the
// paths of a --files-from list) and Base (--base): (--json lines, error lines as (path, reason),
// warning lines as (path, text), frame files written, the exception a signal's handler raised or
// None). The split runs on a thread of its own while this one, the GIL released, looks for a
// signal every kSignalPoll; one that raises stops the run, whose results so far are returned. A
// usage error raises ValueError with the command line's message.
py::tuple Split(const std::vector<std::string>& Arguments, const std::vector<std::string>& Listed,
                const std::optional<std::string>& Base) {
    std::vector<std::string> Storage{"gifsplit"};
    Storage.insert(Storage.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& A : Storage) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    TCliOptions Options;
    std::string UsageError;
    if (!ParseOptions(int(Storage.size()), Argv.data(), Options, UsageError)) throw py::value_error(UsageError);
    if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) throw py::value_error(Problem);
    TGatheredRun Gathered;
    TSplitTold Told;
    TSignalWatch Signals;
    {
        py::gil_scoped_release Release;
        if (!GatherRun(Options, Listed, Base, Gathered, UsageError)) {
            py::gil_scoped_acquire Acquire;
            throw py::value_error(UsageError);
        }
        TStopToken Stop(&ProcessStopToken());
        RunWatchingSignals(Signals, Stop, [&] { RunSplit(Gathered, Stop, Told); });
    }
    const auto Bytes = [](const std::vector<std::pair<std::string, std::string>>& Pairs) {
        py::list Out;
        for (const auto& [Path, Text] : Pairs) Out.append(py::make_tuple(py::bytes(Path), py::str(Text)));
        return Out;
    };
    py::list Json;
    for (const std::string& L : Told.Lines) Json.append(py::str(L));
    return py::make_tuple(Json, Bytes(Told.Errors), Bytes(Told.Warnings), Told.Written, Signals.Exception());
}

}  // namespace

PYBIND11_MODULE(_gifsplit, m) {
    m.doc() = "The compiled part of gifsplit; use the gifsplit package.";
    IEInitialize_imageio();
    // NumPy's C interface is looked up once, on first use, behind a static guard; a first use
    // on two threads at once would have one wait on the guard holding the GIL that the other
    // needs to finish. Its first use is here, while the module is imported.
    TPixels(std::vector<py::ssize_t>{0});
    ::pthread_atfork(nullptr, nullptr, OnForkChild);
    // Frames, canvases and arrays given back are kept for the next ones (the allocator's own
    // thresholds are the program's, not the module's to change).
    IEKeepBlocksFrom(std::size_t(64) << 10, 1024);
    py::class_<TPyGif>(m, "Gif")
        .def_property_readonly("frame_count", &TPyGif::FrameCount)
        .def("state", &TPyGif::StateTuple)
        .def("description_json", &TPyGif::DescriptionJson, py::call_guard<py::gil_scoped_release>())
        .def("compose_many", &TPyGif::ComposeMany, py::arg("indices"), py::arg("stop_at_damage"))
        .def(
            "stream", [](TPyGif& Gif, std::vector<int> Indices) { return std::make_unique<TFrameStream>(Gif, std::move(Indices)); },
            py::arg("indices"), py::keep_alive<0, 1>());
    py::class_<TFrameStream>(m, "FrameStream").def("next", &TFrameStream::Next).def("close", &TFrameStream::Close);
    m.def("open_path", &OpenPath, py::arg("path"), py::arg("remove_black_background"), py::arg("full_canvas"));
    m.def("open_bytes", &OpenBytes, py::arg("data"), py::arg("name"), py::arg("remove_black_background"),
          py::arg("full_canvas"));
    m.def("split", &Split, py::arg("arguments"), py::arg("listed"), py::arg("base"));
    m.attr("VERSION") = GIFSPLIT_VERSION;
    m.attr("COMPOSED") = int(prComposed);
    m.attr("DAMAGED") = int(prDamaged);
    m.attr("FAILED") = int(prFailed);
    m.attr("CANNOT_OPEN") = int(gfsCannotOpen);
    m.attr("NOT_GIF") = int(gfsNotGIF);
    m.attr("NO_IMAGE") = int(gfsNoImage);
    m.attr("STATUS_DAMAGED") = int(gfsDamaged);
    m.attr("TOO_LARGE") = int(gfsTooLarge);
    m.attr("CHANGED") = int(gfsChanged);
}
