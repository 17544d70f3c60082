#include "app/FileGathering.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

// From the last '.' after the last '/' to the end, dot included; empty when there is none.
std::string ExtensionOf(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    const std::size_t Dot = Path.find_last_of('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
    return Path.substr(Dot);
}

std::string Upper(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return char(C >= 'a' && C <= 'z' ? C - 32 : C); });
    return S;
}

bool IsFolder(const std::string& Path) {
    struct stat St {};
    return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

}  // namespace

void AddFilesFromFolder(const std::string& Folder, const std::string& Filter, std::vector<std::string>& List,
                        bool NoSubFolders) {
    std::string Base = Folder;
    if (Base.empty() || Base.back() != '/') Base += '/';
    const std::string UpperFilter = Upper(Filter);
    std::error_code Ec;
    std::filesystem::directory_iterator It(Base, Ec), End;
    if (Ec) return;  // unreadable or gone: adds nothing
    for (; It != End; It.increment(Ec)) {
        if (Ec) break;
        const std::string Name = It->path().filename().string();
        const std::string Path = Base + Name;
        std::error_code Ec2;
        // A link to a folder is not followed: a loop of links would never end.
        const bool Link = It->is_symlink(Ec2);
        const bool Dir = !Link && It->is_directory(Ec2);
        if (Dir) {
            if (Name.empty() || Name[0] == '.' || NoSubFolders) continue;
            AddFilesFromFolder(Path, Filter, List, false);
            continue;
        }
        if (Link && It->is_directory(Ec2)) continue;
        if (UpperFilter.empty()) {
            List.push_back(Path);
            continue;
        }
        const std::string Ext = Upper(ExtensionOf(Path));
        if (!Ext.empty() && Ext == UpperFilter) List.push_back(Path);
    }
}

void WMDropFilesWithRoots(HDROP Drop,
                          const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue) {
    const unsigned Count = DragQueryFile(Drop, 0xFFFFFFFFu, nullptr);
    for (unsigned i = 0; i < Count; ++i) {
        std::string Path;
        DragQueryFile(Drop, i, &Path);
        if (Upper(ExtensionOf(Path)) == ".GIF") {
            AppendToQueue(Path, std::string());
        } else if (IsFolder(Path)) {
            std::vector<std::string> Found;
            AddFilesFromFolder(Path, ".GIF", Found, false);
            for (const std::string& F : Found) AppendToQueue(F, Path);
        }
    }
    DragFinish(Drop);
}

void WMDropFiles(HDROP Drop, const std::function<void(const std::string&)>& AppendToQueue) {
    WMDropFilesWithRoots(Drop, [&](const std::string& Path, const std::string&) { AppendToQueue(Path); });
}
