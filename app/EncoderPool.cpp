#include "app/EncoderPool.h"

#include <algorithm>
#include <new>
#include <optional>

#include "app/GifFrameSource.h"

namespace {

// An encoder out of work sleeps at once: its wait is long next to a frame's deflate.
constexpr auto kLookFor = std::chrono::microseconds(0);
constexpr int kMostLooking = 0;

}  // namespace

TEncoderPool::TEncoderPool(int Threads, bool RemoveBlack)
    : fRemoveBlack(RemoveBlack), fThreadCount(std::size_t(std::max(Threads, 0))), fIdle(kLookFor, kMostLooking) {}

bool TEncoderPool::Start() {
    if (fStarted.load(std::memory_order_acquire)) return fThreadCount.load() > 0;
    std::lock_guard<std::mutex> L(fStartMutex);
    if (!fStarted.load()) {
        const std::size_t Wanted = fThreadCount.load();
        try {
            for (std::size_t i = 0; i < Wanted; ++i) fThreads.emplace_back([this] { Work(); });
        } catch (...) {
            // The threads made so far encode everything.
        }
        fThreadCount.store(fThreads.size());
        fStarted.store(true, std::memory_order_release);
    }
    return fThreadCount.load() > 0;
}

TEncoderPool::~TEncoderPool() { Join(); }

void TEncoderPool::Join() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fStop = true;
    }
    fWake.notify_all();
    std::lock_guard<std::mutex> L(fStartMutex);
    for (auto& T : fThreads) T.join();
    fThreads.clear();
}

void TEncoderPool::Submit(TFrameBatch& Batch, std::unique_ptr<TFrameTask> Task) {
    bool Wake = false;
    {
        std::lock_guard<std::mutex> L(fMutex);
        Task->Batch = &Batch;
        TFrameTask* Queued = Task.get();
        Batch.fInFlight.push_back(std::move(Task));
        try {
            fQueue.push_back(Queued);
        } catch (...) {
            Batch.fInFlight.pop_back();
            throw;
        }
        ++fWorking;
        Wake = fIdle.Queued();
    }
    if (Wake) fWake.notify_one();
}

bool TEncoderPool::Run(std::function<void()> Task) {
    if (!Start()) return false;
    bool Wake = false;
    {
        std::lock_guard<std::mutex> L(fMutex);
        if (fStop) return false;
        fTasks.push_back(std::move(Task));
        Wake = fIdle.Queued();
    }
    if (Wake) fWake.notify_one();
    return true;
}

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

void TEncoderPool::Work() {
    // Without an IO of its own the thread still takes frames (each must be marked done for its
    // GIF to go on), and fails them. The IO is on the thread's stack: an idle encoder takes no
    // heap (nor an allocator arena of its own) before its first frame.
    std::optional<TIEImageIO> IO;
    try {
        IO.emplace();
    } catch (...) {
    }
    for (;;) {
        TFrameTask* Task = nullptr;
        std::function<void()> Other;
        {
            std::unique_lock<std::mutex> L(fMutex);
            fIdle.Wait(L, fWake, [&] { return fStop || !fQueue.empty() || !fTasks.empty(); });
            if (!fTasks.empty()) {
                Other = std::move(fTasks.front());
                fTasks.pop_front();
            } else if (fQueue.empty()) {
                return;
            } else {
                Task = fQueue.front();
                fQueue.pop_front();
            }
            fIdle.Taken();
        }
        if (Other) {
            try {
                Other();
            } catch (...) {
                // The task's owner does its work itself.
            }
            continue;
        }
        if (IO) {
            WriteFrameCopy(*IO, *Task, fRemoveBlack);
        } else {
            Task->OutOfMemory = true;
        }
        Task->Bitmap.reset();  // the pixels are not needed past here
        std::lock_guard<std::mutex> L(fMutex);
        Task->Done = true;
        --fWorking;
        // Under the lock: the batch's thread cannot have gone on and ended the batch yet.
        Task->Batch->fDone.notify_all();
    }
}
