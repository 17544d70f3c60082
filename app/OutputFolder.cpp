/*
 * Finds and claims the folder a GIF's frames go to, and deals with what earlier splits left in it.
 * The candidate names come in a fixed order, and both opening a folder and looking for a complete
 * earlier split walk it, so the second can find what the first made. Opening settles a candidate
 * in two steps: first against this run's own claims, kept in a table under a lock, then through
 * the owner's claim on the folder itself, which concerns other runs. Ahead of that, a folder name
 * can be moved because of other input files, and claim keys tell which GIFs might want the same
 * folder.
 */
#include "app/OutputFolder.h"

#include "app/FolderOwner.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the search in Open and CompleteSplitOf, so a directory full of taken names ends in an
// error and not in an endless loop.
constexpr int kMostFolderChoices = 100;

// The folder names tried for a GIF, in order: its own, then the ".frames" ones; each made when
// it is asked for (most GIFs take the first).
class TFolderChoices {
public:
    // Folder must be Directory, one name and a closing slash: with "out/" and "out/cat/" the own
    // name is the 8 - 4 - 1 = 3 characters "cat".
    explicit TFolderChoices(const TSplitNames& Names)
        : fOwn(Names.Folder.substr(Names.Directory.size(), Names.Folder.size() - Names.Directory.size() - 1)),
          fFrames(Names.FileName + ".frames") {}
    static constexpr int Count() { return kMostFolderChoices; }
    std::string operator[](int K) const {
        // Without a name of its own the ".frames" ones count from the first.
        if (fOwn == fFrames) return K == 0 ? fFrames : fFrames + "." + std::to_string(K + 1);
        // For cat.gif with the own name cat: cat, cat.gif.frames, cat.gif.frames.2 and so on up to
        // .99. IsFramesChoiceOf and FramesChoiceOwner recognise these names and must change along
        // with them.
        return K == 0 ? fOwn : K == 1 ? fFrames : fFrames + "." + std::to_string(K);
    }

private:
    std::string fOwn, fFrames;
};

bool IsLinkAt(int DirFd, const std::string& Name) {
    struct stat St {};
    return ::fstatat(DirFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode);
}

// Opens (making it when missing) the folder Name in the folder DirFd; -1 with the reason.
int OpenOrMakeFolder(int DirFd, const std::string& Name, std::string& Reason) {
    // Trying to make it first and accepting EEXIST leaves no gap between a check and the making in
    // which another process could get in the way.
    if (::mkdirat(DirFd, Name.c_str(), 0777) != 0 && errno != EEXIST) {
        Reason = std::strerror(errno);
        return -1;
    }
    // Links are followed, so a link to a folder is accepted as the folder; O_DIRECTORY turns any
    // other kind of file into ENOTDIR.
    const int Fd = ::openat(DirFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) return Fd;
    // Kept at once, because the look at the link below may change errno.
    const int E = errno;
    if (E == ENOTDIR) Reason = "a file that is not a folder has that name";
    else if ((E == ENOENT || E == ELOOP) && IsLinkAt(DirFd, Name)) Reason = "it is a broken link";
    else Reason = std::strerror(E);
    return -1;
}

// Name folded as a folder that ignores case would see it.
std::string FoldedName(const std::string& Name) {
    std::string Out = Name;
    // Only ASCII letters change, whatever the locale; other bytes stay, which is why
    // TFolderClaimKey treats names with such bytes separately.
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
    // Something must follow the dot: cat.gif.frames.12 passes, cat.gif.frames. does not.
    if (Name.size() <= Frames.size() + 1 || Name.compare(0, Frames.size() + 1, Frames + ".") != 0) return false;
    return std::all_of(Name.begin() + std::ptrdiff_t(Frames.size() + 1), Name.end(),
                       [](char C) { return C >= '0' && C <= '9'; });
}

// The spellings of ".gif" a queued GIF may have.
std::vector<std::string> GifExtensions() {
    std::vector<std::string> Out;
    // Each bit sets one letter in upper case, so 0 gives .gif, 5 gives .GiF and 7 gives .GIF.
    for (int Bits = 0; Bits < 8; ++Bits)
        Out.push_back(std::string(".") + (Bits & 1 ? 'G' : 'g') + (Bits & 2 ? 'I' : 'i') + (Bits & 4 ? 'F' : 'f'));
    return Out;
}

bool IsGifExtension(const std::string& Extension) { return FoldedName(Extension) == ".gif"; }

