#include "app/SafeSave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/OutputNames.h"
#include "image/IEErrors.h"
#include "platform/PathPieces.h"

#if defined(__EMSCRIPTEN__)
// The web page's in-memory file system has no renameat2: the plain rename below is taken instead.
#define RENAME_NOREPLACE 1
static int renameat2(int, const char*, int, const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}
#endif

namespace {

constexpr std::string_view kTempTag = ".gifsplit-";
constexpr std::size_t kTempSuffix = 6;
static_assert(1 + kTempTag.size() + kTempSuffix == kTemporaryNameExtra, "the names' limit leaves room for this");
constexpr std::string_view kTempLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// One hook for the whole process, constructed at the first call. It starts as an empty function,
// which tests false where ReplaceFile asks for it.
std::function<void(int, const std::string&)>& TemporaryFileHook() {
    static std::function<void(int, const std::string&)> Hook;
    return Hook;
}

std::function<void(const std::string&)>& SyncHook() {
    static std::function<void(const std::string&)> Hook;
    return Hook;
}


bool IsTempLetter(char C) { return kTempLetters.find(C) != std::string_view::npos; }

// The generator is per thread, so threads writing side by side need no lock here. Mixing in the
// thread's id keeps their seeds apart even if the random device repeats a value.
std::string RandomSuffix() {
    thread_local std::mt19937_64 Rng(std::random_device{}() ^
                                     std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::string S(kTempSuffix, 'x');
    for (char& C : S) C = kTempLetters[Rng() % kTempLetters.size()];
    return S;
}

// An inode number is unique only within its device, so both are compared.
bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Creates a new temporary file for Name in the folder; -1 with errno set when none can be made.
int CreateTemporary(int FolderFd, const std::string& Name, std::string& Temp) {
    // Only a name already taken is worth another draw; other errors return at once. After 100
    // taken names errno is still EEXIST, which the caller reports.
    for (int Try = 0; Try < 100; ++Try) {
        Temp = TemporaryNameFor(Name);
        const int Fd = ::openat(FolderFd, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Fd >= 0 || errno != EEXIST) return Fd;
    }
    return -1;
}

EIEError WriteError(const std::string& Target, const std::string& Cause) {
    return EIEError("Cannot write file \"" + AbsolutePath(Target) + "\". " + Cause);
}

}  // namespace

std::string TemporaryNameFor(const std::string& Name) { return "." + Name + std::string(kTempTag) + RandomSuffix(); }

// Undoes TemporaryNameFor: ".3.png.gifsplit-a8Zq0T" has 22 characters, the tag and suffix take the
// last 16, and the 5 after the leading dot give "3.png". The minimum length of 2 + Tail leaves at
// least one character for the name, so the subtractions below cannot wrap around.
std::string TemporaryTargetOf(const std::string& Entry) {
    const std::size_t Tail = kTempTag.size() + kTempSuffix;
    if (Entry.size() < 2 + Tail || Entry[0] != '.') return {};
    if (Entry.compare(Entry.size() - Tail, kTempTag.size(), kTempTag) != 0) return {};
    for (std::size_t i = Entry.size() - kTempSuffix; i < Entry.size(); ++i)
        if (!IsTempLetter(Entry[i])) return {};
    return Entry.substr(1, Entry.size() - 1 - Tail);
}

void SetTemporaryFileHook(std::function<void(int FolderFd, const std::string& TempName)> Hook) {
    TemporaryFileHook() = std::move(Hook);
}

void SetSyncHook(std::function<void(const std::string& Name)> Hook) { SyncHook() = std::move(Hook); }

std::unique_ptr<TSafeFolder> TSafeFolder::Open(const std::string& Path, int& Errno) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd < 0) {
        Errno = errno;
        return nullptr;
    }
    return std::make_unique<TSafeFolder>(Fd, Path);
}

// The final slash lets a name be appended directly: "out" becomes "out/", while "/" stays as it
// is.
TSafeFolder::TSafeFolder(int Fd, std::string Path) : fFd(Fd), fPath(std::move(Path)) {
    if (fPath.empty() || fPath.back() != '/') fPath += '/';
}

TSafeFolder::~TSafeFolder() { ::close(fFd); }

