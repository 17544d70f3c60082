#pragma once
// Threads that one piece of work may borrow: a thread that runs on a pool names the pool for
// the work it does, so that a large job inside it (a big frame's deflate) can hand parts to the
// pool's idle threads, without every layer between them passing the pool along.
#include "platform/TaskPool.h"

/// While it lives, work on this thread may hand parts of itself to Runner (the innermost scope
/// counts). Such work must give the same result without one, and must not wait for a part that
/// no thread has started: it does the parts nobody took itself.
class THelperScope {
public:
    explicit THelperScope(TTaskRunner& Runner);
    ~THelperScope();
    THelperScope(const THelperScope&) = delete;
    THelperScope& operator=(const THelperScope&) = delete;

    /// The runner of this thread's innermost scope, or null.
    static TTaskRunner* Current();

private:
    TTaskRunner* fOuter;
};
