#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/SafeSave.h"
#include "image/IEErrors.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& P) {
    std::ifstream F(P, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

std::size_t EntriesIn(const fs::path& Dir) {
    return std::size_t(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()));
}

TEST(SafeReplaceFile, CompleteWriteReplacesTheFile) {
    TTempDir T;
    std::ofstream(T / "0.png") << "old";
    SafeReplaceFile(T / "0.png", [](const std::string& Temp) {
        std::ofstream(Temp) << "new";
        return true;
    });
    EXPECT_EQ(Read(T / "0.png"), "new");
    EXPECT_EQ(EntriesIn(T.Path()), 1u);
}

TEST(SafeReplaceFile, FailedOrThrowingWriteKeepsTheOldFile) {
    TTempDir T;
    std::ofstream(T / "0.png") << "old";
    EXPECT_THROW(SafeReplaceFile(T / "0.png",
                                 [](const std::string& Temp) {
                                     std::ofstream(Temp) << "half";
                                     return false;
                                 }),
                 EIEError);
    EXPECT_THROW(SafeReplaceFile(T / "0.png",
                                 [](const std::string& Temp) -> bool {
                                     std::ofstream(Temp) << "half";
                                     throw std::runtime_error("disk gone");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(Read(T / "0.png"), "old");
    EXPECT_EQ(EntriesIn(T.Path()), 1u);  // no temporary left behind
}

TEST(SafeReplaceFile, UnwritableFolderIsACreateError) {
    TTempDir T;
    EXPECT_THROW(SafeReplaceFile(T / "missing/0.png", [](const std::string&) { return true; }), EFCreateError);
}

}  // namespace
