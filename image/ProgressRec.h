#pragma once
// The progress record that the IO component hands to every codec.
#include <functional>

/// Progress callback: (sender, whole percentage). Called only when assigned.
using TIEProgressEvent = std::function<void(void* Sender, int Percent)>;
/// Finish-work callback: (sender).
using TIEFinishWorkEvent = std::function<void(void* Sender)>;

struct TProgressRec {
    TIEProgressEvent fOnProgress;   ///< the progress hook; may be empty
    void* Sender = nullptr;
    int val = 0;
    int tot = 0;
    double per1 = 0;
    double per2 = 0;
    bool* Aborting = nullptr;       ///< the component's Aborting flag; codecs set it to stop

    void Report(int Percent) const {
        if (fOnProgress) fOnProgress(Sender, Percent);
    }
    bool IsAborting() const { return Aborting && *Aborting; }
    void Abort() const {
        if (Aborting) *Aborting = true;
    }
};
