/*
 * Checks ExtensionOf and AbsolutePath on fixed strings, none of which the tests create on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/PathPieces.h"

namespace {

TEST(PathPieces, ExtensionOfTheLastPiece) {
    // The extension runs from the last dot of the last piece, dot included, so ".hidden" is all
    // extension and "/x.y/" has none.
    const struct {
        const char* Path;
        const char* Ext;
    } Cases[] = {
        {"a.gif", ".gif"},      {"dir/A.GIF", ".GIF"},  {"a.png.bak", ".bak"}, {"a", ""},
        {"dir.d/a", ""},        {"dir.d/a.gif", ".gif"}, {".hidden", ".hidden"}, {"a.", "."},
        {"", ""},               {"/x.y/", ""},           {"a..b", ".b"},
    };
    for (const auto& C : Cases) EXPECT_EQ(ExtensionOf(C.Path), C.Ext) << C.Path;
}

TEST(PathPieces, AbsolutePathIsNormalised) {
    // A relative input is resolved against the current directory.
    const std::string Cwd = std::filesystem::current_path().string();
    EXPECT_EQ(AbsolutePath("/a/./b//c/../d"), "/a/b/d");
    EXPECT_EQ(AbsolutePath("x/../y.gif"), Cwd + "/y.gif");
    EXPECT_EQ(AbsolutePath("/"), "/");
}

}  // namespace
