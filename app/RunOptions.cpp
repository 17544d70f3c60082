/*
 * Turns the command line into a TCliOptions, or into one message about the first thing wrong with
 * it. ParseOptions drives getopt_long: each code it returns passes the check for repeated values
 * and then goes to TakeOption, which checks the value and stores it. What getopt itself refuses is
 * worded by OptionError, while messages that start with an option's full long name go through
 * NameAsTyped, which puts in the spelling the user chose. Words left after the options become
 * Paths. The scan lives in getopt's globals (optind, optarg, optopt), so two scans must not run at
 * the same time.
 */
#include "app/RunOptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "app/Decimal.h"
#include "app/PathText.h"

namespace {

// Codes for options without a short letter. They start at 256, above any character code, so they
// cannot collide with a letter such as 'b' in the switches, and OptionText can tell that they have
// no letter to show.
enum TLongOnly : int { optName = 256, optCompact, optStartNumber, optMetadata, optJson, optFilesFrom, optNull,
                       optCompressionLevel, optBase, optSkipExisting, optFrames = 300, optEvery, optFullCanvas };

// With a null flag field getopt_long returns the last field, the code TakeOption switches on. A
// short letter used here must also stand in kShortOptions with the same kind of argument ('j'
// here, "j:" there). The all-null entry at the end stops getopt and the loops below that walk the
// table.
const option kLongOptions[] = {
    {"remove-black-background", no_argument, nullptr, 'b'},
    {"clean", no_argument, nullptr, 'c'},
    {"compact", no_argument, nullptr, optCompact},
    {"compression-level", required_argument, nullptr, optCompressionLevel},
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
    {"frames", required_argument, nullptr, optFrames},
    {"every", required_argument, nullptr, optEvery},
    {"full-canvas", no_argument, nullptr, optFullCanvas},
    {"base", required_argument, nullptr, optBase},
    {"skip-existing", no_argument, nullptr, optSkipExisting},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Leading ":": a missing value is told apart from an unknown option.
const char* const kShortOptions = ":bcj:qvo:hV";

// A missing text fails like a malformed one, so the caller has one message for both.
bool ReadInteger(const char* Text, std::int64_t Min, std::int64_t Max, std::int64_t& Out) {
    return Text && ParseDecimal(Text, Min, Max, Out);
}

// The options that take one value: given twice, which one is meant cannot be told.
bool SingleValued(int C) {
    // A new option that takes a value belongs in this list; left out, a second use would quietly
    // replace the first. Plain switches are absent because repeating them changes nothing.
    switch (C) {
        case 'o': case 'j': case optName: case optStartNumber: case optMetadata: case optFilesFrom:
        case optFrames: case optEvery: case optCompressionLevel: case optBase: return true;
        default: return false;
    }
}

// The long name of option C ("--output" for 'o').
std::string LongNameOf(int C) {
    // Takes the first entry with this code. Options with a short letter have a long name too, so
    // 'j' gives "--jobs".
    for (const option* O = kLongOptions; O->name; ++O)
        if (O->val == C) return std::string("--") + O->name;
    return "?";
}

// A metadata file name: a plain, visible name ending in .json that can be written.
bool CheckMetadataName(const std::string& Name, std::string& Error) {
    const std::string Json = ".json";
    // The length test stands before the comparison because Name.size() - Json.size() would wrap
    // around for a shorter name. The ".." test looks anywhere in the name, so "a..json" is refused
    // as well.
    if (Name.find('/') != std::string::npos || Name.find("..") != std::string::npos || Name.empty() || Name[0] == '.' ||
        Name.size() <= Json.size() || Name.compare(Name.size() - Json.size(), Json.size(), Json) != 0) {
        Error = "--metadata=NAME needs a plain file name ending in .json (no \"/\", \"..\" or leading \".\")";
        return false;
    }
    // The file is first written under a temporary name that is 17 bytes longer: a leading dot, the
    // 10 bytes of ".gifsplit-" and 6 random characters. The name must leave room for these within
    // the file system's limit.
    if (Name.size() > kMaxOutputName) {
        Error = "--metadata=NAME: the name has " + std::to_string(Name.size()) + " bytes; at most " +
                std::to_string(kMaxOutputName) + " fit (a file name takes " + std::to_string(kMaxFileNameBytes) +
                ", and its temporary name " + std::to_string(kTemporaryNameExtra) + " more)";
        return false;
    }
    return true;
}

// The user's words for the option getopt stopped at: a long option as typed (its value left
// out), a short one alone (also when it stood in a bundle).
std::string OptionText(char** argv, int Index, int Short) {
    const char* Arg = Index > 0 ? argv[Index - 1] : nullptr;
    if (Arg && std::strncmp(Arg, "--", 2) == 0 && Arg[2] != '\0') {
        // Cutting at the first "=" makes "--jobs=x" read as "--jobs", which is also the form
        // LongOptionsStartingWith compares with the table.
        const char* Equals = std::strchr(Arg, '=');
        return PrintablePath(Equals ? std::string(Arg, Equals) : std::string(Arg));
    }
    // For "-bx" with an unknown x this gives "-x", not the whole bundle. Codes from 256 up belong
    // to long options and have no letter.
    if (Short > 0 && Short < 256) return PrintablePath(std::string("-") + char(Short));
    return Arg ? PrintablePath(Arg) : std::string("?");
}

// The long options that Typed ("--na", the value left out) abbreviates.
std::vector<std::string> LongOptionsStartingWith(const std::string& Typed) {
    std::vector<std::string> Out;
    // Typed must start with "--", which OptionError checks before it calls; the table holds its
    // names without the dashes.
    const std::string Name = Typed.substr(2);
    // An empty result means an unknown name. "--comp" finds both --compact and
    // --compression-level, "--na" only --name.
    for (const option* O = kLongOptions; O->name; ++O)
        if (std::strncmp(O->name, Name.c_str(), Name.size()) == 0) Out.push_back(std::string("--") + O->name);
    return Out;
}

// The message for the option getopt could not take (C is '?' or ':').
std::string OptionError(int C, char** argv, int Index, int Short) {
    const std::string What = OptionText(argv, Index, Short);
    // getopt returns ':' for a missing value only because kShortOptions starts with a colon;
    // without it this case would come back as '?', like an unknown option.
    if (C == ':') return "option " + What + " needs a value";
    if (What.rfind("--", 0) != 0) return "unknown option " + What;
    const std::vector<std::string> Candidates = LongOptionsStartingWith(What);
    // getopt reports an ambiguous abbreviation with the same '?' as an unknown option, so the
    // table is searched again to tell them apart: "--f" lists --files-from, --frames and
    // --full-canvas.
    if (Candidates.size() > 1) {
        std::string List;
        for (const std::string& Name : Candidates) List += (List.empty() ? "" : ", ") + Name;
        return "option " + What + " is ambiguous: it may be " + List;
    }
    // "--qui=1" has one match, so the message names --quiet in full and shows the word as it was
    // typed.
    if (Candidates.size() == 1) return "option " + Candidates.front() + " takes no value (given as " +
                                        PrintablePath(argv[Index - 1]) + ")";
    return "unknown option " + What;
}

// The message Error, which starts with the option's own name, with that name as the user typed
// it (an abbreviation, or the short form).
void NameAsTyped(int C, char** argv, int Index, const char* Arg, std::string& Error) {
    int I = Index - 1;
    // This compares pointers, not text: a separate value is the argv word itself, while an
    // attached one points inside the option's word. For "--jobs 0" optind is 3 and argv[2] is the
    // value, so the option is argv[1]; for "--jobs=0" optind is 2 and argv[1] is already the
    // option.
    if (Arg && I >= 1 && argv[I] == Arg) --I;  // the value stood as a word of its own
    if (I < 1) return;
    const std::string Word = argv[I];
    // For a short option the letter comes from C rather than from the word, so "-bj0" gives "-j".
    // A code of 256 or more never reaches the cast to char, since its word starts with "--".
    std::string Typed = Word.rfind("--", 0) == 0 ? Word.substr(0, Word.find('=')) : std::string("-") + char(C);
    for (const option* O = kLongOptions; O->name; ++O) {
        const std::string Own = std::string("--") + O->name;
        // Only a message that really starts with the long name is changed, so messages from
        // TakeOption and the repeat check must begin with it. For "--meta=x" the text
        // "--metadata=NAME needs..." becomes "--meta=NAME needs...".
        if (O->val == C && Error.rfind(Own, 0) == 0 && Typed != Own) {
            Error = PrintablePath(Typed) + Error.substr(Own.size());
            return;
        }
    }
}

// A word that looks meant as the metadata file's name: it ends in .json and is no option.
bool MetadataNameLike(const char* Word) {
    const std::size_t N = std::strlen(Word);
    // More than 5 characters means that something stands before ".json". A word with a leading "-"
    // is left for getopt to read as an option.
    return N > 5 && Word[0] != '-' && std::strcmp(Word + N - 5, ".json") == 0;
}

// Stores one option in O. The numeric cases and CheckMetadataName's callers signal failure through
// the return value, with the message in Error. Several cases return Error.empty(), so Error must
// be empty on entry or a good value would count as refused.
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
        case optFullCanvas: O.FullCanvas = true; return true;
        case optSkipExisting: O.SkipExisting = true; return true;
        case 'o':
            O.OutputDir = Arg;
            if (O.OutputDir.empty()) Error = "--output needs a folder";
            return !O.OutputDir.empty();
        case 'j':
            if (!ReadInteger(Arg, 1, 1024, N)) Error = "--jobs needs a number from 1 to 1024";
            // N is stored even when the reading failed; this does no harm as the call then returns
            // false and the parse ends. The range check keeps an accepted value well within int.
            O.Jobs = int(N);
            return Error.empty();
        case optCompressionLevel:
            if (!ReadInteger(Arg, 0, 9, N)) Error = "--compression-level needs a number from 0 to 9";
            O.CompressionLevel = int(N);
            return Error.empty();
        case optStartNumber:
            if (!ReadInteger(Arg, 0, kMaxStartNumber, N))
                Error = "--start-number needs a number from 0 to " + std::to_string(kMaxStartNumber);
            O.StartNumber = N;
            return Error.empty();
        case optName: {
            std::string Reason;
            if (TFrameNameTemplate::Parse(Arg, O.FrameNames, Reason)) return true;
            // The reason given by Parse completes the sentence that starts here with the option
            // and its escaped value.
            Error = "--name \"" + PrintablePath(Arg) + "\" " + Reason;
            return false;
        }
        case optMetadata:
            // A bare --metadata does not override a name given earlier: "--metadata=x.json
            // --metadata" keeps x.json, and so does the reverse order. "--metadata=" hands over an
            // empty name, which the check refuses.
            if (Arg || O.MetadataName.empty()) O.MetadataName = Arg ? Arg : "frames.json";
            return CheckMetadataName(O.MetadataName, Error);
        case optFilesFrom:
            O.FilesFrom = Arg;
            if (O.FilesFrom.empty()) Error = "--files-from needs a file (\"-\" for standard input)";
            return !O.FilesFrom.empty();
        case optFrames: {
            std::string Reason;
            if (TFrameSelection::Parse(Arg, O.Frames, Reason)) return true;
            Error = "--frames \"" + PrintablePath(Arg) + "\" " + Reason;
            return false;
        }
        case optEvery:
            if (!ReadInteger(Arg, 1, 1000000000, N)) Error = "--every needs a number from 1 to 1000000000";
            O.Frames.SetEvery(int(N));
            return Error.empty();
        case optBase:
            O.Base = Arg;
            if (O.Base.empty()) Error = "--base needs a folder";
            return !O.Base.empty();
        default: return false;
    }
}

}  // namespace

