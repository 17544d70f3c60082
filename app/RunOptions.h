#pragma once
// The command line's options, read with getopt conventions: bundled short options (-bq),
// attached values (-j4, --jobs=4, -oDIR), long options, and "--" ending the options.
#include <cstdint>
#include <string>
#include <vector>

#include "app/FrameSelection.h"
#include "app/OutputNames.h"

struct TCliOptions {
    bool RemoveBlack = false;
    bool Clean = false;
    bool Compact = false;
    int CompressionLevel = -1;  ///< the deflate level 0 to 9; -1 without --compression-level
    int Jobs = 0;
    bool Quiet = false;
    bool Verbose = false;
    bool Json = false;
    bool Help = false;
    bool Version = false;
    std::string OutputDir;
    TFrameNameTemplate FrameNames;
    std::int64_t StartNumber = 0;
    std::string MetadataName;  ///< "" without --metadata
    TFrameSelection Frames;    ///< --frames and --every
    bool FullCanvas = false;
    std::string FilesFrom;     ///< "" without --files-from; "-" for standard input
    bool Null = false;
    std::string Base;          ///< "" without --base: the current folder
    bool SkipExisting = false;  ///< --skip-existing
    std::vector<std::string> Paths;
};

/// Reads argv into Options. False with the message for the user (no "gifsplit: " prefix) on a
/// usage error.
bool ParseOptions(int argc, char** argv, TCliOptions& Options, std::string& Error);

/// The text of --help.
const char* UsageText();
