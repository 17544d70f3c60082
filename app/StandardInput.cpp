/*
 * Turns standard input into a stream whose bytes can be read again. A regular file is taken as it
 * is, through a duplicate descriptor; other input is first copied into an unlinked temporary file.
 * The order is fixed: make the file, work out the bound for its folder, copy, then hand the
 * descriptor to the stream. Each chunk is checked for a read error or stop, for the signature and
 * for the bound before it is written, and a failing step leaves its reason in Problem.
 */
#include "app/StandardInput.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "image/IEGlobalSettings.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// The first bytes of every GIF, as the reader checks them.
constexpr char kSignature[] = "GIF";
constexpr std::size_t kSignatureBytes = sizeof kSignature - 1;

// The temporary folder and a new unlinked file in it; -1 with Problem when none can be made.
int MakeTemporaryFile(const std::string& Folder, std::string& Problem) {
    // A file without a name leaves nothing behind once its descriptor is closed, even when the
    // process is killed.
    int Fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (Fd < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string Name = Folder + "/.gifsplit-stdin-XXXXXX";
        // mkostemp writes the name it chose over the X's, so Name is what unlink needs afterwards.
        Fd = ::mkostemp(Name.data(), O_CLOEXEC);
        if (Fd >= 0) ::unlink(Name.c_str());
    }
    if (Fd < 0) Problem = "cannot be kept while it is read: " + Folder + ": " + std::strerror(errno);
    return Fd;
}

// How much of standard input may be kept, with the words for the bound when it is reached.
struct TCopyBound {
    std::int64_t Bytes;
    std::string Reason;
};

TCopyBound CopyBoundOf(const std::string& Folder) {
    // A budget of zero or less counts as no bound.
    const std::int64_t Memory = IEGlobalSettings().MaxBitmapBytes > 0 ? IEGlobalSettings().MaxBitmapBytes : INT64_MAX;
    struct statvfs Fs {};
    // When the folder's free space cannot be told, the memory bound alone decides.
    const std::int64_t Free = ::statvfs(Folder.c_str(), &Fs) == 0 ? std::int64_t(Fs.f_bavail) * std::int64_t(Fs.f_frsize)
                                                                   : INT64_MAX;
    if (Free < Memory)
        return {Free, "is longer than the " + std::to_string(Free / kMiB) + " MiB free in " + Folder +
                          ", where it is kept while it is read: nothing of it was split"};
    return {Memory, "is longer than a GIF read from standard input may be: past " + std::to_string(Memory / kMiB) +
                        " MiB, the memory allowed: nothing of it was split"};
}

bool WriteAllTo(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t W = ::write(Fd, Data, Size);
        if (W < 0 && errno == EINTR) continue;
        if (W <= 0) {
            // A write that takes nothing sets no errno, yet the caller words its message from
            // errno.
            if (W == 0) errno = ENOSPC;
            return false;
        }
        Data += W;
        Size -= std::size_t(W);
    }
    return true;
}

// Copies standard input into Fd within Bound; false with Problem.
bool CopyJudged(int Fd, const std::string& Folder, const TCopyBound& Bound, const TStopToken* Stop,
                std::string& Problem) {
    std::vector<char> Buffer(1 << 16);
    std::int64_t Total = 0;
    for (;;) {
        const ssize_t N = ReadStoppable(STDIN_FILENO, Buffer.data(), Buffer.size(), Stop);
        if (N < 0) {
            Problem = errno == ECANCELED ? "was not split completely: the run was stopped while it was read"
                                         : std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        // Judged on the first bytes: what is not a GIF is not kept.
        if (Total < std::int64_t(kSignatureBytes)) {
            // The signature may arrive in pieces: after a first read of "G", Total is 1 and the
            // next chunk is compared with "IF", two bytes at most. Input that ends before three
            // bytes, empty input included, is refused here too.
            const std::size_t Head = std::min(kSignatureBytes - std::size_t(Total), std::size_t(N));
            if (N == 0 || std::memcmp(Buffer.data(), kSignature + Total, Head) != 0) {
                Problem = "is not a GIF file";
                return false;
            }
        }
        if (N == 0) return true;
        // Tested before writing, so the file stays within the bound; input of exactly Bound.Bytes
        // still passes.
        if (Total + N > Bound.Bytes) {
            Problem = Bound.Reason;
            return false;
        }
        if (!WriteAllTo(Fd, Buffer.data(), std::size_t(N))) {
            Problem = "cannot be kept while it is read: " + Folder + ": " + std::strerror(errno);
            return false;
        }
        Total += N;
    }
}

}  // namespace

std::unique_ptr<TFileStream> OpenStandardInputGif(std::string& Problem, const TStopToken* Stop) {
    struct stat St {};
    if (::fstat(STDIN_FILENO, &St) != 0) {
        Problem = std::string("cannot be read: ") + std::strerror(errno);
        return nullptr;
    }
    if (S_ISREG(St.st_mode)) {
        // The stream gets a descriptor of its own, so descriptor 0 stays open; both share one file
        // offset.
        const int Fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (Fd < 0) Problem = std::string("cannot be read: ") + std::strerror(errno);
        return Fd < 0 ? nullptr : std::make_unique<TFileStream>(Fd);
    }
    const char* Env = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    const std::string Folder = Env && *Env ? Env : "/tmp";
    const int Fd = MakeTemporaryFile(Folder, Problem);
    if (Fd < 0) return nullptr;
    if (!CopyJudged(Fd, Folder, CopyBoundOf(Folder), Stop, Problem)) {
        ::close(Fd);
        return nullptr;
    }
    return std::make_unique<TFileStream>(Fd);
}
