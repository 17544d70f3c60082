// What users do with the frames next: where they go (-o), how they are named (--name,
// --start-number), what travels with them (--metadata), what scripts read (--json,
// --files-from), the getopt habits of the options and the progress display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <pty.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SplitJob.h"
#include "io/GIFInfo.h"
#include "io/ImageIO.h"
#include "support/GifBuilder.h"
#include "support/PNGFile.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Absolute path, so the interpreter does not depend on PATH. It serves as an independent JSON
// parser and runs the Pillow comparison.
const std::string kPython = "/usr/bin/python3";

// Creates missing parent folders first, so a test can name a nested path in one call. Existing
// content is replaced, not appended to.
void Write(const std::string& Path, const std::vector<std::uint8_t>& B) {
    fs::create_directories(fs::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

// Reads bytes unchanged, so PNG files can be compared with it. A file that cannot be opened reads
// as an empty string, so existence has to be established elsewhere, as the callers do with Listing
// or the exit status.
std::string ReadText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// Args is taken by value because the program's path is inserted at its front. Callers pass the
// arguments alone, and what they give as Stdin becomes the program's standard input.
TProgramRun Gifsplit(std::vector<std::string> Args, const std::string& Stdin = "") {
    Args.insert(Args.begin(), GIFSPLIT_EXE);
    return RunProgram(Args, Stdin);
}

/// The names in a folder other than its record, sorted.
std::vector<std::string> Listing(const std::string& Folder) {
    // Only the folder's direct entries are returned, subfolders included by name. Hidden files
    // other than the record are kept, so a leftover temporary file makes a comparison fail.
    std::vector<std::string> Out;
    std::error_code Ec;
    // With the error code given, a folder that does not exist yields an empty list instead of an
    // exception, and the test then fails on its own comparison.
    for (const auto& E : fs::directory_iterator(Folder, Ec))
        if (E.path().filename() != ".gifsplit") Out.push_back(E.path().filename().string());
    // The order is by bytes, not by number: "10.png" comes before "9.png". Expected lists have to
    // be in that same order.
    std::sort(Out.begin(), Out.end());
    return Out;
}

/// A GIF of Frames frames on a 6 x 4 screen, each frame a different 2 x 2 square.
std::vector<std::uint8_t> SmallGif(int Frames) {
    // Frame i sits at (i % 5, i % 3), so the furthest square starts at (4, 2) and ends exactly at
    // the 6 x 4 edge. Its corners use indices 1 to 3: frame 4 is at (4, 1) with colours 2 and 3.
    // Position and colours repeat every 15 frames, which matters to nobody who needs only many
    // frames.
    GifBuilder B;
    B.Screen(6, 4, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < Frames; ++i)
        B.Gce(1, -1, 5).Image(i % 5, i % 3, 2, 2, {std::uint8_t(1 + i % 3), 0, 0, std::uint8_t(1 + (i + 1) % 3)});
    return B.Trailer().Bytes();
}

/// Flattens JSON (one document, or one per line with Lines) with Python's own parser: a line
/// "a.b.0.c<TAB>value" per scalar, value as json.dumps writes it (ASCII, strings quoted), and
/// "a.b.#<TAB>N" for the length of every array. An unparsable input makes Python fail.
std::map<std::string, std::string> FlatJson(const std::string& Json, bool Lines = false) {
    // walk carries the path as a list and prints it joined with dots. Decoding is strict, so a raw
    // byte that is not UTF-8 fails the run. With Lines, the line number becomes the first path
    // element, giving keys such as "0.path". Whatever follows the last newline is dropped, so a
    // document without its closing newline would not be seen.
    const std::string Script =
        "import json,sys\n"
        "def walk(p,v):\n"
        "  if isinstance(v,dict):\n"
        "    for k,x in v.items(): walk(p+[k],x)\n"
        "  elif isinstance(v,list):\n"
        "    print('.'.join(p+['#'])+'\\t'+str(len(v)))\n"
        "    for i,x in enumerate(v): walk(p+[str(i)],x)\n"
        "  else: print('.'.join(p)+'\\t'+json.dumps(v))\n"
        "t=sys.stdin.buffer.read().decode('utf-8')\n"
        + std::string(Lines ? "for i,l in enumerate(t.split('\\n')[:-1]): walk([str(i)],json.loads(l))\n"
                            : "walk([],json.loads(t))\n");
    const TProgramRun R = RunProgram({kPython, "-c", Script}, Json);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function returning
    // void. On bad JSON the function goes on and returns what was printed, so the caller's lookups
    // fail as well.
    EXPECT_EQ(R.ExitStatus, 0) << "not valid JSON: " << R.Stderr << "\n" << Json;
    std::map<std::string, std::string> Out;
    std::istringstream In(R.Stdout);
    for (std::string Line; std::getline(In, Line);) {
        // The first tab is the separator. json.dumps escapes tabs and newlines inside strings, so
        // a value can neither hold a second raw tab nor spread over two lines.
        const std::size_t Tab = Line.find('\t');
        if (Tab != std::string::npos) Out[Line.substr(0, Tab)] = Line.substr(Tab + 1);
    }
    return Out;
}

// ---- -o: where the frames go ---------------------------------------------------------------

TEST(OutputRoot, NamedGifsGoUnderItAndScannedOnesKeepTheirRelativePath) {
    TTempDir T;
    Write(T / "ro/sprite.gif", SmallGif(3));
    Write(T / "tree/x.gif", SmallGif(2));
    Write(T / "tree/sub/y.gif", SmallGif(2));
    Write(T / "tree/sub/deep/z.GIF", SmallGif(2));
    Write(T / "tree/other/y.gif", SmallGif(4));  // the same name in another subfolder
    ::chmod((T / "ro").c_str(), 0555);           // a read-only (downloaded, shared) place
    // Runs while ro has mode 0555, so an ordinary user's attempt to create anything beside
    // sprite.gif would fail. The result is kept and judged only after the mode is restored.
    const TProgramRun R = Gifsplit({"-q", "-o", T / "out", T / "ro/sprite.gif", T / "tree"});
    if (::geteuid() != 0) {
        // Without -o the frames have nowhere to go (the superuser may write anywhere).
        const TProgramRun Beside = Gifsplit({"-q", T / "ro/sprite.gif"});
        EXPECT_EQ(Beside.ExitStatus, 1);
        EXPECT_NE(Beside.Stderr.find("cannot create the folder"), std::string::npos) << Beside.Stderr;
    }
    ::chmod((T / "ro").c_str(), 0755);
    // ASSERT leaves the test at once, so it comes after the chmod back to 0755. Otherwise a
    // failure would leave a folder whose contents an ordinary user cannot delete.
    ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
    // A GIF named directly lands right under the output folder. One found by scanning keeps its
    // path relative to the scanned folder, without that folder's own name: tree/sub/y.gif goes to
    // out/sub/y, not out/tree/sub/y. z.GIF shows that the scan takes the extension in upper case
    // too.
    EXPECT_EQ(Listing(T / "out/sprite"), (std::vector<std::string>{"0.png", "1.png", "2.png"}));
    EXPECT_EQ(Listing(T / "out/x"), (std::vector<std::string>{"0.png", "1.png"}));
    EXPECT_EQ(Listing(T / "out/sub/y"), (std::vector<std::string>{"0.png", "1.png"}));
    EXPECT_EQ(Listing(T / "out/sub/deep/z"), (std::vector<std::string>{"0.png", "1.png"}));
    // Four frames here against two in out/sub/y prove that the two GIFs called y.gif were not
    // mixed up.
    EXPECT_EQ(Listing(T / "out/other/y").size(), 4u);
    EXPECT_EQ(Listing(T / "ro"), (std::vector<std::string>{"sprite.gif"}));  // nothing beside the GIF
    EXPECT_FALSE(fs::exists(T / "tree/x"));
    // The frames are those a split next to the GIF gives.
    Write(T / "copy/sprite.gif", SmallGif(3));
    // This split has no -o, so its frames go beside the copy. The loop then compares the PNG files
    // byte for byte, not just their pixels.
    ASSERT_EQ(Gifsplit({"-q", T / "copy/sprite.gif"}).ExitStatus, 0);
    for (const char* F : {"0.png", "1.png", "2.png"})
        EXPECT_EQ(ReadText(T / (std::string("out/sprite/") + F)), ReadText(T / (std::string("copy/sprite/") + F)));
}

TEST(OutputRoot, FolderAndStaleFrameRulesHoldThereWithTheTemplatesNames) {
    TTempDir T;
    // Both names reduce to the stem x and so compete for out/x. Their frame counts, 2 and 3, show
    // which GIF ended up in which folder.
    Write(T / "in/x.gif", SmallGif(2));
    Write(T / "in/x.GIF", SmallGif(3));
    // An earlier, longer split under the same template, and the leftover of an interrupted one.
    Write(T / "out/x/f_004.png", {1, 2, 3});
    // The shape of a temporary file: a dot, the final name, ".gifsplit-" and six characters. It
    // must go even without --clean, and since Listing shows hidden names, the comparison below
    // would reveal it.
    Write(T / "out/x/.f_005.png.gifsplit-Ab12Cd", {4});
    Write(T / "out/x/keep.txt", {5});
    const TProgramRun R = Gifsplit({"-q", "--name", "f_%03d.png", "--start-number", "1", "-o", T / "out",
                                    T / "in/x.gif", T / "in/x.GIF"});
    EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;
    // With two frames numbered from 1, this split owns f_001.png and f_002.png. f_004.png fits the
    // template but lies beyond them, so it is reported and kept. keep.txt does not fit the
    // template and is never counted.
    EXPECT_EQ(Listing(T / "out/x"), (std::vector<std::string>{"f_001.png", "f_002.png", "f_004.png", "keep.txt"}));
    EXPECT_NE(R.Stderr.find("1 frame file from an earlier split remains (f_004.png)"), std::string::npos) << R.Stderr;
    // The second GIF of the same name gets a folder of its own there, and a warning says where.
    EXPECT_EQ(Listing(T / "out/x.GIF.frames"), (std::vector<std::string>{"f_001.png", "f_002.png", "f_003.png"}));
    EXPECT_NE(R.Stderr.find("warning: " + (T / "in/x.GIF") + ": its frames go to"), std::string::npos) << R.Stderr;
    // --clean removes the stale one and nothing else.
    ASSERT_EQ(Gifsplit({"-q", "--clean", "--name", "f_%03d.png", "--start-number", "1", "-o", T / "out",
                        T / "in/x.gif"})
                  .ExitStatus,
              0);
    // x.gif is the only input of the second run, so out/x is claimed by it again, and f_004.png is
    // the one file to disappear.
    EXPECT_EQ(Listing(T / "out/x"), (std::vector<std::string>{"f_001.png", "f_002.png", "keep.txt"}));
}

// ---- --name, --start-number ----------------------------------------------------------------

TEST(FrameNames, TemplatesAndStartNumberNameTheSameFrames) {
    TTempDir T;
    Write(T / "a.gif", SmallGif(3));
    // The reference split with default names 0.png, 1.png and 2.png. Every case below must give
    // the same bytes under other names.
    ASSERT_EQ(Gifsplit({"-q", "-o", T / "plain", T / "a.gif"}).ExitStatus, 0);
    struct TCase {
        std::vector<std::string> Args;
        std::vector<std::string> Names;  // of frames 0, 1, 2
    };
    // The number in a name is the frame index plus the start number. With --start-number 1, frame
    // 0 under frame_%04d.png becomes frame_0001.png. The start number also works without a
    // template: from 9, the names go 9, 10, 11, without padding.
    const TCase Cases[] = {
        {{"--name", "%03d.png"}, {"000.png", "001.png", "002.png"}},
        {{"--name=frame_%04d.png", "--start-number", "1"}, {"frame_0001.png", "frame_0002.png", "frame_0003.png"}},
        {{"--start-number=9"}, {"9.png", "10.png", "11.png"}},
    };
    int k = 0;
    for (const TCase& C : Cases) {
        const std::string Out = T / ("named" + std::to_string(k++));
        std::vector<std::string> Args = C.Args;
        Args.insert(Args.end(), {"-q", "-o", Out, T / "a.gif"});
        const TProgramRun R = Gifsplit(Args);
        ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
        // Sorted as a copy, because Listing returns byte order: the last case lists as 10.png,
        // 11.png, 9.png. C.Names must stay in frame order, since the loop below pairs name j with
        // frame j.
        std::vector<std::string> Want = C.Names;
        std::sort(Want.begin(), Want.end());
        EXPECT_EQ(Listing(Out + "/a"), Want) << C.Args[0];
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(ReadText(Out + "/a/" + C.Names[std::size_t(j)]), ReadText(T / ("plain/a/" + std::to_string(j) + ".png")));
    }
}

TEST(FrameNames, RefusedTemplatesAndNumbersWriteNothing) {
    TTempDir T;
    Write(T / "a.gif", SmallGif(2));
    // Refused templates have no number field, more than one, a field of another kind, a folder
    // part, a leading dot, two dots in a row or an extension other than .png. Start numbers must
    // be plain digits, and ten digits are too many. The metadata name obeys similar rules on
    // folders, hidden names and extension.
    const std::vector<std::vector<std::string>> Cases = {
        {"--name", "frame.png"},     {"--name", "%d_%d.png"},     {"--name", "../%d.png"},
        {"--name", "sub/%d.png"},    {"--name", ".%d.png"},       {"--name", "%s.png"},
        {"--name", "%d.jpg"},        {"--name", "a..%d.png"},     {"--start-number", "-1"},
        {"--start-number", "1e3"},   {"--start-number", "1000000000"},
        {"--metadata=../x.json"},    {"--metadata=.x.json"},      {"--metadata=x.txt"},
    };
    for (const auto& C : Cases) {
        std::vector<std::string> Args = C;
        Args.push_back(T / "a.gif");
        const TProgramRun R = Gifsplit(Args);
        EXPECT_EQ(R.ExitStatus, 2) << C[0] << " " << (C.size() > 1 ? C[1] : "");
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the program's name.
        EXPECT_EQ(R.Stderr.rfind("gifsplit: ", 0), 0u) << R.Stderr;
        // The option is cut at its equals sign: "--metadata=../x.json" must be reported as
        // "--metadata". Without an equals sign, find returns npos and the whole string is used.
        EXPECT_NE(R.Stderr.find(C[0].substr(0, C[0].find('='))), std::string::npos) << R.Stderr;
        EXPECT_FALSE(fs::exists(T / "a")) << C[0];
    }
}

// Usage errors name the option as typed and the real fault, and names the run could not write
// are refused before anything is done (status 2, nothing written).
TEST(Usage, MessagesNameTheOptionAndTheFault) {
    TTempDir T;
    Write(T / "a.gif", SmallGif(2));
    const std::string A = T / "a.gif";
    const std::string Name238 = std::string(230, 'n') + "%d.png";       // 230 + 10 digits + 4 = 244
    const std::string Name234 = std::string(224, 'n') + "%d.png";       // 224 + 10 + 4 = 238: fits
    const std::string Json239 = std::string(234, 'm') + ".json", Json238 = std::string(233, 'm') + ".json";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Says;  // in standard error ("" with status 0)
    };
    const std::vector<TCase> Cases = {
        {{"--c", A}, 2, "option --c is ambiguous: it may be --clean, --compact"},
        {{"--j", "2", A}, 2, "option --j is ambiguous: it may be --jobs, --json"},
        {{A, "--output"}, 2, "option --output needs a value"},
        {{A, "--out"}, 2, "option --out needs a value"},
        {{A, "-bo"}, 2, "option -o needs a value"},
        {{"--json=1", A}, 2, "option --json takes no value (given as --json=1)"},
        {{"--bogus", A}, 2, "unknown option --bogus"},
        {{"--jo=x", A}, 2, "gifsplit: --jo needs a number from 1 to 1024"},
        {{"-bj", "x", A}, 2, "gifsplit: -j needs a number from 1 to 1024"},
        {{"--star", "-1", A}, 2, "gifsplit: --star needs a number from 0"},
        {{"--name", "%d.png%", A}, 2, "ends in a lone \"%\""},
        {{"--name", "%5d.png", A}, 2, "has \"%5d\", which is not a number field"},
        {{"--name", "%x.png", A}, 2, "has \"%x\", which is not a number field"},
        {{"--name", "%d%d.png", A}, 2, "has more than one number field"},
        {{"--name", "%0100d.png", "-o", T / "wide", A}, 0, ""},  // a wide field that fits is fine
        {{"--name", "%09999d.png", A}, 2, "at most 238 fit"},
        {{"--name", Name238, A}, 2, "makes names of up to 244 bytes; at most 238 fit"},
        {{"--name", Name234, "-o", T / "long", A}, 0, ""},
        {{"--metadata=" + Json239, A}, 2, "the name has 239 bytes; at most 238 fit"},
        {{"--metadata=" + Json238, "-o", T / "longjson", A}, 0, ""},
        {{"--metadata", "meta.json", A}, 2, "--metadata takes its name attached: --metadata=meta.json"},
        // Every number is digits alone, by one rule.
        {{"--start-number", " 5", A}, 2, "gifsplit: --start-number needs a number from 0"},
        {{"--start-number", "+5", A}, 2, "gifsplit: --start-number needs a number from 0"},
        {{"-j", " 2", A}, 2, "gifsplit: -j needs a number from 1 to 1024"},
        {{"--every=+2", A}, 2, "gifsplit: --every needs a number from 1"},
        {{"--compression-level", "1 ", A}, 2, "gifsplit: --compression-level needs a number from 0 to 9"},
        {{"--frames", " 1", A}, 2, "--frames \" 1\" needs frame numbers"},
        // An option of one value given twice: which one is meant cannot be told.
        {{"-o", T / "x", "-o", T / "y", A}, 2, "gifsplit: -o is given twice: it takes one value"},
        {{"--output=" + (T / "x"), "--out", T / "y", A}, 2, "gifsplit: --out is given twice"},
        {{"--name", "a%d.png", "--name", "b%d.png", A}, 2, "gifsplit: --name is given twice"},
        {{"--frames", "0", "--frames", "1", A}, 2, "gifsplit: --frames is given twice"},
        {{"--metadata=a.json", "--metadata=b.json", A}, 2, "gifsplit: --metadata is given twice"},
        {{"--start-number", "1", "--start-number", "1", A}, 2, "gifsplit: --start-number is given twice"},
        {{"-j2", "-j3", A}, 2, "gifsplit: -j is given twice"},
        {{"--files-from", T / "l1", "--files-from", T / "l2"}, 2, "gifsplit: --files-from is given twice"},
        {{"--metadata", "--metadata=m.json", "-o", T / "meta", A}, 0, ""},  // a bare --metadata gives no value
    };
    for (const TCase& C : Cases) {
        const TProgramRun R = Gifsplit(C.Args);
        EXPECT_EQ(R.ExitStatus, C.Status) << C.Args[0] << " " << R.Stderr;
        EXPECT_NE(R.Stderr.find(C.Says), std::string::npos) << C.Args[0] << ": " << R.Stderr;
    }
    EXPECT_FALSE(fs::exists(T / "a"));
    EXPECT_TRUE(fs::exists(T / ("wide/a/" + std::string(99, '0') + "1.png")));
    EXPECT_TRUE(fs::exists(T / ("long/a/" + std::string(224, 'n') + "1.png")));
    EXPECT_TRUE(fs::exists(T / ("longjson/a/" + Json238)));
    EXPECT_TRUE(fs::exists(T / "meta/a/m.json"));
    EXPECT_FALSE(fs::exists(T / "x") || fs::exists(T / "y"));
}

// The help and the version are the run's output: when they cannot be written, the status says so.
TEST(Usage, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* Option : {"--help", "--version"}) {
        const TProgramRun R = RunProgram({"/bin/sh", "-c", "\"$0\" $1 > /dev/full", GIFSPLIT_EXE, Option});
        EXPECT_EQ(R.ExitStatus, 1) << Option;
        EXPECT_NE(R.Stderr.find("gifsplit: cannot write to standard output: No space left on device"), std::string::npos)
            << Option << ": " << R.Stderr;
    }
}

