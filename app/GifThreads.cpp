#include "app/GifThreads.h"

#include <optional>
#include <system_error>

#include "app/GifSplit.h"
#include "platform/ThreadLocal.h"
#include "processing/Layers.h"

namespace {

// A GIF thread out of GIFs sleeps at once; one is made only when no thread is free for a GIF.
constexpr TIdlePolicy kMadeWhenNeeded{std::chrono::microseconds(0), 0, true};

/// Splits Gif with the calling thread's own worker image, made with its first GIF (as the job's
/// own, on no one else's heap); without one the GIF is abandoned with the reason (each must be
/// marked done for the job to go on).
void RunGif(TGifSplit& Gif) {
    std::optional<TIEImage>* Worker = nullptr;
    try {
        Worker = &PerThread<std::optional<TIEImage>>().Get();
        if (!*Worker) Worker->emplace();
    } catch (...) {
        Gif.Abandon(std::current_exception());
        return;
    }
    Gif.Run(**Worker, *(*Worker)->GetImageIO());
}

}  // namespace

TGifThreads::TGifThreads(std::size_t Most) : fPool(int(Most), kMadeWhenNeeded) {}

void TGifThreads::Start(TGifSplit& Gif) {
    TGifSplit* G = &Gif;
    if (!fPool.Run([G] { RunGif(*G); }, [G](std::exception_ptr Failure) { G->Abandon(Failure); }))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread can be had to split the GIF");
}
