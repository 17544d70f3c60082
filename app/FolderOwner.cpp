#include "app/FolderOwner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SafeSave.h"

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
      << "source " << Escaped(Source) << '\n'
      << "writer " << Escaped(Host) << ' ' << Pid << '\n';
    if (Complete) {
        S << "size " << Result.SourceSize << '\n'
          << "modified " << Result.SourceModified << '\n'
          << "options " << Escaped(Result.Options) << '\n'
          << "frames " << Result.FrameCount << '\n'
          << "complete\n";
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
        } else if (Key == "gif") {
            if (!Unescaped(Value, R.Gif) || R.Gif.empty()) return false;
            HasGif = true;
        } else if (Key == "source") {
            if (!Unescaped(Value, R.Source)) return false;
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
    const bool Read = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && ReadAll(Fd, Text);
    ::close(Fd);
    return Read && TFolderRecord::Parse(Text, Out);
}

TFolderOwner::TClaim TFolderOwner::Claim(const TSafeFolder& Folder, const std::string& Gif, const std::string& Source,
                                         std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found,
                                         std::string& Error) {
    const int Dir = Folder.Fd();
    const std::string Where = "\"" + Folder.Path() + kFolderRecordName + "\"";
    for (int Try = 0; Try < 100; ++Try) {
        Found = {};
        int Fd = ::openat(Dir, kFolderRecordName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
        if (!Found.Gif.empty() && Found.Gif != Gif) {
            ::close(Fd);
            return fcOtherGif;
        }
        TFolderRecord Mine;
        Mine.Gif = Gif;
        Mine.Source = Source;
        Mine.Host = ThisHost();
        Mine.Pid = ::getpid();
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