// Messages name the real cause, and a GIF of which nothing was written names no folder.
TEST(Usage, OutputFolderProblemsNameTheirCause) {
    TTempDir T;
    Write(T / "a.gif", SmallGif(2));
    Write(T / "file", {'x'});
    // The link's target does not exist. An ordinary existence check follows the link and reports
    // nothing there, yet the name is taken and no folder can be made under it.
    fs::create_symlink(T / "nowhere", T / "broken");
    Write(T / "not-really.gif", {'n', 'o'});
    // The message names the part of the path that is in the way, not the full path asked for: -o
    // file/sub is reported as a problem with "file/". The last row has a usable output folder but
    // an input that is no GIF.
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{"-o", T / "file", T / "a.gif"}, "cannot create the folder \"" + (T / "file") + "/\": a file that is not a folder has that name"},
        {{"-o", T / "file/sub", T / "a.gif"}, "cannot create the folder \"" + (T / "file") + "/\": a file that is not a folder has that name"},
        {{"-o", T / "broken", T / "a.gif"}, "cannot create the folder \"" + (T / "broken") + "/\": it is a broken link"},
        {{"-o", T / "broken/sub", T / "a.gif"}, "cannot create the folder \"" + (T / "broken") + "/\": it is a broken link"},
        {{"-o", T / "out", T / "not-really.gif"}, "[1/1] " + (T / "not-really.gif") + ": no frame written\n"},
    };
    for (const auto& [Args, Says] : Cases) {
        const TProgramRun R = Gifsplit(Args);
        // Status 1, not 2: the command line is valid, and the trouble appears only when the run
        // meets the file system or the input.
        EXPECT_EQ(R.ExitStatus, 1) << R.Stderr;
        EXPECT_NE(R.Stderr.find(Says), std::string::npos) << R.Stderr;
        EXPECT_EQ(R.Stderr.find("written to"), std::string::npos) << R.Stderr;
    }
    EXPECT_FALSE(fs::exists(T / "out/not-really"));
}

