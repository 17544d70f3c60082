/*
 * Counts frames and finished GIFs; warnings gather until a GIF finishes.
 */
#include "app/RunHost.h"

TRunHost::TRunHost(std::vector<std::string> Queue, std::function<void(const TSplitResult&)> OnResult)
    : fQueue(std::move(Queue)), fOnResult(std::move(OnResult)) {}

void TRunHost::FrameWritten(const std::string&) { ++fTotalWritten; }

void TRunHost::GifFinished(const TSplitResult& Result) {
    ++fIndex;
    if (fOnResult) fOnResult(Result);
    // Cleared only after the callback, which may read GifWarnings().
    fGifWarnings.clear();
}
