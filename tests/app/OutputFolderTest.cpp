#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/OutputFolder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(OutputFolder, NumberedFrameNames) {
    const std::pair<const char*, std::int64_t> Cases[] = {
        {"0.png", 0},   {"17.png", 17}, {"123456789012345678.png", 123456789012345678},
        {"007.png", -1}, {"-1.png", -1}, {"1.PNG", -1}, {".png", -1}, {"1.png.bak", -1},
        {"x1.png", -1}, {"1234567890123456789.png", -1}};
    for (const auto& [Name, Index] : Cases) EXPECT_EQ(FrameIndexOf(Name), Index) << Name;
}

TEST(OutputFolder, OnlyFrameTemporariesAreLeftovers) {
    EXPECT_TRUE(IsFrameLeftover(TemporaryNameFor("12.png")));
    EXPECT_TRUE(IsFrameLeftover(".0.png.gifsplit-Ab3xY9"));
    EXPECT_FALSE(IsFrameLeftover(TemporaryNameFor("notes.txt")));
    EXPECT_FALSE(IsFrameLeftover(".007.png.gifsplit-Ab3xY9"));
}

// Two GIFs may take their folders in any order only when no folder either may be given can be
// one the other may be given.
TEST(OutputFolder, ClaimKeysMeetWhereTheFoldersMayBeOne) {
    TTempDir T;
    const std::string A = T.Path().string() + "/a/", B = T.Path().string() + "/b/";
    fs::create_directories(A);
    fs::create_directories(B);
    fs::create_directory_symlink("x", A + "link");
    const auto Key = [](const std::string& Gif) { return TFolderClaimKey::Of(SplitNamesOf(Gif)); };
    struct TCase {
        std::string First, Second;
        bool Meet;
    } const Cases[] = {
        {A + "x.gif", A + "y.gif", false},
        {A + "x.gif", B + "x.gif", false},             // other folders
        {A + "x.gif", A + "x.gif", true},              // one GIF queued twice
        {A + "x.gif", A + "x.GIF", true},              // one name
        {A + "x.gif", A + "X.gif", true},              // one name where case does not count
        {A + "x.gif", A + "x.gif.frames.gif", true},   // its own folder is x.gif's second choice
        {A + "x.gif", A + "x.gif.frames.7.gif", true},
        {A + "x.gif", A + "x.gif.framesy.gif", false},
        {A + "x.gif", A + "x.gif.frames.y.gif", false},
        {A + "..gif", A + "..gif.frames.2.gif", true}, // a name that cannot be a folder of its own
        {A + "\xc3\xa9.gif", A + "e\xcc\x81.gif", true},  // maybe one name, normalised
        {A + "\xc3\xa9.gif", B + "e\xcc\x81.gif", false},
        {A + "x.gif", A + "link.gif", true},           // a link may lead to any folder
        {A + "x.gif", A + "missing/y.gif", true},      // not known yet where it will be
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(Key(C.First).MayMeet(Key(C.Second)), C.Meet) << C.First << " / " << C.Second;
        EXPECT_EQ(Key(C.Second).MayMeet(Key(C.First)), C.Meet) << C.Second << " / " << C.First;
    }
}

