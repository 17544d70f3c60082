#pragma once
// --json: one JSON object per GIF on standard output, one line each, in queue order.
#include <string>

#include "app/SplitJob.h"

/// The line (without its line break) that --json prints for Result.
std::string JsonResultLine(const TSplitResult& Result);

/// Writes the line of Result and a line break to Fd at once.
void PrintJsonResult(int Fd, const TSplitResult& Result);
