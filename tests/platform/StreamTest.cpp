#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/Stream.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct TFileCase {
    const char* Name;
    const char* Problem;
    int Errno;  ///< what a stream opened for reading reports
};

// Every kind of path a GIF name may stand for; none of the checks waits on a FIFO without a
// writer, and a stream never opens one either.
TEST(ReadableFileProblem, RegularFilesOnlyAndNoWaiting) {
    TTempDir T;
    std::ofstream(T / "file.gif") << "GIF89a";
    fs::create_directories(T.Path() / "dir.gif");
    ASSERT_EQ(::mkfifo((T / "fifo.gif").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", T / "null.gif");
    fs::create_symlink(T / "nothing", T / "dangling.gif");
    const TFileCase Cases[] = {{"file.gif", "", 0},
                               {"dir.gif", "cannot be opened: Is a directory", EISDIR},
                               {"fifo.gif", "is not a regular file", EINVAL},
                               {"null.gif", "is not a regular file", EINVAL},
                               {"dangling.gif", "cannot be opened: it is a broken link", ENOENT},
                               {"missing.gif", "cannot be opened: No such file or directory", ENOENT}};
    for (const TFileCase& C : Cases) {
        EXPECT_EQ(ReadableFileProblem(T / C.Name), C.Problem) << C.Name;
        TFileStream S(T / C.Name, fmOpenRead);
        EXPECT_EQ(S.IsOpen(), C.Errno == 0) << C.Name;
        EXPECT_EQ(S.ErrorCode(), C.Errno) << C.Name;
    }
}

}  // namespace
