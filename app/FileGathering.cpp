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

// What a dropped item is, or why it cannot be taken. A GIF by name is taken as it stands (unless
// it is missing and the rules refuse missing GIFs): the split says why it cannot be read.
enum TDropped { dkGIF, dkFolder, dkRefused };

TDropped KindOf(const std::string& Path, TGatherRules Rules, std::string& Reason) {
    const bool Gif = Upper(ExtensionOf(Path)) == ".GIF";
    if (Gif && !Rules.RefuseMissingGifs) return dkGIF;
    struct stat St {};
    const bool Found = ::stat(Path.c_str(), &St) == 0;
    const int E = errno;
    if (Gif && (Found || E != ENOENT)) return dkGIF;
    if (Found && S_ISDIR(St.st_mode)) return dkFolder;
    if (Found && Rules.AnyFile) return dkGIF;
    if (Found) Reason = "is not a .gif file";
    else if (E == ENOENT && IsBrokenLink(Path)) Reason = "is a broken link";
    else if (E == ENOENT) Reason = "does not exist";
    else Reason = std::string("cannot be read: ") + std::strerror(E);
    return dkRefused;
}

}  // namespace

bool ScanOrderBefore(const std::string& A, const std::string& B) {
    if (const int Order = StrCmpLogical(A, B); Order != 0) return Order < 0;
    // Equal but for letter case or leading zeros: lower case first, then by the bytes.
    for (std::size_t i = 0; i < A.size() && i < B.size(); ++i) {
        if (A[i] == B[i]) continue;
        const bool LowerA = A[i] >= 'a' && A[i] <= 'z', LowerB = B[i] >= 'a' && B[i] <= 'z';
        const bool UpperA = A[i] >= 'A' && A[i] <= 'Z', UpperB = B[i] >= 'A' && B[i] <= 'Z';
        if ((LowerA && UpperB) || (UpperA && LowerB)) return LowerA;
        return static_cast<unsigned char>(A[i]) < static_cast<unsigned char>(B[i]);
    }
    return A.size() < B.size();
}

void AddFilesFromFolder(const std::string& Folder, const std::string& Filter, std::vector<std::string>& List,
                        bool NoSubFolders, const TGatherError& OnError, const TGatherStop& Stop) {
    std::string Base = Folder;
    if (Base.empty() || Base.back() != '/') Base += '/';
    const std::string UpperFilter = Upper(Filter);
    std::error_code Ec;
    std::filesystem::directory_iterator It(Base, Ec), End;
    // Each folder's entries in natural order ("frame2" before "frame10"), whatever order the
    // file system lists them in.
    std::vector<std::filesystem::directory_entry> Entries;
    for (; !Ec && It != End; It.increment(Ec)) {
        Entries.push_back(*It);
        if (Stop && Entries.size() % 4096 == 0 && Stop()) return;
    }
    std::sort(Entries.begin(), Entries.end(), [](const auto& A, const auto& B) {
        return ScanOrderBefore(A.path().filename().string(), B.path().filename().string());
    });
    for (const std::filesystem::directory_entry& Entry : Entries) {
        if (Stop && Stop()) return;
        const std::string Name = Entry.path().filename().string();
        const std::string Path = Base + Name;
        std::error_code Ec2;
        // A link to a folder is not followed: a loop of links would never end.
        const bool Link = Entry.is_symlink(Ec2);
        const bool Dir = !Link && Entry.is_directory(Ec2);
        if (Dir) {
            if (Name.empty() || Name[0] == '.' || NoSubFolders) continue;
            AddFilesFromFolder(Path, Filter, List, false, OnError, Stop);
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

void GatherPath(const std::string& Path,
                const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue,
                const TGatherError& OnError, const TGatherStop& Stop, TGatherRules Rules) {
    std::string Reason;
    const TDropped Kind = KindOf(Path, Rules, Reason);
    if (Kind == dkGIF) {
        AppendToQueue(Path, std::string());
    } else if (Kind == dkFolder) {
        std::vector<std::string> Found;
        AddFilesFromFolder(Path, ".GIF", Found, false, OnError, Stop);
        for (const std::string& F : Found) AppendToQueue(F, Path);
    } else {
        Report(OnError, Path, Reason);
    }
}

void WMDropFilesWithRoots(HDROP Drop,
                          const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue,
                          const TGatherError& OnError, bool AnyFile) {
    const unsigned Count = DragQueryFile(Drop, 0xFFFFFFFFu, nullptr);
    for (unsigned i = 0; i < Count; ++i) {
        std::string Path;
        DragQueryFile(Drop, i, &Path);
        GatherPath(Path, AppendToQueue, OnError, {}, TGatherRules{.AnyFile = AnyFile});
    }
    DragFinish(Drop);
}

void WMDropFiles(HDROP Drop, const std::function<void(const std::string&)>& AppendToQueue,
                 const TGatherError& OnError) {
    WMDropFilesWithRoots(
        Drop, [&](const std::string& Path, const std::string&) { AppendToQueue(Path); }, OnError);
}
