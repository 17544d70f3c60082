#pragma once
// A run as the command line's options ask for it: the GIFs gathered from the paths given and the
// split options, shared by every front end that takes those options.
#include <deque>
#include <string>
#include <vector>

#include "app/FileGathering.h"
#include "app/RunOptions.h"
#include "app/SplitJob.h"

struct TSplitRun {
    std::vector<std::string> Queue;       ///< the GIFs, in queue order
    TSplitOptions Split;                  ///< with an output folder for every queued GIF
    /// The paths given that hold nothing to split (a deque: its paths stay put as it grows).
    std::deque<TSplitFailure> Failures;
    std::vector<std::size_t> FailuresBefore;  ///< for each of Failures, the GIFs queued before it
};

/// Where the GIFs of a --files-from list go with -o: below the output folder, at their place in
/// the tree below the base folder (--base, or the current folder).
struct TTreePlacement {
    bool KeepTree = false;  ///< -o and --files-from are both given
    std::string Cwd;        ///< the current folder, when KeepTree
    std::string Base;       ///< the base folder made absolute, when KeepTree
};

/// The placement Options ask for; false with Error when the current folder cannot be told.
bool PlaceTree(const TCliOptions& Options, TTreePlacement& Tree, std::string& Error);

/// Where a path given came from.
enum TPathOrigin : int {
    poNamed,   ///< named on the command line: "-" is one GIF on standard input
    poListed,  ///< listed by --files-from: placed by the tree, and "-" is the file ./-
};

/// Gathers Path into Run as the command line does: as a drop onto the window gathers it, but
/// every file given whatever its name, a missing .gif name refused at once, and a "-" named for
/// one GIF on standard input whose frames go into the output folder itself. A folder search
/// ends early when Stop says so.
void GatherRunPath(const std::string& Path, TPathOrigin Origin, const TCliOptions& Options,
                   const TTreePlacement& Tree, const TGatherStop& Stop, TSplitRun& Run);

/// Gathers Options.Paths as named paths (GatherRunPath), a "-" that cannot be read refused,
/// and sets the split options.
TSplitRun SplitRunOf(const TCliOptions& Options);

/// Sets in Split what the options say of the frames and their files (not the output folders).
void SetSplitOptions(const TCliOptions& Options, TSplitOptions& Split);

/// Why the paths cannot take "-" as they are given (a usage error in the user's words), "" when
/// they can: it is given once, with -o DIR, and standard input is not the --files-from list.
std::string StandardInputProblem(const TCliOptions& Options);

/// The folder the frames of "-" go into: the output folder itself ("/" at the end).
std::string StandardInputFolder(const TCliOptions& Options);
