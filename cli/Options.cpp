/*
 * Reads a command line into a TCliOptions and supplies the usage text that describes it.
 * ParseOptions runs getopt_long over argv, hands each recognised option to TakeOption, which
 * checks and stores its value, and then collects the remaining words as paths. The first bad
 * option ends the scan with false and a message in Error. SplitPathList is separate from the scan
 * and cuts a text of many paths apart. getopt keeps its state in globals, so two scans must not
 * run at the same time.
 */
#include "cli/Options.h"

#include <cstdlib>
#include <getopt.h>

#include "app/PathText.h"

namespace {

// Codes for options without a short letter. They start at 256, above any char value, so they
// cannot collide with a letter in TakeOption's switch, and OptionText can tell from the code
// whether there is a letter to show.
enum TLongOnly : int { optName = 256, optCompact, optStartNumber, optMetadata, optJson, optFilesFrom, optNull,
                        optSkipExisting };

// An option with a short form returns its letter here, so both spellings reach one case in
// TakeOption. A new option needs a row here, a case there and, if it has a letter, a place in
// kShortOptions. An optional value must be attached: in "--metadata anim.gif" the second word is a
// path.
const option kLongOptions[] = {
    {"remove-black-background", no_argument, nullptr, 'b'},
    {"clean", no_argument, nullptr, 'c'},
    {"compact", no_argument, nullptr, optCompact},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"name", required_argument, nullptr, optName},
    {"start-number", required_argument, nullptr, optStartNumber},
    {"metadata", optional_argument, nullptr, optMetadata},
    {"json", no_argument, nullptr, optJson},
    {"files-from", required_argument, nullptr, optFilesFrom},
    {"null", no_argument, nullptr, optNull},
    {"skip-existing", no_argument, nullptr, optSkipExisting},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Leading ":": a missing value is told apart from an unknown option.
const char* const kShortOptions = ":bcj:qvo:hV";

// Accepts a whole decimal number from Min to Max, both included, and leaves Out untouched on
// failure.
bool ReadInteger(const char* Text, std::int64_t Min, std::int64_t Max, std::int64_t& Out) {
    if (!Text || !*Text) return false;
    char* End = nullptr;
    const long long V = std::strtoll(Text, &End, 10);
    // End must have reached the terminating NUL, so "4x" and "abc" are refused. strtoll clamps a
    // number too large for it to the largest long long, so a huge --jobs value still fails the
    // range test.
    if (*End != '\0' || V < Min || V > Max) return false;
    Out = V;
    return true;
}

// A metadata file name: a plain, visible name ending in .json.
bool CheckMetadataName(const std::string& Name, std::string& Error) {
    const std::string Json = ".json";
    // The order of the tests matters: Name[0] is read only after the empty test, and the length
    // test keeps the position given to compare from wrapping below zero. "a.json" passes; ".json"
    // has nothing before the ending and "a..json" contains "..", so both are refused.
    if (Name.find('/') != std::string::npos || Name.find("..") != std::string::npos || Name.empty() || Name[0] == '.' ||
        Name.size() <= Json.size() || Name.compare(Name.size() - Json.size(), Json.size(), Json) != 0 ||
        Name.size() > 255) {
        Error = "--metadata=NAME needs a plain file name ending in .json (no \"/\", \"..\" or leading \".\")";
        return false;
    }
    return true;
}

// The user's words for the option getopt stopped at.
std::string OptionText(char** argv, int Index, int Short) {
    // A short option is named by its letter alone, so an unknown x in "-bqx" is shown as "-x" and
    // not as the whole bundle.
    if (Short > 0 && Short < 256) return PrintablePath(std::string("-") + char(Short));
    return Index > 0 && argv[Index - 1] ? PrintablePath(argv[Index - 1]) : std::string("?");
}

// Stores one option in O; a repeated option overwrites its earlier value. Arg is null when no
// value was given, which the optional value of optMetadata has to allow for. The numeric cases
// take success from Error being empty, so Error must be empty when the scan begins.
bool TakeOption(int C, const char* Arg, TCliOptions& O, std::string& Error) {
    std::int64_t N = 0;
    switch (C) {
        case 'b': O.RemoveBlack = true; return true;
        case 'c': O.Clean = true; return true;
        case optCompact: O.Compact = true; return true;
        case 'q': O.Quiet = true; return true;
        case 'v': O.Verbose = true; return true;
        case 'h': O.Help = true; return true;
        case 'V': O.Version = true; return true;
        case optJson: O.Json = true; return true;
        case optNull: O.Null = true; return true;
        case optSkipExisting: O.SkipExisting = true; return true;
        case 'o':
            O.OutputDir = Arg;
            if (O.OutputDir.empty()) Error = "--output needs a folder";
            return !O.OutputDir.empty();
        case 'j':
            if (!ReadInteger(Arg, 1, 1024, N)) Error = "--jobs needs a number from 1 to 1024";
            O.Jobs = int(N);
            return Error.empty();
        case optStartNumber:
            if (!ReadInteger(Arg, 0, kMaxStartNumber, N))
                Error = "--start-number needs a number from 0 to " + std::to_string(kMaxStartNumber);
            O.StartNumber = N;
            return Error.empty();
        case optName: {
            std::string Reason;
            if (TFrameNameTemplate::Parse(Arg, O.FrameNames, Reason)) return true;
            Error = "--name \"" + PrintablePath(Arg) + "\" " + Reason;
            return false;
        }
        case optMetadata:
            // Plain --metadata gives a null Arg and so the default name; "--metadata=" gives an
            // empty one, which CheckMetadataName refuses.
            O.MetadataName = Arg ? Arg : "frames.json";
            return CheckMetadataName(O.MetadataName, Error);
        case optFilesFrom:
            O.FilesFrom = Arg;
            if (O.FilesFrom.empty()) Error = "--files-from needs a file (\"-\" for standard input)";
            return !O.FilesFrom.empty();
        default: return false;
    }
}

}  // namespace