// A file that the run would take as a GIF (a link to one counts).
bool IsGifFile(const std::string& Path) {
    // Only the kind of file is looked at, not its name or content.
    struct stat St {};
    return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// The GIF of Directory beside which BaseName + Extension does not rank first for the folder
// BaseName; "" when there is none.
std::string FirstForFolder(const std::string& Directory, const std::string& BaseName, const std::string& Extension) {
    // Plain .gif ranks first, the others follow in byte order, upper case before lower. Of
    // cat.gif, cat.GIF and cat.Gif, the first keeps the folder cat and the other two must move.
    const auto Rank = [](const std::string& E) { return std::make_pair(E != ".gif", E); };
    std::string Best;
    for (const std::string& E : GifExtensions())
        if (E != Extension && Rank(E) < Rank(Extension) && (Best.empty() || Rank(E) < Rank(Best)) &&
            IsGifFile(Directory + BaseName + E))
            Best = E;
    return Best.empty() ? std::string() : BaseName + Best;
}

// The GIF file name Y when Name is one of Y's ".frames" choices (Y.frames, Y.frames.N); "".
std::string FramesChoiceOwner(const std::string& Name) {
    std::string Stem = Name;
    // A closing number is cut off first: cat.gif.frames.3 becomes cat.gif.frames, then cat.gif,
    // whose extension makes it an owner. For cat.frames the rest has no GIF extension, so the
    // result is empty.
    const std::size_t Dot = Stem.find_last_of('.');
    if (Dot != std::string::npos && Dot + 1 < Stem.size() &&
        std::all_of(Stem.begin() + std::ptrdiff_t(Dot + 1), Stem.end(), [](char C) { return C >= '0' && C <= '9'; }))
        Stem.resize(Dot);
    const std::string Tag = ".frames";
    if (Stem.size() <= Tag.size() || Stem.compare(Stem.size() - Tag.size(), Tag.size(), Tag) != 0) return {};
    Stem.resize(Stem.size() - Tag.size());
    const std::size_t ExtDot = Stem.find_last_of('.');
    return ExtDot != std::string::npos && IsGifExtension(Stem.substr(ExtDot)) ? Stem : std::string();
}

// The last name of a folder path ending in '/'; "" for none.
std::string LeafOf(const std::string& Directory) {
    if (Directory.size() < 2) return {};
    // The search starts before the closing slash: in "a/b/" it finds the slash at 1 and returns
    // "b".
    const std::size_t Slash = Directory.find_last_of('/', Directory.size() - 2);
    const std::size_t Start = Slash == std::string::npos ? 0 : Slash + 1;
    return Directory.substr(Start, Directory.size() - 1 - Start);
}

}  // namespace

