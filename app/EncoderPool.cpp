#include "app/EncoderPool.h"

#include <new>
#include <optional>

#include "app/GifFrameSource.h"
#include "platform/HelperThreads.h"
#include "platform/ThreadLocal.h"

namespace {

// An encoder out of work sleeps at once: its wait is long next to a frame's deflate.
constexpr TIdlePolicy kSleepAtOnce{std::chrono::microseconds(0), 0};

/// The calling thread's own IO for writing frames, made with its first frame (an idle encoder
/// takes no heap, nor an allocator arena of its own, before it); null while it cannot be had.
TIEImageIO* ThreadIO() {
    try {
        std::optional<TIEImageIO>& IO = PerThread<std::optional<TIEImageIO>>().Get();
        if (!IO) IO.emplace();
        return &*IO;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

TEncoderPool::TEncoderPool(int Threads, bool RemoveBlack)
    : fRemoveBlack(RemoveBlack), fPool(Threads, kSleepAtOnce) {}

TEncoderPool::~TEncoderPool() = default;

bool TEncoderPool::Start() { return fPool.Start(); }

void TEncoderPool::Submit(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task) {
    TFrameTask* Queued = Task.get();
    Queued->Batch = &Batch;
    {
        std::lock_guard<std::mutex> L(fMutex);
        Batch.fInFlight.push_back(std::move(Task));
    }
    ++fWorking;
    bool Taken = false;
    try {
        Taken = fPool.RunBehind([this, Queued] { Encode(*Queued); },
                                [this, Queued](std::exception_ptr Failure) { Failed(*Queued, Failure); });
    } catch (...) {
        --fWorking;
        std::lock_guard<std::mutex> L(fMutex);
        Batch.fInFlight.pop_back();
        throw;
    }
    if (!Taken) Encode(*Queued);
}

bool TEncoderPool::Run(std::function<void()> Task) { return Start() && fPool.Run(std::move(Task)); }

void TEncoderPool::AddWritten(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task) {
    std::lock_guard<std::mutex> L(fMutex);
    Task->Done = true;
    Batch.fInFlight.push_back(std::move(Task));
}

std::unique_ptr<TFrameTask> TEncoderPool::TakeOldest(TFrameBatch& Batch, bool Wait) {
    auto& InFlight = Batch.fInFlight;
    if (InFlight.empty()) return nullptr;
    std::unique_lock<std::mutex> L(fMutex);
    if (Wait) Batch.fDone.wait(L, [&] { return InFlight.front()->Done; });
    if (!InFlight.front()->Done) return nullptr;
    std::unique_ptr<TFrameTask> Out = std::move(InFlight.front());
    InFlight.pop_front();
    return Out;
}

void TEncoderPool::Encode(TFrameTask& Task) {
    const THelperScope Helpers(*this);  // a large frame's deflate takes the idle encoders
    // Without an IO of its own the thread still takes the frame (each must be marked done for
    // its GIF to go on), and fails it.
    if (TIEImageIO* IO = ThreadIO()) {
        WriteFrameCopy(*IO, Task, fRemoveBlack);
    } else {
        Task.OutOfMemory = true;  // told in words on the GIF's thread: words take memory too
    }
    Finish(Task);
}

void TEncoderPool::Failed(TFrameTask& Task, const std::exception_ptr& Failure) {
    bool OutOfMemory = false;
    try {
        std::rethrow_exception(Failure);
    } catch (const std::bad_alloc&) {
        OutOfMemory = true;
    } catch (...) {
    }
    Task.OutOfMemory = OutOfMemory;
    if (!OutOfMemory) {
        try {
            Task.Failure = TaskFailureText(Failure);
        } catch (...) {
            Task.OutOfMemory = true;
        }
    }
    Finish(Task);
}

void TEncoderPool::Finish(TFrameTask& Task) {
    Task.Bitmap.reset();  // the pixels are not needed past here
    std::lock_guard<std::mutex> L(fMutex);
    Task.Done = true;
    --fWorking;
    // Under the lock: the batch's thread cannot have gone on and ended the batch yet.
    Task.Batch->fDone.notify_all();
}
