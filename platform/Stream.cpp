/*
 * Serves byte streams from memory or a file descriptor, each keeping its own logical position.
 * Small file reads are copied out of a set of aligned windows, and large ones go straight to the
 * file. Writes gather in one buffer until it fills, the position jumps, or a read, flush or close
 * comes. A file stream is either reading or writing: the first write empties the windows, and the
 * next read sends the write buffer out, so reads see what was written. A failed write is
 * remembered, makes later writes refuse, and is reported again by Close.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

TMemoryStream::TMemoryStream(const void* Data, std::int64_t Size)
    : fBorrowed(static_cast<const std::uint8_t*>(Data)), fBorrowedSize(Size) {}

TMemoryStream::TMemoryStream(std::vector<std::uint8_t> Data) : fData(std::move(Data)) {}

std::int64_t TMemoryStream::Size() {
    return fBorrowed ? fBorrowedSize : static_cast<std::int64_t>(fData.size());
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    const std::int64_t Avail = Size() - fPos;
    if (Count <= 0 || Avail <= 0) return 0;
    std::int64_t N = std::min(Count, Avail);
    if (fMaxChunk > 0) N = std::min(N, fMaxChunk);
    std::memcpy(Buffer, Memory() + fPos, static_cast<std::size_t>(N));
    fPos += N;
    return N;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (fBorrowed || Count <= 0) return 0;
    // The limit is held against the position, not a running tally: with a limit of 10 and the
    // position at 8, a write of 5 takes 2 bytes, and one at 10 or beyond takes none.
    if (fWriteLimit >= 0) Count = std::min(Count, std::max<std::int64_t>(0, fWriteLimit - fPos));
    if (Count <= 0) return 0;
    // After a seek past the end, resize fills the gap with zeros.
    if (fPos + Count > static_cast<std::int64_t>(fData.size())) fData.resize(static_cast<std::size_t>(fPos + Count));
    std::memcpy(fData.data() + fPos, Buffer, static_cast<std::size_t>(Count));
    fPos += Count;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : Size();
    // A target before the start is pinned to 0; one past the end is kept, and Read there gives 0.
    fPos = std::max<std::int64_t>(0, Base + Offset);
    return fPos;
}

namespace {

constexpr std::size_t kFileBuffer = 64 * 1024;

// Gives Buffer Size bytes; false, Buffer left empty, when the memory cannot be had.
bool TryResize(std::vector<std::uint8_t>& Buffer, std::size_t Size) {
    try {
        Buffer.resize(Size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

namespace {

// Opens Path for reading without waiting (a FIFO without a writer, a terminal) and keeps it only
// when it is a regular file; errno tells why not (EISDIR, EINVAL for other kinds).
int OpenRegularFile(const std::string& Path) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) return -1;
    struct stat St {};
    int Problem = 0;
    if (::fstat(Fd, &St) != 0) Problem = errno;
    else if (S_ISDIR(St.st_mode)) Problem = EISDIR;
    else if (!S_ISREG(St.st_mode)) Problem = EINVAL;
    // O_NONBLOCK was wanted for the open alone, so the descriptor handed on has it cleared.
    if (Problem == 0) ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    if (Problem == 0) return Fd;
    ::close(Fd);
    // close may change errno, so the cause found above is put back after it.
    errno = Problem;
    return -1;
}

bool IsLink(const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

// A socket cannot be opened at all (ENXIO); it is still no regular file.
bool IsSpecialFile(const std::string& Path) {
    struct stat St {};
    return ::stat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode);
}

}  // namespace

std::string ReadableFileProblem(const std::string& Path) {
    const int Fd = OpenRegularFile(Path);
    if (Fd >= 0) {
        ::close(Fd);
        return {};
    }
    const int E = errno;
    if (E == EINVAL || (E == ENXIO && IsSpecialFile(Path))) return "is not a regular file";
    // open follows links, so a link with a missing target or one that runs in a circle fails with
    // the same codes as a plain path; lstat in IsLink tells the cases apart.
    if ((E == ENOENT || E == ELOOP) && IsLink(Path)) return "cannot be opened: it is a broken link";
    return std::string("cannot be opened: ") + std::strerror(E);
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) {
    if (Mode == fmCreate)
        fFd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    else
        fFd = OpenRegularFile(FileName);
    if (fFd < 0) {
        fErrno = errno;
        return;
    }
}

// The position starts at 0 wherever the descriptor's own offset stands, since each access passes
// its offset to pread or pwrite.
TFileStream::TFileStream(int Fd) : fFd(Fd) {}

TFileStream::~TFileStream() { Close(); }

bool TFileStream::Identity(TFileIdentity& Id) const {
    struct stat St {};
    if (fFd < 0 || ::fstat(fFd, &St) != 0) return false;
    Id.Device = St.st_dev;
    Id.Inode = St.st_ino;
    Id.Size = St.st_size;
    // Seconds and nanoseconds are joined in one number, so two changes within the same second can
    // still differ: 2 s and 5 ns give 2000000005.
    Id.ModifiedNs = std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    Id.ChangedNs = std::int64_t(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
    return true;
}

bool TFileStream::Close() {
    if (fFd < 0) return !fWriteFailed;
    bool Ok = FlushWrite();
    // The first failure's errno is kept: that of close is stored only when the flush went through.
    // The descriptor is given up either way, so the destructor's call after an explicit Close does
    // nothing.
    if (::close(fFd) != 0 && Ok) {
        fErrno = errno;
        Ok = false;
    }
    fFd = -1;
    return Ok && !fWriteFailed;
}

bool TFileStream::FlushWrite() {
    if (!fWriting || fBufLen == 0) return !fWriteFailed;
    std::int64_t Done = 0;
    while (Done < fBufLen) {
        ssize_t W = ::pwrite(fFd, fBuf.data() + Done, static_cast<std::size_t>(fBufLen - Done), fBufStart + Done);
        if (W < 0 && errno == EINTR) continue;
        if (W <= 0) {
            // A pwrite that takes nothing sets no errno, so it is reported as a full disk instead
            // of being tried for ever.
            fErrno = W < 0 ? errno : ENOSPC;
            fWriteFailed = true;
            break;
        }
        Done += W;
    }
    // The bytes are dropped after a failure too; fWriteFailed then has Write refuse more.
    fBufLen = 0;
    return !fWriteFailed;
}

bool TFileStream::Flush() { return fFd >= 0 && FlushWrite(); }

std::int64_t TFileStream::ReadDirect(std::uint8_t* Out, std::int64_t Count) {
    std::int64_t Total = 0;
    while (Count > 0) {
        const ssize_t R = ::pread(fFd, Out, static_cast<std::size_t>(Count), fPos);
        if (R < 0 && errno == EINTR) continue;
        // A short pread is not taken for the end: the loop goes on until one gives 0 or fails, and
        // bytes read before an error are still returned.
        if (R <= 0) {
            if (R < 0) fErrno = errno;
            break;
        }
        Out += R;
        fPos += R;
        Count -= R;
        Total += R;
    }
    return Total;
}

std::int64_t TFileStream::WriteDirect(const void* Buffer, std::int64_t Count) {
    // Nothing is buffered here: the buffer was never had.
    const auto* In = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t Done = 0;
    while (Done < Count) {
        const ssize_t W = ::pwrite(fFd, In + Done, static_cast<std::size_t>(Count - Done), fPos);
        if (W < 0 && errno == EINTR) continue;
        if (W <= 0) {
            fErrno = W < 0 ? errno : ENOSPC;
            fWriteFailed = true;
            // Zero even when part of the bytes reached the file, as Write does on failure; fPos
            // has moved past that part.
            return 0;
        }
        Done += W;
        fPos += W;
    }
    return Done;
}

void TFileStream::ForgetReads() {
    for (TReadWindow& W : fReads) W.Len = 0;
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    if (fFd < 0 || Count <= 0) return 0;
    if (fWriting) {
        // Buffered bytes must be in the file before pread can find them. If this flush fails they
        // are lost, and Close will still return false.
        FlushWrite();
        fWriting = false;
        fBufLen = 0;
    }
    auto* Out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t Total = 0;
    while (Count > 0) {
        TReadWindow* Hit = nullptr;
        for (TReadWindow& W : fReads)
            if (fPos >= W.Start && fPos < W.Start + W.Len) Hit = &W;
        if (Hit) {
            // A read that crosses a window's edge takes what this window holds; the loop then
            // looks for the rest.
            std::int64_t N = std::min(Count, Hit->Start + Hit->Len - fPos);
            std::memcpy(Out, Hit->Bytes.data() + (fPos - Hit->Start), static_cast<std::size_t>(N));
            Hit->Used = ++fReadClock;
            Out += N;
            fPos += N;
            Count -= N;
            Total += N;
            continue;
        }
        // A large read goes straight to the file, to the count or the end.
        if (Count >= static_cast<std::int64_t>(kFileBuffer)) return Total + ReadDirect(Out, Count);
        // The window read from longest ago takes the bytes around here. Windows start at
        // multiples of their size, so a reader stepping back a little finds the bytes it just
        // passed, and no two windows hold the same bytes.
        TReadWindow* Oldest = &fReads[0];
        for (TReadWindow& W : fReads)
            if (W.Used < Oldest->Used) Oldest = &W;
        if (Oldest->Bytes.empty() && !TryResize(Oldest->Bytes, kFileBuffer)) {
            // No memory for a window: the bytes asked for are read straight into the caller's.
            const std::int64_t R = ReadDirect(Out, Count);
            Total += R;
            break;
        }
        // Marked empty before pread overwrites it, so a failed read leaves no window claiming its
        // old range.
        Oldest->Len = 0;
        const std::int64_t Start = fPos - fPos % std::int64_t(kFileBuffer);
        ssize_t R = ::pread(fFd, Oldest->Bytes.data(), Oldest->Bytes.size(), Start);
        if (R < 0 && errno == EINTR) continue;
        // The bytes start at Start, so only those beyond fPos - Start help. With fPos at 70000,
        // Start is 65536, and 4464 bytes or fewer mean that the file ends at or before fPos.
        if (R <= fPos - Start) {
            if (R < 0) fErrno = errno;
            break;
        }
        Oldest->Start = Start;
        Oldest->Len = R;
        Oldest->Used = ++fReadClock;
    }
    return Total;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    if (fFd < 0 || Count <= 0 || fWriteFailed) return 0;
    if (!fWriting) {
        fWriting = true;
        fBufLen = 0;
        // The cached size would miss what is written now; -1 makes Size ask the system again once
        // reading resumes.
        fSize = -1;
        // What was read may be written over.
        ForgetReads();
    }
    // Without memory for the buffer the bytes go to the file as they come.
    if (fBuf.empty() && !TryResize(fBuf, kFileBuffer)) return WriteDirect(Buffer, Count);
    const auto* In = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t Total = 0;
    while (Count > 0) {
        // The buffer holds one unbroken run of the file, so after a seek away from its end it is
        // sent out before new bytes are taken.
        if (fBufLen > 0 && fPos != fBufStart + fBufLen) {
            if (!FlushWrite()) break;
        }
        if (fBufLen == 0) fBufStart = fPos;
        std::int64_t N = std::min<std::int64_t>(Count, static_cast<std::int64_t>(fBuf.size()) - fBufLen);
        std::memcpy(fBuf.data() + fBufLen, In, static_cast<std::size_t>(N));
        fBufLen += N;
        fPos += N;
        In += N;
        Count -= N;
        Total += N;
        if (fBufLen == static_cast<std::int64_t>(fBuf.size()) && !FlushWrite()) break;
    }
    // Bytes still in the buffer count as accepted; a later flush failure is reported by Flush/Close.
    return fWriteFailed ? 0 : Total;
}

std::int64_t TFileStream::Size() {
    if (fFd < 0) return 0;
    if (fWriting) {
        struct stat St {};
        std::int64_t OnDisk = ::fstat(fFd, &St) == 0 ? St.st_size : 0;
        // Bytes not yet flushed count as well: with 100 bytes on disk and 30 buffered from offset
        // 90, the size is 120. A buffer inside the file leaves the size on disk.
        return std::max(OnDisk, fBufStart + fBufLen);
    }
    if (fSize < 0) {
        struct stat St {};
        fSize = ::fstat(fFd, &St) == 0 ? St.st_size : 0;
    }
    return fSize;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? fPos : Size();
    fPos = std::max<std::int64_t>(0, Base + Offset);
    return fPos;
}
