// Frame name templates and the output folders under an output root.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/OutputNames.h"
#include "support/TempDir.h"

namespace {

struct TNameCase {
    std::string Template;
    std::int64_t Number;
    std::string Name;
};

class AcceptedTemplate : public ::testing::TestWithParam<TNameCase> {};

TEST_P(AcceptedTemplate, NamesTheFrame) {
    TFrameNameTemplate T;
    std::string Reason;
    ASSERT_TRUE(TFrameNameTemplate::Parse(GetParam().Template, T, Reason)) << Reason;
    EXPECT_EQ(T.NameOf(GetParam().Number), GetParam().Name);
    EXPECT_EQ(T.NumberOf(GetParam().Name), GetParam().Number);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedTemplate,
                         ::testing::Values(TNameCase{"%d.png", 10, "10.png"}, TNameCase{"%03d.png", 7, "007.png"},
                                           TNameCase{"%03d.png", 1234, "1234.png"},
                                           TNameCase{"frame_%04d.png", 1, "frame_0001.png"},
                                           TNameCase{"100%%_%d.png", 5, "100%_5.png"},
                                           TNameCase{"%d.v2.png", 3, "3.v2.png"},
                                           TNameCase{"猫 %02d.png", 4, "猫 04.png"}));

TEST(FrameNameTemplate, DefaultIsTheDecimalIndex) {
    const TFrameNameTemplate T;
    EXPECT_EQ(T.NameOf(0), "0.png");
    EXPECT_EQ(T.NameOf(11), "11.png");
}

TEST(FrameNameTemplate, NumberOfKnowsOnlyTheNamesItMakes) {
    TFrameNameTemplate Padded;
    std::string Reason;
    ASSERT_TRUE(TFrameNameTemplate::Parse("f_%03d.png", Padded, Reason)) << Reason;
    const TFrameNameTemplate Plain;
    const std::pair<std::string, std::int64_t> PlainCases[] = {
        {"0.png", 0}, {"17.png", 17}, {"07.png", -1}, {"-1.png", -1}, {".png", -1}, {"1.PNG", -1}, {"1a.png", -1},
        {"99999999999999999999.png", -1}};
    for (const auto& [Name, Number] : PlainCases) EXPECT_EQ(Plain.NumberOf(Name), Number) << Name;
    const std::pair<std::string, std::int64_t> PaddedCases[] = {
        {"f_007.png", 7}, {"f_1234.png", 1234}, {"f_07.png", -1}, {"f_0007.png", -1}, {"7.png", -1}, {"g_007.png", -1}};
    for (const auto& [Name, Number] : PaddedCases) EXPECT_EQ(Padded.NumberOf(Name), Number) << Name;
}

class RefusedTemplate : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedTemplate, IsRefusedWithAReason) {
    TFrameNameTemplate T;
    const TFrameNameTemplate Before = T;
    std::string Reason;
    EXPECT_FALSE(TFrameNameTemplate::Parse(GetParam(), T, Reason));
    EXPECT_FALSE(Reason.empty());
    EXPECT_EQ(T.Text(), Before.Text());  // left as it was
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTemplate,
                         ::testing::Values("frame.png",          // every frame one name
                                           "%d_%d.png",          // two fields
                                           "%s.png", "%x.png", "%ld.png", "%3d.png",  // not %d / %0Nd
                                           "%d.PNG", "%d.png.txt", "%d",              // not ending in .png
                                           "../%d.png", "sub/%d.png", "/tmp/%d.png",  // leaving the folder
                                           "a..%d.png", "..%d.png", ".%d.png",        // dots, hidden names
                                           "%", "%d%.png", std::string(250, 'a') + "%d.png"));

struct TFolderCase {
    std::string Gif, ScanRoot, OutputRoot, Folder;
};

