#pragma once
// A run as the command line's options ask for it: the GIFs gathered from the paths given and the
// split options, shared by every front end that takes those options.
#include <string>
#include <vector>

#include "app/SplitJob.h"
#include "app/RunOptions.h"

struct TSplitRun {
    std::vector<std::string> Queue;       ///< the GIFs, in queue order
    TSplitOptions Split;                  ///< with an output folder for every queued GIF
    std::vector<TSplitFailure> Failures;  ///< the paths given that hold nothing to split
    std::vector<std::size_t> FailuresBefore;  ///< for each of Failures, the GIFs queued before it
};

/// Gathers Options.Paths as the command line does: as a drop onto the window gathers them, but
/// every file named whatever its name, a missing .gif name refused at once, and "-" for one GIF
/// on standard input whose frames go into the output folder itself; and sets the split options.
TSplitRun SplitRunOf(const TCliOptions& Options);

/// Sets in Split what the options say of the frames and their files (not the output folders).
void SetSplitOptions(const TCliOptions& Options, TSplitOptions& Split);

/// Why the paths cannot take "-" as they are given (a usage error in the user's words), "" when
/// they can: it is given once, with -o DIR, and standard input is not the --files-from list.
std::string StandardInputProblem(const TCliOptions& Options);

/// The folder the frames of "-" go into: the output folder itself ("/" at the end).
std::string StandardInputFolder(const TCliOptions& Options);
