#include "app/OutputFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMostFolderChoices = 100;

// The folder names tried for a GIF, in order: its own, then the ".frames" ones.
std::vector<std::string> FolderChoices(const TSplitNames& Names) {
    std::string Own = Names.Folder.substr(Names.Directory.size());
    Own.pop_back();  // the trailing '/'
    std::vector<std::string> Out = {Own};
    const std::string Frames = Names.FileName + ".frames";
    if (Frames != Own) Out.push_back(Frames);
    for (int k = 2; int(Out.size()) < kMostFolderChoices; ++k) Out.push_back(Frames + "." + std::to_string(k));
    return Out;
}

bool IsLinkAt(int DirFd, const std::string& Name) {
    struct stat St {};
    return ::fstatat(DirFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode);
}

// Opens (making it when missing) the folder Name in the folder DirFd; -1 with the reason.
int OpenOrMakeFolder(int DirFd, const std::string& Name, std::string& Reason) {
    if (::mkdirat(DirFd, Name.c_str(), 0777) != 0 && errno != EEXIST) {
        Reason = std::strerror(errno);
        return -1;
    }
    const int Fd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) return Fd;
    const int E = errno;
    if (E == ENOTDIR) Reason = "a file that is not a folder has that name";
    else if ((E == ENOENT || E == ELOOP) && IsLinkAt(DirFd, Name)) Reason = "it is a broken link";
    else Reason = std::strerror(E);
    return -1;
}

// Name folded as a folder that ignores case would see it.
std::string FoldedName(const std::string& Name) {
    std::string Out = Name;
    for (char& C : Out)
        if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
    return Out;
}

