#pragma once
// A front end's host of a run that takes no part in its display: the queue given, each finished
// GIF handed to a callback with the warnings told for it, the frames written counted, and the
// stop asked of a check. The command line's progress display and the Python module build on it.
#include <functional>
#include <string>
#include <vector>

#include "app/SplitJob.h"

class TRunHost : public TSplitHost {
public:
    /// OnResult (may be empty) hears of every finished GIF.
    TRunHost(std::vector<std::string> Queue, std::function<void(const TSplitResult&)> OnResult);
    std::vector<std::string> ReadQueue() override { return fQueue; }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ClearQueue() override {}
    void FrameWritten(const std::string& FramePath) override;
    void GifFinished(const TSplitResult& Result) override;
    bool Cancelled() override { return fCancelCheck && fCancelCheck(); }
    void Warning(const std::string&, const std::string& Message) override { fGifWarnings.push_back(Message); }
    /// Check (may be empty) tells when the run is to stop.
    void SetCancelCheck(std::function<bool()> Check) { fCancelCheck = std::move(Check); }
    /// While OnResult hears of a GIF: the warnings told for it (the last of its result's
    /// Warnings; those before them are its problems).
    const std::vector<std::string>& GifWarnings() const { return fGifWarnings; }
    /// The GIFs told as finished.
    int Finished() const { return fIndex; }
    int TotalWritten() const { return fTotalWritten; }
    const std::vector<std::string>& Queue() const { return fQueue; }

private:
    std::vector<std::string> fQueue;
    std::function<void(const TSplitResult&)> fOnResult;
    int fIndex = 0;
    int fTotalWritten = 0;
    std::function<bool()> fCancelCheck;
    std::vector<std::string> fGifWarnings;
};
