/*
 * Settles each queued GIF's fate by one atomic exchange, so a start and a drop racing for the same
 * GIF cannot both win. The splitting side bumps counters and calls back at intervals; Look adds
 * the counters up without a lock, so its figures may stem from slightly different moments.
 */
#include "app/window/RunWatch.h"

#include <algorithm>
#include <cstdint>
#include <limits>

TRunWatch::TRunWatch(const std::vector<int>& Counts, std::function<void()> Moved)
    : fMoved(std::move(Moved)), fSize(Counts.size()), fGifs(std::make_unique<TGif[]>(Counts.size())) {
    std::int64_t Known = 0;
    for (std::size_t I = 0; I < fSize; ++I) {
        fGifs[I].Count.store(Counts[I]);
        Known += std::max(0, Counts[I]);
    }
    // 25,000 known frames give a step of 250; 40 give 0, raised to 1 because FrameDone divides by
    // it.
    fStep = int(std::clamp<std::int64_t>(Known / 100, 1, std::numeric_limits<int>::max()));
}

void TRunWatch::FrameDone(std::size_t Index) {
    ++fGifs[Index].Written;
    if (fMoved && (fWritten.fetch_add(1) + 1) % fStep == 0) fMoved();
}

bool TRunWatch::GifStarting(std::size_t Index) {
    int Queued = gsQueued;
    if (!fGifs[Index].State.compare_exchange_strong(Queued, gsStarted)) return false;
    if (fMoved) fMoved();
    return true;
}

bool TRunWatch::Drop(std::size_t Index) {
    int Queued = gsQueued;
    // A failed exchange puts the state it found into Queued, so dropping a GIF twice returns true
    // both times.
    return fGifs[Index].State.compare_exchange_strong(Queued, gsDropped) || Queued == gsDropped;
}

TRunWatch::TView TRunWatch::Look() const {
    TView View;
    for (std::size_t I = 0; I < fSize; ++I) {
        const TGif& Gif = fGifs[I];
        const int State = Gif.State.load();
        if (State == gsDropped) continue;
        const int Count = std::max(0, Gif.Count.load());
        const int Written = Gif.Written.load();
        ++View.GifsTotal;
        View.FramesTotal += Count;
        if (State == gsDone) {
            // Frames it gives that it did not write (damage, a stop) no longer wait.
            ++View.GifsDone;
            View.FramesDone += std::max(Count, Written);
            continue;
        }
        View.FramesDone += Written;
        if (State != gsStarted) continue;
        if (View.InFlight.empty()) {
            View.FirstWritten = Written;
            View.FirstCount = Count;
        }
        View.InFlight.push_back(I);
    }
    // GIFs of unknown count add written frames but no total.
    View.FramesTotal = std::max(View.FramesTotal, View.FramesDone);
    return View;
}