// The folder a GIF is given follows from the names in its own folder of the input tree alone.
TEST(OutputFolder, TheTreeDecidesWhichGifKeepsAFolder) {
    TTempDir T;
    const std::string D = T.Path().string() + "/";
    for (const char* Dir : {"in/a", "in/b", "in/c", "in/d", "out"}) fs::create_directories(D + Dir);
    for (const char* Gif : {"in/x.gif", "in/x.GIF", "in/y.GIF", "in/y.Gif", "in/z.GIF", "in/x.GIF.frames.gif",
                            "in/x.GIF.frames.2.gif", "in/w.GIF.frames.gif", "in/a.gif", "in/a/0.png.gif",
                            "in/a/007.png.gif", "in/a/frames.json.gif", "in/a/.gifsplit.gif", "in/b/0.png.gif",
                            "in/C.GIF", "in/c/1.png.gif"})
        std::ofstream(D + Gif) << "GIF89a";
    fs::create_directories(D + "in/d.gif");  // a folder is no GIF
    std::ofstream(D + "in/d/0.png.gif") << "GIF89a";
    struct TCase {
        std::string Gif, Output, Folder, Why;  // Output: the folder the run names, "" for next to it
    } const Cases[] = {
        {"in/x.gif", "", "in/x/", ""},
        {"in/x.GIF", "", "in/x.GIF.frames/", "\"in/x/\" is the folder of in/x.gif"},
        {"in/y.Gif", "", "in/y.Gif.frames/", "\"in/y/\" is the folder of in/y.GIF"},  // byte order next
        {"in/y.GIF", "", "in/y/", ""},
        {"in/z.GIF", "", "in/z/", ""},
        {"in/x.GIF.frames.gif", "", "in/x.GIF.frames.gif.frames/", "\"in/x.GIF.frames/\" is kept for the frames of in/x.GIF"},
        {"in/x.GIF.frames.2.gif", "", "in/x.GIF.frames.2.gif.frames/", "kept for the frames of in/x.GIF"},
        {"in/w.GIF.frames.gif", "", "in/w.GIF.frames/", ""},  // no w.GIF
        {"in/a/0.png.gif", "", "in/a/0.png.gif.frames/", "\"in/a/0.png\" is a file of the split of in/a.gif"},
        {"in/a/0.png.gif", "out/a/0.png/", "out/a/0.png.gif.frames/", "\"out/a/0.png\" is a file of the split of in/a.gif"},
        {"in/a/0.png.gif", "out/0.png/", "out/0.png/", ""},  // named on its own under an output folder
        {"in/a/007.png.gif", "", "in/a/007.png/", ""},       // no frame name
        {"in/a/frames.json.gif", "", "in/a/frames.json.gif.frames/", "a file of the split"},
        {"in/a/.gifsplit.gif", "", "in/a/.gifsplit.gif.frames/", "a file of the split"},
        {"in/b/0.png.gif", "", "in/b/0.png/", ""},
        {"in/c/1.png.gif", "", "in/c/1.png/", ""},  // C.GIF makes C/, not c/
        {"in/d/0.png.gif", "", "in/d/0.png/", ""},
    };
    TOutputFiles Files;
    Files.MetadataName = "frames.json";
    for (const TCase& C : Cases) {
        TSplitNames Names = SplitNamesOf(D + C.Gif);
        if (!C.Output.empty()) {
            Names.Folder = D + C.Output;
            Names.Directory = Names.Folder.substr(0, Names.Folder.find_last_of('/', Names.Folder.size() - 2) + 1);
        }
        std::string Note;
        const TSplitNames Out = TreeFolderChoice(D + C.Gif, Names, Files, Note);
        EXPECT_EQ(Out.Folder, D + C.Folder) << C.Gif;
        // The paths in the reason, written relative to the test's folder.
        std::string Why;
        for (std::size_t i = 0; i < C.Why.size(); ++i) {
            const bool Starts = i == 0 || C.Why[i - 1] == '"' || C.Why[i - 1] == ' ';
            if (Starts && (C.Why.compare(i, 3, "in/") == 0 || C.Why.compare(i, 4, "out/") == 0)) Why += D;
            Why += C.Why[i];
        }
        if (C.Why.empty()) EXPECT_EQ(Note, "") << C.Gif;
        else EXPECT_NE(Note.find(Why), std::string::npos) << C.Gif << ": " << Note << " / " << Why;
    }
}

TEST(OutputFolder, StaleFramesByIndexAndTheirText) {
    TTempDir T;
    for (const char* Name : {"0.png", "3.png", "12.png", "4.png", "007.png"}) std::ofstream(T / Name) << "x";
    fs::create_directories(T.Path() / "9.png");  // a folder is no frame file
    int E = 0;
    const auto Folder = TSafeFolder::Open(T.Path().string(), E);
    ASSERT_TRUE(Folder);
    const auto Stale = StaleFrameFiles(*Folder, 3);
    EXPECT_EQ(Stale, (std::vector<std::string>{"3.png", "4.png", "12.png"}));
    EXPECT_EQ(StaleFramesText(Stale), "3 frame files from an earlier split remain (3.png \u2013 12.png)");
    EXPECT_EQ(StaleFramesText({"5.png"}), "1 frame file from an earlier split remains (5.png)");
    EXPECT_TRUE(StaleFrameFiles(*Folder, 13).empty());
}

}  // namespace
