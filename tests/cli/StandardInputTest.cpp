// "-": one GIF read from standard input, a pipe or a file, its frames in the folder -o names;
// --json and the messages call it "-".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/GifBuilder.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not a failure of its own.
std::string Read(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// Six 2 x 2 frames on a 5 x 3 screen. The offsets reach at most x = 2 and y = 1, so each image
// stays inside the screen, and the third pixel runs 0, 1, 2, 3, 0, 1, within the four colours.
std::string Gif() {
    GifBuilder B;
    B.Screen(5, 3, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(0, 200, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < 6; ++i) B.Gce(i % 3, i % 2 ? 0 : -1, 4).Image(i % 3, i % 2, 2, 2, {1, 2, std::uint8_t(i % 4), 3});
    const std::vector<std::uint8_t>& Out = B.Trailer().Bytes();
    return std::string(Out.begin(), Out.end());
}

TEST(StandardInput, AGifThroughAPipeOrAFileIsTheSameGifAsByName) {
    TTempDir T;
    std::ofstream(T / "a.gif", std::ios::binary) << Gif();
    // The reference run: a GIF given by name gets its own folder below -o, here named/a, while "-"
    // writes straight into the folder -o names.
    ASSERT_EQ(RunProgram({GIFSPLIT_EXE, "-q", "--metadata", "-o", T / "named", T / "a.gif"}).ExitStatus, 0);
    // The shell takes the arguments after the script as $0, $1 and $2, so the paths need no
    // quoting inside it. The pipeline's exit status is that of its last command, the program under
    // test.
    const TProgramRun Piped = RunProgram({"/bin/sh", "-c", "cat \"$2\" | \"$0\" -q --json --metadata -o \"$1\" -",
                                          GIFSPLIT_EXE, T / "piped", T / "a.gif"});
    ASSERT_EQ(Piped.ExitStatus, 0) << Piped.Stderr;
    // The comparison stops before "seconds", whose value differs from run to run.
    EXPECT_EQ(Piped.Stdout.substr(0, Piped.Stdout.find(",\"seconds\"")),
              "{\"path\":\"-\",\"status\":\"split\",\"folder\":\"" + (T / "piped") + "/\",\"frames\":6,\"frames_written\":6,\"failures\":[],"
              "\"warnings\":[]");
    // A file on standard input (a redirection) is read where it is.
    const TProgramRun Redirected = RunProgram({GIFSPLIT_EXE, "-q", "--metadata", "-o", T / "file", "-"}, Gif());
    ASSERT_EQ(Redirected.ExitStatus, 0) << Redirected.Stderr;
    for (const char* Folder : {"piped", "file"}) {
        for (int j = 0; j < 6; ++j) {
            const std::string Name = std::to_string(j) + ".png";
            EXPECT_EQ(Read(T.Path() / Folder / Name), Read(T.Path() / "named/a" / Name)) << Folder << " " << Name;
        }
        // The metadata may differ in the source alone, so "-" is swapped for the reference's path
        // before the whole texts are compared. The assertion comes first because replace throws
        // when given npos.
        std::string Json = Read(T.Path() / Folder / "frames.json");
        const std::string Source = "\"source\": \"-\"";
        ASSERT_NE(Json.find(Source), std::string::npos) << Json;
        Json.replace(Json.find(Source), Source.size(), "\"source\": \"" + (T / "a.gif") + "\"");
        EXPECT_EQ(Json, Read(T.Path() / "named/a/frames.json")) << Folder;
    }
}

TEST(StandardInput, WhatCannotBeSplitIsToldAsFromDash) {
    TTempDir T;
    struct TCase {
        std::vector<std::string> Args;
        std::string Stdin;
        int Status;
        std::string Message;
    };
    // Status 1 goes with input that was tried and failed, 2 with a refused command line. The last
    // three cases supply a valid GIF, so only the arguments can be the reason.
    const std::vector<TCase> Cases = {
        {{"-o", T / "o1", "-"}, "not a gif", 1, "error: -: is not a GIF file\n"},
        {{"-o", T / "o2", "-"}, "", 1, "error: -: is not a GIF file\n"},
        // A pipe is kept in a temporary file, not in memory.
        {{"/bin/sh", "-c", "printf 'GIF89a' | TMPDIR=\"$1\" \"$0\" -q -o \"$2\" -", GIFSPLIT_EXE, T / "missing", T / "o3"},
         "", 1, "error: -: cannot be kept while it is read: " + (T / "missing") + ": No such file or directory\n"},
        {{"-"}, Gif(), 2, "needs -o DIR"},
        {{"-o", T / "o4", "-", "-"}, Gif(), 2, "may be given once"},
        {{"-o", T / "o5", "--files-from", "-", "-"}, Gif(), 2, "cannot both read it"},
    };
    for (const TCase& C : Cases) {
        std::vector<std::string> Argv = C.Args;
        // The shell case names the program itself, as $0; the others get it and -q put in front.
        if (Argv[0] != "/bin/sh") Argv.insert(Argv.begin(), {GIFSPLIT_EXE, "-q"});
        const TProgramRun R = RunProgram(Argv, C.Stdin);
        EXPECT_EQ(R.ExitStatus, C.Status) << C.Message;
        EXPECT_NE(R.Stderr.find(C.Message), std::string::npos) << R.Stderr;
    }
    // A failed or refused run must not leave even an empty output folder.
    for (const char* Folder : {"o1", "o2", "o3", "o4", "o5"}) EXPECT_FALSE(fs::exists(T / Folder)) << Folder;
}

}  // namespace
