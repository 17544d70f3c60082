#include "app/OutputFolder.h"

#include "app/FolderOwner.h"
#include "app/FolderPath.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the search in Open and CompleteSplitOf, so a directory full of taken names ends in an
// error and not in an endless loop.
constexpr int kMostFolderChoices = 100;

// How long a claim waits for another run that writes the same GIF's folder.
constexpr auto kMostClaimWait = std::chrono::seconds(kMostClaimWaitSeconds);
// How often it looks again meanwhile.
constexpr auto kClaimPoll = std::chrono::milliseconds(20);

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

// The words for a folder that cannot be had: "cannot use" one that is there (a link that is not
// followed), "cannot create" any other.
std::string FolderProblem(const std::string& Path, const TFolderPathError& E) {
    return std::string(E.Refused ? "cannot use" : "cannot create") + " the folder \"" + Path + "\": " + E.Reason;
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

bool MakeFolders(const std::string& Path, std::string& Failed, std::string& Reason) {
    TFolderPathError E;
    if (OpenFolderPath(Path, true, E)) return true;
    Failed = E.Failed;
    Reason = E.Reason;
    return false;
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
                                         std::int64_t Below, const TFrameRange* Kept) {
    std::vector<std::pair<std::int64_t, std::string>> Found;
    for (const std::string& Name : Folder.Entries()) {
        const std::int64_t Number = Names.NumberOf(Name);
        struct stat St {};
        if (Number < 0 || (Number < First && Number >= Below) || (Kept && Kept->Holds(Name)) ||
            ::fstatat(Folder.Fd(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(St.st_mode) || S_ISLNK(St.st_mode)) Found.emplace_back(Number, Name);
    }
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

TFolderGif TOutputFolders::GifOf(const std::string& GifPath, const TSplitNames& Names) const {
    // "-" is standard input (a file of that name is queued as "./-"): it has no path of its own.
    return TFolderGif::Of(Names.FileName, GifPath, GifPath == "-" ? std::string() : GifPath);
}

TOutputFolders::TChoice TOutputFolders::ClaimChoice(const TSafeFolder& Folder, const TFolderGif& Gif,
                                                    const TClaimStop& Stop, std::unique_ptr<TFolderOwner>& Owner,
                                                    std::string& Taken, std::string& Error) const {
    static const TStopToken Never;
    const TStopToken& Token = Stop.Token ? *Stop.Token : Never;
    const std::string& Path = Folder.Path();
    const auto Deadline = std::chrono::steady_clock::now() + kMostClaimWait;
    for (;;) {
        TFolderRecord Found;
        std::string Why;
        const TFolderOwner::TClaim Claim = TFolderOwner::Claim(Folder, Gif, Owner, Found, Why);
        if (Claim == TFolderOwner::fcOwned) return chOwned;
        if (Claim == TFolderOwner::fcFailed) {
            Error = "cannot use the folder \"" + Path + "\": " + Why;
            return chFailed;
        }
        // Another GIF's, or being written for another GIF by a live run: the next choice.
        if (!Found.Gif.empty() && !Found.Of.SameAs(Gif)) {
            if (Taken.empty())
                Taken = "\"" + Path + "\" holds the frames of " + Found.Of.Shown() +
                        (Claim == TFolderOwner::fcInUse ? " (being written by another run, " + Found.WriterText() + ")"
                                                        : std::string());
            return chTaken;
        }
        // A live run writing this GIF's folder (the same command twice, shards that overlap) is
        // waited for, a while; what it leaves is then taken as any earlier split's.
        if (Token.Stopped() || (Stop.Asked && Stop.Asked())) {
            Error = "was not split: the run was stopped while another run wrote its folder \"" + Path + "\"";
            return chFailed;
        }
        if (std::chrono::steady_clock::now() >= Deadline) {
            Error = "was not split: its folder \"" + Path + "\" was held by another run (" + Found.WriterText() +
                    ") for " + std::to_string(kMostClaimWaitSeconds) + " s, the lock on its record \"" + Path +
                    kFolderRecordName + "\" not given up";
            return chFailed;
        }
        Token.SleepFor(kClaimPoll);
    }
}

std::unique_ptr<TSafeFolder> TOutputFolders::Open(const std::string& GifPath, const TSplitNames& Names,
                                                  std::string& Error, std::string& Note,
                                                  std::unique_ptr<TFolderOwner>& Owner, const TClaimStop& Stop) {
    const std::string Parent = Names.Directory.empty() ? std::string(".") : Names.Directory;
    TFolderPathError PathError;
    const std::unique_ptr<TSafeFolder> Dir = OpenFolderPath(Parent, false, PathError);
    if (!Dir) {
        Error = PathError.Refused ? FolderProblem(PathError.Failed, PathError)
                                  : "cannot create the folder \"" + Names.Folder + "\": " + std::strerror(PathError.Errno);
        return nullptr;
    }
    struct stat Gif {};
    if (::stat(GifPath.c_str(), &Gif) != 0) Gif = {};
    const TFolderGif Named = GifOf(GifPath, Names);
    std::string Taken;  // what holds the folder first tried, once it is found taken
    const TFolderChoices Choices(Names);
    for (int K = 0; K < Choices.Count(); ++K) {
        const std::string Path = Names.Directory + Choices[K] + "/";
        const int Fd = OpenFolderAt(Dir->Fd(), Choices[K], true, PathError);
        if (Fd < 0) {
            Error = FolderProblem(Path, PathError);
            return nullptr;
        }
        auto Folder = std::make_unique<TSafeFolder>(Fd, Path);
        struct stat St {};
        ::fstat(Fd, &St);
        bool Known = false;  // this run wrote there for the same GIF already
        {
            std::lock_guard<std::mutex> Lock(fClaimLock);
            const TClaim* C = ClaimOf(St.st_dev, St.st_ino);
            if (C && !(C->GifDevice == Gif.st_dev && C->GifInode == Gif.st_ino && Gif.st_ino != 0)) {
                if (Taken.empty()) Taken = "\"" + C->FolderPath + "\" holds the frames of " + C->GifPath + " in this run";
                continue;
            }
            Known = C != nullptr;
        }
        // GIFs of this run that may meet claim their folders one after the other, so a live
        // claim met here is another run's.
        const TChoice Choice = ClaimChoice(*Folder, Named, Stop, Owner, Taken, Error);
        if (Choice == chFailed) return nullptr;
        if (Choice == chTaken) continue;
        if (!Known) {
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

std::string TOutputFolders::CompleteSplitOf(const std::string& GifPath, const TSplitNames& Names,
                                            const TFolderResult& Wanted, int& Frames) const {
    const TFolderGif Gif = GifOf(GifPath, Names);
    const TFolderChoices Choices(Names);
    for (int K = 0; K < Choices.Count(); ++K) {
        const std::string Path = Names.Directory + Choices[K] + "/";
        TFolderPathError E;
        const std::unique_ptr<TSafeFolder> Folder = OpenFolderPath(Path, false, E);
        TFolderRecord Record;
        if (!Folder || !ReadFolderRecord(Folder->Fd(), Record)) return {};
        if (!Record.Of.SameAs(Gif)) continue;  // another GIF's: the next choice may be this one's
        const TFolderResult& Had = Record.Result;
        if (!Record.Complete || Had.SourceSize != Wanted.SourceSize || Had.SourceModified != Wanted.SourceModified ||
            Had.Options != Wanted.Options)
            return {};
        const auto IsFile = [&](const std::string& File) {
            struct stat St {};
            return ::fstatat(Folder->Fd(), File.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(St.st_mode);
        };
        for (int i = 0; i < Record.Result.FrameCount; ++i)
            if (!IsFile(fFiles.Names.NameOf(fFiles.StartNumber + i))) return {};
        if (!fFiles.MetadataName.empty() && !IsFile(fFiles.MetadataName)) return {};
        Frames = Had.FrameCount;
        return Path;
    }
    return {};
}
