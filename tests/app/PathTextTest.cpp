#include <gtest/gtest.h>

#include "app/PathText.h"

TEST(PrintablePath, EscapesControlCharactersAsLsDoes) {
    const std::pair<std::string, std::string> Cases[] = {
        {"plain/name.gif", "plain/name.gif"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\a\b\f\v", "\\a\\b\\f\\v"},
        {"back\\slash", "back\\\\slash"},
        {std::string("\x1b[2Jx\x7f", 6), "\\033[2Jx\\177"},
        {std::string("nul\0end", 7), "nul\\000end"},
        {"猫.gif", "猫.gif"},
        {"\xff\xfe", "\xff\xfe"},
    };
    for (const auto& [In, Want] : Cases) EXPECT_EQ(PrintablePath(In), Want) << In;
}