bool ParseOptions(int argc, char** argv, TCliOptions& Options, std::string& Error) {
    // Nothing of an earlier call survives. After a false return, Options may hold the options read
    // before the bad one.
    Options = TCliOptions();
    opterr = 0;
    optind = 0;  // a fresh scan (GNU getopt)
    for (;;) {
        int Index = -1;
        const int C = getopt_long(argc, argv, kShortOptions, kLongOptions, &Index);
        if (C == -1) break;
        if (C == '?' || C == ':') {
            const std::string What = OptionText(argv, optind, optopt);
            // getopt returns '?' both for an unknown long option and for a value given to one that
            // takes none, such as "--json=x", so the message for a word with "=" names both cases.
            if (C == ':') Error = "option " + What + " needs a value";
            else if (What.rfind("--", 0) == 0 && What.find('=') != std::string::npos)
                Error = "unknown option, or one that takes no value: " + What;
            else Error = "unknown option " + What;
            return false;
        }
        if (!TakeOption(C, optarg, Options, Error)) return false;
    }
    // By default GNU getopt moves the paths behind the options while it scans, so options may
    // follow paths, and whatever starts at optind is a path, including the words after "--".
    for (int i = optind; i < argc; ++i) Options.Paths.push_back(argv[i]);
    return true;
}

// Cuts Text at each separator and drops empty entries: "a\n\nb\n" gives "a" and "b". Only the
// separator is removed, so spaces and a carriage return stay part of a path, and with Null a line
// break does too.
std::vector<std::string> SplitPathList(const std::string& Text, bool Null) {
    std::vector<std::string> Out;
    const char Sep = Null ? '\0' : '\n';
    std::size_t From = 0;
    while (From <= Text.size()) {
        std::size_t To = Text.find(Sep, From);
        if (To == std::string::npos) To = Text.size();
        if (To > From) Out.push_back(Text.substr(From, To - From));
        // At the end of Text this passes size(), which ends the loop; a last path without a
        // separator has been taken by then.
        From = To + 1;
    }
    return Out;
}

