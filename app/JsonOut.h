#pragma once
// --json: one JSON object per path on standard output, one line each, in queue order.
#include <string>

#include "app/SplitJob.h"

/// The line (without its line break) that --json prints for Result; "folder" is null when no
/// frame of it was written there (a path refused, a file that is not a GIF), unless the folder
/// already held its complete result (skipped).
std::string JsonResultLine(const TSplitResult& Result);

/// Appends to Out the line (with its line break) of a path that was not split, as
/// JsonResultLine writes it for a result with only Path, Status, Folder and the one failure
/// Reason; quick enough for a million of them.
void AppendPathLine(std::string& Out, const std::string& Path, TSplitStatus Status, const std::string& Folder,
                    const std::string& Reason);
