// _gifsplit: the compiled part of the Python module gifsplit. A GIF's frames composed as the
// split writes them, straight into NumPy arrays, and the command line's split run; the GIL is
// released while either works.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/FrameMetadata.h"
#include "app/GifPreview.h"
#include "cli/JsonOut.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/SplitRun.h"
#include "image/IEBitmapConvert.h"
#include "io/ImageIO.h"
#include "platform/ProcessMemory.h"
#include "platform/TaskPool.h"

namespace py = pybind11;

namespace {

using TPixels = py::array_t<std::uint8_t, py::array::c_style>;

const std::atomic<bool> kNeverCancelled{false};

// The threads that decode the frames after the one being composed, for every GIF opened; made
// on first use, and never destroyed (they may still be waiting when the interpreter ends).
TTaskPool& DecodeRunner() {
    static TTaskPool* Pool = new TTaskPool(int(std::max(1u, std::thread::hardware_concurrency())));
    return *Pool;
}

// Frame as RGBA bytes, row after row, into Out (Width * Height * 4 bytes).
void CopyRGBA(const TIEBitmap& Frame, std::uint8_t* Out) {
    const int W = Frame.Width(), H = Frame.Height();
    const TIEBitmap* Alpha = Frame.AlphaChannelOpt();
    const bool UseAlpha = Alpha && Alpha->Width() == W && Alpha->Height() == H;
    std::vector<TRGB> Converted(Frame.PixelFormat() == ie24RGB ? 0 : std::size_t(W));
    for (int y = 0; y < H; ++y) {
        const TRGB* Row = Frame.PixelFormat() == ie24RGB ? Frame.ScanLineRGB(y) : Converted.data();
        if (Frame.PixelFormat() != ie24RGB) IERowToRGB(Frame, y, Converted.data());
        const std::uint8_t* A = UseAlpha ? Alpha->ScanLine8(y) : nullptr;
        for (int x = 0; x < W; ++x, Out += 4) {
            Out[0] = Row[x].r;
            Out[1] = Row[x].g;
            Out[2] = Row[x].b;
            Out[3] = A ? A[x] : 255;
        }
    }
}

// One opened GIF. Its frames are composed one call at a time (a lock keeps two threads from
// sharing the worker), with the GIL released.
class TPyGif {
public:
    TPyGif(std::unique_ptr<TGifPreview> Preview, bool RemoveBlack)
        : fPreview(std::move(Preview)), fRemoveBlack(RemoveBlack) {
        fMetadata.Start(fPreview->Path(), fPreview->FrameCount(), fPreview->InfoWithComments());
        fMetadata.Finish(-1, fPreview->FrameCount() > 0);
    }

    int FrameCount() const { return fPreview->FrameCount(); }
    std::string DescriptionJson() const { return fMetadata.DescriptionJson(); }
    /// (TGifFrameStatus, the reason in the split's words, the first damaged frame or -1) so far.
    py::tuple State() const {
        int Status = 0, DamagedFrom = -1;
        std::string Reason;
        {
            py::gil_scoped_release Release;
            std::lock_guard<std::mutex> Lock(fMutex);
            Status = fPreview->Status();
            Reason = fPreview->Reason();
            DamagedFrom = fDamagedFrom;
        }
        return py::make_tuple(Status, Reason, DamagedFrom);
    }

