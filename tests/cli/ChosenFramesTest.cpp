// --frames and --every: only the chosen frames written, byte for byte as the full split writes
// them, under their own numbers, listed in frames.json; the frames not chosen are never stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/GifBuilder.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

TProgramRun Split(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {GIFSPLIT_EXE, "-q"});
    return RunProgram(Args);
}

// 12 frames on an 8 x 6 screen, each a 3 x 3 square moved on, kept (so each frame differs from
// the one before and depends on it).
void WriteGif(const std::string& Path, int Frames = 12) {
    GifBuilder B;
    B.Screen(8, 6, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(0, 0, 255)});
    for (int i = 0; i < Frames; ++i)
        B.Gce(1, 0, 3).Image(i % 5, i % 4, 3, 2, {std::uint8_t(1 + i % 3), 0, 2, 3, std::uint8_t(1 + (i + 1) % 3), 1});
    const std::vector<std::uint8_t>& Out = B.Trailer().Bytes();
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Out.data()), std::streamsize(Out.size()));
}

std::vector<std::string> PngsIn(const fs::path& Folder) {
    std::vector<std::string> Out;
    for (const auto& E : fs::directory_iterator(Folder))
        if (E.path().extension() == ".png") Out.push_back(E.path().filename().string());
    std::sort(Out.begin(), Out.end(), [](const std::string& A, const std::string& B) { return std::stoi(A) < std::stoi(B); });
    return Out;
}

struct TSelectionCase {
    const char* Name;
    std::vector<std::string> Options;
    std::vector<int> Frames;  ///< the frames written, in order
    int FramesRead = 0;       ///< > 0: the selection's last frame is known, the GIF is read up to it only
};

class ChosenFrames : public ::testing::TestWithParam<TSelectionCase> {};

