#include "app/FileGathering.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "platform/NaturalCompare.h"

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
    // Each folder's entries in natural order ("frame2" before "frame10"), whatever order the
    // file system lists them in.
    std::vector<std::filesystem::directory_entry> Entries;
    for (; It != End; It.increment(Ec)) {
        if (Ec) break;
        Entries.push_back(*It);
    }
    std::sort(Entries.begin(), Entries.end(), [](const auto& A, const auto& B) {
        const std::string NameA = A.path().filename().string(), NameB = B.path().filename().string();
        const int Order = StrCmpLogical(NameA, NameB);
        return Order != 0 ? Order < 0 : NameA < NameB;  // "a01" and "a1": by their bytes
    });
    for (const std::filesystem::directory_entry& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        const std::string Path = Base + Name;
        std::error_code Ec2;
        // A link to a folder is not followed: a loop of links would never end.
        const bool Link = Entry.is_symlink(Ec2);
        const bool Dir = !Link && Entry.is_directory(Ec2);
        if (Dir) {
            if (Name.empty() || Name[0] == '.' || NoSubFolders) continue;
            AddFilesFromFolder(Path, Filter, List, false);
            continue;
        }
        if (Link && Entry.is_directory(Ec2)) continue;
        if (UpperFilter.empty()) {
            List.push_back(Path);
            continue;
        }
        const std::string Ext = Upper(ExtensionOf(Path));
        if (!Ext.empty() && Ext == UpperFilter) List.push_back(Path);
    }
}

void WMDropFiles(HDROP Drop, const std::function<void(const std::string&)>& AppendToQueue) {
    const unsigned Count = DragQueryFile(Drop, 0xFFFFFFFFu, nullptr);
    for (unsigned i = 0; i < Count; ++i) {
        std::string Path;
        DragQueryFile(Drop, i, &Path);
        if (Upper(ExtensionOf(Path)) == ".GIF") {
            AppendToQueue(Path);
        } else if (IsFolder(Path)) {
            std::vector<std::string> Found;
            AddFilesFromFolder(Path, ".GIF", Found, false);
            for (const std::string& F : Found) AppendToQueue(F);
        }
    }
    DragFinish(Drop);
}
