#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/FileGathering.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& P) {
    fs::create_directories(P.parent_path());
    std::ofstream(P) << "x";
}

std::vector<std::string> Drop(const std::vector<std::string>& Paths) {
    std::vector<std::string> Queue;
    TDropFiles D(Paths);
    WMDropFiles(&D, [&](const std::string& P) { Queue.push_back(P); });
    EXPECT_TRUE(D.Finished());
    return Queue;
}

// The position of each path in the listing, so order checks read plainly.
std::size_t IndexOf(const std::vector<std::string>& List, const std::string& P) {
    return std::size_t(std::find(List.begin(), List.end(), P) - List.begin());
}

TEST(FileGathering, DroppedFilesByExtensionInDropOrder) {
    TTempDir T;
    for (const char* N : {"x.gif", "Y.GIF", "z.png", "w.GiF", "v.gi"}) Touch(T / N);
    const auto Q = Drop({T / "x.gif", T / "Y.GIF", T / "z.png", T / "w.GiF", T / "v.gi", T / "x.gif"});
    EXPECT_EQ(Q, (std::vector<std::string>{T / "x.gif", T / "Y.GIF", T / "w.GiF", T / "x.gif"}));
}

TEST(FileGathering, FolderScanIsDepthFirstAndSkipsDotFolders) {
    TTempDir T;
    const fs::path F = T.Path() / "anims";
    Touch(F / "b.gif");
    Touch(F / "sub" / "c.GIF");
    Touch(F / "sub" / "deeper" / "d.gif");
    Touch(F / "notes.txt");
    Touch(F / ".hidden.gif");
    Touch(F / ".gif");
    Touch(F / ".cache" / "e.gif");
    // The extension must be .GIF in any case: x.gi, y.g and z. are not GIFs.
    Touch(F / "x.gi");
    Touch(F / "y.g");
    Touch(F / "z.");
    const auto Q = Drop({F.string()});
    const std::string Base = F.string() + "/";
    std::vector<std::string> Want = {Base + "b.gif", Base + "sub/c.GIF", Base + "sub/deeper/d.gif",
                                     Base + ".hidden.gif", Base + ".gif"};
    auto Sorted = Q;
    std::sort(Sorted.begin(), Sorted.end());
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Sorted, Want);
    // Depth first: a subfolder's files come right where the subfolder stands in its parent.
    EXPECT_EQ(IndexOf(Q, Base + "sub/deeper/d.gif"), IndexOf(Q, Base + "sub/c.GIF") + 1);
}

TEST(FileGathering, FolderNamedLikeAGifIsQueuedAsAPath) {
    TTempDir T;
    Touch(T.Path() / "anim.gif" / "inner.gif");
    const auto Q = Drop({T / "anim.gif"});
    EXPECT_EQ(Q, (std::vector<std::string>{T / "anim.gif"}));
}

TEST(FileGathering, LinkedFoldersAreNotFollowedLinkedFilesAre) {
    TTempDir T;
    const fs::path F = T.Path() / "root";
    Touch(F / "a.gif");
    fs::create_directory_symlink(F, F / "loop");       // would recurse without end
    fs::create_symlink(F / "a.gif", F / "link.gif");
    const auto Q = Drop({F.string()});
    auto Sorted = Q;
    std::sort(Sorted.begin(), Sorted.end());
    EXPECT_EQ(Sorted, (std::vector<std::string>{F.string() + "/a.gif", F.string() + "/link.gif"}));
}

struct TRefusal {
    const char* Name;    ///< below the test folder; the item dropped
    const char* Reason;  ///< the reason reported, from its start
};

