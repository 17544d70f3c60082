#include "app/FolderOwner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/OutputNames.h"
#include "app/SafeSave.h"
#include "platform/PathPieces.h"

const char* const kFolderRecordName = ".gifsplit";

namespace {

constexpr std::string_view kHeader = "gifsplit folder record 1";
constexpr std::size_t kMostRecordBytes = 64 * 1024;

// Values are written on one line: control bytes, '%' and DEL as %XX.
std::string Escaped(const std::string& Value) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string Out;
    for (const char C : Value) {
        const auto U = static_cast<unsigned char>(C);
        if (U < 0x20 || U == 0x7f || U == '%') {
            Out += '%';
            Out += kHex[U >> 4];
            Out += kHex[U & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

bool Unescaped(const std::string& Text, std::string& Out) {
    Out.clear();
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '%') {
            Out += Text[i];
            continue;
        }
        if (i + 2 >= Text.size()) return false;
        const int Hi = HexValue(Text[i + 1]), Lo = HexValue(Text[i + 2]);
        if (Hi < 0 || Lo < 0) return false;
        Out += char(Hi * 16 + Lo);
        i += 2;
    }
    return true;
}

bool ReadNumber(const std::string& Text, std::int64_t& Out) {
    if (Text.empty() || Text.size() > 19) return false;
    std::int64_t V = 0;
    for (const char C : Text) {
        if (C < '0' || C > '9') return false;
        V = V * 10 + (C - '0');
    }
    Out = V;
    return true;
}

// Count numbers separated by single spaces, then (Rest not null) the rest of the line.
bool ReadNumbers(const std::string& Text, std::int64_t* Out, int Count, std::string* Rest) {
    std::size_t At = 0;
    for (int i = 0; i < Count; ++i) {
        const std::size_t Space = Text.find(' ', At);
        const bool Last = i + 1 == Count && !Rest;
        if (!Last && Space == std::string::npos) return false;
        if (!ReadNumber(Text.substr(At, Last ? std::string::npos : Space - At), Out[i])) return false;
        At = Space + 1;
    }
    return !Rest || Unescaped(Text.substr(At), *Rest);
}

// The frame names and first number of a complete split, read from its options text
// ("names=%d.png start=0 ...").
void RangeFromOptions(const std::string& Options, TFrameRange& Out) {
    const std::string Names = "names=", Start = " start=";
    if (!Options.starts_with(Names)) return;
    const std::size_t At = Options.find(Start);
    Out.Template = Options.substr(Names.size(), (At == std::string::npos ? Options.find(' ') : At) - Names.size());
    std::int64_t First = 0;
    if (At != std::string::npos &&
        ReadNumber(Options.substr(At + Start.size(), Options.find(' ', At + Start.size()) - At - Start.size()), First))
        Out.First = First;
}

std::string ThisHost() {
    char Name[256] = {};
    if (::gethostname(Name, sizeof Name - 1) != 0) return "this machine";
    return Name;
}

// Everything the descriptor holds, from its start; false when it cannot be read or is too long
// to be a record.
bool ReadAll(int Fd, std::string& Out) {
    Out.clear();
    char Buffer[4096];
    for (;;) {
        const ssize_t N = ::pread(Fd, Buffer, sizeof Buffer, off_t(Out.size()));
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) return false;
        if (N == 0) return true;
        Out.append(Buffer, std::size_t(N));
        if (Out.size() > kMostRecordBytes) return false;
    }
}

// Writes Text over what Fd holds, from its start, and cuts the file after it.
bool WriteAll(int Fd, const std::string& Text) {
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t N = ::pwrite(Fd, Text.data() + Done, Text.size() - Done, off_t(Done));
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Done += std::size_t(N);
    }
    return ::ftruncate(Fd, off_t(Text.size())) == 0;
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// What a record's file lets it be trusted with: its lock when no other user can open it (the
// caller's own, 0600), what it says when no other user can write it.
bool LockTrusted(const struct stat& St) { return St.st_uid == ::geteuid() && (St.st_mode & 077) == 0; }
bool TextTrusted(const struct stat& St) { return St.st_uid == ::geteuid() && (St.st_mode & 022) == 0; }

// What a record says, as far as its file is trusted: an untrusted one names a GIF and no more.
void ParseAsTrusted(const std::string& Text, const struct stat& St, TFolderRecord& Found) {
    if (!TFolderRecord::Parse(Text, Found) || TextTrusted(St)) return;
    Found.Complete = false;
    Found.Result = {};
    Found.Kept = {};
}

// True when the record's name in FolderFd still leads to the file Fd (it may have been replaced
// between the open and the lock).
bool StillTheRecord(int FolderFd, int Fd) {
    struct stat Open {}, Named {};
    return ::fstat(Fd, &Open) == 0 && ::fstatat(FolderFd, kFolderRecordName, &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(Open, Named);
}

}  // namespace

std::string TFolderRecord::Text() const {
    std::ostringstream S;
    S << kHeader << '\n'
      << "gif " << Escaped(Gif) << '\n'
      << "source " << Escaped(Source) << '\n';
    if (!Of.Path.empty() && Of.Path != Source) S << "path " << Escaped(Of.Path) << '\n';
    if (Of.FileKnown) S << "file " << Of.Device << ' ' << Of.Inode << ' ' << Of.Size << ' ' << Of.Modified << '\n';
    if (Kept.Count > 0 && !Kept.Template.empty()) S << "kept " << Kept.First << ' ' << Kept.Count << ' ' << Escaped(Kept.Template) << '\n';
    S << "writer " << Escaped(Host) << ' ' << Pid << '\n';
    if (Complete) {
        S << "size " << Result.SourceSize << '\n'
          << "modified " << Result.SourceModified << '\n'
          << "options " << Escaped(Result.Options) << '\n'
          << "frames " << Result.FrameCount << '\n';
        if (Result.Damaged) S << "damaged\n";
        S << "complete\n";
    }
    S << "end\n";
    return S.str();
}

bool TFolderRecord::Parse(const std::string& Text, TFolderRecord& Out) {
    TFolderRecord R;
    std::istringstream S(Text);
    std::string Line;
    if (!std::getline(S, Line) || Line != kHeader) return false;
    bool HasGif = false, Ended = false;
    int ResultFields = 0;
    while (!Ended && std::getline(S, Line)) {
        const std::size_t Space = Line.find(' ');
        const std::string Key = Line.substr(0, Space);
        const std::string Value = Space == std::string::npos ? std::string() : Line.substr(Space + 1);
        std::int64_t Number = 0;
        if (Key == "end") {
            if (S.eof()) return false;  // its line break is the record's last byte
            Ended = true;
        } else if (Key == "complete") {
            R.Complete = true;
        } else if (Key == "damaged") {
            R.Result.Damaged = true;
        } else if (Key == "gif") {
            if (!Unescaped(Value, R.Gif) || R.Gif.empty()) return false;
            HasGif = true;
        } else if (Key == "source") {
            if (!Unescaped(Value, R.Source)) return false;
        } else if (Key == "path") {
            if (!Unescaped(Value, R.Of.Path) || R.Of.Path.empty()) return false;
        } else if (Key == "file") {
            std::int64_t N[4];
            if (!ReadNumbers(Value, N, 4, nullptr)) return false;
            R.Of.FileKnown = true;
            R.Of.Device = std::uint64_t(N[0]), R.Of.Inode = std::uint64_t(N[1]), R.Of.Size = N[2], R.Of.Modified = N[3];
        } else if (Key == "kept") {
            std::int64_t N[2];
            if (!ReadNumbers(Value, N, 2, &R.Kept.Template) || R.Kept.Template.empty()) return false;
            R.Kept.First = N[0], R.Kept.Count = N[1];
        } else if (Key == "writer") {
            const std::size_t Last = Value.rfind(' ');
            if (Last == std::string::npos || !Unescaped(Value.substr(0, Last), R.Host) ||
                !ReadNumber(Value.substr(Last + 1), R.Pid))
                return false;
        } else if (Key == "size" && ReadNumber(Value, Number)) {
            R.Result.SourceSize = Number;
            ++ResultFields;
        } else if (Key == "modified" && ReadNumber(Value, Number)) {
            R.Result.SourceModified = Number;
            ++ResultFields;
        } else if (Key == "options" && Unescaped(Value, R.Result.Options)) {
            ++ResultFields;
        } else if (Key == "frames" && ReadNumber(Value, Number) && Number <= 0x7fffffff) {
            R.Result.FrameCount = int(Number);
            ++ResultFields;
        } else {
            return false;
        }
    }
    // A record cut short has no end line, and a complete one every field of its result.
    if (!Ended || !HasGif || (R.Complete && ResultFields != 4)) return false;
    R.Of.Name = R.Gif;
    R.Of.Source = R.Source;
    // Written only where it is not the path the GIF was queued as.
    if (R.Of.Path.empty() && R.Of.FileKnown) R.Of.Path = R.Source;
    Out = std::move(R);
    return true;
}

std::string TFolderRecord::WriterText() const {
    return "process " + std::to_string(Pid) + " on " + (Host.empty() ? std::string("an unknown machine") : Host);
}

bool ReadFolderRecord(int FolderFd, TFolderRecord& Out) {
    const int Fd = ::openat(FolderFd, kFolderRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return false;
    struct stat St {};
    std::string Text;
    const bool Read = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && TextTrusted(St) && ReadAll(Fd, Text);
    ::close(Fd);
    return Read && TFolderRecord::Parse(Text, Out);
}

bool TFrameRange::Holds(const std::string& Name) const {
    TFrameNameTemplate Names;
    std::string Ignored;
    if (Count <= 0 || !TFrameNameTemplate::Parse(Template, Names, Ignored)) return false;
    const std::int64_t Number = Names.NumberOf(Name);
    return Number >= First && Number - First < Count;
}

TFolderGif TFolderGif::Of(const std::string& Name, const std::string& Source, const std::string& Path) {
    TFolderGif G;
    G.Name = Name;
    G.Source = Source;
    if (Path.empty()) return G;
    G.Path = AbsolutePath(Path);
    struct stat St {};
    if (::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode)) {
        G.FileKnown = true;
        G.Device = St.st_dev;
        G.Inode = St.st_ino;
        G.Size = St.st_size;
        G.Modified = std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    }
    return G;
}

bool TFolderGif::SameAs(const TFolderGif& Other) const {
    if (Name != Other.Name) return false;
    // A record of an earlier version, or a GIF without a path of its own (standard input).
    if ((Path.empty() && !FileKnown) || (Other.Path.empty() && !Other.FileKnown)) return true;
    if (!Path.empty() && Path == Other.Path) return true;
    return FileKnown && Other.FileKnown &&
           ((Device == Other.Device && Inode == Other.Inode) || (Size == Other.Size && Modified == Other.Modified));
}

TFrameRange TFolderRecord::CompleteFrames() const {
    if (!Complete || Result.Damaged) return Kept;
    TFrameRange Out;
    RangeFromOptions(Result.Options, Out);
    if (!Out.Template.empty()) Out.Count = Result.FrameCount;
    return Out;
}

namespace {

// The record a claim of Gif writes, after it met Found (this GIF's, or none).
TFolderRecord RecordOf(const TFolderGif& Gif, const TFolderRecord& Found) {
    TFolderRecord Mine;
    Mine.Gif = Gif.Name;
    Mine.Source = Gif.Source;
    Mine.Of = Gif;
    Mine.Host = ThisHost();
    Mine.Pid = ::getpid();
    if (!Found.Gif.empty()) Mine.Kept = Found.CompleteFrames();
    return Mine;
}

enum TReplaced : int { rpDone, rpLookAgain, rpBusy, rpFailed };

// Where a claim that replaces a record stages its own: held by one claim at a time.
constexpr const char* kStagingName = ".gifsplit.new";

// Removes the staging file that a claim killed while it replaced a record left (unlocked);
// one that a live claim holds stays.
void RemoveStaleStaging(int Dir) {
    const int Fd = ::openat(Dir, kStagingName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) return;
    struct stat Open {}, Named {};
    if (::flock(Fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(Fd, &Open) == 0 && LockTrusted(Open) &&
        ::fstatat(Dir, kStagingName, &Named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Open, Named))
        ::unlinkat(Dir, kStagingName, 0);
    ::close(Fd);
}

// A new record holding Text, locked before it has a name, named kStagingName in Dir: the claim
// that made it is the only one replacing a record there. -1 (Errno) when it cannot be made,
// -2 when another claim holds the staging name.
int StageRecord(int Dir, const std::string& Text, int& Errno) {
    const int Fd = ::openat(Dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
    struct stat St {};
    // A file system that shows every file open to all (vfat, some network ones) keeps no record
    // from other users: the lock is all there is, as with one that cannot swap files.
    if (Fd >= 0 && ::fstat(Fd, &St) == 0 && !LockTrusted(St)) {
        ::close(Fd);
        Errno = EOPNOTSUPP;
        return -1;
    }
    if (Fd < 0 || ::flock(Fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(Fd, Text) ||
        ::linkat(AT_FDCWD, Proc.c_str(), Dir, kStagingName, AT_SYMLINK_FOLLOW) != 0) {
        Errno = errno;
        if (Fd >= 0) ::close(Fd);
        return Errno == EEXIST ? -2 : -1;
    }
    return Fd;
}

// Swaps the names A and B of the folder Dir in one step; -1 with errno ENOSYS where the system
// has no such call (the caller then uses the record's lock).
int ExchangeNames(int Dir, const char* A, const char* B) {
#ifdef RENAME_EXCHANGE
    return ::renameat2(Dir, A, Dir, B, RENAME_EXCHANGE);
#else
    (void)Dir, (void)A, (void)B;
    errno = ENOSYS;
    return -1;
#endif
}

// Puts a record of this run's own, holding Text and locked from its start (Fd), in the place of
// the record Old names in the folder Dir, swapped in for it in one step. Claims doing so take
// turns on the staging name, so the record they swap out is the one they judged (or they swap
// back and look again).
TReplaced ReplaceRecord(int Dir, const struct stat& Old, const std::string& Text, int& Fd, int& Errno) {
    Fd = StageRecord(Dir, Text, Errno);
    if (Fd == -2) {
        RemoveStaleStaging(Dir);
        Fd = -1;
        return rpBusy;
    }
    if (Fd < 0) return rpFailed;
    if (ExchangeNames(Dir, kStagingName, kFolderRecordName) != 0) {
        Errno = errno;
        ::unlinkat(Dir, kStagingName, 0);
        ::close(Fd);
        Fd = -1;
        return rpFailed;
    }
    struct stat Swapped {};
    const bool Judged = ::fstatat(Dir, kStagingName, &Swapped, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Swapped, Old);
    // Another claim replaced the record since it was judged: its record gets its place back.
    if (!Judged && ExchangeNames(Dir, kStagingName, kFolderRecordName) != 0) {
        Errno = errno;
        ::close(Fd);
        Fd = -1;
        return rpFailed;
    }
    ::unlinkat(Dir, kStagingName, 0);  // the record replaced, or this claim's own given up
    if (Judged) return rpDone;
    ::close(Fd);
    Fd = -1;
    return rpLookAgain;
}

}  // namespace

TFolderOwner::TClaim TFolderOwner::TakeOver(int Dir, int Fd, const struct stat& St, const TFolderGif& Gif,
                                            std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found,
                                            std::string& Error, TNext& Next) {
    Next = nxDone;
    std::string Text;
    if (ReadAll(Fd, Text)) ParseAsTrusted(Text, St, Found);
    if (!Found.Gif.empty() && !Found.Of.SameAs(Gif)) {
        ::close(Fd);
        return fcOtherGif;
    }
    TFolderRecord Mine = RecordOf(Gif, Found);
    int Own = -1, E = 0;
    const TReplaced R = ReplaceRecord(Dir, St, Mine.Text(), Own, E);
    if (R == rpFailed && (E == EINVAL || E == ENOSYS || E == EOPNOTSUPP || E == EISDIR || E == ENOENT)) {
        Next = nxUseTheLock;  // Fd kept open
        return fcInUse;
    }
    ::close(Fd);
    if (R == rpBusy) return fcInUse;
    if (R == rpLookAgain) Next = nxLookAgain;
    if (R == rpFailed) {
        Error = std::string("can be opened by other users and cannot be replaced: ") + std::strerror(E);
        return fcFailed;
    }
    if (R == rpDone) Out.reset(new TFolderOwner(Own, std::move(Mine)));
    return fcOwned;
}

TFolderOwner::TClaim TFolderOwner::Claim(const TSafeFolder& Folder, const std::string& Gif, const std::string& Source,
                                         std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found,
                                         std::string& Error) {
    return Claim(Folder, TFolderGif::Of(Gif, Source, {}), Out, Found, Error);
}

TFolderOwner::TClaim TFolderOwner::Claim(const TSafeFolder& Folder, const TFolderGif& Gif,
                                         std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found,
                                         std::string& Error) {
    const int Dir = Folder.Fd();
    const std::string Where = "\"" + Folder.Path() + kFolderRecordName + "\"";
    for (int Try = 0; Try < 100; ++Try) {
        Found = {};
        int Fd = ::openat(Dir, kFolderRecordName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (Fd < 0 && errno == EEXIST)
            Fd = ::openat(Dir, kFolderRecordName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0) {
            if (errno == ENOENT) continue;  // removed since the first open
            Error = errno == ELOOP ? "the folder's record " + Where + " is a link"
                                   : "the folder's record " + Where + " cannot be opened: " + std::strerror(errno);
            return fcFailed;
        }
        struct stat St {};
        if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
            ::close(Fd);
            Error = "the folder's record " + Where + " is not a regular file";
            return fcFailed;
        }
        std::string Text;
        if (!LockTrusted(St)) {
            // Anyone may hold its lock: it is read, and replaced by a record of this run's own.
            TNext Next = nxDone;
            const TClaim C = TakeOver(Dir, Fd, St, Gif, Out, Found, Error, Next);
            if (Next == nxLookAgain) continue;
            if (C == fcFailed) Error = "the folder's record " + Where + " " + Error;
            if (Next == nxDone) return C;
            // The file system cannot swap files in one step: its lock is all there is.
        }
        if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
            const int E = errno;
            // The run that holds the lock may still be writing a record it has just made.
            if (E == EWOULDBLOCK && ReadAll(Fd, Text)) TFolderRecord::Parse(Text, Found);
            ::close(Fd);
            if (E == EWOULDBLOCK) return fcInUse;
            Error = "the folder's record " + Where + " cannot be locked: " + std::strerror(E);
            return fcFailed;
        }
        if (!StillTheRecord(Dir, Fd)) {
            ::close(Fd);  // replaced by its owner while it was locked here: look again
            continue;
        }
        // A record that cannot be read (made by a run that died before it wrote it) names no GIF.
        if (ReadAll(Fd, Text)) TFolderRecord::Parse(Text, Found);
        if (!Found.Gif.empty() && !Found.Of.SameAs(Gif)) {
            ::close(Fd);
            return fcOtherGif;
        }
        TFolderRecord Mine = RecordOf(Gif, Found);
        // Emptied first: a write cut short (a power cut) leaves an empty record or one without its
        // end line, never a mix of this one and what stood there, which could read as complete.
        if (::ftruncate(Fd, 0) != 0 || !WriteAll(Fd, Mine.Text())) {
            Error = "the folder's record " + Where + " cannot be written: " + std::strerror(errno);
            ::close(Fd);
            return fcFailed;
        }
        Out.reset(new TFolderOwner(Fd, std::move(Mine)));
        return fcOwned;
    }
    Error = "the folder's record " + Where + " keeps being replaced";
    return fcFailed;
}

TFolderOwner::~TFolderOwner() { ::close(fFd); }

bool TFolderOwner::MarkComplete(const TFolderResult& Result, std::string& Error) {
    TFolderRecord Done = fRecord;
    Done.Complete = true;
    Done.Result = Result;
    // Written in place: the complete record starts with the lines of the one it replaces (all
    // but its end line), so a write cut short leaves that record or a text without an end line,
    // either of them incomplete. The record's file, and so its lock, stay the same.
    if (!WriteAll(fFd, Done.Text())) {
        Error = std::strerror(errno);
        return false;
    }
    fRecord = std::move(Done);
    return true;
}
