#include "app/GifThreads.h"

#include <exception>
#include <optional>

#include "app/GifSplit.h"
#include "processing/Layers.h"

TGifThreads::~TGifThreads() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fStop = true;
    }
    fWake.notify_all();
    for (auto& T : fThreads) T.join();
}

std::size_t TGifThreads::Waiting() const {
    std::lock_guard<std::mutex> L(fMutex);
    return fQueue.size();
}

void TGifThreads::Start(TGifSplit& Gif) {
    std::lock_guard<std::mutex> L(fMutex);
    fQueue.push_back(&Gif);
    if (fIdle < fQueue.size() && fThreads.size() < fMost) {
        try {
            fThreads.emplace_back([this] { Work(); });
            return;
        } catch (...) {
            // No new thread: a running one takes the GIF; with none, the GIF is not handed over.
            if (fThreads.empty()) {
                fQueue.pop_back();
                throw;
            }
        }
    }
    fWake.notify_one();
}

void TGifThreads::Work() {
    // Without a worker image of its own the thread still takes GIFs (each must be marked done
    // for the job to go on), and abandons them with the reason.
    std::optional<TIEImage> Worker;  // on the thread's stack, as the job's own
    std::exception_ptr NoWorker;
    try {
        Worker.emplace();
    } catch (...) {
        NoWorker = std::current_exception();
    }
    for (;;) {
        TGifSplit* Gif = nullptr;
        {
            std::unique_lock<std::mutex> L(fMutex);
            if (fQueue.empty()) {
                ++fIdle;
                fWake.wait(L, [&] { return fStop || !fQueue.empty(); });
                --fIdle;
            }
            if (fQueue.empty()) return;
            Gif = fQueue.front();
            fQueue.pop_front();
        }
        if (Worker) Gif->Run(*Worker, *Worker->GetImageIO());
        else Gif->Abandon(NoWorker);
    }
}