bool ParseOptions(int argc, char** argv, TCliOptions& Options, std::string& Error) {
    // Nothing survives from an earlier call. After a failure Options holds whatever was read
    // before the error, so it should not be used.
    Options = TCliOptions();
    // Keeps getopt from printing messages of its own; the caller gets the text in Error instead.
    opterr = 0;
    optind = 0;  // a fresh scan (GNU getopt)
    std::vector<int> Given;
    for (;;) {
        int Index = -1;
        // GNU getopt moves the words that are no options to the end of argv as it goes, so paths
        // may stand between options (unless POSIXLY_CORRECT is set). The caller's argv can
        // therefore come back in another order.
        const int C = getopt_long(argc, argv, kShortOptions, kLongOptions, &Index);
        if (C == -1) break;
        if (C == '?' || C == ':') {
            Error = OptionError(C, argv, optind, optopt);
            return false;
        }
        // "--metadata info.json a.gif" would otherwise write frames.json and take info.json for a
        // path, so it is refused with the right spelling. A path really named so can follow "--",
        // which ends the options.
        if (C == optMetadata && !optarg && optind < argc && MetadataNameLike(argv[optind])) {
            // getopt's optional values attach with "="; a separate word is a path to split.
            Error = "--metadata takes its name attached: --metadata=" + PrintablePath(argv[optind]) +
                    " (without \"=\", \"" + PrintablePath(argv[optind]) + "\" would be split as a path)";
            return false;
        }
        // A bare --metadata gives no value of its own: it names frames.json unless a name is given.
        const bool GivesValue = SingleValued(C) && (C != optMetadata || optarg);
        // Given holds codes, not spellings, so "-j4 --jobs=2" counts as a repeat even when both
        // values agree.
        if (GivesValue && std::find(Given.begin(), Given.end(), C) != Given.end()) {
            Error = LongNameOf(C) + " is given twice: it takes one value";
            NameAsTyped(C, argv, optind, optarg, Error);
            return false;
        }
        if (GivesValue) Given.push_back(C);
        if (!TakeOption(C, optarg, Options, Error)) {
            NameAsTyped(C, argv, optind, optarg, Error);
            return false;
        }
    }
    // optind now stands at the first word that is no option, past any "--".
    for (int i = optind; i < argc; ++i) Options.Paths.push_back(argv[i]);
    // Checked after the whole scan, because the three options may come in any order.
    if (!Options.Base.empty() && (Options.OutputDir.empty() || Options.FilesFrom.empty())) {
        Error = "--base places listed GIFs under the output folder: it needs --files-from and --output";
        return false;
    }
    return true;
}

