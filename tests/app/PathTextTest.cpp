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
