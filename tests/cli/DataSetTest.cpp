// The command line on data sets: lists that keep the tree under -o, --json's object and status
// for every path, and lists and output streams that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/GifBuilder.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& Path, const std::vector<std::uint8_t>& B) {
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

std::string ReadText(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

/// A GIF of Frames frames; Seed makes GIFs of one length differ.
std::vector<std::uint8_t> SmallGif(int Frames, int Seed = 0) {
    GifBuilder B;
    B.Screen(4, 3, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < Frames; ++i)
        B.Gce(1, -1, 5).Image((i + Seed) % 3, i % 2, 1, 1, {std::uint8_t(1 + (i + Seed) % 3)});
    return B.Trailer().Bytes();
}

/// gifsplit run in the folder Dir (a shell between only to change folder and, when StdoutTo is
/// given, to send standard output there).
TProgramRun GifsplitIn(const fs::path& Dir, const std::vector<std::string>& Args, const std::string& Stdin = "",
                       const std::string& StdoutTo = "") {
    std::vector<std::string> Argv = {"/bin/sh", "-c",
                                     StdoutTo.empty() ? "cd \"$0\" && exec \"$@\"" : "cd \"$0\" && exec \"$@\" > " + StdoutTo,
                                     Dir.string(), GIFSPLIT_EXE};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(Argv, Stdin);
}

/// Every file below Root by its path there, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& Root) {
    std::map<std::string, std::string> Out;
    for (const auto& E : fs::recursive_directory_iterator(Root))
        // The folders' records name the run that wrote them, not what was split.
        if (E.is_regular_file() && E.path().filename() != ".gifsplit")
            Out[fs::relative(E.path(), Root).string()] = ReadText(E.path());
    return Out;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string L; std::getline(In, L);) Out.push_back(L);
    return Out;
}

/// The value of the string member Key of the JSON object Line ("" when absent; the values
/// these tests read hold no escapes).
std::string Member(const std::string& Line, const std::string& Key) {
    const std::string Head = "\"" + Key + "\":";
    const std::size_t At = Line.find(Head);
    if (At == std::string::npos) return "";
    const std::size_t From = At + Head.size();
    if (Line.compare(From, 4, "null") == 0) return "null";
    return Line.substr(From + 1, Line.find('"', From + 1) - From - 1);
}

// A tree with the cases a list must place as a scan does: the same name in two folders, names
// that differ only in letter case in one folder (one keeps x/, the other gets x.GIF.frames/),
// a name that cannot be a folder of its own, a deep one, and a file that is no GIF.
class ListedTree : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path In = T.Path() / "in";
        Write(In / "a/x.gif", SmallGif(2, 1));
        Write(In / "a/x.GIF", SmallGif(3, 2));
        Write(In / "b/x.gif", SmallGif(2, 3));
        Write(In / "b/c/d/y.gif", SmallGif(1, 4));
        Write(In / "b/.gif", SmallGif(2, 5));
        Write(In / "top.gif", SmallGif(2, 6));
        std::ofstream(In / "a/notes.txt") << "not listed by find -iname";
        const TProgramRun Scan = GifsplitIn(T.Path(), {"-q", "-o", "scan", "in"});
        ASSERT_EQ(Scan.ExitStatus, 0) << Scan.Stderr;
        Scanned = Tree(T.Path() / "scan");
    }
    TTempDir T;
    std::map<std::string, std::string> Scanned;
};

