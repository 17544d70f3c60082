#pragma once
// What the window knows of a run while it goes: each queued GIF's state and frames, bumped by
// the threads that split them (lock-free counters) and read by the window on its timer and
// whenever the run has moved on by a step; and the taking out of queued GIFs that have not
// started.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/SplitJob.h"

class TRunWatch : public TSplitWatch {
public:
    /// A run of Counts.size() GIFs with the frame counts the list knows (-1: not yet known).
    /// Moved (may be empty) is called on the splitting thread as each GIF starts and each time
    /// the run's frames written reach another hundredth of the frames known at the start.
    TRunWatch(const std::vector<int>& Counts, std::function<void()> Moved);

    bool GifWanted(std::size_t Index) override { return fGifs[Index].State.load() != gsDropped; }
    bool GifStarting(std::size_t Index) override;
    void GifCounted(std::size_t Index, int FrameCount) override { fGifs[Index].Count.store(FrameCount); }
    void FrameDone(std::size_t Index) override;
    void GifDone(std::size_t Index) override { fGifs[Index].State.store(gsDone); }

    /// On the window's thread: takes GIF Index out of the run unless it has started (true when
    /// it will not be split).
    bool Drop(std::size_t Index);
    bool Dropped(std::size_t Index) const { return fGifs[Index].State.load() == gsDropped; }
    /// True while GIF Index is being split.
    bool InFlight(std::size_t Index) const { return fGifs[Index].State.load() == gsStarted; }

    /// The run as it stands.
    struct TView {
        int FramesDone = 0;   ///< frames written, and the frames of GIFs over that were not
        int FramesTotal = 0;  ///< the frames of every GIF of the run not taken out, as far as known
        int GifsDone = 0;
        int GifsTotal = 0;    ///< the GIFs of the run not taken out
        std::vector<std::size_t> InFlight;  ///< the GIFs being split, in queue order
        int FirstWritten = 0, FirstCount = 0;  ///< the frames of the first of them
    };
    TView Look() const;

private:
    enum : int { gsQueued, gsStarted, gsDone, gsDropped };
    struct TGif {
        std::atomic<int> State{gsQueued};
        std::atomic<int> Count{-1};
        std::atomic<int> Written{0};
    };
    std::function<void()> fMoved;
    int fStep = 1;  ///< frames between two calls of fMoved
    std::atomic<int> fWritten{0};
    std::size_t fSize;
    std::unique_ptr<TGif[]> fGifs;
};
