// The progress line's pieces: columns of UTF-8 text, the cut in the middle, the fit; and the
// entries of a --files-from list as they come.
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
        {"\n\n" + std::string(4095, 'p') + "\n", false, {std::string(4095, 'p')}, ""},  // a path as long as one can be
        {"a.gif\n\n" + std::string(4096, 'p'), false, {}, "line 3 is longer than 4095 bytes, which no path can be"},
        {std::string(4096, 'p') + '\0', true, {}, "entry 1 is longer than 4095 bytes, which no path can be"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        std::vector<std::string> Paths;
        std::string Error;
        EXPECT_EQ(SplitPathList(C.Text, C.Null ? lsNul : lsNewline, Paths, Error), C.Error.empty());
        EXPECT_EQ(Error, C.Error);
        if (C.Error.empty()) {
            EXPECT_EQ(Paths, C.Paths);
        }
        // Read as it comes, a byte at a time, the list gives the same entries or refusal.
        std::vector<std::string> Streamed;
        TPathListParser Parser(C.Null ? lsNul : lsNewline, std::int64_t(1) << 40, Streamed);
        bool Ok = true;
        for (std::size_t i = 0; i < C.Text.size() && Ok; ++i) Ok = Parser.Add(std::string_view(C.Text).substr(i, 1));
        EXPECT_EQ(Ok && Parser.Finish(), C.Error.empty());
        EXPECT_EQ(Parser.Error(), C.Error);
        if (C.Error.empty()) {
            EXPECT_EQ(Streamed, C.Paths);
        }
    }
}

// A list costs what it holds: its bytes and a fixed share per entry, refused past its budget,
// whether the entries are many or empty.
TEST(PathList, AListPastItsBudgetIsRefused) {
    const std::int64_t Budget = 10 * (kListEntryCost + 6);
    std::vector<std::string> Paths;
    TPathListParser Fits(lsNewline, Budget, Paths);
    EXPECT_TRUE(Fits.Add(std::string(60, '\n')) && Fits.Add("a.gif\n") && Fits.Finish()) << Fits.Error();
    std::string Many;
    for (int i = 0; i < 11; ++i) Many += "a.gif\n";
    TPathListParser TooMany(lsNewline, Budget, Paths);
    EXPECT_FALSE(TooMany.Add(Many));
    EXPECT_NE(TooMany.Error().find("holds more paths than the memory allowed for a list keeps"), std::string::npos);
    TPathListParser Empty(lsNul, Budget, Paths);
    EXPECT_FALSE(Empty.Add(std::string(std::size_t(Budget) + 1, '\0')));
    EXPECT_NE(Empty.Error().find("is longer than the memory allowed for a list"), std::string::npos);
}
