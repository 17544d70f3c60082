/*
 * Remembers, per thread, which runner nested scopes put in force, restoring the outer one
 * afterwards.
 */
#include "platform/HelperThreads.h"

namespace {

thread_local TTaskRunner* tCurrent = nullptr;

}  // namespace

THelperScope::THelperScope(TTaskRunner& Runner) : fOuter(tCurrent) { tCurrent = &Runner; }

THelperScope::~THelperScope() { tCurrent = fOuter; }

TTaskRunner* THelperScope::Current() { return tCurrent; }