class OutputFolder : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(OutputFolder, IsPlacedUnderTheRoot) {
    const TFolderCase& C = GetParam();
    EXPECT_EQ(OutputFolderOf(C.Gif, C.ScanRoot, C.OutputRoot), C.Folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolder,
    ::testing::Values(TFolderCase{"ro/sprite.gif", "", "", "ro/sprite/"},           // next to the GIF
                      TFolderCase{"ro/sprite.gif", "", "out", "out/sprite/"},       // named: DIR/NAME/
                      TFolderCase{"/a/b/c.GIF", "", "/tmp/x/", "/tmp/x/c/"},
                      TFolderCase{"src/sub/deep/y.gif", "src", "out", "out/sub/deep/y/"},  // scanned
                      TFolderCase{"src/y.gif", "src/", "out", "out/y/"},
                      TFolderCase{"src/.gif", "src", "out", "out/.gif.frames/"}));

// Listed paths keep their tree under the root, by their text alone; what would leave it is
// refused.
TEST(TreeOutputFolder, PlacedByThePathInsideTheBase) {
    struct TCase {
        std::string Gif, Base, Folder;  // Folder "" when refused
    };
    const std::string Cwd = "/work/set";
    const std::vector<TCase> Cases = {
        {"a/b/x.gif", "/work/set", "out/a/b/x/"},
        {"./a//b/./x.gif", "/work/set", "out/a/b/x/"},
        {"a/c/../b/x.gif", "/work/set", "out/a/b/x/"},
        {"/work/set/a/x.GIF", "/work/set", "out/a/x/"},
        {"x.gif", "/work/set", "out/x/"},
        {"b/.gif", "/work/set", "out/b/.gif.frames/"},
        {"/data/x.gif", "/", "out/data/x/"},  // a base of "/" holds every path
        {"../x.gif", "/work/set", ""},
        {"a/../../x.gif", "/work/set", ""},
        {"/work/settle/x.gif", "/work/set", ""},  // a name that starts like the base is not in it
        {"/work/set", "/work/set", ""},
        {"/../../work/set/y.gif", "/work/set", "out/y/"},  // ".." above "/" stays there
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Gif);
        std::string Folder, Reason;
        const bool Inside = TreeOutputFolderOf(C.Gif, LexicalAbsolute(C.Base, Cwd), Cwd, "out", Folder, Reason);
        EXPECT_EQ(Inside, !C.Folder.empty()) << Reason;
        if (Inside) {
            EXPECT_EQ(Folder, C.Folder);
        } else {
            EXPECT_EQ(Reason, "is not inside the base folder \"" + C.Base + "\" (--base): its frames would be written "
                              "outside the output folder");
        }
    }
    EXPECT_EQ(LexicalAbsolute("rel/", "/"), "/rel");
    EXPECT_EQ(LexicalAbsolute("..", "/a/b"), "/a");
}

// GIFs that would share a folder: the first by name keeps it in any order, the others get
// .frames folders that are no other GIF's; a GIF that is not there competes for nothing, and
// the same GIF twice keeps its folder.
TEST(SettledFolders, TheSameInEveryOrder) {
    TTempDir T;
    const std::string D = T.Path().string() + "/";
    for (const char* Name : {"x.gif", "x.GIF", "x.Gif", "x.GIF.frames.gif", "y.GIF"}) std::ofstream(D + Name) << "gif";
    const std::vector<std::string> Gifs = {"x.GIF", "x.gif", "x.Gif", "x.GIF.frames.gif", "missing/y.gif", "y.GIF",
                                           "x.gif"};
    // The folders the rules give by name: x.gif first, then x.Gif, then x.GIF (lower case first).
    const std::map<std::string, std::string> Want = {
        {"x.gif", "out/x/"}, {"x.Gif", "out/x.Gif.frames/"}, {"x.GIF", "out/x.GIF.frames.2/"},
        {"x.GIF.frames.gif", "out/x.GIF.frames/"}, {"missing/y.gif", "out/y/"}, {"y.GIF", "out/y/"}};
    std::vector<std::size_t> Order = {0, 1, 2, 3, 4, 5, 6};
    for (int Round = 0; Round < 3; ++Round) {
        std::vector<std::string> Paths, Folders;
        for (const std::size_t I : Order) {
            Paths.push_back(D + Gifs[I]);
            Folders.push_back(OutputFolderOf(Paths.back(), "", "out"));
        }
        std::vector<std::size_t> Moved;
        SettleOutputFolders(Paths, Folders, [&](std::size_t I, const std::string& Note) {
            Moved.push_back(I);
            EXPECT_EQ(Note, "its frames go to \"" + Want.at(Paths[I].substr(D.size())) + "\": \"out/x/\" holds the frames of " +
                                D + "x.gif in this run");
        });
        for (std::size_t K = 0; K < Order.size(); ++K) EXPECT_EQ(Folders[K], Want.at(Gifs[Order[K]])) << Gifs[Order[K]];
        EXPECT_EQ(Moved.size(), 2u);
        std::reverse(Order.begin(), Order.end());
        if (Round == 1) std::rotate(Order.begin(), Order.begin() + 3, Order.end());
    }
}

}  // namespace
