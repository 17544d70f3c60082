#include "app/SplitShared.h"

#include <algorithm>
#include <unistd.h>

#include "image/IEGlobalSettings.h"

#include <pthread.h>

namespace {

// What a job's two threads take beside their stacks: the encoder's libpng state, the rows it
// deflates and the stream it makes (each kept up to 16 MiB for the next frame), the deflater's
// own state, a compact frame's indexed copy, the thread's own allocations.
constexpr std::int64_t kJobState = std::int64_t(40) << 20;

// The address space a new thread's stack takes, with its guard page.
std::int64_t ThreadStackBytes() {
    std::size_t Size = std::size_t(8) << 20;
    pthread_attr_t Attr;
    if (::pthread_getattr_default_np(&Attr) == 0) {
        ::pthread_attr_getstacksize(&Attr, &Size);
        ::pthread_attr_destroy(&Attr);
    }
    return std::int64_t(Size) + ::sysconf(_SC_PAGESIZE);
}

}  // namespace

int JobsWithinMemoryLimit(int Jobs) {
    const std::int64_t Room = IEGlobalSettings().RoomBesidePictures();
    if (Room < 0) return Jobs;
    // Half the room for the threads as counted, half for what they take beyond the count.
    const std::int64_t PerJob = 2 * ThreadStackBytes() + kJobState;
    return int(std::clamp<std::int64_t>(Room / 2 / PerJob, 1, std::max(Jobs, 1)));
}

void TSplitShared::WakeAll() {
    TellJob();
    fEvent.notify_all();
    fToldCv.notify_all();
}

void TSplitShared::Stop() {
    {
        // Set under the lock although atomic: a waiter between testing its condition and falling
        // asleep would otherwise miss the wake-up.
        std::lock_guard<std::mutex> L(fMutex);
        fStop.store(true);
    }
    WakeAll();
}

void TSplitShared::Abandon() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fStop.store(true);
        fAbandoned = true;
    }
    WakeAll();
    fClaims.Abandon();
}

bool TSplitShared::TryTake(std::int64_t Bytes) {
    std::lock_guard<std::mutex> L(fMutex);
    if (fHeld + Bytes > IEGlobalSettings().MaxBitmapBytes) return false;
    fHeld += Bytes;
    return true;
}

void TSplitShared::Exchange(std::int64_t From, std::int64_t To) {
    if (From == To) return;
    bool Wake = false;
    {
        std::lock_guard<std::mutex> L(fMutex);
        fHeld += To - From;
        Wake = To < From && fWaitingForRoom > 0;
    }
    if (Wake) fEvent.notify_all();
}

bool TSplitShared::FitsLocked(std::size_t Index, std::int64_t Bytes) const {
    // The head passes even over budget, so a canvas larger than the whole budget cannot block the
    // run.
    return Index == fHead.load() || fHeld + Bytes <= IEGlobalSettings().MaxBitmapBytes;
}

bool TSplitShared::WaitForRoom(std::size_t Index, std::int64_t Bytes) {
    std::unique_lock<std::mutex> L(fMutex);
    ++fWaitingForRoom;
    fEvent.wait(L, [&] { return fStop.load() || FitsLocked(Index, Bytes); });
    bool Starts = StartLocked(Index);
    // Stopped, yet started because a later GIF has: it still waits for its room, which the
    // head's moves bring, unless the run is abandoned.
    if (Starts) fEvent.wait(L, [&] { return fAbandoned || FitsLocked(Index, Bytes); });
    Starts = Starts && !fAbandoned;
    --fWaitingForRoom;
    // Counted here, not through TellJob, which would lock fMutex again.
    ++fJobEvents;
    fJobEvent.notify_all();
    if (!Starts) return false;
    fHeld += Bytes;
    return true;
}

bool TSplitShared::WaitingForRoom() {
    std::lock_guard<std::mutex> L(fMutex);
    return fWaitingForRoom > 0;
}

bool TSplitShared::MayStart(std::size_t Index) {
    std::lock_guard<std::mutex> L(fMutex);
    return MayStartLocked(Index);
}

bool TSplitShared::Start(std::size_t Index) {
    std::lock_guard<std::mutex> L(fMutex);
    return StartLocked(Index);
}

bool TSplitShared::StartLocked(std::size_t Index) {
    if (!MayStartLocked(Index)) return false;
    // Starting GIF 4 makes the bound 5: after a stop GIFs 0 to 4 may still start, 5 may not.
    fStartedEnd = std::max(fStartedEnd, Index + 1);
    return true;
}

void TSplitShared::SetHead(std::size_t Index) {
    {
        std::lock_guard<std::mutex> L(fMutex);
        fHead = Index;
    }
    WakeAll();
}

void TSplitShared::TellJob() {
    {
        std::lock_guard<std::mutex> L(fMutex);
        ++fJobEvents;
    }
    fJobEvent.notify_all();
}

void TSplitShared::WaitForJobEvent(std::chrono::milliseconds Most) {
    std::unique_lock<std::mutex> L(fMutex);
    fJobEvent.wait_for(L, Most, [&] { return fJobEvents != fJobEventsSeen; });
    fJobEventsSeen = fJobEvents;
}