// Stale frames: counted from the GIF's frame count whatever the split reached, recognised at any
// width the template takes, and below the start number too; never a name this split could own.
TEST(FrameNames, StaleFramesAreTheNamesThisSplitCannotOwn) {
    TTempDir T;
    // Ten frames, frame 5 undecodable: the split stops there.
    GifBuilder B;
    B.Screen(4, 1, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    for (int i = 0; i < 10; ++i) {
        // With a minimum code size of 2, the clear code is 4, the end code 5 and the first free
        // code 6. After the clear and a literal 1, the highest code a decoder can accept is 6, so
        // the 7 cannot be decoded. Frames 0 to 4 are intact before it.
        if (i == 5) B.Gce(1).Descriptor(0, 0, 4, 1).Data(2, PackCodes({{4, 3}, {1, 3}, {7, 3}, {7, 3}}));
        else B.Gce(1).Image(i % 4, 0, 1, 1, {1});
    }
    const std::vector<std::uint8_t> Damaged = B.Trailer().Bytes();
    struct TCase {
        std::vector<std::string> Args;
        std::vector<std::string> Earlier;  // files an earlier split left
        std::string Warning;               // "" when none is wanted
        std::vector<std::string> Cleaned;  // removed with --clean
    };
    // Ten frames own ten numbers. From 0 these are 0 to 9, so 10 and 11 are stale. From 3 they are
    // 3 to 12, so 0, 2 and 13 are stale. 12.png belongs to frame 9, which the split never reaches,
    // and must survive even so. In the %020d row, 18 zeros plus "12" and 17 zeros plus "123" both
    // fill the width of 20.
    const std::vector<TCase> Cases = {
        // The earlier complete split's 5.png - 9.png are this GIF's frames, not stale ones.
        {{}, {"5.png", "9.png", "10.png", "11.png"}, "2 frame files from an earlier split remain (10.png \u2013 11.png)",
         {"10.png", "11.png"}},
        {{"--name", "%020d.png"}, {std::string(18, '0') + "12.png", std::string(17, '0') + "123.png"},
         "2 frame files from an earlier split remain", {std::string(18, '0') + "12.png", std::string(17, '0') + "123.png"}},
        {{"--start-number", "3"}, {"0.png", "2.png", "3.png", "12.png", "13.png"},
         "3 frame files from an earlier split remain (0.png \u2013 13.png)", {"0.png", "2.png", "13.png"}},
    };
    int k = 0;
    for (const TCase& C : Cases) {
        const std::string Dir = T / ("c" + std::to_string(k++));
        // Every case has its own folder, so neither its files nor the record a split leaves can
        // affect the next case.
        Write(Dir + "/g.gif", Damaged);
        for (const std::string& Name : C.Earlier) Write(Dir + "/g/" + Name, {'o', 'l', 'd'});
        // The order matters: the first run only warns and leaves the old files, so the second
        // still finds them for --clean to remove. Reversed, there would be nothing left to warn
        // of.
        for (const bool Clean : {false, true}) {
            std::vector<std::string> Args = C.Args;
            if (Clean) Args.push_back("--clean");
            Args.push_back(Dir + "/g.gif");
            const TProgramRun R = Gifsplit(Args);
            EXPECT_EQ(R.ExitStatus, 1) << R.Stderr;  // the damage
            if (!Clean) {
                EXPECT_NE(R.Stderr.find(C.Warning), std::string::npos) << R.Stderr;
            }
        }
        // What must remain is the earlier files less those cleaned. In the first row that leaves
        // 5.png and 9.png, which the damaged GIF still owns though this split wrote neither.
        std::vector<std::string> Left = C.Earlier;
        for (const std::string& Gone : C.Cleaned) {
            EXPECT_FALSE(fs::exists(Dir + "/g/" + Gone)) << Gone;
            Left.erase(std::remove(Left.begin(), Left.end(), Gone), Left.end());
        }
        for (const std::string& Kept : Left) EXPECT_TRUE(fs::exists(Dir + "/g/" + Kept)) << Kept;
    }
}

// Bytes after an image's end code: a few are padding, more get a warning with their count.
TEST(Usage, DataAfterTheEndCodeBeyondPaddingIsWarnedOf) {
    TTempDir T;
    // 8 and 9 stand on either side of the limit: eight extra bytes pass as padding, nine are
    // reported.
    for (const int Extra : {1, 8, 9, 200}) {
        // A complete image of one pixel: clear, colour 1, end. The bytes added next therefore lie
        // after the end code but still inside the image's data.
        std::vector<std::uint8_t> Codes = PackCodesAuto(2, {4, 1, 5});
        Codes.insert(Codes.end(), std::size_t(Extra), 0xA5);
        GifBuilder B;
        B.Screen(4, 1, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
        // The padded image stands between two ordinary ones, so the warning must count from 0 and
        // say frame 1, and the image after it must still be read for the status to be 0.
        B.Image(0, 0, 1, 1, {0}).Descriptor(1, 0, 1, 1).Data(2, Codes).Image(2, 0, 1, 1, {1});
        const std::string Gif = T / ("pad" + std::to_string(Extra) + ".gif");
        Write(Gif, B.Trailer().Bytes());
        const TProgramRun R = Gifsplit({"-q", Gif});
        EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;  // a warning does not change the status
        const std::string Warning = "warning: " + Gif + ": frame 1 has " + std::to_string(Extra) + " bytes of data after its end code";
        // Compares two truth values, so it fails both when a warning is missing above 8 bytes and
        // when one appears at 8 or fewer.
        EXPECT_EQ(R.Stderr.find(Warning) != std::string::npos, Extra > 8) << R.Stderr;
    }
}

// ---- --metadata ----------------------------------------------------------------------------

// Four frames of known structure: delays 40/60/80 ms and none, each disposal, moved and sized
// rectangles, a transparent index, an interlaced frame, a local table; loop count 3; comments
// with characters JSON must escape.
std::vector<std::uint8_t> KnownGif() {
    const GifPalette Global = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(12, 34, 86), CreateRGB(255, 0, 0)};
    GifBuilder B;
    // The last argument is the background index. Entry 2 is (12, 34, 86), in hexadecimal 0c, 22,
    // 56, which the metadata test expects as "#0c2256".
    B.Screen(8, 6, Global, 2);
    // The sub-block is the byte 1 followed by the loop count, low byte first: 03 00 is 3. The
    // explicit length of 3 is needed because the text holds a zero byte, at which a plain literal
    // would end.
    B.Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x03\x00", 3)});
    // One comment in two sub-blocks, which have to come out as a single text. It contains a quote,
    // a backslash, a newline and a tab, then a valid two-byte UTF-8 character and a lone 0xff,
    // which is never valid in UTF-8.
    B.Comment({"say \"hi\"\\\n\tbye", "caf\xc3\xa9 \xff"});
    B.Gce(1, -1, 4).Image(0, 0, 8, 6, std::vector<std::uint8_t>(48, 1));
    // Gce takes disposal, transparent index (-1 for none) and delay in hundredths of a second, so
    // this frame has disposal 2, index 3 and 60 ms. The table after the pixels is the frame's
    // local one.
    B.Gce(2, 3, 6).Image(2, 1, 3, 2, {0, 1, 3, 3, 1, 0}, {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(7, 8, 9), CreateRGB(9, 9, 9)});
    B.Gce(3, -1, 8).Image(1, 1, 4, 4, std::vector<std::uint8_t>(16, 2), {}, true);
    // No graphic control block comes before this image, so its delay and disposal must be reported
    // as 0 and not carried over from the frame before.
    B.Image(5, 4, 2, 2, {3, 3, 3, 3});
    B.Comment({"end"});
    return B.Trailer().Bytes();
}

TEST(Metadata, FramesJsonDescribesTheGifAsBuilt) {
    TTempDir T;
    Write(T / "known.gif", KnownGif());
    // --metadata stands without a name and is followed by another option, so the default
    // frames.json is used. The template and start number must show up in the file members as well.
    const TProgramRun R = Gifsplit({"-q", "--metadata", "--name", "f%02d.png", "--start-number", "1", T / "known.gif"});
    ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
    auto J = FlatJson(ReadText(T / "known/frames.json"));
    EXPECT_EQ(J["schema_version"], "1");
    EXPECT_EQ(J["source"], "\"" + (T / "known.gif") + "\"");
    EXPECT_EQ(J["canvas.width"], "8");
    EXPECT_EQ(J["canvas.height"], "6");
    EXPECT_EQ(J["loop_count"], "3");
    EXPECT_EQ(J["background"], "\"#0c2256\"");
    // One text per comment block, its sub-blocks joined; valid UTF-8 kept, a stray byte escaped.
    EXPECT_EQ(J["comments.#"], "2");
    EXPECT_EQ(J["comments.0"], "\"say \\\"hi\\\"\\\\\\n\\tbyecaf\\u00e9 \\udcff\"");
    EXPECT_EQ(J["comments.1"], "\"end\"");
    EXPECT_EQ(J["damaged"], "false");
    EXPECT_EQ(J["damaged_from_frame"], "null");
    EXPECT_EQ(J["frame_count"], "4");
    ASSERT_EQ(J["frames.#"], "4");
    struct TWant {
        const char* File;
        int Delay, Disposal, X, Y, W, H;
        const char* Transparent;
        const char *Interlaced, *Local;
    };
    // One row per frame of KnownGif. Delays are the builder's hundredths times ten, so 4 becomes
    // 40 ms. A file name's number is the index plus one because of --start-number 1, while the
    // index member still counts from 0.
    const TWant Want[] = {{"f01.png", 40, 1, 0, 0, 8, 6, "null", "false", "false"},
                          {"f02.png", 60, 2, 2, 1, 3, 2, "3", "false", "true"},
                          {"f03.png", 80, 3, 1, 1, 4, 4, "null", "true", "false"},
                          {"f04.png", 0, 0, 5, 4, 2, 2, "null", "false", "false"}};
    for (int i = 0; i < 4; ++i) {
        const std::string P = "frames." + std::to_string(i) + ".";
        const TWant& W = Want[i];
        EXPECT_EQ(J[P + "index"], std::to_string(i));
        EXPECT_EQ(J[P + "file"], "\"" + std::string(W.File) + "\"");
        EXPECT_TRUE(fs::exists(T / ("known/" + std::string(W.File))));
        EXPECT_EQ(J[P + "delay_ms"], std::to_string(W.Delay)) << i;
        EXPECT_EQ(J[P + "disposal"], std::to_string(W.Disposal)) << i;
        // The rectangle is compared as one string, such as "2,1,3,2", so a failure shows all four
        // numbers together. A missing member reads as empty and cannot match.
        EXPECT_EQ(J[P + "x"] + "," + J[P + "y"] + "," + J[P + "width"] + "," + J[P + "height"],
                  std::to_string(W.X) + "," + std::to_string(W.Y) + "," + std::to_string(W.W) + "," + std::to_string(W.H))
            << i;
        EXPECT_EQ(J[P + "transparent_index"], W.Transparent) << i;
        EXPECT_EQ(J[P + "interlaced"], W.Interlaced) << i;
        EXPECT_EQ(J[P + "local_color_table"], W.Local) << i;
    }
    // Without --metadata nothing but frames is written.
    ASSERT_EQ(Gifsplit({"-q", "-o", T / "bare", T / "known.gif"}).ExitStatus, 0);
    EXPECT_FALSE(fs::exists(T / "bare/known/frames.json"));
}

// Three frames; the second one's data ends (with its end code) after 1 of its 4 pixels.
std::vector<std::uint8_t> IncompleteFrame1() {
    GifBuilder B;
    B.Screen(4, 1, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    B.Gce(1, -1, 5).Image(0, 0, 4, 1, {0, 1, 0, 1});
    // The codes are clear, colour 1 and end, so the data is well formed but gives one pixel for a
    // 4 x 1 frame. Unlike an undecodable code, this does not keep the frames after it from being
    // split.
    B.Gce(1, -1, 5).Descriptor(0, 0, 4, 1).Data(2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    B.Gce(1, -1, 5).Image(0, 0, 2, 1, {1, 1});
    return B.Trailer().Bytes();
}

TEST(Metadata, DamagedGifTellsFromWhichFrameAndListsTheFramesWritten) {
    TTempDir T;
    Write(T / "flip.gif", IncompleteFrame1());
    // Adds a second, separate fault: frame 1 is damaged but is still written, while frame 2 is
    // sound but cannot be. The metadata must keep the two apart.
    fs::create_directories(T / "flip/2.png");  // frame 2 cannot be written: a folder has its name
    const TProgramRun R = Gifsplit({"-q", "--metadata=meta.json", T / "flip.gif"});
    EXPECT_EQ(R.ExitStatus, 1);
    EXPECT_NE(R.Stderr.find("is damaged: frame 1 is incomplete"), std::string::npos) << R.Stderr;
    auto J = FlatJson(ReadText(T / "flip/meta.json"));
    EXPECT_EQ(J["damaged"], "true");
    EXPECT_EQ(J["damaged_from_frame"], "1");
    // The GIF's own count, which stays 3 although only two frames are listed.
    EXPECT_EQ(J["frame_count"], "3");
    ASSERT_EQ(J["frames.#"], "2");  // the frames written, and only those
    EXPECT_EQ(J["frames.0.file"], "\"0.png\"");
    EXPECT_EQ(J["frames.1.file"], "\"1.png\"");
    // The GIF has no looping extension. That is reported as null, so it can be told from a stated
    // count.
    EXPECT_EQ(J["loop_count"], "null");
}

TEST(Metadata, AFileThatCannotBeWrittenIsAnErrorAndLeavesNoTemporaryFile) {
    TTempDir T;
    Write(T / "a.gif", SmallGif(2));
    // The inner folder keeps frames.json from being empty, so a plain folder removal could not
    // clear the way, and its survival can be checked at the end.
    fs::create_directories(T / "a/frames.json/inside");  // a folder stands where the file would go
    const TProgramRun R = Gifsplit({"-q", "--metadata", T / "a.gif"});
    EXPECT_EQ(R.ExitStatus, 1);
    // The full path is quoted in the message, with the GIF it belongs to. The frames themselves
    // are written regardless, as the listing below shows.
    EXPECT_NE(R.Stderr.find("error: " + (T / "a.gif") + ": \"" + (T / "a/frames.json") + "\" could not be written"),
              std::string::npos)
        << R.Stderr;
    EXPECT_EQ(Listing(T / "a"), (std::vector<std::string>{"0.png", "1.png", "frames.json"}));  // no hidden leftovers
    EXPECT_TRUE(fs::is_directory(T / "a/frames.json/inside"));
}

// frames.json against the GIF's bytes, split in this process (so that a stop and a scan that
// cannot finish can be made to happen): comments, damage, completeness, the background.
namespace {

// Stops the run once Stop frames are written.
class TStoppingHost : public TSplitHost {
public:
    // A negative Stop means the run is never stopped.
    TStoppingHost(std::string Gif, int Stop) : fGif(std::move(Gif)), fStop(Stop) {}
    std::vector<std::string> ReadQueue() override { return {fGif}; }
    void ClearQueue() override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    // Counts frames as they are reported. Cancelled compares this count with the limit, which is
    // how the test chooses the moment of the stop.
    void FrameWritten(const std::string&) override { ++fWritten; }
    bool Cancelled() override { return fStop >= 0 && fWritten >= fStop; }

private:
    std::string fGif;
    int fStop, fWritten = 0;
};

// One row of the table behind FramesJsonAgreesWithTheBytesAndTheRun: the GIF, what is made to go
// wrong during the split, and what frames.json and the messages must then say.
struct TMetadataCase {
    const char* Name;
    std::vector<std::uint8_t> Gif;
    int StopAfter;        // frames written before the run is stopped; -1: not stopped
    int InfoFailsAt;      // the image at which the description's scan runs out of memory; -1: never
    // Two values are markers and not JSON: "<absent>" means the member must not exist, and "<bytes
    // N>" gives only the length of a string's text.
    std::map<std::string, std::string> Want;  // members of frames.json, as FlatJson gives them
    bool Damaged;         // the run says "is damaged"
};

// Sets up the 4 x 2 screen, palette and background index but adds no image, whatever its name
// suggests. Callers add comments and then call Frames, so they decide what comes before the first
// image.
GifBuilder ThreeFrames(const GifPalette& Palette = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)}, int Background = 0) {
    GifBuilder B;
    B.Screen(4, 2, Palette, Background);
    return B;
}
// Frame i gets a delay of 10 * (i + 1) hundredths, that is 100 ms, 200 ms and so on, so frames can
// be told apart in the metadata. It extends the caller's builder and returns the same one for
// chaining.
GifBuilder& Frames(GifBuilder& B, int N) {
    for (int i = 0; i < N; ++i) B.Gce(1, -1, 10 * (i + 1)).Image(i % 4, 0, 1, 1, {1});
    return B;
}

std::vector<TMetadataCase> MetadataCases() {
    // 255 bytes is the most a GIF sub-block can hold, so a text of 300 bytes has to be split as
    // 255 + 45.
    const std::string Long(255, 'a'), Tail(45, 'b');
    std::vector<TMetadataCase> C;
    {
        GifBuilder B = ThreeFrames();
        B.Comment({Long, Tail});  // one block of two sub-blocks: one text of 300 bytes
        // The length 7 is given so that the zero byte in the middle is kept: 3 + 1 + 3. The
        // comment after it has no sub-blocks and must still count, as an empty text.
        Frames(B, 2).Comment({std::string("abc\0def", 7)}).Comment({}).Trailer();
        C.push_back({"SubBlocksJoinedZeroBytesKeptEmptyCommentsKept", B.Bytes(), -1, -1,
                     {{"comments.#", "3"}, {"comments.0", "\"" + Long + Tail + "\""}, {"comments.1", "\"abc\\u0000def\""},
                      {"comments.2", "\"\""}, {"comment_count", "3"}, {"comments_truncated", "false"},
                      {"damaged", "false"}, {"complete", "true"}, {"description_complete", "true"}},
                     false});
    }
    {
        GifBuilder B = ThreeFrames();
        Frames(B, 3);  // no trailer
        // Frames 0 to 2 are whole, so the damage begins at index 3, one past the last frame. The
        // run is still complete, as every frame there is was written.
        C.push_back({"NoTrailer", B.Bytes(), -1, -1,
                     {{"damaged", "true"}, {"damaged_from_frame", "3"}, {"frame_count", "3"}, {"frames.#", "3"},
                      {"complete", "true"}},
                     true});
    }
    {
        GifBuilder B = ThreeFrames();
        Frames(B, 5).Trailer();
        // A stop is not damage: all five frames are counted, two are listed, and only "complete"
        // turns false.
        C.push_back({"StoppedAfterTwoFrames", B.Bytes(), 2, -1,
                     {{"frame_count", "5"}, {"frames.#", "2"}, {"complete", "false"}, {"damaged", "false"},
                      {"damaged_from_frame", "null"}},
                     false});
    }
    {
        // Index 200 points past a table of four colours, so no background can be named. The second
        // GIF uses index 3, the last valid one, which is (9, 9, 9).
        GifBuilder B = ThreeFrames({CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(7, 8, 9), CreateRGB(9, 9, 9)}, 200);
        Frames(B, 1).Trailer();
        C.push_back({"BackgroundBeyondTheTable", B.Bytes(), -1, -1, {{"background", "null"}}, false});
        GifBuilder D = ThreeFrames({CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(7, 8, 9), CreateRGB(9, 9, 9)}, 3);
        Frames(D, 1).Trailer();
        C.push_back({"BackgroundInTheTable", D.Bytes(), -1, -1, {{"background", "\"#090909\""}}, false});
    }
    {
        GifBuilder B = ThreeFrames();
        B.Comment({"first"});
        Frames(B, 3).Comment({"last"}).Trailer();
        // The scan fails at image 1. What came earlier is kept: the first comment and frame 0's
        // delay of 100 ms. Frame 1 has no delay member and the last comment is never reached. All
        // three frames are still listed, because writing them does not depend on the scan.
        C.push_back({"ScanOutOfMemory", B.Bytes(), -1, 1,
                     {{"description_complete", "false"}, {"frames.#", "3"}, {"frames.0.delay_ms", "100"},
                      {"frames.1.delay_ms", "<absent>"}, {"comments.#", "1"}, {"complete", "true"}},
                     false});
    }
    {
        // A comment beyond the cap: kept cut, and said so.
        GifBuilder B = ThreeFrames();
        // 300 sub-blocks of 255 bytes make 76500 bytes, more than the 65536 that are kept. The
        // comment still counts as one.
        std::vector<std::string> Huge(300, std::string(255, 'x'));
        B.Comment(Huge);
        Frames(B, 1).Trailer();
        C.push_back({"CommentBeyondTheCap", B.Bytes(), -1, -1,
                     {{"comments.#", "1"}, {"comments.0", "<bytes 65536>"}, {"comments_truncated", "true"}, {"comment_count", "1"}},
                     false});
    }
    return C;
}

}  // namespace

TEST(Metadata, FramesJsonAgreesWithTheBytesAndTheRun) {
    // The split runs inside this process and not through the program, so the test makes this call
    // itself before the first split.
    IEInitialize_imageio();
    for (const TMetadataCase& Case : MetadataCases()) {
        SCOPED_TRACE(Case.Name);
        TTempDir T;
        const std::string Gif = T / "g.gif";
        Write(Gif, Case.Gif);
        TStoppingHost Host(Gif, Case.StopAfter);
        TSplitOptions Options;
        // One job, so that frames are reported one after another and the stop after two leaves
        // exactly two.
        Options.Jobs = 1;
        Options.MetadataName = "frames.json";
        // Called with the index of each image the scan reaches. Throwing bad_alloc there imitates
        // running out of memory at a chosen image; with InfoFailsAt at -1 no index matches.
        SetGifInfoImageHook([&](int Index) {
            if (Index == Case.InfoFailsAt) throw std::bad_alloc();
        });
        const std::vector<TSplitFailure> Failures = SplitGifFiles(Host, Options);
        // The hook refers to the current Case, so it is removed before the loop moves on and
        // before the table goes away.
        SetGifInfoImageHook(nullptr);
        bool SaysDamaged = false, SaysIncomplete = false;
        for (const TSplitFailure& F : Failures) {
            SaysDamaged |= F.Reason.find("is damaged") != std::string::npos;
            SaysIncomplete |= F.Reason.find("frames.json\" is incomplete") != std::string::npos;
        }
        EXPECT_EQ(SaysDamaged, Case.Damaged);
        EXPECT_EQ(SaysIncomplete, Case.InfoFailsAt >= 0);
        auto J = FlatJson(ReadText(T / "g/frames.json"));
        // Ties the file to the messages: frames.json may say "damaged" only when the run said so
        // too.
        EXPECT_EQ(J["damaged"], SaysDamaged ? "true" : "false");
        if (Case.InfoFailsAt < 0) {
            EXPECT_EQ(J["description_complete"], "true");
        }
        // "<absent>" is tested with count, because operator[] would insert the key it looks for.
        // For "<bytes 65536>", the seven characters before the number are skipped, stoul stops at
        // the ">", and 2 is added for the quotes around the value: 65538.
        for (const auto& [Key, Value] : Case.Want) {
            if (Value == "<absent>") EXPECT_EQ(J.count(Key), 0u) << Key;
            else if (Value.rfind("<bytes ", 0) == 0) EXPECT_EQ(J[Key].size(), std::stoul(Value.substr(7)) + 2) << Key;
            else EXPECT_EQ(J[Key], Value) << Key;
        }
    }
}

// ---- --json ---------------------------------------------------------------------------------

TEST(JsonOutput, OneObjectPerGifInQueueOrderAndNothingElseOnStdout) {
    TTempDir T;
    // The name holds a quote, a newline and a byte that is not UTF-8. Each of them would break a
    // line-based or strictly decoded JSON output if it were written raw.
    const std::string Odd = T / "we\"ird\nna\xffme.gif";
    Write(T / "good.gif", SmallGif(3));
    Write(T / "bad.gif", {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
    Write(Odd, SmallGif(2));
    const TProgramRun R = Gifsplit({"--json", T / "good.gif", T / "bad.gif", Odd});
    // bad.gif alone makes the status 1. The GIFs before and after it are still split and reported.
    EXPECT_EQ(R.ExitStatus, 1);
    auto J = FlatJson(R.Stdout, true);
    // Exactly one newline per object. A raw newline from the odd name would make it four.
    EXPECT_EQ(std::count(R.Stdout.begin(), R.Stdout.end(), '\n'), 3);
    EXPECT_EQ(J["0.path"], "\"" + (T / "good.gif") + "\"");
    // The folder is given with its closing slash.
    EXPECT_EQ(J["0.folder"], "\"" + (T / "good/") + "\"");
    EXPECT_EQ(J["0.frames"], "3");
    EXPECT_EQ(J["0.frames_written"], "3");
    EXPECT_EQ(J["0.failures.#"], "0");
    EXPECT_EQ(J["0.warnings.#"], "0");
    EXPECT_GE(std::stod(J["0.seconds"]), 0.0);
    EXPECT_EQ(J["1.frames_written"], "0");
    EXPECT_EQ(J["1.failures.#"], "1");
    EXPECT_NE(J["1.failures.0"].find("not a GIF"), std::string::npos);
    EXPECT_EQ(J["2.path"], "\"" + (T.Path().string() + "/we\\\"ird\\nna\\udcffme.gif") + "\"");
    EXPECT_EQ(J["2.frames_written"], "2");
    // Python gets the name's bytes back exactly.
    const TProgramRun Back = RunProgram(
        {kPython, "-c", "import json,os,sys\nfor l in sys.stdin: sys.stdout.buffer.write(os.fsencode(json.loads(l)['path'])+b'|')"},
        R.Stdout);
    EXPECT_EQ(Back.Stdout, (T / "good.gif") + "|" + (T / "bad.gif") + "|" + Odd + "|") << Back.Stderr;
    // Human text stays on standard error, the odd name escaped so it cannot break a line.
    EXPECT_NE(R.Stderr.find("error: " + (T / "bad.gif") + ": "), std::string::npos) << R.Stderr;
    // On standard error the newline is shown as \n and the byte 0xff in octal as \377, while the
    // quote stays as it is.
    EXPECT_NE(R.Stderr.find("we\"ird\\nna\\377me.gif"), std::string::npos) << R.Stderr;
}

TEST(JsonOutput, WarningsWhenEveryFrameWasWrittenFailuresWhenSomeAreMissing) {
    TTempDir T;
    Write(T / "flip.gif", IncompleteFrame1());  // damaged, but every frame is written as read
    Write(T / "blocked.gif", SmallGif(3));
    fs::create_directories(T / "blocked/1.png");  // frame 1 cannot be written
    const TProgramRun R = Gifsplit({"-q", "--json", T / "flip.gif", T / "blocked.gif"});
    auto J = FlatJson(R.Stdout, true);
    // Checked first with ASSERT, so if the output is not as expected, the raw text of both streams
    // is shown once and the later lookups are skipped.
    ASSERT_EQ(J["0.frames"], "3") << R.Stdout << R.Stderr;
    EXPECT_EQ(J["0.frames_written"], "3");
    EXPECT_EQ(J["0.failures.#"], "0");
    ASSERT_EQ(J["0.warnings.#"], "1");
    EXPECT_NE(J["0.warnings.0"].find("damaged"), std::string::npos);
    // Frames 0 and 2 are written around the blocked one. Since a frame is missing, the message is
    // a failure and not a warning.
    EXPECT_EQ(J["1.frames_written"], "2");
    ASSERT_EQ(J["1.failures.#"], "1");
    EXPECT_NE(J["1.failures.0"].find("frame 1 could not be written"), std::string::npos) << J["1.failures.0"];
    EXPECT_EQ(R.ExitStatus, 1);  // both are errors for the exit status
}

// ---- --files-from ---------------------------------------------------------------------------

TEST(FilesFrom, NewlineAndNulSeparatedListsAsIfNamed) {
    TTempDir T;
    Write(T / "with space.gif", SmallGif(2));
    Write(T / "line\nbreak.gif", SmallGif(2));
    Write(T / "plain.gif", SmallGif(2));
    {
        // The list comes through standard input, with an empty line in the middle that must be
        // skipped. --base takes the temporary folder off the front of the listed paths, so the
        // frames land directly under nl.
        const TProgramRun R = Gifsplit({"-q", "-o", T / "nl", "--base", T.Path().string(), "--files-from", "-"},
                                       (T / "with space.gif") + "\n\n" + (T / "plain.gif") + "\n");
        ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
        EXPECT_EQ(Listing(T / "nl"), (std::vector<std::string>{"plain", "with space"}));
    }
    {
        // The first separator is a string of length 1, because the literal "\0" would convert to
        // an empty string. The last one is a single character, which can be appended as it is.
        const std::string List = (T / "line\nbreak.gif") + std::string(1, '\0') + (T / "with space.gif") + '\0';
        std::ofstream(T / "list0", std::ios::binary) << List;
        // NUL separators let a path contain a newline, which the line-based form cannot express. A
        // path on the command line may be combined with a list.
        const TProgramRun R =
            Gifsplit({"-q", "--json", "-o", T / "nul", "--base=" + T.Path().string(), "--null",
                      "--files-from=" + (T / "list0"), T / "plain.gif"});
        ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
        EXPECT_EQ(Listing(T / "nul"), (std::vector<std::string>{"line\nbreak", "plain", "with space"}));
        auto J = FlatJson(R.Stdout, true);  // the named path first, then the list in its order
        EXPECT_EQ(J["0.path"], "\"" + (T / "plain.gif") + "\"");
        EXPECT_EQ(J["1.path"], "\"" + T.Path().string() + "/line\\nbreak.gif\"");
        EXPECT_EQ(J["2.path"], "\"" + (T / "with space.gif") + "\"");
    }
    const TProgramRun Missing = Gifsplit({"--files-from", T / "no-such-list"});
    // An unreadable list counts as a usage error, so the status is 2 and not 1.
    EXPECT_EQ(Missing.ExitStatus, 2);
    EXPECT_NE(Missing.Stderr.find("cannot read the list"), std::string::npos) << Missing.Stderr;
}

// ---- deflate level ----------------------------------------------------------------------------

TEST(CompressionLevel, TradesBytesForTimeWithTheSamePixels) {
    TTempDir T;
    // Noise of 16 colours, and 20 others in the first row: the compact form takes a byte per
    // pixel for the 4 bits of noise, and what each level makes of it differs in size.
    std::vector<std::uint8_t> Indices(64 * 64);
    std::uint32_t Seed = 12345;
    // The top four bits of the generator give 0 to 15, and times 16 that is 0, 16, up to 240.
    // Unsigned overflow wraps by definition, so the noise is the same on every run.
    for (std::uint8_t& I : Indices) I = std::uint8_t(((Seed = Seed * 1103515245u + 12345u) >> 28) * 16);
    // Adds 1 to 15 to a multiple of 16, so none of these colours equals a noise colour. For x = 0
    // the index is 1; for x = 19 it is 15 * 16 + 1 + 4 = 245. With more than 16 colours in use,
    // the compact form needs eight bits per index.
    for (int x = 0; x < 20; ++x) Indices[std::size_t(x)] = std::uint8_t(16 * x / 20 * 16 + 1 + x % 15);
    Write(T / "noise.gif", GifBuilder().Screen(64, 64, Palette256()).Image(0, 0, 64, 64, Indices).Trailer().Bytes());
    // Splits into a folder named for the variant and returns the path of its only frame, so the
    // results stand side by side for comparison.
    const auto Split = [&](const std::string& Out, std::vector<std::string> Options) {
        Options.insert(Options.end(), {"-q", "-o", T / Out, T / "noise.gif"});
        const TProgramRun R = Gifsplit(Options);
        EXPECT_EQ(R.ExitStatus, 0) << Out << ": " << R.Stderr;
        return T / (Out + "/noise/0.png");
    };
    const std::string Default = Split("default", {});
    const std::string Five = Split("five", {"--compression-level", "5"});
    const std::string Stored = Split("stored", {"--compression-level=0"});
    const std::string Compact = Split("compact", {"--compact"});
    const std::string CompactSeven = Split("compact7", {"--compact", "--compression-level", "7"});
    const std::string CompactStored = Split("compact0", {"--compression-level", "0", "--compact"});
    EXPECT_EQ(ReadText(Five), ReadText(Default)) << "5 is the default";
    EXPECT_EQ(ReadText(CompactSeven), ReadText(Compact)) << "an indexed compact frame's own level is 7";
    // Level 0 stores the rows: at least their bytes, three per pixel or one per index.
    EXPECT_GE(fs::file_size(Stored), 64u * (64 * 3 + 1));
    EXPECT_LT(fs::file_size(Default), fs::file_size(Stored));
    EXPECT_GE(fs::file_size(CompactStored), 64u * (64 + 1));
    EXPECT_LT(fs::file_size(Compact), fs::file_size(CompactStored));
    TRGBAPicture Want;
    ASSERT_TRUE(ReadPNGFileRGBA(Default, Want));
    // Reads stored files of both forms back as RGBA, so a full-colour and an indexed PNG can be
    // compared pixel by pixel with the default one.
    for (const std::string& F : {Stored, CompactStored}) {
        TRGBAPicture Got;
        ASSERT_TRUE(ReadPNGFileRGBA(F, Got)) << F;
        EXPECT_EQ(Got.Px, Want.Px) << F;
    }
}

// ---- getopt conventions ----------------------------------------------------------------------

TEST(Options, BundledShortOptionsAndAttachedValues) {
    TTempDir T;
    // A black screen with one white pixel: -b makes the black transparent.
    GifBuilder B;
    B.Screen(2, 1, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    B.Image(0, 0, 2, 1, {0, 1});
    // This second image repaints the left pixel black. The check reads 1.png, so the option must
    // hold on a frame built over an earlier one.
    B.Image(0, 0, 1, 1, {0});
    Write(T / "night.gif", B.Trailer().Bytes());
    Write(T / "-dash.gif", SmallGif(2));
    // The same request written four ways: flags bundled with an attached value, a value as its own
    // argument, options after the path, and a bundle whose last letter takes the next argument as
    // its value.
    const std::vector<std::vector<std::string>> Forms = {
        {"-bqj4", "-o", T / "o1", T / "night.gif"},
        {"-bq", "-j", "4", "-o" + (T / "o2"), T / "night.gif"},
        {T / "night.gif", "-q", "--jobs=2", "--output=" + (T / "o3"), "--remove-black-background"},
        {"-qbo", T / "o4", "-j1", T / "night.gif"},
    };
    for (std::size_t k = 0; k < Forms.size(); ++k) {
        const TProgramRun R = Gifsplit(Forms[k]);
        EXPECT_EQ(R.ExitStatus, 0) << k << ": " << R.Stderr;
        EXPECT_EQ(R.Stderr, "") << k;  // quiet
        TRGBAPicture P;
        // Form k writes to folder o(k + 1), so a form whose output folder was misread leaves
        // nothing to read here.
        ASSERT_TRUE(ReadPNGFileRGBA(T / ("o" + std::to_string(k + 1) + "/night/1.png"), P)) << k;
        EXPECT_EQ(P.At(0, 0)[3], 0) << k;    // black removed
        EXPECT_EQ(P.At(1, 0)[3], 255) << k;  // white kept
    }
    // "--" ends the options: a path may start with "-".
    const fs::path Was = fs::current_path();
    // The path has to begin with a dash, so it must be relative, and that requires the GIF's
    // folder as working directory. It is restored right after the run because it belongs to the
    // whole test process.
    fs::current_path(T.Path());
    EXPECT_EQ(Gifsplit({"-q", "--", "-dash.gif"}).ExitStatus, 0);
    fs::current_path(Was);
    EXPECT_EQ(Listing(T / "-dash").size(), 2u);
    const std::vector<std::vector<std::string>> Refused = {
        {"-j0"}, {"-x"}, {"-qx"}, {"--jobs"}, {"-j"}, {"--bogus"}, {"--jobs=many"}, {"-o"}, {"--json=yes"},
        {"--compression-level=10"}, {"--compression-level=-1"}, {"--compression-level=5x"}, {"--compression-level="},
        {"--compression-level"}};
    for (const auto& A : Refused) {
        std::vector<std::string> Args = A;
        // The GIF is put last, where an option without its value would take it as that value. For
        // the options that need one, it is therefore removed again. "--compression-level=" keeps
        // it, since there the value is present but empty.
        Args.push_back(T / "night.gif");
        // The value is missing.
        if (A[0] == "--jobs" || A[0] == "-j" || A[0] == "-o" || A[0] == "--compression-level") Args.pop_back();
        const TProgramRun R = Gifsplit(Args);
        EXPECT_EQ(R.ExitStatus, 2) << A[0];
        EXPECT_EQ(R.Stderr.rfind("gifsplit: ", 0), 0u) << A[0] << ": " << R.Stderr;
    }
}

TEST(Options, HelpListsEveryOptionWithAnExample) {
    const TProgramRun R = Gifsplit({"--help"});
    ASSERT_EQ(R.ExitStatus, 0);
    // The options are searched for anywhere in the text, so the help can be reworded or reordered
    // freely as long as each name stays.
    for (const char* O : {"--output", "--name", "--start-number", "--metadata", "--json", "--files-from", "--null",
                          "--remove-black-background", "--compact", "--compression-level", "--jobs", "--quiet", "--verbose",
                          "--help", "--version"})
        EXPECT_NE(R.Stdout.find(O), std::string::npos) << O;
    EXPECT_NE(R.Stdout.find("gifsplit -o frames/ anim.gif"), std::string::npos);
}

// ---- progress ---------------------------------------------------------------------------------

struct TTerminalRun {
    // Remains -1 when the terminal could not be opened or the child was ended by a signal, so it
    // never passes for a status of 0.
    int ExitStatus = -1;
    std::string Output;
    double Seconds = 0;
};

// Runs gifsplit on a pseudo-terminal of Columns columns (standard output and error both).
TTerminalRun RunOnTerminal(const std::vector<std::string>& Args, int Columns) {
    // Argv owns the text and Ptrs only points into it. Argv must be complete before the pointers
    // are taken, since adding to it afterwards could move the strings.
    std::vector<std::string> Argv = Args;
    Argv.insert(Argv.begin(), GIFSPLIT_EXE);
    std::vector<char*> Ptrs;
    for (std::string& A : Argv) Ptrs.push_back(A.data());
    // execv finds the end of the arguments by this null pointer.
    Ptrs.push_back(nullptr);
    winsize Size{};
    Size.ws_row = 24;
    Size.ws_col = static_cast<unsigned short>(Columns);
    int Master = -1;
    TTerminalRun R;
    const auto Start = std::chrono::steady_clock::now();
    // Returns in both processes. The child gets the new terminal as its standard streams and
    // becomes gifsplit; the parent reads everything it prints from Master.
    const pid_t Pid = ::forkpty(&Master, nullptr, nullptr, &Size);
    if (Pid == 0) {
        ::execv(Ptrs[0], Ptrs.data());
        ::_exit(127);
    }
    if (Pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return R;
    }
    char Buf[4096];
    for (;;) {
        // The output is read to its end before waiting for the child. Waiting first could hang,
        // because a child that fills the terminal's buffer blocks until someone reads.
        const ssize_t N = ::read(Master, Buf, sizeof Buf);
        if (N <= 0) break;  // EIO once the child has closed the terminal
        R.Output.append(Buf, std::size_t(N));
    }
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    ::close(Master);
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // Only a normal exit has a status to report.
    if (WIFEXITED(Status)) R.ExitStatus = WEXITSTATUS(Status);
    return R;
}

// Columns of a piece of terminal output: UTF-8 characters, none of them wide here.
int Columns(const std::string& S) {
    // Counts bytes other than UTF-8 continuation bytes, which have the form 10xxxxxx. An ellipsis
    // character takes three bytes but counts as one column.
    return int(std::count_if(S.begin(), S.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

class ProgressWidth : public ::testing::TestWithParam<int> {};

// A terminal that tells no width (0 columns) is taken for 80 columns wide.
TEST_P(ProgressWidth, TheLineFitsTheTerminalAndEveryGifEndsWithALine) {
    // The width to check against. The terminal itself is still given the raw parameter, so with 0
    // the program has to arrive at 80 by itself.
    const int Width = GetParam() == 0 ? 80 : GetParam();
    TTempDir T;
    // A long folder path and long names, so that the whole path cannot fit the narrower terminals
    // and the line has to be shortened.
    const std::string Deep = T / "photos/2024/holiday/animations/exported/from/the/phone";
    const std::vector<std::string> Names = {"a_very_long_animation_name_out_of_the_camera_roll_001.gif",
                                            "a_very_long_animation_name_out_of_the_camera_roll_002.gif",
                                            "a_very_long_animation_name_out_of_the_camera_roll_003.gif"};
    std::vector<std::string> Args = {"-j2"};
    for (const std::string& N : Names) {
        Write(Deep + "/" + N, SmallGif(120));
        Args.push_back(Deep + "/" + N);
    }
    const TTerminalRun R = RunOnTerminal(Args, GetParam());
    ASSERT_EQ(R.ExitStatus, 0) << R.Output;
    // Lines end with a line break; within a line each carriage return starts a redraw. The
    // erase-to-end-of-line code is dropped; the last drawing of a line is what stays on screen.
    std::vector<std::string> Pieces;
    std::vector<std::string> FinalLines;
    std::string Cur, LastOfLine;
    const std::string Erase = "\x1b[K";
    for (const char C : R.Output) {
        // A terminal turns a line break into a carriage return and a line break. The return stores
        // the text as LastOfLine; the break then finds Cur empty and adds LastOfLine to
        // FinalLines. Redraws ended by a lone return replace LastOfLine without adding a line.
        if (C == '\r' || C == '\n') {
            if (const std::size_t E = Cur.find(Erase); E != std::string::npos) Cur.erase(E, Erase.size());
            if (!Cur.empty()) {
                Pieces.push_back(Cur);
                LastOfLine = Cur;
            }
            Cur.clear();
            if (C == '\n' && !LastOfLine.empty()) FinalLines.push_back(LastOfLine);
            if (C == '\n') LastOfLine.clear();
        } else {
            Cur += C;
        }
    }
    int Progress = 0;
    for (const std::string& P : Pieces) {
        if (P.find(" GIF(s), ") != std::string::npos) continue;  // the summary, a line of its own
        ++Progress;
        // The last column has to stay free: on 80 columns a line may fill at most 79.
        EXPECT_LE(Columns(P), Width - 1) << "\"" << P << "\"";
        EXPECT_NE(P.find("/3 "), std::string::npos) << P;
    }
    // Redrawn at most ten times a second, plus a start and a final line per GIF.
    EXPECT_LE(Progress, int(R.Seconds * 10) + 2 * 3 + 2) << R.Seconds << " s";
    ASSERT_EQ(FinalLines.size(), 4u) << R.Output;  // three GIFs and the summary
    // Although two jobs run at once, the final lines must come in the order of the arguments, each
    // with its own number and full frame count.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FinalLines[std::size_t(i)].rfind(std::to_string(i + 1) + "/3 ", 0), 0u) << FinalLines[std::size_t(i)];
        EXPECT_NE(FinalLines[std::size_t(i)].find("120/120"), std::string::npos) << FinalLines[std::size_t(i)];
        // Cut in the middle, the end of the name still tells the GIFs apart.
        EXPECT_NE(FinalLines[std::size_t(i)].find("0" + std::to_string(i + 1) + ".gif"), std::string::npos)
            << FinalLines[std::size_t(i)];
    }
    // Checked only where the terminal is wide enough. Narrower ones are free to cut the name, as
    // long as its end stays.
    if (Width >= 200) {
        EXPECT_NE(FinalLines[0].find(Names[0]), std::string::npos);  // room for the whole name
    }
}

// A narrow, a usual and a wide terminal, and one that reports no width.
INSTANTIATE_TEST_SUITE_P(Widths, ProgressWidth, ::testing::Values(40, 80, 200, 0));

TEST(Progress, IntoAPipeOneLinePerGifVerboseOnePerFrame) {
    TTempDir T;
    Write(T / "a.gif", SmallGif(5));
    Write(T / "b.gif", SmallGif(7));
    const auto Lines = [](const std::string& S) { return std::count(S.begin(), S.end(), '\n'); };
    const TProgramRun Plain = Gifsplit({T / "a.gif", T / "b.gif"});
    ASSERT_EQ(Plain.ExitStatus, 0);
    EXPECT_EQ(Lines(Plain.Stderr), 2 + 1) << Plain.Stderr;  // a line per GIF and the summary
    // The second GIF's line gives its place in the queue, its path and its frames written out of
    // all, which fixes the format for scripts that read the log.
    EXPECT_NE(Plain.Stderr.find("[2/2] " + (T / "b.gif") + ": 7 of 7 frame(s)"), std::string::npos) << Plain.Stderr;
    const TProgramRun Verbose = Gifsplit({"-v", T / "a.gif", T / "b.gif"});
    // 5 + 7 frame lines, 2 GIF lines and the summary make 15.
    EXPECT_EQ(Lines(Verbose.Stderr), 5 + 7 + 2 + 1) << Verbose.Stderr;
    // Frames count from 0, so 6.png is the last of the seven. Its line is indented by two spaces
    // and holds nothing but the path.
    EXPECT_NE(Verbose.Stderr.find("  " + (T / "b/6.png") + "\n"), std::string::npos);
    EXPECT_EQ(Gifsplit({"-q", T / "a.gif"}).Stderr, "");
}

// ---- timing against Pillow -------------------------------------------------------------------

// GIFs whose timing the builder sets: delays 40/60/80 with a loop count of 3, no looping
// extension, a frame without graphic control, a loop forever.
void WriteTimingGifs(const std::string& Folder) {
    const GifPalette P = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
    GifBuilder A;
    A.Screen(3, 1, P).Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x03\x00", 3)});
    for (int D : {4, 6, 8}) A.Gce(1, -1, D).Image(0, 0, 3, 1, {1, 0, std::uint8_t(D & 1)});
    Write(Folder + "/delays-loop3.gif", A.Trailer().Bytes());
    GifBuilder B;
    // Three images, the middle one without graphic control. Delays of 10 and 250 hundredths around
    // it would show up if either were wrongly applied to it.
    B.Screen(2, 1, P).Gce(0, -1, 10).Image(0, 0, 2, 1, {0, 1}).Image(0, 0, 1, 1, {1}).Gce(2, 0, 250).Image(1, 0, 1, 1, {0});
    Write(Folder + "/noloop-nogce.gif", B.Trailer().Bytes());
    GifBuilder C;
    // A loop count of 0 means endless repetition, which is not the same as having no looping
    // extension, as in the GIF before.
    C.Screen(2, 1, P).Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)});
    C.Gce(2, -1, 0).Image(0, 0, 2, 1, {0, 1}).Gce(2, -1, 3).Image(0, 0, 2, 1, {1, 0});
    Write(Folder + "/forever.gif", C.Trailer().Bytes());
}

TEST(Pillow, FramesJsonTimingIsWhatPillowReads) {
    TTempDir T;
    // The benchmark GIFs, generated once per build folder as bench/run.sh does.
    const std::string Bench = std::string(IE_BUILD_DIR) + "/bench-data";
    fs::create_directories(Bench);
    const TProgramRun Made = RunProgram({"/bin/sh", std::string(IE_SOURCE_DIR) + "/bench/make-gifs.sh", Bench});
    ASSERT_EQ(Made.ExitStatus, 0) << "the benchmark GIFs could not be made (ffmpeg and gifsicle come with "
                                     "scripts/install-deps.sh): " << Made.Stderr;
    WriteTimingGifs(T / "built");
    std::vector<std::string> Gifs;
    // Collects the benchmark GIFs first and then the built ones. Listing sorts within each folder,
    // so the order is stable, and the filter leaves out other files found there.
    for (const std::string& Folder : {Bench, T / "built"})
        for (const std::string& N : Listing(Folder))
            if (N.size() > 4 && N.compare(N.size() - 4, 4, ".gif") == 0) Gifs.push_back(Folder + "/" + N);
    ASSERT_GE(Gifs.size(), 10u);
    std::vector<std::string> Args = {"-q", "-j4", "--metadata", "-o", T / "out"};
    Args.insert(Args.end(), Gifs.begin(), Gifs.end());
    const TProgramRun R = Gifsplit(Args);
    ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
    std::vector<std::string> Compare = {kPython, std::string(IE_SOURCE_DIR) + "/tests/cli/pillow_timing.py"};
    // Passes each GIF together with its metadata file. The output folder is found from the stem
    // alone, so the stems have to differ across both source folders.
    for (const std::string& G : Gifs) {
        const std::string Stem = fs::path(G).stem().string();
        Compare.insert(Compare.end(), {G, T / ("out/" + Stem + "/frames.json")});
    }
    const TProgramRun P = RunProgram(Compare);
    // The script's status 77 means that Pillow is missing. The test is then skipped and not
    // failed, since nothing was compared.
    if (P.ExitStatus == 77) GTEST_SKIP() << "Pillow is not installed (scripts/install-deps.sh installs python3-pil)";
    EXPECT_EQ(P.ExitStatus, 0) << P.Stdout << P.Stderr;
    // One line per GIF is required, so a script that ended early with status 0 would still be
    // noticed.
    EXPECT_EQ(std::count(P.Stdout.begin(), P.Stdout.end(), '\n'), std::ptrdiff_t(Gifs.size())) << P.Stdout;
    EXPECT_NE(P.Stdout.find("delays-loop3.gif frames=3 loop=3"), std::string::npos) << P.Stdout;
    // A GIF without a looping extension gives None here, which belongs with the null in
    // frames.json.
    EXPECT_NE(P.Stdout.find("noloop-nogce.gif frames=3 loop=None"), std::string::npos) << P.Stdout;
}

}  // namespace
