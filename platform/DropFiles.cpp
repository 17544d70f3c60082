/*
 * Answers queries about a drop's paths until DragFinish clears them and marks the drop finished,
 * after which each query, the count included, returns 0.
 */
#include "platform/DropFiles.h"

unsigned DragQueryFile(HDROP Drop, unsigned Index, std::string* Path) {
    if (!Drop || Drop->Finished()) return 0;
    const auto& P = Drop->Paths();
    if (Index == 0xFFFFFFFFu) return static_cast<unsigned>(P.size());
    if (Index >= P.size()) return 0;
    if (Path) *Path = P[Index];
    return static_cast<unsigned>(P[Index].size());
}

void DragFinish(HDROP Drop) {
    if (Drop) {
        Drop->fFinished = true;
        Drop->fPaths.clear();
    }
}
