#pragma once
// A progress record with an abort flag of its own, as the codecs' callers hand them one: read
// and set the flag as *Progress.Aborting.
#include "image/ProgressRec.h"

struct TAbortableProgress : TProgressRec {
    TAbortableProgress() { Aborting = &fAborting; }
    TAbortableProgress(const TAbortableProgress&) = delete;
    TAbortableProgress& operator=(const TAbortableProgress&) = delete;

private:
    bool fAborting = false;
};
