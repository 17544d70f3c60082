// A file named on the command line or listed is split when its content is a GIF, whatever its
// name; folder scans keep taking the .gif files only.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "support/GifBuilder.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const std::string& Path, const std::vector<std::uint8_t>& B) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program is run on it.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

// Two images, so a full split writes 0.png and 1.png; the tests look for 1.png, which shows that
// the split got past the first frame.
std::vector<std::uint8_t> TwoFrames() {
    GifBuilder B;
    B.Screen(2, 2, {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)});
    B.Gce(1, -1, 5).Image(0, 0, 2, 2, {0, 1, 1, 0});
    B.Gce(1, -1, 5).Image(0, 0, 1, 1, {1});
    return B.Trailer().Bytes();
}

// Just the PNG signature and the start of the first chunk: enough to be something other than a
// GIF, whatever the file is called.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

struct TNameCase {
    const char* File;
    bool Gif;
    const char* Folder;  ///< where its frames go; "" when it is refused
};

class AnyName : public ::testing::TestWithParam<TNameCase> {};

TEST_P(AnyName, NamedOrListedTheContentDecides) {
    const TNameCase& C = GetParam();
    TTempDir T;
    WriteBytes(T / C.File, C.Gif ? TwoFrames() : kPng);
    const std::string Listed = T / C.File;
    // The list is one path with no newline after it, so the last line has to count even when it is
    // not ended.
    WriteBytes(T / "list", std::vector<std::uint8_t>(Listed.begin(), Listed.end()));
    // The same file is given twice, first as an argument and then through the list, and both runs
    // must end alike.
    for (const std::vector<std::string>& Args : {std::vector<std::string>{T / C.File}, {"--files-from", T / "list"}}) {
        std::vector<std::string> Argv = {GIFSPLIT_EXE, "-q", "--json"};
        Argv.insert(Argv.end(), Args.begin(), Args.end());
        const TProgramRun R = RunProgram(Argv);
        if (C.Gif) {
            EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;
            EXPECT_TRUE(fs::exists(T.Path() / C.Folder / "1.png")) << C.File;
            EXPECT_NE(R.Stdout.find("\"folder\":\"" + (T / C.Folder) + "\""), std::string::npos) << R.Stdout;
            // Otherwise the second run would find the frames of the first, and the check for 1.png
            // would prove nothing.
            fs::remove_all(T.Path() / C.Folder);
        } else {
            EXPECT_EQ(R.ExitStatus, 1);
            EXPECT_NE(R.Stderr.find("error: " + (T / C.File) + ": is not a GIF file\n"), std::string::npos) << R.Stderr;
        }
    }
}

// Only the last extension is dropped, so "x.gif.part" gives "x.gif/". A name without one gets
// ".frames" added, as a folder cannot have the name of the file beside it. The "x.gif" here holds
// the PNG bytes and is refused in spite of its name.
INSTANTIATE_TEST_SUITE_P(Names, AnyName,
                         ::testing::Values(TNameCase{"x.bin", true, "x/"}, TNameCase{"x.gif.part", true, "x.gif/"},
                                           TNameCase{"noextension", true, "noextension.frames/"},
                                           TNameCase{"UPPER.GIF", true, "UPPER/"}, TNameCase{"x.gif", false, ""},
                                           TNameCase{"notes.txt", false, ""}),
                         [](const auto& I) {
                             std::string N = I.param.File;
                             for (char& Ch : N)
                                 if (!std::isalnum(static_cast<unsigned char>(Ch))) Ch = '_';
                             return N;
                         });

// Both files hold the same GIF, so only the extension can make the difference.
TEST(AnyName, FolderScansTakeTheGifFilesByTheirExtension) {
    TTempDir T;
    fs::create_directories(T.Path() / "tree");
    WriteBytes(T / "tree/a.gif", TwoFrames());
    WriteBytes(T / "tree/b.bin", TwoFrames());
    const TProgramRun R = RunProgram({GIFSPLIT_EXE, "-q", T / "tree"});
    EXPECT_EQ(R.ExitStatus, 0) << R.Stderr;
    EXPECT_TRUE(fs::exists(T / "tree/a/1.png"));
    // "tree/b" is where the frames of b.bin would go if it were named directly, as "x.bin" goes to
    // "x/" above.
    EXPECT_FALSE(fs::exists(T / "tree/b"));
}

}  // namespace
