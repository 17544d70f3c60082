/*
 * Replaces files in a fresh temporary folder and then checks what the target name holds and which
 * names are left beside it, so that a leftover temporary shows up as an extra entry. Text builds
 * the writer that fills the new file and can report failure on request. THook and SetSyncHook run
 * test code in the middle of a replacement. The hooks, the file-size limit and the signal handler
 * outlast the call they are set for, so the cases put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "app/SafeSave.h"
#include "image/IEErrors.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as "", so a comparison with expected text fails instead of
// throwing.
std::string Read(const std::string& P) {
    std::ifstream F(P, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

// Names that start with a dot are listed too, which is what exposes a temporary file. The sort is
// needed because directory_iterator gives no fixed order.
std::vector<std::string> EntriesIn(const fs::path& Dir) {
    std::vector<std::string> Out;
    for (const auto& E : fs::directory_iterator(Dir)) Out.push_back(E.path().filename().string());
    std::sort(Out.begin(), Out.end());
    return Out;
}

// S and Complete are captured by copy, since the writer runs after the arguments are gone. The
// write comes first in the condition: Text("half", false) puts all four bytes into the stream and
// then returns false, a failure without any stream error.
TFileWriter Text(const std::string& S, bool Complete = true) {
    return [S, Complete](TStream& Out) { return Out.Write(S.data(), std::int64_t(S.size())) == std::int64_t(S.size()) && Complete; };
}

// Installs a temporary-file hook for the duration of a scope.
class THook {
public:
    explicit THook(std::function<void(int, const std::string&)> H) { SetTemporaryFileHook(std::move(H)); }
    // Clears the hook rather than restoring an earlier one, so two THook objects must not overlap.
    ~THook() { SetTemporaryFileHook(nullptr); }
};

TEST(SafeReplaceFile, CompleteWriteReplacesTheFile) {
    TTempDir T;
    std::ofstream(T / "0.png") << "old";
    SafeReplaceFile(T / "0.png", Text("new"));
    EXPECT_EQ(Read(T / "0.png"), "new");
    EXPECT_EQ(EntriesIn(T.Path()), std::vector<std::string>{"0.png"});
}

TEST(SafeReplaceFile, AFileThatReplacesAnotherIsSyncedBeforeTheRename) {
    TTempDir T;
    std::vector<std::string> Synced;
    SetSyncHook([&](const std::string& Name) {
        // Before the rename: the name still holds the old file.
        Synced.push_back(Name + " over " + Read(T / Name));
    });
    SafeReplaceFile(T / "0.png", Text("first"));   // a new name: nothing to lose, no sync
    SafeReplaceFile(T / "0.png", Text("second"));  // replaces the first
    // The hook refers to Synced and T, so it is removed while both still exist.
    SetSyncHook(nullptr);
    EXPECT_EQ(Synced, std::vector<std::string>{"0.png over first"});
    EXPECT_EQ(Read(T / "0.png"), "second");
}

TEST(SafeReplaceFile, FailedOrThrowingWriteKeepsTheOldFile) {
    TTempDir T;
    std::ofstream(T / "0.png") << "old";
    EXPECT_THROW(SafeReplaceFile(T / "0.png", Text("half", false)), EIEError);
    EXPECT_THROW(SafeReplaceFile(T / "0.png",
                                 [](TStream& Out) -> bool {
                                     Out.Write("half", 4);
                                     throw std::runtime_error("disk gone");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(Read(T / "0.png"), "old");
    EXPECT_EQ(EntriesIn(T.Path()), std::vector<std::string>{"0.png"});  // no temporary left behind
}

TEST(SafeReplaceFile, UnwritableFolderIsACreateError) {
    TTempDir T;
    // The folder is absent, not just read-only, so this holds for root as well.
    EXPECT_THROW(SafeReplaceFile(T / "missing/0.png", Text("x")), EFCreateError);
}

TEST(SafeReplaceFile, WriteFailureNamesItsCause) {
    TTempDir T;
    std::ofstream(T / "0.png") << "old";
    rlimit Old{};
    ::getrlimit(RLIMIT_FSIZE, &Old);
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with EFBIG, the "File too large" expected below.
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Old;
    // Lowering the soft limit alone lets it be raised again without privileges.
    Small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &Small);
    std::string Message;
    try {
        SafeReplaceFile(T / "0.png", Text(std::string(256 * 1024, 'x')));
    } catch (const EIEError& E) {
        Message = E.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &Old);
    // Put back after the limit: the other way round, a write in between could end the process.
    std::signal(SIGXFSZ, OldHandler);
    EXPECT_EQ(Message, "Cannot write file \"" + T / "0.png" + "\". File too large");
    EXPECT_EQ(Read(T / "0.png"), "old");
    EXPECT_EQ(EntriesIn(T.Path()), std::vector<std::string>{"0.png"});
}

// Whoever can write into the folder swaps the temporary file for a link to a file of someone
// else's: that file is never written, and the link never becomes the frame file.
TEST(SafeReplaceFile, TemporaryFileSwappedForALinkIsNeverFollowed) {
    TTempDir T;
    fs::create_directories(T.Path() / "out");
    std::ofstream(T / "secret") << "secret";
    std::ofstream(T / "out/0.png") << "old";
    THook Swap([&](int FolderFd, const std::string& Temp) {
        ASSERT_EQ(::unlinkat(FolderFd, Temp.c_str(), 0), 0);
        ASSERT_EQ(::symlinkat((T / "secret").c_str(), FolderFd, Temp.c_str()), 0);
    });
    std::string Message;
    try {
        SafeReplaceFile(T / "out/0.png", Text("new frame"));
    } catch (const EIEError& E) {
        Message = E.what();
    }
    EXPECT_NE(Message.find("temporary file was replaced"), std::string::npos) << Message;
    EXPECT_EQ(Read(T / "secret"), "secret");
    EXPECT_EQ(Read(T / "out/0.png"), "old");
    EXPECT_FALSE(fs::is_symlink(T / "out/0.png"));
    EXPECT_EQ(EntriesIn(T.Path() / "out"), std::vector<std::string>{"0.png"});
}

// The folder is held by its descriptor: moved away during the write, it still gets the file
// and keeps no temporary.
TEST(SafeFolder, FolderMovedDuringTheWriteKeepsNothingBehind) {
    TTempDir T;
    fs::create_directories(T.Path() / "out");
    int E = 0;
    const auto Folder = TSafeFolder::Open(T / "out", E);
    ASSERT_TRUE(Folder);
    // From this rename on, the path "out" leads nowhere; the new file reaches "moved" through the
    // open descriptor.
    THook Move([&](int, const std::string&) { fs::rename(T.Path() / "out", T.Path() / "moved"); });
    Folder->ReplaceFile("0.png", Text("frame"));
    EXPECT_EQ(EntriesIn(T.Path() / "moved"), std::vector<std::string>{"0.png"});
    EXPECT_EQ(Read(T / "moved/0.png"), "frame");
}

struct TNameCase {
    const char* Entry;
    const char* Target;  ///< "" when Entry is not a temporary name
};

TEST(SafeFolder, TemporaryNamesFollowOneExactPattern) {
    EXPECT_EQ(TemporaryTargetOf(TemporaryNameFor("12.png")), "12.png");
    EXPECT_NE(TemporaryNameFor("0.png"), TemporaryNameFor("0.png"));
    // The two matches have a dot, the target, ".gifsplit-" and six letters or digits. The others
    // each break one part: five characters, a trailing "~", no leading dot, a "-" in the suffix,
    // no target, another marker.
    const TNameCase Cases[] = {{".3.png.gifsplit-a8Zq0T", "3.png"}, {".3.png.gifsplit-000000", "3.png"},
                               {".3.png.gifsplit-a8Zq0", ""},       {".3.png.gifsplit-a8Zq0T~", ""},
                               {"3.png.gifsplit-a8Zq0T", ""},       {".3.png.gifsplit-a8Z-0T", ""},
                               {".gifsplit-a8Zq0T", ""},            {".3.png.XXXXXX", ""}};
    for (const TNameCase& C : Cases) EXPECT_EQ(TemporaryTargetOf(C.Entry), C.Target) << C.Entry;
}

}  // namespace
