#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#include <filesystem>
#include <string>

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::filesystem::path& Path() const { return fPath; }
    /// A path inside the folder, as a native string.
    std::string operator/(const std::string& Name) const { return (fPath / Name).string(); }

private:
    std::filesystem::path fPath;
};
