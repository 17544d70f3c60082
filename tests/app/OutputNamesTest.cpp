// Frame name templates and the output folders under an output root.
#include <gtest/gtest.h>

#include "app/OutputNames.h"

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

}  // namespace