bool IsAsciiName(const std::string& Name) {
    return std::all_of(Name.begin(), Name.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

// True when Name is one of the ".frames" choices of a GIF named FileName.
bool IsFramesChoiceOf(const std::string& Name, const std::string& FileName) {
    const std::string Frames = FileName + ".frames";
    if (Name == Frames) return true;
    if (Name.size() <= Frames.size() + 1 || Name.compare(0, Frames.size() + 1, Frames + ".") != 0) return false;
    return std::all_of(Name.begin() + std::ptrdiff_t(Frames.size() + 1), Name.end(),
                       [](char C) { return C >= '0' && C <= '9'; });
}

}  // namespace

bool MakeFolders(const std::string& Path, std::string& Failed, std::string& Reason) {
    for (std::size_t End = Path.find_first_not_of('/'); End != std::string::npos && End < Path.size();) {
        End = Path.find('/', End);
        if (End == std::string::npos) End = Path.size();
        const std::string Part = Path.substr(0, End);
        Failed = Part + "/";
        End = Path.find_first_not_of('/', End);
        if (Part == "." || Part == ".." || Part.ends_with("/.") || Part.ends_with("/..")) continue;
        if (::mkdir(Part.c_str(), 0777) == 0) continue;
        const int E = errno;
        struct stat St {};
        if (::stat(Part.c_str(), &St) == 0 && S_ISDIR(St.st_mode)) continue;
        struct stat Link {};
        if (::lstat(Part.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode) && ::stat(Part.c_str(), &St) != 0)
            Reason = "it is a broken link";
        else if (E == EEXIST || E == ENOTDIR)
            Reason = "a file that is not a folder has that name";
        else
            Reason = std::strerror(E);
        return false;
    }
    return true;
}

TFolderClaimKey TFolderClaimKey::Of(const TSplitNames& Names) {
    TFolderClaimKey Key;
    const std::vector<std::string> Choices = FolderChoices(Names);
    Key.Own = Choices.front();
    Key.FileName = Names.FileName;
    struct stat Dir {};
    if (::stat(Names.Directory.empty() ? "." : Names.Directory.c_str(), &Dir) != 0) return Key;
    // A link may lead anywhere: such a GIF is taken as meeting every other.
    for (std::size_t I = 0; I < 2 && I < Choices.size(); ++I) {
        struct stat St {};
        if (::lstat((Names.Directory + Choices[I]).c_str(), &St) == 0 && S_ISLNK(St.st_mode)) return Key;
    }
    Key.Known = true;
    Key.Device = Dir.st_dev;
    Key.Inode = Dir.st_ino;
    // Other names may be one folder under a folding or normalising file system.
    Key.Plain = IsAsciiName(Key.Own) && IsAsciiName(Key.FileName);
    if (Key.Plain) {
        Key.Own = FoldedName(Key.Own);
        Key.FileName = FoldedName(Key.FileName);
    }
    return Key;
}

bool TFolderClaimKey::MayMeet(const TFolderClaimKey& Other) const {
    if (!Known || !Other.Known) return true;
    if (Device != Other.Device || Inode != Other.Inode) return false;
    if (!Plain || !Other.Plain) return true;
    return Own == Other.Own || FileName == Other.FileName || IsFramesChoiceOf(Own, Other.FileName) ||
           IsFramesChoiceOf(Other.Own, FileName);
}

std::int64_t FrameIndexOf(const std::string& Name) { return TFrameNameTemplate().NumberOf(Name); }

bool IsFrameLeftover(const std::string& Name, const TOutputFiles& Files) {
    const std::string Target = TemporaryTargetOf(Name);
    if (Target.empty()) return false;
    return Files.Names.NumberOf(Target) >= 0 || (!Files.MetadataName.empty() && Target == Files.MetadataName);
}

void RemoveFrameLeftovers(const TSafeFolder& Folder, const TOutputFiles& Files) {
    int Ignored = 0;
    for (const std::string& Name : Folder.Entries())
        if (IsFrameLeftover(Name, Files)) Folder.RemoveEntry(Name, Ignored);
}

std::vector<std::string> StaleFrameFiles(const TSafeFolder& Folder, std::int64_t First, const TFrameNameTemplate& Names,
                                         std::int64_t Below) {
    std::vector<std::pair<std::int64_t, std::string>> Found;
    for (const std::string& Name : Folder.Entries()) {
        const std::int64_t Number = Names.NumberOf(Name);
        struct stat St {};
        if (Number < 0 || (Number < First && Number >= Below) || ::fstatat(Folder.Fd(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(St.st_mode) || S_ISLNK(St.st_mode)) Found.emplace_back(Number, Name);
    }
    std::sort(Found.begin(), Found.end());
    std::vector<std::string> Out;
    for (auto& F : Found) Out.push_back(std::move(F.second));
    return Out;
}

std::string StaleFramesText(const std::vector<std::string>& Names) {
    if (Names.size() == 1) return "1 frame file from an earlier split remains (" + Names.front() + ")";
    return std::to_string(Names.size()) + " frame files from an earlier split remain (" + Names.front() + " \u2013 " +
           Names.back() + ")";
}

const TOutputFolders::TClaim* TOutputFolders::ClaimOf(std::uint64_t Device, std::uint64_t Inode) const {
    for (const TClaim& C : fClaims)
        if (C.FolderDevice == Device && C.FolderInode == Inode) return &C;
    return nullptr;
}

std::unique_ptr<TSafeFolder> TOutputFolders::Open(const std::string& GifPath, const TSplitNames& Names,
                                                  std::string& Error, std::string& Note) {
    const std::string Parent = Names.Directory.empty() ? std::string(".") : Names.Directory;
    int E = 0;
    const std::unique_ptr<TSafeFolder> Dir = TSafeFolder::Open(Parent, E);
    if (!Dir) {
        Error = "cannot create the folder \"" + Names.Folder + "\": " + std::strerror(E);
        return nullptr;
    }
    struct stat Gif {};
    if (::stat(GifPath.c_str(), &Gif) != 0) Gif = {};
    std::string Taken;  // what holds the folder first tried, once it is found taken
    for (const std::string& Name : FolderChoices(Names)) {
        std::string Reason;
        const int Fd = OpenOrMakeFolder(Dir->Fd(), Name, Reason);
        const std::string Path = Names.Directory + Name + "/";
        if (Fd < 0) {
            Error = "cannot create the folder \"" + Path + "\": " + Reason;
            return nullptr;
        }
        auto Folder = std::make_unique<TSafeFolder>(Fd, Path);
        struct stat St {};
        ::fstat(Fd, &St);
        {
            std::lock_guard<std::mutex> Lock(fClaimLock);
            const TClaim* C = ClaimOf(St.st_dev, St.st_ino);
            const bool SameGif = C && C->GifDevice == Gif.st_dev && C->GifInode == Gif.st_ino && Gif.st_ino != 0;
            if (C && !SameGif) {
                if (Taken.empty()) Taken = "\"" + C->FolderPath + "\" holds the frames of " + C->GifPath;
                continue;
            }
            if (!C) fClaims.push_back(TClaim{St.st_dev, St.st_ino, Gif.st_dev, Gif.st_ino, GifPath, Path});
        }
        if (!Taken.empty()) Note = "its frames go to \"" + Path + "\": " + Taken + " in this run";
        RemoveFrameLeftovers(*Folder, fFiles);
        return Folder;
    }
    Error = "cannot create the folder \"" + Names.Folder + "\": every other name for it is taken in this run";
    return nullptr;
}
