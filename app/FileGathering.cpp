#include "app/FileGathering.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "platform/NaturalCompare.h"
#include "platform/PathPieces.h"

namespace {

// From the last '.' after the last '/' to the end, dot included; empty when there is none.
std::string Upper(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return char(C >= 'a' && C <= 'z' ? C - 32 : C); });
    return S;
}

void Report(const TGatherError& OnError, const std::string& Path, const std::string& Reason) {
    if (OnError) OnError(Path, Reason);
}

bool IsBrokenLink(const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

// What a dropped item is, or why it cannot be taken. A GIF by name is taken as it stands: the
// split says why it cannot be read.
enum TDropped { dkGIF, dkFolder, dkRefused };

TDropped KindOf(const std::string& Path, bool AnyFile, std::string& Reason) {
    if (Upper(ExtensionOf(Path)) == ".GIF") return dkGIF;
    struct stat St {};
    const bool Found = ::stat(Path.c_str(), &St) == 0;
    const int E = errno;
    if (Found && S_ISDIR(St.st_mode)) return dkFolder;
    if (Found && AnyFile) return dkGIF;
    if (Found) Reason = "is not a .gif file";
    else if (E == ENOENT && IsBrokenLink(Path)) Reason = "is a broken link";
    else if (E == ENOENT) Reason = "does not exist";
    else Reason = std::string("cannot be read: ") + std::strerror(E);
    return dkRefused;
}

}  // namespace

void AddFilesFromFolder(const std::string& Folder, const std::string& Filter, std::vector<std::string>& List,
                        bool NoSubFolders, const TGatherError& OnError) {
    std::string Base = Folder;
    if (Base.empty() || Base.back() != '/') Base += '/';
    const std::string UpperFilter = Upper(Filter);
    std::error_code Ec;
    std::filesystem::directory_iterator It(Base, Ec), End;
    // Each folder's entries in natural order ("frame2" before "frame10"), whatever order the
    // file system lists them in.
    std::vector<std::filesystem::directory_entry> Entries;
    for (; !Ec && It != End; It.increment(Ec)) Entries.push_back(*It);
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
            AddFilesFromFolder(Path, Filter, List, false, OnError);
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
    // Unreadable, gone, or a name too long: what was found before stays.
    if (Ec) Report(OnError, Folder, "cannot be read: " + Ec.message());
}

void WMDropFilesWithRoots(HDROP Drop,
                          const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue,
                          const TGatherError& OnError, bool AnyFile) {
    const unsigned Count = DragQueryFile(Drop, 0xFFFFFFFFu, nullptr);
    for (unsigned i = 0; i < Count; ++i) {
        std::string Path, Reason;
        DragQueryFile(Drop, i, &Path);
        const TDropped Kind = KindOf(Path, AnyFile, Reason);
        if (Kind == dkGIF) {
            AppendToQueue(Path, std::string());
        } else if (Kind == dkFolder) {
            std::vector<std::string> Found;
            AddFilesFromFolder(Path, ".GIF", Found, false, OnError);
            for (const std::string& F : Found) AppendToQueue(F, Path);
        } else {
            Report(OnError, Path, Reason);
        }
    }
    DragFinish(Drop);
}

void WMDropFiles(HDROP Drop, const std::function<void(const std::string&)>& AppendToQueue,
                 const TGatherError& OnError) {
    WMDropFilesWithRoots(
        Drop, [&](const std::string& Path, const std::string&) { AppendToQueue(Path); }, OnError);
}
