// The doors through which input reaches a run besides the paths named: a GIF on standard input
// and a --files-from list. Each is judged as it comes, bounded, and ended by a stop signal at
// once; each case runs under a deadline (a hang is the fault), most under a 1 GiB address space.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/GifBuilder.h"
#include "support/RunProgram.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The deadline of every case: what it checks ends in well under a second, the fault never.
const std::string kDeadline = "30";
// An address space of 1 GiB, as containers and batch schedulers set it (none can be set under
// the sanitizers, whose shadow memory reserves terabytes of it).
#ifdef IE_NO_ADDRESS_LIMIT
const std::string kLimit;
#else
const std::string kLimit = "prlimit --as=1073741824 ";
#endif

std::string Gif(int Frames) {
    GifBuilder B;
    B.Screen(4, 3, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(0, 200, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < Frames; ++i) B.Gce(1, -1, 4).Image(0, 0, 2, 2, {1, 2, std::uint8_t(i % 4), 3});
    const std::vector<std::uint8_t>& Out = B.Trailer().Bytes();
    return std::string(Out.begin(), Out.end());
}

// Script run by /bin/sh in Folder with $G the program, killed at the deadline.
TProgramRun Shell(const std::string& Folder, const std::string& Script) {
    return RunProgram({"/usr/bin/timeout", "-s", "KILL", kDeadline, "/bin/sh", "-c", "cd \"$1\" && " + Script, GIFSPLIT_EXE, Folder});
}

struct TCase {
    const char* What;
    std::string Script;  // $0 is gifsplit, run in a fresh folder
    int Status;
    std::vector<std::string> Says;  // in standard error
};

void RunCases(const std::vector<TCase>& Cases) {
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TTempDir T;
        const TProgramRun R = Shell(T.Path().string(), C.Script);
        EXPECT_EQ(R.ExitStatus, C.Status) << (R.ExitStatus == 137 ? "still running at the deadline\n" : "") << R.Stderr;
        for (const std::string& S : C.Says) EXPECT_NE(R.Stderr.find(S), std::string::npos) << S << "\n" << R.Stderr;
        EXPECT_FALSE(fs::exists(T / "out")) << "a folder made for nothing";
    }
}

// Standard input that is no GIF is refused from its first bytes; one that never ends is ended
// by a stop signal within the deadline, with the status and the lines of a stop.
TEST(InputDoors, StandardInputIsJudgedByItsFirstBytesAndStoppedAtOnce) {
    // A pipe that keeps coming, slowly: no bound ends its copy before the signal comes. The
    // signal is sent once the copy has taken more than the pipe holds.
    const std::string Endless =
        "mkfifo in; (printf GIF89a; head -c 131072 /dev/zero; touch copying; while head -c 65536 /dev/zero; do sleep 0.05; "
        "done) > in & " + kLimit + "\"$0\" -q -o out - < in & P=$!; while [ ! -e copying ]; do sleep 0.05; done; ";
    RunCases({
        {"yes |", "yes | " + kLimit + "\"$0\" -q -o out -", 1, {"error: -: is not a GIF file"}},
        {"< /dev/zero", kLimit + "\"$0\" -q -o out - < /dev/zero", 1, {"error: -: is not a GIF file"}},
        {"an endless GIF and SIGINT", Endless + "kill -INT $P; wait $P", 130,
         {"error: -: was not split completely: the run was stopped while it was read", "gifsplit: stopped by SIGINT"}},
        {"an endless GIF and SIGTERM", Endless + "kill -TERM $P; wait $P", 143, {"gifsplit: stopped by SIGTERM"}},
    });
}

// The copy of standard input goes no further than the free space of the temporary folder: a
// small file system of its own (a private mount) shows the bound and its message.
TEST(InputDoors, StandardInputIsKeptWithinTheFreeSpaceOfTheTemporaryFolder) {
    TTempDir T;
    fs::create_directory(T / "small");
    const std::string Mount = "unshare -m sh -c 'mount -t tmpfs -o size=4m tmpfs small && ";
    if (Shell(T.Path().string(), Mount + "true'").ExitStatus != 0)
        GTEST_SKIP() << "no private mount of a small file system can be made here (unshare -m and mount need root)";
    const TProgramRun R = Shell(T.Path().string(), Mount + "(printf GIF89a; head -c 64000000 /dev/zero) | TMPDIR=small \"$0\" -q -o out -' \"$0\"");
    EXPECT_EQ(R.ExitStatus, 1) << R.Stderr;
    // What the program's own start took of the 4 MiB (a sanitizer's files) is not free any more.
    EXPECT_TRUE(std::regex_search(R.Stderr, std::regex("error: -: is longer than the [34] MiB free in small, where it is "
                                                       "kept while it is read")))
        << R.Stderr;
    EXPECT_FALSE(fs::exists(T / "out"));
}