// Everything dropped that holds nothing to split is reported, and the rest is still queued.
TEST(FileGathering, PathsThatCannotBeSplitAreReported) {
    TTempDir T;
    Touch(T / "notes.txt");
    Touch(T / "a.gif");
    fs::create_symlink(T / "nothing", T / "dangling");
    const std::string TooLong(300, 'n');
    const std::vector<TRefusal> Cases = {{"missing", "does not exist"},
                                         {"notes.txt", "is not a .gif file"},
                                         {"dangling", "is a broken link"},
                                         {TooLong.c_str(), "cannot be read: File name too long"}};
    std::vector<std::string> Paths = {T / "a.gif"};
    for (const TRefusal& C : Cases) Paths.push_back(T / C.Name);
    std::vector<std::string> Queue, Reported;
    TDropFiles D(Paths);
    WMDropFiles(
        &D, [&](const std::string& P) { Queue.push_back(P); },
        [&](const std::string& P, const std::string& Reason) { Reported.push_back(P + ": " + Reason); });
    EXPECT_EQ(Queue, std::vector<std::string>{T / "a.gif"});
    ASSERT_EQ(Reported.size(), Cases.size());
    for (std::size_t i = 0; i < Cases.size(); ++i)
        EXPECT_EQ(Reported[i], T / Cases[i].Name + ": " + Cases[i].Reason);
}

TEST(FileGathering, UnreadableOrMissingFoldersAddNothing) {
    TTempDir T;
    std::vector<std::string> List;
    AddFilesFromFolder((T / "missing").c_str(), ".GIF", List, false);
    EXPECT_TRUE(List.empty());
    Touch(T / "top.gif");
    Touch(T.Path() / "sub" / "inner.gif");
    AddFilesFromFolder(T.Path().string(), ".GIF", List, true);  // no subfolders
    EXPECT_EQ(List, (std::vector<std::string>{T.Path().string() + "/top.gif"}));
    List.clear();
    AddFilesFromFolder(T.Path().string() + "/", "", List, true);  // empty filter: every file
    EXPECT_EQ(List, (std::vector<std::string>{T.Path().string() + "/top.gif"}));
}

}  // namespace

TEST(FileGathering, EachQueuedPathComesWithTheFolderWhoseScanFoundIt) {
    TTempDir T;
    Touch(T.Path() / "tree" / "a.gif");
    Touch(T.Path() / "tree" / "sub" / "b.gif");
    Touch(T.Path() / "named.gif");
    const std::string Tree = T / "tree";
    TDropFiles D({T / "named.gif", Tree});
    std::vector<std::pair<std::string, std::string>> Got;
    WMDropFilesWithRoots(&D, [&](const std::string& P, const std::string& Root) { Got.emplace_back(P, Root); });
    std::sort(Got.begin() + 1, Got.end());
    const std::vector<std::pair<std::string, std::string>> Want = {
        {T / "named.gif", ""}, {Tree + "/a.gif", Tree}, {Tree + "/sub/b.gif", Tree}};
    EXPECT_EQ(Got, Want);
    EXPECT_TRUE(D.Finished());
}

// Each folder's entries in natural order, whatever order the file system lists them in: digit
// runs by value, letters in any case (names that differ only in case: lower case first); a
// subfolder's files where the subfolder stands.
TEST(FileGathering, FolderEntriesInNaturalOrder) {
    TTempDir T;
    const fs::path F = T.Path() / "frames";
    for (const char* N : {"f10.gif", "F9.gif", "f1.gif", "f2/b.gif", "f2/a10.gif", "f2/a9.gif", "f02.gif", "g.gif", "E.gif", "x.GIF", "x.gif"})
        Touch(F / N);
    const std::string B = F.string() + "/";
    // "f2" and "f02.gif" hold the same number; the shorter name comes first.
    EXPECT_EQ(Drop({F.string()}), (std::vector<std::string>{B + "E.gif", B + "f1.gif", B + "f2/a9.gif", B + "f2/a10.gif", B + "f2/b.gif",
                                                            B + "f02.gif", B + "F9.gif", B + "f10.gif", B + "g.gif",
                                                            B + "x.gif", B + "x.GIF"}));
}
