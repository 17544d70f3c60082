// The progress line's pieces: columns of UTF-8 text, the cut in the middle, the fit.
#include <gtest/gtest.h>

#include "cli/Options.h"
#include "cli/Progress.h"

TEST(ProgressLine, MiddleCutKeepsBothEndsWithinTheColumns) {
    struct TCase {
        std::string Text;
        int Columns;
        std::string Want;
    };
    const TCase Cases[] = {
        {"short.gif", 20, "short.gif"},
        {"abcdefghij.gif", 9, "abcd….gif"},
        {"abcdefghij.gif", 1, "…"},
        {"abcdefghij.gif", 0, ""},
        {"猫猫猫猫猫猫.gif", 9, "猫猫猫…if"},  // wide characters take two columns
        {"猫猫猫猫猫猫.gif", 8, "猫猫…gif"},
        {"\xff\xfe\xfd\xfc\xfb", 3, "\xff…\xfb"},  // stray bytes count one column each
    };
    for (const TCase& C : Cases) {
        const std::string Got = MiddleCut(C.Text, C.Columns);
        EXPECT_EQ(Got, C.Want) << C.Text << " in " << C.Columns;
        EXPECT_LE(DisplayWidth(Got), std::max(C.Columns, 0));
    }
}

TEST(ProgressLine, FitsEveryWidthAndShowsTheCounts) {
    const std::string Name = "猫の動画_とても長い名前_" + std::string(60, 'x') + "_007.gif";
    for (int Columns = 1; Columns <= 220; ++Columns) {
        const std::string Line = ProgressLine(Columns, 7, 12, Name, 45, 120);
        EXPECT_LE(DisplayWidth(Line), Columns - 1) << Columns << ": " << Line;
        if (Columns >= 40) {
            EXPECT_EQ(Line.rfind("7/12 ", 0), 0u) << Line;
            EXPECT_NE(Line.find(" 45/120"), std::string::npos) << Line;
            EXPECT_NE(Line.find("7.gif"), std::string::npos) << Line;
        }
    }
    EXPECT_NE(ProgressLine(200, 1, 1, "a.gif", 60, 120).find("[" + std::string(15, '#') + std::string(15, ' ') + "]"),
              std::string::npos);
}

TEST(PathList, NewlineOrNulSeparatedWithEmptyEntriesLeftOut) {
    EXPECT_EQ(SplitPathList("a.gif\n\nb c.gif\n", false), (std::vector<std::string>{"a.gif", "b c.gif"}));
    EXPECT_EQ(SplitPathList("last-without-break.gif", false), (std::vector<std::string>{"last-without-break.gif"}));
    EXPECT_EQ(SplitPathList(std::string("x\ny.gif\0 z.gif\0\0", 16), true),
              (std::vector<std::string>{"x\ny.gif", " z.gif"}));
    EXPECT_TRUE(SplitPathList("", false).empty());
}
