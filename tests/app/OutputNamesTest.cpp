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