TEST_F(ListedTree, EqualsTheScannedTreeUnderOutputInEveryFormAndOrder) {
    const std::string In = (T.Path() / "in").string();
    const std::vector<std::string> Relative = {"a/x.gif", "a/x.GIF", "b/x.gif", "b/c/d/y.gif", "b/.gif", "top.gif"};
    struct TCase {
        const char* Name;
        std::string Cwd;                // where gifsplit runs
        std::vector<std::string> Args;  // before the list
        std::vector<std::string> List;
        bool Null = false;
    };
    std::vector<std::string> Reversed(Relative.rbegin(), Relative.rend());
    std::vector<std::string> Absolute, Dotted, Folders = {"a", "./b/", "top.gif"};
    for (const std::string& P : Relative) Absolute.push_back(In + "/" + P);
    for (const std::string& P : Relative)
        Dotted.push_back(P.find('/') == std::string::npos ? "./" + P : "./" + P.substr(0, P.find('/') + 1) + "../" + P);
    const std::vector<TCase> Cases = {
        {"relative to the current folder", In, {}, Relative},
        {"in the opposite order", In, {}, Reversed},
        {"absolute, with --base", T.Path().string(), {"--base", In}, Absolute},
        {"relative, with --base given relative", T.Path().string(), {"--base", "in"}, [&] {
             std::vector<std::string> L;
             for (const std::string& P : Reversed) L.push_back("in/" + P);
             return L;
         }()},
        {"with . and .. that stay inside", In, {}, Dotted},
        {"as folders to scan, NUL-separated", In, {}, Folders, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const fs::path Out = T.Path() / "out";
        fs::remove_all(Out);
        std::string List;
        for (const std::string& P : C.List) List += P + (C.Null ? '\0' : '\n');
        std::vector<std::string> Args = {"-q", "-o", Out.string(), "--files-from", "-"};
        if (C.Null) Args.push_back("--null");
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        const TProgramRun R = GifsplitIn(C.Cwd, Args, List);
        EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;
        EXPECT_TRUE(Tree(Out) == Scanned) << R.Stderr;
    }
    EXPECT_EQ(Scanned.count("a/x/2.png"), 0u);  // x.gif (2 frames) keeps a/x/, in every order
    EXPECT_EQ(Scanned.count("a/x.GIF.frames/2.png"), 1u);
    EXPECT_EQ(Scanned.count("b/.gif.frames/1.png"), 1u);
}

// A listed path that would put frames outside the output folder is refused, the others split.
TEST_F(ListedTree, PathsOutsideTheBaseAreRefusedAndNothingIsWrittenOutside) {
    const std::string In = (T.Path() / "in").string();
    const std::string Outside = "is not inside the base folder \"" + In + "/a\" (--base): its frames would be written "
                                "outside the output folder";
    const std::string List = "x.gif\n../b/x.gif\n" + In + "/top.gif\n../a/x.GIF\n";
    const TProgramRun R = GifsplitIn(In + "/a", {"-q", "--json", "-o", "../../out", "--files-from", "-"}, List);
    EXPECT_EQ(R.ExitStatus, 1);
    const std::vector<std::string> J = Lines(R.Stdout);
    ASSERT_EQ(J.size(), 4u) << R.Stdout;
    const std::vector<std::string> Status = {"split", "refused", "refused", "split"};
    for (std::size_t i = 0; i < J.size(); ++i) EXPECT_EQ(Member(J[i], "status"), Status[i]) << J[i];
    EXPECT_NE(R.Stderr.find("error: ../b/x.gif: " + Outside), std::string::npos) << R.Stderr;
    EXPECT_NE(R.Stderr.find("error: " + In + "/top.gif: " + Outside), std::string::npos) << R.Stderr;
    // "../a/x.GIF" comes back inside: it is a/x.GIF, and x.gif of the same folder keeps x/.
    EXPECT_EQ(Tree(T.Path() / "out").size(), 5u);
    EXPECT_EQ(Member(J[3], "folder"), "../../out/x.GIF.frames/");
    EXPECT_FALSE(fs::exists(T.Path() / "b"));
    // --base alone, without a list or an output folder, is a usage error.
    EXPECT_EQ(GifsplitIn(In, {"--base", In, "top.gif"}).ExitStatus, 2);
}

// One object per path given or listed, in their order, with the status a script switches on.
TEST(JsonStatus, EveryKindOfPathHasAnObjectInOrder) {
    TTempDir T;
    const fs::path D = T.Path();
    Write(D / "good.gif", SmallGif(2));
    GifBuilder Whole;
    Whole.Screen(4, 3, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    for (int i = 0; i < 3; ++i) Whole.Image(0, 0, 4, 3, std::vector<std::uint8_t>(12, std::uint8_t(i % 2)));
    std::vector<std::uint8_t> Cut = Whole.Trailer().Bytes();
    Cut.resize(Cut.size() - 3);  // the last image's data ends early: split as far as it goes
    Write(D / "cut.gif", Cut);
    std::ofstream(D / "text.gif") << "not a picture";
    std::ofstream(D / "notes.txt") << "text";
    fs::create_directory_symlink(D / "gone", D / "broken");
    Write(D / "tree/inner.gif", SmallGif(1));
    struct TCase {
        std::string Path;
        std::string Status;
        std::string Text;  // in its error line
    };
    const std::vector<TCase> Cases = {
        {"good.gif", "split", ""},
        {"missing.gif", "refused", "does not exist"},
        {"cut.gif", "damaged", "is damaged"},
        {"text.gif", "failed", "is not a GIF file"},
        {"notes.txt", "failed", "is not a GIF file"},  // named: its content decides
        {"no-such-folder", "refused", "does not exist"},
        {"broken", "refused", "is a broken link"},
        {"tree/inner.gif", "split", ""},  // listed as the folder "tree"
    };
    std::string List;
    for (const TCase& C : Cases) List += (C.Path == "tree/inner.gif" ? std::string("tree") : C.Path) + "\n";
    const TProgramRun R = GifsplitIn(D, {"-q", "--json", "--files-from", "-"}, List);
    EXPECT_EQ(R.ExitStatus, 1);
    const std::vector<std::string> J = Lines(R.Stdout);
    ASSERT_EQ(J.size(), Cases.size()) << R.Stdout;
    for (std::size_t i = 0; i < Cases.size(); ++i) {
        SCOPED_TRACE(Cases[i].Path);
        EXPECT_EQ(Member(J[i], "path"), Cases[i].Path);
        EXPECT_EQ(Member(J[i], "status"), Cases[i].Status);
        // No folder is made for a path refused or a file that is not a GIF: none is named.
        EXPECT_EQ(Member(J[i], "folder") == "null", Cases[i].Status == "refused" || Cases[i].Status == "failed") << J[i];
        const bool Error = !Cases[i].Text.empty();
        EXPECT_EQ(R.Stderr.find("error: " + Cases[i].Path + ": " + Cases[i].Text) != std::string::npos, Error) << R.Stderr;
    }
    // The error lines come in the same order, before the summary, which counts the paths.
    const std::vector<std::string> Err = Lines(R.Stderr);
    ASSERT_FALSE(Err.empty());
    EXPECT_EQ(Err.back(), "5 GIF(s), 6 frame file(s) written, 6 GIF(s) or path(s) with errors");
    std::vector<std::string> Named;
    for (const std::string& L : Err)
        if (L.rfind("error: ", 0) == 0) Named.push_back(L.substr(7, L.find(": ", 7) - 7));
    EXPECT_EQ(Named, (std::vector<std::string>{"missing.gif", "cut.gif", "text.gif", "notes.txt", "no-such-folder", "broken"}));
    // The README's "GIFs not split" example picks out every one of them but the damaged one,
    // which is split as read.
    const TProgramRun Jq = RunProgram({"/usr/bin/jq", "-r", "select(.failures != []) | .path"}, R.Stdout);
    EXPECT_EQ(Jq.ExitStatus, 0) << Jq.Stderr;
    Named.erase(Named.begin() + 1);
    EXPECT_EQ(Lines(Jq.Stdout), Named);
}

// Results that cannot be written are an error, told on standard error; the frames are written.
TEST(JsonStatus, AWriteErrorOnStandardOutputIsAnError) {
    TTempDir T;
    Write(T.Path() / "a.gif", SmallGif(2));
    const TProgramRun R = GifsplitIn(T.Path(), {"-q", "--json", "a.gif"}, "", "/dev/full");
    EXPECT_EQ(R.ExitStatus, 1);
    EXPECT_NE(R.Stderr.find("gifsplit: cannot write the results to standard output: No space left on device"),
              std::string::npos)
        << R.Stderr;
    EXPECT_TRUE(fs::exists(T.Path() / "a/1.png"));
    // Without --json nothing goes to standard output, and all is well.
    EXPECT_EQ(GifsplitIn(T.Path(), {"-q", "a.gif"}, "", "/dev/full").ExitStatus, 0);
}

// A list that cannot be read, or that is no list of names, is a usage error: exit 2, a message,
// nothing split.
TEST(FilesFromRefused, FolderUnreadableOrNulInALine) {
    TTempDir T;
    Write(T.Path() / "a.gif", SmallGif(2));
    fs::create_directories(T.Path() / "lists");
    std::ofstream(T.Path() / "nul.list", std::ios::binary) << std::string("a.gif\nb.gif\0c.gif\n", 18);
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {{"--files-from", "lists"}, "gifsplit: cannot read the list \"lists\": it is a folder, not a list of paths"},
        {{"--files-from=lists/"}, "gifsplit: cannot read the list \"lists/\": it is a folder, not a list of paths"},
        {{"--files-from", "no-such.list"}, "gifsplit: cannot read the list \"no-such.list\": No such file or directory"},
        {{"--files-from", "nul.list", "a.gif"},
         "gifsplit: the list \"nul.list\": line 2 holds a NUL byte, which no file name can (a list made with find "
         "-print0 needs --null)"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Message);
        const TProgramRun R = GifsplitIn(T.Path(), C.Args);
        EXPECT_EQ(R.ExitStatus, 2);
        EXPECT_EQ(R.Stderr, C.Message + "\n");
        EXPECT_FALSE(fs::exists(T.Path() / "a"));
        EXPECT_FALSE(fs::exists(T.Path() / "b"));
    }
    // An empty list (an empty shard) is nothing to do.
    const TProgramRun Empty = GifsplitIn(T.Path(), {"-q", "--json", "--files-from", "-"}, "\n\n");
    EXPECT_EQ(Empty.ExitStatus, 0) << Empty.Stderr;
    EXPECT_EQ(Empty.Stdout + Empty.Stderr, "");
    // A folder on standard input is refused as well.
    const TProgramRun R = RunProgram({"/bin/sh", "-c", "exec \"$1\" --files-from - < \"$2\"", "sh", GIFSPLIT_EXE,
                                      (T.Path() / "lists").string()});
    EXPECT_EQ(R.ExitStatus, 2);
    EXPECT_NE(R.Stderr.find("cannot read the list \"-\": it is a folder"), std::string::npos) << R.Stderr;
}

// Which GIF keeps a folder that two would have depends on their names, not on the order they
// are given in; the other one is told where its frames went.
TEST(SharedFolder, SameWinnerInEitherOrder) {
    TTempDir T;
    Write(T.Path() / "x.GIF", SmallGif(3, 1));
    Write(T.Path() / "x.gif", SmallGif(2, 2));
    std::vector<std::map<std::string, std::string>> Trees;
    for (const std::vector<std::string>& Order : {std::vector<std::string>{"x.GIF", "x.gif"}, {"x.gif", "x.GIF"}}) {
        fs::remove_all(T.Path() / "x");
        fs::remove_all(T.Path() / "x.GIF.frames");
        const TProgramRun R = GifsplitIn(T.Path(), {"-q", Order[0], Order[1]});
        EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;
        EXPECT_NE(R.Stderr.find("warning: x.GIF: its frames go to \"x.GIF.frames/\": \"x/\" holds the frames of x.gif"),
                  std::string::npos)
            << R.Stderr;
        std::map<std::string, std::string> Got = Tree(T.Path());
        Trees.push_back(Got);
    }
    EXPECT_TRUE(Trees[0] == Trees[1]);
    EXPECT_EQ(Trees[0].count("x/1.png") + Trees[0].count("x.GIF.frames/2.png"), 2u);
}

}  // namespace
