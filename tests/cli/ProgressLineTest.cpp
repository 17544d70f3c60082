// The progress line's pieces: columns of UTF-8 text, the cut in the middle, the fit.
#include <gtest/gtest.h>

#include "app/PathList.h"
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

// The entries of a list, or the refusal naming the line: a table of texts and what they give.
TEST(PathList, NewlineOrNulSeparatedWithEmptyEntriesLeftOutAndNulInALineRefused) {
    struct TCase {
        std::string Text;
        bool Null;
        std::vector<std::string> Paths;
        std::string Error;
    };
    const std::vector<TCase> Cases = {
        {"a.gif\n\nb c.gif\n", false, {"a.gif", "b c.gif"}, ""},
        {"last-without-break.gif", false, {"last-without-break.gif"}, ""},
        {std::string("x\ny.gif\0 z.gif\0\0", 16), true, {"x\ny.gif", " z.gif"}, ""},
        {"", false, {}, ""},
        // A -print0 list read without --null: refused, not split into a shorter name.
        {std::string("ok.gif\n\na.gif\0b.gif\nc.gif\n", 26), false, {},
         "line 3 holds a NUL byte, which no file name can (a list made with find -print0 needs --null)"},
        {std::string("\0", 1), false, {}, "line 1 holds a NUL byte, which no file name can (a list made with find -print0 needs --null)"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        std::vector<std::string> Paths;
        std::string Error;
        EXPECT_EQ(SplitPathList(C.Text, C.Null, Paths, Error), C.Error.empty());
        EXPECT_EQ(Error, C.Error);
        if (C.Error.empty()) {
            EXPECT_EQ(Paths, C.Paths);
        }
    }
}
