#pragma once
// --json: one JSON object per path on standard output, one line each, in queue order.
#include <string>

#include "app/SplitJob.h"

/// The line (without its line break) that --json prints for Result; a result without a folder
/// (a path refused) has "folder": null.
std::string JsonResultLine(const TSplitResult& Result);