void TSafeFolder::ReplaceFile(const std::string& Name, const TFileWriter& Write) const {
    const std::string Target = fPath + Name;
    std::string Temp;
    const int Fd = CreateTemporary(fFd, Name, Temp);
    if (Fd < 0) {
        const int E = errno;
        throw EFCreateError(AbsolutePath(Target), std::strerror(E), E);
    }
    if (TemporaryFileHook()) TemporaryFileHook()(fFd, Temp);
    // Taken from the descriptor, not the name, so it identifies the file created here even if the
    // name has changed hands since.
    struct stat Mine {};
    ::fstat(Fd, &Mine);
    TFileStream Out(Fd);
    bool Done = false;
    try {
        Done = Write(Out);
    } catch (...) {
        // The writer's own exception goes on unchanged once the temporary is gone.
        Out.Close();
        ::unlinkat(fFd, Temp.c_str(), 0);
        throw;
    }
    // Flushing now brings out errors of data still buffered while the target is untouched. A
    // writer that returned false is not flushed.
    const bool Flushed = Done && Out.Flush();
    if (!Flushed) {
        Out.Close();
        ::unlinkat(fFd, Temp.c_str(), 0);
        // An error code of 0 means the writer gave up without a stream error, so the general
        // sentence stands in.
        throw WriteError(Target, Out.ErrorCode() ? std::strerror(Out.ErrorCode())
                                                 : "The image could not be written completely.");
    }
    // Whoever can write into the folder may have put something else under the temporary name;
    // that is removed, never renamed into place.
    struct stat Now {};
    if (::fstatat(fFd, Temp.c_str(), &Now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(Now, Mine)) {
        Out.Close();
        ::unlinkat(fFd, Temp.c_str(), 0);
        throw WriteError(Target, "Its temporary file was replaced by another file while it was written.");
    }
    // A name not taken yet is taken in one step, without a look-up of its own (concurrent
    // look-ups in one folder contend with its renames). There is nothing to lose there; a file
    // that takes the place of another is on the disk before the rename instead, so that after a
    // power loss the name holds the old file or the whole new one, never an empty or partial one.
    if (::renameat2(fFd, Temp.c_str(), fFd, Name.c_str(), RENAME_NOREPLACE) == 0) {
        // The file already bears its final name here, so a failed close has to remove Name, not
        // Temp. The identity check spares a file that someone else has put there meanwhile.
        if (!Out.Close()) {
            const int E = Out.ErrorCode();
            if (::fstatat(fFd, Name.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(Now, Mine))
                ::unlinkat(fFd, Name.c_str(), 0);
            throw WriteError(Target, std::strerror(E));
        }
        return;
    }
    // Taken, or the file system cannot tell (EINVAL): synced, then renamed over it.
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        // Saved first, because closing and unlinking may overwrite errno.
        const int E = errno;
        Out.Close();
        ::unlinkat(fFd, Temp.c_str(), 0);
        throw EFCreateError(AbsolutePath(Target), std::strerror(E), E);
    }
    // Needs the descriptor still open, so it comes before Close, and after Flush, since it can
    // only sync what has reached the kernel.
    if (::fdatasync(Fd) != 0) {
        const int E = errno;
        Out.Close();
        ::unlinkat(fFd, Temp.c_str(), 0);
        throw WriteError(Target, std::strerror(E));
    }
    if (SyncHook()) SyncHook()(Name);
    // Closed before the rename, so that an error reported by the close still leaves the old file
    // under Name.
    if (!Out.Close()) {
        ::unlinkat(fFd, Temp.c_str(), 0);
        throw WriteError(Target, std::strerror(Out.ErrorCode()));
    }
    if (::renameat(fFd, Temp.c_str(), fFd, Name.c_str()) != 0) {
        const int E = errno;
        ::unlinkat(fFd, Temp.c_str(), 0);
        throw EFCreateError(AbsolutePath(Target), std::strerror(E), E);
    }
}

std::vector<std::string> TSafeFolder::Entries() const {
    std::vector<std::string> Out;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and fFd
    // stays open. Duplicates share one read position, hence the rewind below: without it a second
    // call would start where the first ended. A failure here gives an empty list.
    const int Fd = ::fcntl(fFd, F_DUPFD_CLOEXEC, 0);
    if (Fd < 0) return Out;
    DIR* D = ::fdopendir(Fd);
    if (!D) {
        ::close(Fd);
        return Out;
    }
    ::rewinddir(D);
    while (const dirent* E = ::readdir(D)) {
        const std::string Name = E->d_name;
        if (Name != "." && Name != "..") Out.push_back(Name);
    }
    ::closedir(D);
    return Out;
}

bool TSafeFolder::RemoveEntry(const std::string& Name, int& Errno) const {
    if (::unlinkat(fFd, Name.c_str(), 0) == 0) return true;
    Errno = errno;
    return false;
}

void SafeReplaceFile(const std::string& Path, const TFileWriter& Write) {
    const std::filesystem::path Target(Path);
    std::string Dir = Target.parent_path().string();
    // "0.png" has no parent path and is written in the current folder; "out/0.png" opens "out" and
    // replaces "0.png" in it.
    if (Dir.empty()) Dir = ".";
    int E = 0;
    const std::unique_ptr<TSafeFolder> Folder = TSafeFolder::Open(Dir, E);
    if (!Folder) throw EFCreateError(AbsolutePath(Path), std::strerror(E), E);
    Folder->ReplaceFile(Target.filename().string(), Write);
}
