#include <gtest/gtest.h>

#include "app/PathText.h"

namespace {

struct TPathCase {
    std::string Path;
    std::string Shown;
};

TEST(PrintablePath, ControlCharactersAreEscapedAsLsDoes) {
    const TPathCase Cases[] = {
        {"/gifs/cat.gif", "/gifs/cat.gif"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\a\b\f\v", "\\a\\b\\f\\v"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"\x1b[31mred\x7f", "\\033[31mred\\177"},
        {"/动画/é.gif", "/动画/é.gif"},
    };
    for (const TPathCase& C : Cases) EXPECT_EQ(PrintablePath(C.Path), C.Shown) << C.Shown;
}

}  // namespace
