/*
 * Maps GIF paths to the folder for their frames and to the path of frame 10, one table row per
 * test. SplitNamesOf derives the folder from the path, and FramePathOf builds the frame's path
 * from that result, so an error in the folder shows in both checks.
 */
#include <gtest/gtest.h>

#include "app/SplitJob.h"

namespace {

// Folder ends in a slash, and Frame10 is that folder plus "10.png". "/gifs/....gif" leaves "...",
// an ordinary name, and keeps it; "/gifs/...gif" would leave "..", so its full name gets ".frames"
// instead.
struct NameCase {
    const char* Gif;
    const char* Folder;
    const char* Frame10;
};

class SplitNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SplitNamesTest, FolderAndFramePaths) {
    const TSplitNames N = SplitNamesOf(GetParam().Gif);
    EXPECT_EQ(N.Folder, GetParam().Folder);
    EXPECT_EQ(FramePathOf(N, 10), GetParam().Frame10);
}

// Only the trailing extension is removed, matched as it stands; a base name that would name the
// GIF's own folder or its parent is never used.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitNamesTest,
    ::testing::Values(NameCase{"/gifs/cat.gif", "/gifs/cat/", "/gifs/cat/10.png"},
                      NameCase{"/gifs/a.gif.gif", "/gifs/a.gif/", "/gifs/a.gif/10.png"},
                      NameCase{"/gifs/x.gifts.gif", "/gifs/x.gifts/", "/gifs/x.gifts/10.png"},
                      NameCase{"/gifs/Cat.GIF", "/gifs/Cat/", "/gifs/Cat/10.png"},
                      NameCase{"/gifs/b.gif.GIF", "/gifs/b.gif/", "/gifs/b.gif/10.png"},
                      NameCase{"/gifs/x.", "/gifs/x/", "/gifs/x/10.png"},
                      NameCase{"/gifs/noext", "/gifs/noext.frames/", "/gifs/noext.frames/10.png"},
                      NameCase{"/gifs/.gif", "/gifs/.gif.frames/", "/gifs/.gif.frames/10.png"},
                      NameCase{"/gifs/..gif", "/gifs/..gif.frames/", "/gifs/..gif.frames/10.png"},
                      NameCase{"/gifs/...gif", "/gifs/...gif.frames/", "/gifs/...gif.frames/10.png"},
                      NameCase{"/gifs/....gif", "/gifs/.../", "/gifs/.../10.png"},
                      NameCase{"rel.gif", "rel/", "rel/10.png"},
                      NameCase{"/动画/动画.gif", "/动画/动画/", "/动画/动画/10.png"}),
    [](const auto& I) { return "Case" + std::to_string(I.index); });

}  // namespace
