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