// The text contains %d and %03d, so print it as data, not as a printf format. The defaults it
// quotes are typed in by hand and must be kept in step with TakeOption.
const char* UsageText() {
    return "Usage: gifsplit [options] PATH...\n"
           "\n"
           "Splits every GIF file given, and every GIF file found in the folders given (at any depth),\n"
           "into PNG frames: for NAME.gif a folder NAME next to it receives 0.png, 1.png, ... Each frame\n"
           "shows the animation as a viewer shows it at that frame, uncovered parts transparent. A GIF\n"
           "whose base name is empty, \".\" or \"..\", or whose folder another GIF of the run already\n"
           "took, gets the folder FILENAME.frames (then FILENAME.frames.2, ...) instead.\n"
           "Existing frame files are replaced; a file is only replaced by a complete one. Frame files\n"
           "beyond a GIF's frame count, left by an earlier split, are reported (or removed: --clean).\n"
           "\n"
           "Options (short ones may be bundled, -bq; values attached or not, -j4, --jobs=4, -j 4):\n"
           "  -o, --output DIR      put the frame folders under DIR: DIR/NAME/ for a GIF named here,\n"
           "                        DIR/SUB/NAME/ for one found in a scanned folder at SUB/NAME.gif\n"
           "                          gifsplit -o frames/ anim.gif        -> frames/anim/0.png ...\n"
           "      --name TEMPLATE   frame file name: one %d or %0Nd field, ending in .png (default %d.png)\n"
           "                          gifsplit --name %03d.png anim.gif   -> anim/000.png, anim/001.png ...\n"
           "      --start-number N  the number of the first frame (default 0)\n"
           "                          gifsplit --name frame_%04d.png --start-number 1 anim.gif\n"
           "      --metadata[=NAME] write NAME (default frames.json) beside the frames: delays, loop count,\n"
           "                        disposal, rectangles, transparency, comments (see the README)\n"
           "                          gifsplit --metadata anim.gif        -> anim/frames.json\n"
           "      --json            one JSON object per GIF on standard output (path, folder, frames,\n"
           "                        failures, warnings, seconds); messages stay on standard error\n"
           "                          gifsplit --json -q dir/ | jq -r .folder\n"
           "      --files-from FILE split the paths listed in FILE, one per line (\"-\": standard input)\n"
           "                          find . -name '*.gif' | gifsplit --files-from -\n"
           "      --null            with --files-from: the names are separated by NUL bytes\n"
           "                          find . -name '*.gif' -print0 | gifsplit --null --files-from -\n"
           "  -b, --remove-black-background\n"
           "                        turn the pure black background of every frame transparent\n"
           "                          gifsplit -b logo.gif\n"
           "      --compact         write each frame in its smallest exact PNG form (the same pixels in\n"
           "                        fewer bytes: indexed with just the frame's colours where it can)\n"
           "                          gifsplit --compact anim.gif\n"
           "  -c, --clean           remove frame files of an earlier split beyond the new ones\n"
           "                          gifsplit --clean anim.gif\n"
           "      --skip-existing   leave a GIF whose folder holds the complete split of the same file\n"
           "                        (size, modification time) with the same options: resumes a run\n"
           "                          gifsplit --skip-existing -o frames/ gifs/\n"
           "  -j, --jobs N          split on N threads (default: one per core): frames, and several GIFs\n"
           "                        at once when one GIF cannot keep them busy; the same files for any N\n"
           "                          gifsplit -j4 big.gif\n"
           "  -q, --quiet           no progress, only errors\n"
           "  -v, --verbose         one progress line per frame written (otherwise one per GIF when\n"
           "                        standard error is not a terminal)\n"
           "  -h, --help            show this help and exit\n"
           "  -V, --version         show the version and exit\n"
           "  --                    what follows is a path, even if it starts with \"-\"\n"
           "\n"
           "Exit status: 0 when every GIF was split without error, 1 when any GIF or path failed or\n"
           "no GIF was found, 2 on a usage error, 128 + N when signal N (SIGINT, SIGTERM, SIGHUP)\n"
           "stopped the run.\n";
}
