#include "app/GifCallLog.h"

#include "app/SplitShared.h"

void THostCall::TellTo(TSplitEvents& Host) const {
    switch (Kind) {
        case hcGifStarted: Host.GifStarted(Path, Value); break;
        case hcProgressMax: Host.SetProgressMax(Value); break;
        case hcProgressPosition: Host.SetProgressPosition(Value); break;
        case hcFrameWritten: Host.FrameWritten(Path); break;
        case hcWarning: Host.Warning(Path, Text); break;
        case hcGifFinished: Host.GifFinished(*Result); break;
    }
}

bool TGifCallLog::Ahead() const {
    return fShared.IsHead(fIndex) && fRecorded.load() - fTold.load() > kMostCallsAhead;
}

bool TGifCallLog::Cancelled() {
    // A read of this GIF may have ended at the run's token before the job's thread saw it.
    if (!fShared.Stopped() && fShared.RunStopped()) fShared.Stop();
    if (fDirect) {
        bool Asked = false;
        try {
            Asked = !fShared.Stopped() && fDirect->Cancelled();
        } catch (...) {
            throw TFrontEndError{std::current_exception()};
        }
        if (Asked) fShared.Stop();
        return fShared.Stopped();
    }
    // The GIF being told runs at most a few frames ahead of what the front end has heard,
    // so a stop there stops it close to the frame the front end shows.
    if (fShared.Stopped() || !Ahead()) return fShared.Stopped();
    return fShared.WaitForTold([&] { return !Ahead(); });
}

void TGifCallLog::MarkTold(std::size_t Count) {
    if (Count == 0) return;
    fShared.MarkTold([&] { fTold += Count; });
}

void TGifCallLog::GifFinished(const TSplitResult& Result) {
    THostCall C;
    C.Kind = THostCall::hcGifFinished;
    C.Result = std::make_unique<TSplitResult>(Result);
    Record(std::move(C));
}

void TGifCallLog::Record(THostCall::TKind Kind, int Value, const std::string& Path, const std::string& Text) {
    THostCall C;
    C.Kind = Kind;
    C.Value = Value;
    C.Path = Path;
    C.Text = Text;
    Record(std::move(C));
}

void TGifCallLog::Record(THostCall Call) {
    if (fDirect) {
        try {
            Call.TellTo(*fDirect);
        } catch (...) {
            throw TFrontEndError{std::current_exception()};
        }
        return;
    }
    {
        std::lock_guard<std::mutex> L(fMutex);
        fCalls.push_back(std::move(Call));
        ++fRecorded;
        // The job's thread waits only for the calls of the GIF it tells now and for GIFs done.
        if (!fShared.IsHead(fIndex)) return;
    }
    fShared.TellJob();
}

void TGifCallLog::MarkDone() noexcept {
    if (fDirect) return;
    TSplitShared& Shared = fShared;  // this log may be gone once the GIF is marked done
    {
        std::lock_guard<std::mutex> L(fMutex);
        fDone = true;
    }
    Shared.TellJob();
}

std::vector<THostCall> TGifCallLog::TakeNew(bool& Done) {
    std::lock_guard<std::mutex> L(fMutex);
    std::vector<THostCall> Out = std::move(fCalls);
    fCalls.clear();
    Done = fDone;
    return Out;
}