// Makes the path one prefix at a time, from the outermost. An empty path, or one of slashes only,
// has nothing to make and succeeds. Failed is set for each part as it is tried, so it names the
// culprit only when the result is false; folders made before a failure stay.
bool MakeFolders(const std::string& Path, std::string& Failed, std::string& Reason) {
    for (std::size_t End = Path.find_first_not_of('/'); End != std::string::npos && End < Path.size();) {
        End = Path.find('/', End);
        if (End == std::string::npos) End = Path.size();
        const std::string Part = Path.substr(0, End);
        Failed = Part + "/";
        // Moves on to the next name, past repeated slashes; npos after the last one ends the loop.
        End = Path.find_first_not_of('/', End);
        if (Part == "." || Part == ".." || Part.ends_with("/.") || Part.ends_with("/..")) continue;
        if (::mkdir(Part.c_str(), 0777) == 0) continue;
        // Saved before the stat calls below, which may overwrite errno.
        const int E = errno;
        struct stat St {};
        // Whatever mkdir said, a folder that is there will do, whether it is old, just made by
        // another process or reached through a link.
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

// Decides from the input files alone, never from what the output holds, so the order in which GIFs
// are split does not change the answer. Three clashes are tried in turn, and the first found moves
// the folder to the ".frames" name and is told in Note; without one, Names comes back unchanged
// and Note is empty.
TSplitNames TreeFolderChoice(const std::string& GifPath, TSplitNames Names, const TOutputFiles& Files,
                             std::string& Note) {
    Note.clear();
    const TSplitNames Input = SplitNamesOf(GifPath);
    const std::string Own = Names.Folder.substr(Names.Directory.size(), Names.Folder.size() - Names.Directory.size() - 1);
    const std::string Frames = Names.FileName + ".frames";
    // The folder already has the name it would be moved to.
    if (Own == Frames) return Names;
    std::string Why;
    // Applies only while the folder is named after the GIF; with another name, a sibling that
    // differs in the extension's case is no reason to move.
    if (IsGifExtension(Input.Extension) && Own == Input.BaseName) {
        if (const std::string First = FirstForFolder(Input.Directory, Input.BaseName, Input.Extension); !First.empty())
            Why = "\"" + Names.Folder + "\" is the folder of " + Input.Directory + First;
    }
    if (Why.empty()) {
        // A GIF called cat.gif.frames.gif would get the folder cat.gif.frames, which cat.gif may
        // need as its second choice.
        if (const std::string Owner = FramesChoiceOwner(Own); !Owner.empty() && IsGifFile(Input.Directory + Owner))
            Why = "\"" + Names.Folder + "\" is kept for the frames of " + Input.Directory + Owner;
    }
    // The own name could equal a frame file, the folder record or the metadata file, and so stand
    // where a split writes that file.
    const bool FileOfASplit = Files.Names.NumberOf(Own) >= 0 || Own == kFolderRecordName ||
                              (!Files.MetadataName.empty() && Own == Files.MetadataName);
    const std::string Leaf = LeafOf(Input.Directory);
    // That matters when the directory is itself a GIF's folder: for in/cat/x.gif going below
    // out/cat/, in/cat.gif may split into out/cat/ too. The equal last names, cat, are the sign of
    // it.
    if (Why.empty() && FileOfASplit && !Leaf.empty() && LeafOf(Names.Directory) == Leaf) {
        const std::string Parent = Input.Directory.substr(0, Input.Directory.size() - Leaf.size() - 1);
        for (const std::string& E : GifExtensions())
            if (IsGifFile(Parent + Leaf + E)) {
                Why = "\"" + Names.Directory + Own + "\" is a file of the split of " + Parent + Leaf + E;
                break;
            }
    }
    if (Why.empty()) return Names;
    Names.Folder = Names.Directory + Frames + "/";
    Note = "its frames go to \"" + Names.Folder + "\": " + Why;
    return Names;
}

// Each early return leaves Known unset, which MayMeet takes as meeting every GIF: doubt costs some
// parallel work but does not let two GIFs race for a folder.
TFolderClaimKey TFolderClaimKey::Of(const TSplitNames& Names) {
    TFolderClaimKey Key;
    const TFolderChoices Choices(Names);
    Key.Own = Choices[0];
    Key.FileName = Names.FileName;
    struct stat Dir {};
    if (::stat(Names.Directory.empty() ? "." : Names.Directory.c_str(), &Dir) != 0) return Key;
    // A link may lead anywhere: such a GIF is taken as meeting every other.
    for (int I = 0; I < 2; ++I) {
        // lstat, on a path without a closing slash, sees the link itself and not where it leads.
        struct stat St {};
        if (::lstat((Names.Directory + Choices[I]).c_str(), &St) == 0 && S_ISLNK(St.st_mode)) return Key;
    }
    Key.Known = true;
    Key.Device = Dir.st_dev;
    Key.Inode = Dir.st_ino;
    // Other names may be one folder under a folding or normalising file system.
    Key.Plain = IsAsciiName(Key.Own) && IsAsciiName(Key.FileName);
    // With both names in ASCII, folding makes Cat and cat equal, as they are where case is
    // ignored. Where case counts, this only makes two GIFs wait for each other needlessly.
    if (Key.Plain) {
        Key.Own = FoldedName(Key.Own);
        Key.FileName = FoldedName(Key.FileName);
    }
    return Key;
}

// Symmetric, and leaning towards true. Within one directory two GIFs can meet by the same own
// name, by the same file name and so the same ".frames" names, or when the own name of one is a
// ".frames" choice of the other.
bool TFolderClaimKey::MayMeet(const TFolderClaimKey& Other) const {
    if (!Known || !Other.Known) return true;
    if (Device != Other.Device || Inode != Other.Inode) return false;
    if (!Plain || !Other.Plain) return true;
    return Own == Other.Own || FileName == Other.FileName || IsFramesChoiceOf(Own, Other.FileName) ||
           IsFramesChoiceOf(Other.Own, FileName);
}

// Uses the default name template, not the one a run may have chosen.
std::int64_t FrameIndexOf(const std::string& Name) { return TFrameNameTemplate().NumberOf(Name); }

// A temporary file counts only when its target is a frame or the metadata file of this run's
// naming, so other temporary files in the folder are left alone.
bool IsFrameLeftover(const std::string& Name, const TOutputFiles& Files) {
    const std::string Target = TemporaryTargetOf(Name);
    if (Target.empty()) return false;
    return Files.Names.NumberOf(Target) >= 0 || (!Files.MetadataName.empty() && Target == Files.MetadataName);
}

void RemoveFrameLeftovers(const TSafeFolder& Folder, const TOutputFiles& Files) {
    // A file that cannot be removed is passed over; it does not stop the split.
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
        // Numbers from Below up to First - 1 are the current split's and are left out. With frames
        // 1 to 10, Below 1 and First 11, the files numbered 0 and 11 are both stale.
        if (Number < 0 || (Number < First && Number >= Below) || ::fstatat(Folder.Fd(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A link counts as itself, wherever it leads; a folder with a frame's name is left out.
        if (S_ISREG(St.st_mode) || S_ISLNK(St.st_mode)) Found.emplace_back(Number, Name);
    }
    // Sorted by number, then by name, so frame 10 follows frame 9 even without leading zeros, and
    // StaleFramesText can show the first and last.
    std::sort(Found.begin(), Found.end());
    std::vector<std::string> Out;
    for (auto& F : Found) Out.push_back(std::move(F.second));
    return Out;
}

// Names must not be empty. The two names given are the ends of the list; numbers between them may
// be missing.
std::string StaleFramesText(const std::vector<std::string>& Names) {
    if (Names.size() == 1) return "1 frame file from an earlier split remains (" + Names.front() + ")";
    return std::to_string(Names.size()) + " frame files from an earlier split remain (" + Names.front() + " \u2013 " +
           Names.back() + ")";
}

// Open calls this with fClaimLock held and uses the result only under that lock.
const TOutputFolders::TClaim* TOutputFolders::ClaimOf(std::uint64_t Device, std::uint64_t Inode) const {
    const auto It = fClaims.find(TFolderId{Device, Inode});
    return It == fClaims.end() ? nullptr : &It->second;
}

std::unique_ptr<TSafeFolder> TOutputFolders::Open(const std::string& GifPath, const TSplitNames& Names,
                                                  std::string& Error, std::string& Note,
                                                  std::unique_ptr<TFolderOwner>& Owner,
                                                  const std::function<bool()>& Stopped) {
    const std::string Parent = Names.Directory.empty() ? std::string(".") : Names.Directory;
    int E = 0;
    const std::unique_ptr<TSafeFolder> Dir = TSafeFolder::Open(Parent, E);
    if (!Dir) {
        Error = "cannot create the folder \"" + Names.Folder + "\": " + std::strerror(E);
        return nullptr;
    }
    struct stat Gif {};
    // A zero inode never matches a claim below, so a GIF that cannot be looked at does not share a
    // folder already claimed in this run.
    if (::stat(GifPath.c_str(), &Gif) != 0) Gif = {};
    // Only the first clash is kept, since Note is to explain why the GIF did not get its first
    // choice.
    std::string Taken;  // what holds the folder first tried, once it is found taken
    const TFolderChoices Choices(Names);
    for (int K = 0; K < Choices.Count(); ++K) {
        const std::string Name = Choices[K];
        std::string Reason;
        // Made and opened relative to the parent's descriptor, so all choices land in the same
        // directory even if its path is renamed meanwhile.
        const int Fd = OpenOrMakeFolder(Dir->Fd(), Name, Reason);
        const std::string Path = Names.Directory + Name + "/";
        if (Fd < 0) {
            Error = "cannot create the folder \"" + Path + "\": " + Reason;
            return nullptr;
        }
        auto Folder = std::make_unique<TSafeFolder>(Fd, Path);
        struct stat St {};
        ::fstat(Fd, &St);
        bool Known = false;  // this run wrote there for the same GIF already
        {
            std::lock_guard<std::mutex> Lock(fClaimLock);
            const TClaim* C = ClaimOf(St.st_dev, St.st_ino);
            // Compared by device and inode, so a GIF queued twice, even under another path, gets
            // its folder again, while any other GIF moves on to the next choice.
            if (C && !(C->GifDevice == Gif.st_dev && C->GifInode == Gif.st_ino && Gif.st_ino != 0)) {
                if (Taken.empty()) Taken = "\"" + C->FolderPath + "\" holds the frames of " + C->GifPath + " in this run";
                continue;
            }
            Known = C != nullptr;
        }
        // GIFs of this run that may meet claim their folders one after the other, so a live
        // claim met here is another run's.
        TFolderRecord Found;
        std::string Why;
        TFolderOwner::TClaim Claim;
        // A live run writing this GIF's folder (the same command twice, shards that overlap) is
        // waited for; what it leaves is then taken as any earlier split's.
        while ((Claim = TFolderOwner::Claim(*Folder, Names.FileName, GifPath, Owner, Found, Why)) ==
                   TFolderOwner::fcInUse &&
               (Found.Gif.empty() || Found.Gif == Names.FileName)) {
            // Asked only after a claim has failed, so a free folder is claimed without it; an
            // empty Stopped means waiting without an end.
            if (Stopped && Stopped()) {
                Error = "was not split: the run was stopped while another run wrote its folder \"" + Path + "\"";
                return nullptr;
            }
            // fClaimLock is not held here, so the wait does not block other threads that claim
            // folders.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        switch (Claim) {
            case TFolderOwner::fcOwned: break;
            case TFolderOwner::fcOtherGif:
                if (Taken.empty())
                    Taken = "\"" + Path + "\" holds the frames of " + (Found.Source.empty() ? Found.Gif : Found.Source);
                continue;
            // The loop above leaves with this result only when the record names a different GIF.
            // That is an error and not a reason to try the next name.
            case TFolderOwner::fcInUse:
                Error = "its folder \"" + Path + "\" is being written for " + Found.Gif + " by another run (" +
                        Found.WriterText() + ")";
                return nullptr;
            case TFolderOwner::fcFailed:
                Error = "cannot use the folder \"" + Path + "\": " + Why;
                return nullptr;
        }
        if (!Known) {
            // Entered only after the folder is owned, so a choice that failed leaves no claim in
            // the table.
            std::lock_guard<std::mutex> Lock(fClaimLock);
            fClaims.emplace(TFolderId{St.st_dev, St.st_ino}, TClaim{St.st_dev, St.st_ino, Gif.st_dev, Gif.st_ino, GifPath, Path});
        }
        if (!Taken.empty()) Note = "its frames go to \"" + Path + "\": " + Taken;
        // Under the claim: no other live run writes temporary files here.
        RemoveFrameLeftovers(*Folder, fFiles);
        return Folder;
    }
    Error = "cannot create the folder \"" + Names.Folder + "\": every other name for it is taken";
    return nullptr;
}

// Only reads and takes no claim. The first folder recorded for this file name decides: if it does
// not fit, the answer is empty and later choices are not tried. Frames is set only on success.
std::string TOutputFolders::CompleteSplitOf(const TSplitNames& Names, const TFolderResult& Wanted, int& Frames) const {
    const TFolderChoices Choices(Names);
    for (int K = 0; K < Choices.Count(); ++K) {
        const std::string Path = Names.Directory + Choices[K] + "/";
        int E = 0;
        const std::unique_ptr<TSafeFolder> Folder = TSafeFolder::Open(Path, E);
        TFolderRecord Record;
        // A missing folder or one without a readable record ends the search; only folders of other
        // GIFs are stepped over.
        if (!Folder || !ReadFolderRecord(Folder->Fd(), Record)) return {};
        if (Record.Gif != Names.FileName) continue;  // another GIF's: the next choice may be this one's
        const TFolderResult& Had = Record.Result;
        // The record is found by file name alone, so size and modification time must show that the
        // source is the same file, and equal options that the frames would come out the same.
        if (!Record.Complete || Had.SourceSize != Wanted.SourceSize || Had.SourceModified != Wanted.SourceModified ||
            Had.Options != Wanted.Options)
            return {};
        // A link does not count as a file here, even if it leads to one.
        const auto IsFile = [&](const std::string& File) {
            struct stat St {};
            return ::fstatat(Folder->Fd(), File.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(St.st_mode);
        };
        // The record alone is not enough, as files may have been deleted since: with StartNumber 1
        // and 3 frames, numbers 1, 2 and 3 must all be there.
        for (int i = 0; i < Record.Result.FrameCount; ++i)
            if (!IsFile(fFiles.Names.NameOf(fFiles.StartNumber + i))) return {};
        if (!fFiles.MetadataName.empty() && !IsFile(fFiles.MetadataName)) return {};
        Frames = Had.FrameCount;
        return Path;
    }
    return {};
}