    // The frames Indices composed into one array (count x height x width x 4) in one call, the
    // GIL released: (the array of the frames composed, the last TPreviewResult, whether a frame
    // differed in size from the first). The composition stops at the first frame that fails,
    // and with StopAtDamage after the first damaged one.
    py::tuple ComposeMany(const std::vector<int>& Indices, bool StopAtDamage) {
        int Result = prComposed;
        std::size_t Done = 0;
        py::object Pixels = py::none();
        std::uint8_t* Out = nullptr;
        int W = 0, H = 0;
        bool SizeChanged = false;
        {
            py::gil_scoped_release Release;
            std::lock_guard<std::mutex> Lock(fMutex);
            // Each frame's conversion to RGBA (and the first touch of its part of the array)
            // runs on the decoding threads while the next frame is composed.
            TConversions Conversions(Indices.size() > 1);
            for (; Done < Indices.size(); ++Done) {
                auto Frame = std::make_unique<TIEBitmap>();
                Frame->SetLocation(ieMemory);
                Result = ComposeLocked(Indices[Done], *Frame);
                if (Result == prFailed) break;
                if (!Out) {
                    // The first frame gives the size; the array is made while the GIL is held.
                    W = Frame->Width();
                    H = Frame->Height();
                    py::gil_scoped_acquire Acquire;
                    TPixels Array({py::ssize_t(Indices.size()), py::ssize_t(H), py::ssize_t(W), py::ssize_t(4)});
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
        if (Pixels.is_none()) Pixels = TPixels(std::vector<py::ssize_t>{0, 0, 0, 4});
        else if (Done < Indices.size())
            Pixels = py::module_::import("numpy").attr("ascontiguousarray")(Pixels[py::slice(0, py::ssize_t(Done), 1)]);
        return py::make_tuple(Pixels, Result, SizeChanged);
    }

private:
    /// Frames converted to RGBA on the decoding threads, a few to a task (each task handed over
    /// costs the composing thread a wake of another); Wait returns once every one is done.
    class TConversions {
    public:
        /// Elsewhere: on the decoding threads (else here, at once).
        explicit TConversions(bool Elsewhere) : fElsewhere(Elsewhere) {}
        ~TConversions() {
            // Unwinding: what was not handed over is dropped, what was is waited for (its tasks
            // use this object).
            try {
                Flush();
            } catch (...) {
            }
            WaitPending();
        }
        void Convert(std::unique_ptr<TIEBitmap> Frame, std::uint8_t* Out) {
            fBatch.emplace_back(std::move(Frame), Out);
            if (fBatch.size() >= kFramesPerTask) Flush();
        }
        /// Throws what a conversion threw.
        void Wait() {
            Flush();
            WaitPending();
            std::lock_guard<std::mutex> L(fMutex);
            if (fFailure) std::rethrow_exception(std::exchange(fFailure, nullptr));
        }

    private:
        static constexpr std::size_t kFramesPerTask = 4;
        using TBatch = std::vector<std::pair<std::unique_ptr<TIEBitmap>, std::uint8_t*>>;

        void WaitPending() {
            std::unique_lock<std::mutex> L(fMutex);
            fDone.wait(L, [this] { return fPending == 0; });
        }

        void Flush() {
            if (fBatch.empty()) return;
            auto Batch = std::make_shared<TBatch>(std::move(fBatch));
            fBatch.clear();
            {
                std::lock_guard<std::mutex> L(fMutex);
                ++fPending;
            }
            const auto Task = [Batch] {
                for (const auto& [Frame, Out] : *Batch) CopyRGBA(*Frame, Out);
                Batch->clear();
            };
            // Whatever became of the task: a failure is kept for Wait, and the task is no longer
            // waited for.
            const auto Ended = [this](std::exception_ptr Failure) {
                std::lock_guard<std::mutex> L(fMutex);
                if (Failure && !fFailure) fFailure = Failure;
                if (--fPending == 0) fDone.notify_all();
            };
            bool Queued = false;
            try {
                // Behind the decoding: the next frames' pictures are what the composing waits for.
                Queued = fElsewhere && DecodeRunner().RunBehind([Task, Ended] { Task(); Ended(nullptr); }, Ended);
            } catch (...) {
            }
            if (Queued) return;
            std::exception_ptr Failure;
            try {
                Task();
            } catch (...) {
                Failure = std::current_exception();
            }
            Ended(Failure);
        }

        bool fElsewhere;
        TBatch fBatch;  // frames not handed over yet
        std::mutex fMutex;
        std::condition_variable fDone;
        int fPending = 0;
        std::exception_ptr fFailure;  // the first a task threw, with fMutex
    };

    int ComposeLocked(int Index, TIEBitmap& Frame) {
        const TPreviewResult Result = fPreview->ComposeFrame(Index, fRemoveBlack, Frame, kNeverCancelled);
        // The description says what the frames read so far showed of the damage.
        const int From = fPreview->DamagedFrom();
        if (From >= 0 && (fDamagedFrom < 0 || From < fDamagedFrom)) fDamagedFrom = From;
        fMetadata.Finish(fDamagedFrom, fPreview->FrameCount() > 0);
        return Result;
    }

    std::unique_ptr<TGifPreview> fPreview;
    bool fRemoveBlack;
    TFramesMetadata fMetadata;
    int fDamagedFrom = -1;  // the first frame the damage met affects; -1: none met
    mutable std::mutex fMutex;
};

std::unique_ptr<TPyGif> OpenPath(const std::string& Path, bool RemoveBlack) {
    std::unique_ptr<TGifPreview> Preview;
    {
        py::gil_scoped_release Release;
        Preview = std::make_unique<TGifPreview>(Path);
        Preview->SetDecodeRunner(&DecodeRunner());
    }
    return std::make_unique<TPyGif>(std::move(Preview), RemoveBlack);
}

std::unique_ptr<TPyGif> OpenBytes(const py::bytes& Data, const std::string& Name, bool RemoveBlack) {
    const std::string_view View = Data;
    auto Bytes = std::make_shared<std::vector<std::uint8_t>>(View.begin(), View.end());
    std::unique_ptr<TGifPreview> Preview;
    {
        py::gil_scoped_release Release;
        Preview = std::make_unique<TGifPreview>(Name, std::move(Bytes));
        Preview->SetDecodeRunner(&DecodeRunner());
    }
    return std::make_unique<TPyGif>(std::move(Preview), RemoveBlack);
}

// The command line run with Arguments (its options and paths): (--json lines, error lines as
// (path, reason), warning lines as (path, text), frame files written). A usage error raises
// ValueError with the command line's message.
py::tuple Split(const std::vector<std::string>& Arguments) {
    std::vector<std::string> Storage{"gifsplit"};
    Storage.insert(Storage.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& A : Storage) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    TCliOptions Options;
    std::string UsageError;
    if (!ParseOptions(int(Storage.size()), Argv.data(), Options, UsageError)) throw py::value_error(UsageError);
    if (const std::string Problem = StandardInputProblem(Options); !Problem.empty()) throw py::value_error(Problem);
    std::vector<std::string> Lines;
    std::vector<std::pair<std::string, std::string>> Errors, Warnings;
    int Written = 0;
    {
        py::gil_scoped_release Release;
        TSplitRun Run = SplitRunOf(Options);
        // Every path's object and error lines in queue order, the refused ones where they stood.
        std::size_t NextRefused = 0;
        const auto RefusedBefore = [&](std::size_t Index) {
            for (; NextRefused < Run.Failures.size() && Run.FailuresBefore[NextRefused] <= Index; ++NextRefused) {
                const TSplitFailure& F = Run.Failures[NextRefused];
                std::string Line;
                AppendPathLine(Line, F.Path, ssRefused, {}, F.Reason);
                if (!Line.empty() && Line.back() == '\n') Line.pop_back();
                Lines.push_back(Line);
                Errors.emplace_back(F.Path, F.Reason);
            }
        };
        TConsoleHost* HostOf = nullptr;
        std::size_t Index = 0;
        TConsoleHost Host(Run.Queue, pmQuiet, -1, [&](const TSplitResult& R) {
            RefusedBefore(Index++);
            Lines.push_back(JsonResultLine(R));
            const std::vector<std::string>& Told = HostOf->GifWarnings();
            // Told warnings close the result's list; what stands before them are the GIF's problems.
            const std::size_t Problems = R.Warnings.size() - std::min(R.Warnings.size(), Told.size());
            for (const std::string& F : R.Failures) Errors.emplace_back(R.Path, F);
            for (std::size_t i = 0; i < Problems; ++i) Errors.emplace_back(R.Path, R.Warnings[i]);
            for (const std::string& W : Told) Warnings.emplace_back(R.Path, W);
        });
        HostOf = &Host;
        if (!Run.Queue.empty()) SplitGifFiles(Host, Run.Split);
        RefusedBefore(Run.Queue.size());
        Written = Host.TotalWritten();
    }
    const auto Bytes = [](const std::vector<std::pair<std::string, std::string>>& Pairs) {
        py::list Out;
        for (const auto& [Path, Text] : Pairs) Out.append(py::make_tuple(py::bytes(Path), py::str(Text)));
        return Out;
    };
    py::list Json;
    for (const std::string& L : Lines) Json.append(py::str(L));
    return py::make_tuple(Json, Bytes(Errors), Bytes(Warnings), Written);
}

}  // namespace

PYBIND11_MODULE(_gifsplit, m) {
    m.doc() = "The compiled part of gifsplit; use the gifsplit package.";
    IEInitialize_imageio();
    // NumPy's C interface is looked up once, on first use, behind a static guard; a first use
    // on two threads at once would have one wait on the guard holding the GIL that the other
    // needs to finish. Its first use is here, while the module is imported.
    TPixels(std::vector<py::ssize_t>{0});
    // Frame buffers freed are kept for the next frame instead of being mapped anew each time.
    IEKeepFreedMemoryForReuse();
    py::class_<TPyGif>(m, "Gif")
        .def_property_readonly("frame_count", &TPyGif::FrameCount)
        .def("state", &TPyGif::State)
        .def("description_json", &TPyGif::DescriptionJson)
        .def("compose_many", &TPyGif::ComposeMany, py::arg("indices"), py::arg("stop_at_damage"));
    m.def("open_path", &OpenPath, py::arg("path"), py::arg("remove_black_background"));
    m.def("open_bytes", &OpenBytes, py::arg("data"), py::arg("name"), py::arg("remove_black_background"));
    m.def("split", &Split, py::arg("arguments"));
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
