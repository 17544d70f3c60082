#pragma once
// A GIF's calls to the front end. A GIF split on the job's thread passes them straight on; one
// split on another thread records them here, and the job's thread takes and tells them, in
// order, when the GIF's turn comes. The GIF's thread records (and asks Cancelled); the job's
// thread takes (TakeNew) and marks them told. fMutex guards the recorded calls and the done
// flag; the told count is changed under the shared state's lock, where the GIF waits for it.
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/SplitJob.h"

class TSplitShared;

/// A host call of a GIF, kept until the GIF's turn comes to tell the front end.
struct THostCall {
    enum TKind : int { hcGifStarted, hcProgressMax, hcProgressPosition, hcFrameWritten, hcWarning, hcGifFinished };
    TKind Kind = hcProgressPosition;
    int Value = 0;
    std::string Path, Text;
    std::unique_ptr<TSplitResult> Result;

    void TellTo(TSplitEvents& Host) const;
};

/// How many calls the GIF being told may have recorded beyond those told (about two a frame).
constexpr std::size_t kMostCallsAhead = 64;

/// What a front end called directly threw, carried through the split of its GIF so that no
/// handler of the split's own faults (memory that cannot be had) takes it for one of them.
struct TFrontEndError {
    std::exception_ptr What;
};

class TGifCallLog : public TSplitEvents {
public:
    /// With Direct (the front end, for a GIF split on the job's thread) every call goes on to it
    /// at once, and a stop is what the front end asks for; what it throws comes out as a
    /// TFrontEndError.
    TGifCallLog(TSplitShared& Shared, std::size_t QueueIndex, TSplitEvents* Direct)
        : fShared(Shared), fIndex(QueueIndex), fDirect(Direct) {}
    /// On another thread, the stop the job's thread has seen; the GIF being told waits here
    /// while it runs too far ahead of what the front end has heard.
    bool Cancelled() override;
    /// The job's thread has told Count more calls and asked whether to stop.
    void MarkTold(std::size_t Count);
    void SetProgressMax(int Value) override { Record(THostCall::hcProgressMax, Value); }
    void SetProgressPosition(int Value) override { Record(THostCall::hcProgressPosition, Value); }
    void GifStarted(const std::string& Path, int FrameCount) override {
        Record(THostCall::hcGifStarted, FrameCount, Path);
    }
    void FrameWritten(const std::string& FramePath) override { Record(THostCall::hcFrameWritten, 0, FramePath); }
    void Warning(const std::string& Path, const std::string& Message) override {
        Record(THostCall::hcWarning, 0, Path, Message);
    }
    void GifFinished(const TSplitResult& Result) override;
    /// The GIF is done: its calls are all recorded. The last touch of the GIF by its thread.
    void MarkDone() noexcept;

    /// The calls recorded since the last take, and whether the GIF is done (its last call
    /// among them).
    std::vector<THostCall> TakeNew(bool& Done);

private:
    void Record(THostCall::TKind Kind, int Value, const std::string& Path = {}, const std::string& Text = {});
    void Record(THostCall Call);
    bool Ahead() const;

    TSplitShared& fShared;
    std::size_t fIndex;
    TSplitEvents* fDirect;
    std::mutex fMutex;              // guards fCalls and fDone
    std::vector<THostCall> fCalls;  // recorded, not yet taken
    std::atomic<std::size_t> fRecorded{0}, fTold{0};  // changed under fMutex, the shared state's lock
    bool fDone = false;
};
