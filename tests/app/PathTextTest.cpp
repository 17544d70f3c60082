// Paths in message lines: control characters escaped as `ls -b` shows them, so that a file name
// cannot start a line of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

#include "app/PathText.h"
#include "support/TempDir.h"

namespace {

TEST(PrintablePath, EscapesControlCharactersOnly) {
    const std::pair<std::string, std::string> Cases[] = {
        {"/gifs/cat.gif", "/gifs/cat.gif"},
        {"a\nb", "a\\nb"},
        {"\t\r\a\b\f\v", "\\t\\r\\a\\b\\f\\v"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"\x1b[31m", "\\033[31m"},
        {"\x01\x1f\x7f", "\\001\\037\\177"},
        {"动画 é.gif", "动画 é.gif"},  // valid UTF-8 stays as it is
        {"\xc2\x9b[31m", "\\302\\233[31m"},  // U+009B, a C1 control, each of its bytes
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\302\\200\\302\\237\xc2\xa0"},  // C1 from U+0080 to U+009F only
        {"raw\x9b.gif", "raw\\233.gif"},    // a byte of no sequence
        {"\xff\xfe", "\\377\\376"},
        {"\xc3", "\\303"},                  // a sequence cut short
        {"\xe6\x97", "\\346\\227"},
        {"\xc0\xaf", "\\300\\257"},      // an overlong "/"
        {"\xed\xa0\x80", "\\355\\240\\200"},  // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // U+1F600 stays
        {"", ""},
    };
    for (const auto& [Raw, Shown] : Cases) EXPECT_EQ(PrintablePath(Raw), Shown) << Shown;
}

TEST(PrintablePath, ANameWithANewlineCannotForgeAnErrorLine) {
    const TTempDir T;
    const std::string Path = T / "bad\nerror: forged.gif";
    std::ofstream(Path) << "not a GIF";
    const std::string Err = T / "stderr.txt";
    const std::string Command = std::string(GIFSPLIT_BIN) + " --quiet '" + Path + "' 2>'" + Err + "' >/dev/null";
    const int Status = std::system(Command.c_str());
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 1);
    std::ifstream In(Err);
    const std::string Text{std::istreambuf_iterator<char>(In), {}};
    EXPECT_NE(Text.find("error: " + T.Path().string() + "/bad\\nerror: forged.gif: is not a GIF file\n"), std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("\nerror: forged"), std::string::npos) << Text;
}

}  // namespace