// A string literal, so the caller must not free it. The text repeats ranges and defaults set
// elsewhere, such as levels 0 to 9 and frames.json, and must change along with them and the option
// table.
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
           "                        DIR/SUB/NAME/ for one found in a scanned folder at SUB/NAME.gif,\n"
           "                        DIR/PATH/NAME/ for one listed (--files-from) at PATH/NAME.gif\n"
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
           "      --base DIR        with --files-from and -o: listed GIFs keep their place in the tree\n"
           "                        below DIR (default: the current folder), DIR/a/x.gif -> OUT/a/x/\n"
           "                          gifsplit --files-from all.list --base /data -o frames/\n"
           "  -b, --remove-black-background\n"
           "                        turn the pure black background of every frame transparent\n"
           "                          gifsplit -b logo.gif\n"
           "      --compact         write each frame in its smallest exact PNG form (the same pixels in\n"
           "                        fewer bytes: indexed with just the frame's colours where it can)\n"
           "                          gifsplit --compact anim.gif\n"
           "      --compression-level N\n"
           "                        the deflate level of the frame files, 0 (fastest, largest) to 9\n"
           "                        (slowest, smallest); default 5, --compact its own (the pixels are\n"
           "                        the same at every level)\n"
           "                          gifsplit --compression-level 1 big.gif\n"
           "  -c, --clean           remove an earlier split's frame files that the new ones do not replace\n"
           "                          gifsplit --clean anim.gif\n"
           "      --frames LIST     write only the frames listed: numbers and ranges from 0, -1 the last\n"
           "                        (the files keep the frames' own numbers; without -1 or N-, the GIF\n"
           "                        is read no further than the last frame listed)\n"
           "                          gifsplit --frames 0 anim.gif        -> anim/0.png only\n"
           "                          gifsplit --frames 0,5,10-20,-1 anim.gif\n"
           "      --every N         write every Nth frame (of those --frames lists)\n"
           "                          gifsplit --every 10 anim.gif        -> anim/0.png, anim/10.png ...\n"
           "      --full-canvas     write a GIF of one image at its screen's size, as animations are\n"
           "                        (the image at its place, transparent around it)\n"
           "                          gifsplit --full-canvas icon.gif\n"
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