// A list is read as it comes: what is no list of paths (a NUL in a line, a line longer than a
// path) is refused with status 2 at once, within a 1 GiB address space.
TEST(InputDoors, AListThatIsNoListOfPathsIsRefusedAtOnce) {
    const std::string Run = kLimit + "\"$0\" -q -o out ";
    RunCases({
        {"/dev/zero", Run + "--files-from /dev/zero", 2, {"the list \"/dev/zero\": line 1 holds a NUL byte"}},
        {"/dev/urandom", Run + "--files-from /dev/urandom", 2, {"holds a NUL byte"}},
        {"a line longer than a path", "head -c 5000 /dev/zero | tr '\\0' a | " + Run + "--files-from -", 2,
         {"the list \"-\": line 1 is longer than 4095 bytes, which no path can be"}},
    });
}

// A list that never ends is refused once it passes its share of the memory: within a 1 GiB
// address space, at once.
TEST(InputDoors, AnEndlessListIsRefusedWithinItsShareOfMemory) {
#ifdef IE_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "no address-space limit can be set under the sanitizers, and the share follows it";
#endif
    const std::string Run = kLimit + "\"$0\" -q -o out ";
    RunCases({
        {"/dev/zero with --null", Run + "--null --files-from /dev/zero", 2,
         {"the list \"/dev/zero\": it is longer than the memory allowed for a list"}},
        // Past its share, or at an entry longer than a path (about one in 10^7 random ones).
        {"/dev/urandom with --null", Run + "--null --files-from /dev/urandom", 2, {"gifsplit: the list \"/dev/urandom\": "}},
        {"yes a.gif |", "yes a.gif | " + Run + "--files-from -", 2,
         {"the list \"-\": it holds more paths than the memory allowed for a list keeps"}},
    });
}

// A "-" in a list is the file ./-, never standard input, with or without -o.
TEST(InputDoors, ADashListedIsTheFileOfThatName) {
    TTempDir T;
    std::ofstream(T / "-", std::ios::binary) << Gif(2);
    std::ofstream(T / "other.gif", std::ios::binary) << Gif(3);
    std::ofstream(T / "list") << "-\n";
    const TProgramRun Under = Shell(T.Path().string(), "\"$0\" -q --json -o out --files-from list < other.gif");
    ASSERT_EQ(Under.ExitStatus, 0) << Under.Stderr;
    EXPECT_EQ(Under.Stdout.substr(0, Under.Stdout.find(",\"seconds\"")),
              "{\"path\":\"./-\",\"status\":\"split\",\"folder\":\"out/-.frames/\",\"frames\":2,\"frames_written\":2,"
              "\"failures\":[],\"warnings\":[]");
    EXPECT_FALSE(fs::exists(T / "out/0.png")) << "standard input was read";
    const TProgramRun Beside = Shell(T.Path().string(), "\"$0\" -q --files-from list < other.gif");
    ASSERT_EQ(Beside.ExitStatus, 0) << Beside.Stderr;
    EXPECT_TRUE(fs::exists(T / "-.frames/1.png"));
    EXPECT_FALSE(fs::exists(T / "-.frames/2.png"));
}

// The first recipe of the README's "Scripts" lists the folders made: a file that is not a GIF
// gets none, and its object says so with "folder": null.
TEST(InputDoors, TheReadmesFirstJsonRecipeListsOnlyFoldersThatWereMade) {
    TTempDir T;
    std::ifstream Readme(std::string(IE_SOURCE_DIR) + "/README.md");
    std::string Line, Recipe;
    for (bool InScripts = false; std::getline(Readme, Line);) {
        if (Line.rfind("### Scripts", 0) == 0) InScripts = true;
        if (InScripts && Line.rfind("find . -name '*.gif' -print0 | gifsplit", 0) == 0) {
            Recipe = Line;
            break;
        }
    }
    ASSERT_FALSE(Recipe.empty()) << "the recipe is missing from the README";
    fs::create_directories(T / "in");
    std::ofstream(T / "in/good.gif", std::ios::binary) << Gif(2);
    std::ofstream(T / "in/bad.gif") << "not a gif";
    const TProgramRun R = Shell(T.Path().string(), "PATH=\"$(dirname \"$0\"):$PATH\"; cd in && " + Recipe);
    EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;
    EXPECT_NE(R.Stdout.find("0.png"), std::string::npos) << R.Stdout;
    EXPECT_EQ(R.Stderr.find("cannot access"), std::string::npos) << R.Stderr;
    const TProgramRun Json = Shell(T.Path().string(), "\"$0\" -q --json in/bad.gif");
    EXPECT_NE(Json.Stdout.find("\"folder\":null"), std::string::npos) << Json.Stdout;
}

}  // namespace