TEST_P(ChosenFrames, WritesTheFullSplitsFramesChosenUnderTheirOwnNumbers) {
    const TSelectionCase& C = GetParam();
    TTempDir T;
    WriteGif(T / "a.gif");
    ASSERT_EQ(Split({"-o", T / "full", T / "a.gif"}).ExitStatus, 0);
    std::vector<std::string> Args = C.Options;
    for (const std::string& A : std::vector<std::string>{"--metadata", "--json", "-o", T / "part", T / "a.gif"}) Args.push_back(A);
    const TProgramRun R = Split(Args);
    ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
    // Every frame chosen written: split.
    EXPECT_NE(R.Stdout.find("\"status\":\"split\""), std::string::npos) << R.Stdout;
    std::vector<std::string> Want;
    for (int F : C.Frames) Want.push_back(std::to_string(F) + ".png");
    EXPECT_EQ(PngsIn(T.Path() / "part" / "a"), Want);
    for (const std::string& Name : Want)
        EXPECT_EQ(Bytes(T.Path() / "part" / "a" / Name), Bytes(T.Path() / "full" / "a" / Name)) << Name;
    // frames.json: the GIF's frame count (or, read up to the last frame chosen, how many were
    // read), and the frames written.
    const std::string Json = Bytes(T.Path() / "part" / "a" / "frames.json");
    const std::string Count = C.FramesRead > 0 ? "\"frame_count\": null,\n  \"frames_read\": " + std::to_string(C.FramesRead) + ","
                                               : "\"frame_count\": 12,";
    EXPECT_NE(Json.find(Count), std::string::npos) << Json;
    EXPECT_NE(Json.find("\"complete\": true"), std::string::npos) << Json;
    std::string Listed;
    for (std::size_t At = Json.find("\"index\": "); At != std::string::npos; At = Json.find("\"index\": ", At + 1))
        Listed += Json.substr(At + 9, Json.find(',', At) - At - 9) + " ";
    std::string Expected;
    for (int F : C.Frames) Expected += std::to_string(F) + " ";
    EXPECT_EQ(Listed, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChosenFrames,
    ::testing::Values(TSelectionCase{"First", {"--frames", "0"}, {0}, 1}, TSelectionCase{"Last", {"--frames=-1"}, {11}},
                      TSelectionCase{"Range", {"--frames", "3-5"}, {3, 4, 5}, 6},
                      TSelectionCase{"EveryOfARange", {"--frames", "1-10", "--every", "4"}, {1, 5, 9}, 10},
                      TSelectionCase{"EveryOfRangesThatMeet", {"--frames", "5-8,0-6", "--every", "3"}, {0, 3, 6}, 7},
                      TSelectionCase{"List", {"--frames", "0,5,8-10,-1"}, {0, 5, 8, 9, 10, 11}},
                      TSelectionCase{"Overlapping", {"--frames", "3-5,4,-8--6"}, {3, 4, 5, 6}},
                      TSelectionCase{"ToTheEnd", {"--frames", "9-"}, {9, 10, 11}},
                      TSelectionCase{"Every", {"--every", "5"}, {0, 5, 10}},
                      TSelectionCase{"EveryOfAList", {"--frames", "1-", "--every", "4"}, {1, 5, 9}},
                      TSelectionCase{"PartlyBeyond", {"--frames", "10-20"}, {10, 11}}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST(ChosenFrames, FramesBeyondTheGifAreToldAndNoneChosenIsAFailure) {
    // "-3-5": from the third last frame to frame 5, none on a GIF of 12 frames.
    TTempDir T;
    WriteGif(T / "a.gif");
    TProgramRun R = Split({"--frames", "10-20", "-o", T / "out", T / "a.gif"});
    EXPECT_EQ(R.ExitStatus, 0);
    EXPECT_NE(R.Stderr.find("warning: " + (T / "a.gif") + ": --frames names frames it does not have (it has 12 frames)"),
              std::string::npos) << R.Stderr;
    for (const char* Beyond : {"12", "-13", "40-50", "-3-5"}) {
        R = Split({"--json", "--frames", Beyond, "-o", T / Beyond, T / "a.gif"});
        EXPECT_EQ(R.ExitStatus, 1) << Beyond;
        EXPECT_NE(R.Stdout.find("\"status\":\"failed\""), std::string::npos) << R.Stdout;
        EXPECT_NE(R.Stderr.find("error: " + (T / "a.gif") + ": --frames chooses none of its frames (it has 12 frames)"),
                  std::string::npos) << R.Stderr;
        EXPECT_FALSE(fs::exists(T / Beyond)) << Beyond;  // no folder for no frame
    }
}

TEST(ChosenFrames, BadListsAreUsageErrors) {
    TTempDir T;
    WriteGif(T / "a.gif");
    for (const std::vector<std::string>& Bad : {std::vector<std::string>{"--frames", ""}, {"--frames", "1,"}, {"--frames", "a"},
                                               {"--frames", "5-3"}, {"--frames", "-1--3"}, {"--frames", "1--"}, {"--frames", "99999999999"},
                                               {"--every", "0"}, {"--every", "-2"}, {"--every", "x"}}) {
        std::vector<std::string> Args = Bad;
        Args.push_back(T / "a.gif");
        const TProgramRun R = Split(Args);
        EXPECT_EQ(R.ExitStatus, 2) << Bad[0] << " " << Bad[1];
        EXPECT_NE(R.Stderr.find(Bad[0]), std::string::npos) << R.Stderr;
    }
    EXPECT_FALSE(fs::exists(T / "a"));
}

TEST(ChosenFrames, FramesNotChosenAreNeverStaleNorCleanedButFramesBeyondTheGifAre) {
    TTempDir T;
    WriteGif(T / "a.gif", 12);
    ASSERT_EQ(Split({T / "a.gif"}).ExitStatus, 0);
    // The GIF is now one of 8 frames, frame 2 alone chosen.
    WriteGif(T / "a.gif", 8);
    const std::string Frame5 = Bytes(T.Path() / "a" / "5.png");
    const std::vector<std::string> Twelve{"0.png", "1.png", "2.png", "3.png", "4.png", "5.png",
                                          "6.png", "7.png", "8.png", "9.png", "10.png", "11.png"};
    // Read up to frame 2 only, the GIF's end is not known: nothing is beyond it, nothing stale.
    for (const char* Option : {"--clean", "-q"}) {
        const TProgramRun Bounded = Split({Option, "--frames", "2", T / "a.gif"});
        ASSERT_EQ(Bounded.ExitStatus, 0) << Bounded.Stderr;
        EXPECT_EQ(Bounded.Stderr, "") << Option;
        EXPECT_EQ(PngsIn(T.Path() / "a"), Twelve) << Option;
    }
    // Frame 2 as the sixth from the end: the GIF is read to its end.
    const TProgramRun R = Split({"--clean", "--frames=-6", T / "a.gif"});
    ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
    // 8..11 lie beyond the new GIF: removed; 0, 1, 3..7 are its frames, only not chosen: kept.
    EXPECT_EQ(PngsIn(T.Path() / "a"), (std::vector<std::string>{"0.png", "1.png", "2.png", "3.png", "4.png", "5.png",
                                                                 "6.png", "7.png"}));
    EXPECT_EQ(Bytes(T.Path() / "a" / "5.png"), Frame5);
    const TProgramRun Warned = Split({"--frames=-6", T / "a.gif"});
    EXPECT_EQ(Warned.Stderr.find("warning"), std::string::npos) << Warned.Stderr;
}

TEST(ChosenFrames, TheSplitStopsAfterTheLastFrameChosen) {
    // Frame 1's data is damaged: a split that reads it says so; one that needs frame 0 alone
    // never decodes it, and ends cleanly.
    GifBuilder B;
    B.Screen(4, 1, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    B.Gce(1, -1, 5).Image(0, 0, 4, 1, {0, 1, 0, 1});
    B.Gce(1, -1, 5).Descriptor(0, 0, 4, 1).Data(2, PackCodes({{4, 3}, {1, 3}, {5, 3}}));
    B.Gce(1, -1, 5).Image(0, 0, 2, 1, {1, 1});
    TTempDir T;
    const std::vector<std::uint8_t>& Out = B.Trailer().Bytes();
    std::ofstream(T / "a.gif", std::ios::binary).write(reinterpret_cast<const char*>(Out.data()), std::streamsize(Out.size()));
    const TProgramRun Full = Split({"-o", T / "full", T / "a.gif"});
    EXPECT_EQ(Full.ExitStatus, 1);
    EXPECT_NE(Full.Stderr.find("frame 1 is incomplete"), std::string::npos) << Full.Stderr;
    const TProgramRun First = Split({"--frames", "0", "--json", "-o", T / "first", T / "a.gif"});
    EXPECT_EQ(First.ExitStatus, 0) << First.Stderr;
    EXPECT_EQ(First.Stderr, "");
    EXPECT_NE(First.Stdout.find("\"status\":\"split\",\"folder\":\"" + (T / "first/a") +
                                "/\",\"frames\":null,\"frames_read\":1,\"frames_written\":1,\"failures\":[],\"warnings\":[]"),
              std::string::npos)
        << First.Stdout;
    EXPECT_EQ(Bytes(T.Path() / "first" / "a" / "0.png"), Bytes(T.Path() / "full" / "a" / "0.png"));
}

TEST(ChosenFrames, AListReadUpToItsLastFrameTellsWhatItRead) {
    TTempDir T;
    WriteGif(T / "a.gif", 13);
    // The progress line says how far the GIF was read.
    const TProgramRun R = RunProgram({GIFSPLIT_EXE, "--frames", "0-11", T / "a.gif"});
    ASSERT_EQ(R.ExitStatus, 0) << R.Stderr;
    EXPECT_NE(R.Stderr.find("[1/1] " + (T / "a.gif") + ": 12 frame(s) written to " + (T / "a") +
                            "/ (the GIF read up to frame 11)\n"),
              std::string::npos)
        << R.Stderr;
    // Twelve frames of a GIF of 13 are no complete split, though the split never saw the 13th.
    const TProgramRun Again = Split({"--skip-existing", "--json", T / "a.gif"});
    EXPECT_EQ(Again.ExitStatus, 0) << Again.Stderr;
    EXPECT_NE(Again.Stdout.find("\"status\":\"split\""), std::string::npos) << Again.Stdout;
    EXPECT_TRUE(fs::exists(T.Path() / "a" / "12.png"));
}

TEST(ChosenFrames, AStopAmongTheFramesReadCountsTheFramesLostUpToTheLastOneRead) {
    // Frame 2 has no pixels: the split stops there.
    GifBuilder B;
    B.Screen(4, 1, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    for (int i = 0; i < 12; ++i) {
        B.Gce(1, -1, 5);
        if (i == 2) B.Descriptor(0, 0, 0, 0).Data(2, PackCodes({{4, 3}, {5, 3}}));
        else B.Image(0, 0, 4, 1, {0, 1, std::uint8_t(i % 2), 1});
    }
    TTempDir T;
    const std::vector<std::uint8_t>& Out = B.Trailer().Bytes();
    std::ofstream(T / "a.gif", std::ios::binary).write(reinterpret_cast<const char*>(Out.data()), std::streamsize(Out.size()));
    struct TCase {
        std::string List, Lost;
        std::vector<std::string> Written;
    };
    for (const auto& [List, Lost, Written] : std::vector<TCase>{{"0-3", "frames 2 to 3 are not written", {"0.png", "1.png"}},
                                                               {"0,2", "frame 2 is not written", {"0.png"}},
                                                               {"0-3,-1", "frames 2 to 11 are not written", {"0.png", "1.png"}}}) {
        const TProgramRun R = Split({"--frames", List, "-o", T / List, T / "a.gif"});
        EXPECT_EQ(R.ExitStatus, 1) << List;
        EXPECT_NE(R.Stderr.find("error: " + (T / "a.gif") + ": is damaged: frame 2 is empty (0 x 0 pixels); " + Lost + "\n"),
                  std::string::npos)
            << R.Stderr;
        EXPECT_EQ(PngsIn(T.Path() / List / "a"), Written) << List;
    }
}

}  // namespace
