/*
 * Walks a path to a folder one name at a time, each opened relative to the descriptor of the
 * folder before it, so renaming or swapping an earlier part cannot redirect the rest.
 * OpenFolderPath and OpenFolderAt hand each name to Step, which takes a folder as it is, makes a
 * missing one when asked, or passes a link to FollowLink. That reads the link's text and walks it
 * through WalkFrom, which calls Step again. The walk uses O_PATH descriptors, and Readable turns
 * the last into one that can be read.
 */
#include "app/FolderPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SafeSave.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// A descriptor closed when it goes.
class TFd {
public:
    explicit TFd(int Fd = -1) : fFd(Fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fFd; }
    // Gives up ownership: the caller must close the result or hand it to another TFd.
    int Release() {
        const int Fd = fFd;
        fFd = -1;
        return Fd;
    }
    void Reset(int Fd = -1) {
        if (fFd >= 0) ::close(fFd);
        fFd = Fd;
    }

private:
    int fFd;
};

// Returns false so that callers can fail in one statement. Errno comes in as an argument, read
// before closing descriptors can change it.
bool Fail(TFolderPathError& Error, int Errno, std::string Reason = {}) {
    Error.Errno = Errno;
    Error.Reason = Reason.empty() ? std::string(std::strerror(Errno)) : std::move(Reason);
    return false;
}

// A link of LinkOwner leading to a folder of TargetOwner is followed by this process.
bool MayFollow(uid_t LinkOwner, uid_t TargetOwner) {
    // For a process of uid 1001, a link of uid 1000 to a folder of uid 1000 is followed, but one
    // to a folder of uid 1002 is not.
    return LinkOwner == ::geteuid() || LinkOwner == 0 || LinkOwner == TargetOwner;
}

bool WalkFrom(int At, const std::string& Text, bool Make, int& Links, TFd& Out, TFolderPathError& Error);

// Follows the link Link (an O_PATH descriptor of it, in the folder At) by the rule above.
bool FollowLink(int At, int Link, const struct stat& LinkSt, int& Links, TFd& Out, TFolderPathError& Error) {
    // Links is shared by the nested walks of one path, so a cycle of links ends at the 41st.
    if (++Links > kMostLinks) return Fail(Error, ELOOP);
    // The reported size is only a hint. With size 10 the buffer has 266 bytes, and a result that
    // fills it may be cut short, so it is refused.
    std::string Text(std::size_t(LinkSt.st_size > 0 ? LinkSt.st_size : 0) + 256, '\0');
    const ssize_t N = ::readlinkat(Link, "", Text.data(), Text.size());
    if (N < 0 || std::size_t(N) >= Text.size()) return Fail(Error, N < 0 ? errno : ENAMETOOLONG);
    Text.resize(std::size_t(N));
    // Make is false here: nothing is created behind a link, and a missing target counts as a
    // broken link.
    if (!WalkFrom(At, Text, false, Links, Out, Error)) {
        if (Error.Errno == ENOENT || Error.Errno == ELOOP) Error.Reason = "it is a broken link";
        return false;
    }
    // The owner is taken from the folder already opened, not from its path, so what is checked is
    // what gets used.
    struct stat Target {};
    if (::fstat(Out.Get(), &Target) != 0) return Fail(Error, errno);
    if (!MayFollow(LinkSt.st_uid, Target.st_uid))
        return Error.Refused = true, Fail(Error, EPERM,
                    "it is a link of another user (uid " + std::to_string(LinkSt.st_uid) +
                        ") to a folder that is not theirs: it is not followed");
    return true;
}

// One name of a path in the folder At: Out is the folder it leads to (O_PATH).
bool Step(int At, const std::string& Name, bool Make, int& Links, TFd& Out, TFolderPathError& Error) {
    if (Name == "." || Name == "..") {
        Out.Reset(::openat(At, Name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return Out.Get() >= 0 || Fail(Error, errno);
    }
    // O_NOFOLLOW with O_PATH opens a link itself, so the type check, the owner and the link text
    // all concern one object.
    TFd Fd(::openat(At, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (Fd.Get() < 0 && errno == ENOENT && Make) {
        // EEXIST means someone else made the name meanwhile; the reopening below then judges
        // whatever is there.
        if (::mkdirat(At, Name.c_str(), 0777) != 0 && errno != EEXIST) return Fail(Error, errno);
        Fd.Reset(::openat(At, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (Fd.Get() < 0) return Fail(Error, errno);
    struct stat St {};
    if (::fstat(Fd.Get(), &St) != 0) return Fail(Error, errno);
    if (S_ISDIR(St.st_mode)) {
        Out.Reset(Fd.Release());
        return true;
    }
    if (S_ISLNK(St.st_mode)) return FollowLink(At, Fd.Get(), St, Links, Out, Error);
    return Fail(Error, ENOTDIR, "a file that is not a folder has that name");
}

bool WalkFrom(int At, const std::string& Text, bool Make, int& Links, TFd& Out, TFolderPathError& Error) {
    // A relative link text starts in the folder holding the link, not in the working folder.
    TFd Here(::openat(Text.starts_with('/') ? AT_FDCWD : At, Text.starts_with('/') ? "/" : ".",
                      O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Here.Get() < 0) return Fail(Error, errno);
    for (std::size_t Start = 0; Start <= Text.size();) {
        std::size_t End = Text.find('/', Start);
        if (End == std::string::npos) End = Text.size();
        // Empty names are skipped, so "a//b/" walks just "a" and "b".
        if (End > Start) {
            TFd Next;
            if (!Step(Here.Get(), Text.substr(Start, End - Start), Make, Links, Next, Error)) return false;
            Here.Reset(Next.Release());
        }
        Start = End + 1;
    }
    Out.Reset(Here.Release());
    return true;
}

// A descriptor for reading of the folder Path (O_PATH).
int Readable(int Path, TFolderPathError& Error) {
    // An O_PATH descriptor cannot list a folder; opening "." through it reaches the same folder
    // without walking the path again.
    const int Fd = ::openat(Path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) Fail(Error, errno);
    return Fd;
}

}  // namespace

std::unique_ptr<TSafeFolder> OpenFolderPath(const std::string& Path, bool Make, TFolderPathError& Error) {
    Error = {};
    TFd Here(::open(Path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Here.Get() < 0) {
        Fail(Error, errno);
        Error.Failed = Path.starts_with('/') ? "/" : "./";
        return nullptr;
    }
    int Links = 0;
    for (std::size_t Start = 0; Start < Path.size();) {
        std::size_t End = Path.find('/', Start);
        if (End == std::string::npos) End = Path.size();
        if (End > Start) {
            // Set before the step, so a failure at "b" in "a/b/c" reports "a/b/".
            Error.Failed = Path.substr(0, End) + "/";
            TFd Next;
            if (!Step(Here.Get(), Path.substr(Start, End - Start), Make, Links, Next, Error)) return nullptr;
            Here.Reset(Next.Release());
        }
        Start = End + 1;
    }
    const int Fd = Readable(Here.Get(), Error);
    if (Fd < 0) return nullptr;
    Error.Failed.clear();
    return std::make_unique<TSafeFolder>(Fd, Path.empty() ? std::string("./") : Path);
}

// The caller owns the descriptor returned.
int OpenFolderAt(int DirFd, const std::string& Name, bool Make, TFolderPathError& Error) {
    int Links = 0;
    TFd Folder;
    if (!Step(DirFd, Name, Make, Links, Folder, Error)) return -1;
    return Readable(Folder.Get(), Error);
}
