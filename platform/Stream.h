#pragma once
// Seekable byte streams: the stand-in for the platform's stream classes.
// A read at the end returns fewer bytes than asked and never throws.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    /// Reads up to Count bytes; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    /// Writes up to Count bytes; returns how many were accepted.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    /// Moves the position; returns the new position. Positions past the end are allowed.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size() = 0;
    /// Pushes buffered bytes to their destination; false when that failed.
    virtual bool Flush() { return true; }

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Pos) { Seek(Pos, soBeginning); }
    /// Reads one byte; false at the end.
    bool ReadByte(std::uint8_t& B) { return Read(&B, 1) == 1; }
};

/// A stream over memory it owns (growable) or borrows (read only).
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const void* Data, std::int64_t Size);   // borrowed, read only
    explicit TMemoryStream(std::vector<std::uint8_t> Data); // owned copy

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;

    const std::uint8_t* Memory() const { return fBorrowed ? fBorrowed : fData.data(); }
    /// The owned bytes (empty for a borrowed stream).
    const std::vector<std::uint8_t>& Bytes() const { return fData; }
    /// Limits how many bytes one Read returns (0: unlimited); for short-read tests.
    void SetMaxReadChunk(std::int64_t N) { fMaxChunk = N; }
    /// Limits how many bytes the stream accepts in total (-1: unlimited); for refused-write tests.
    void SetWriteLimit(std::int64_t N) { fWriteLimit = N; }

private:
    std::vector<std::uint8_t> fData;
    const std::uint8_t* fBorrowed = nullptr;
    std::int64_t fBorrowedSize = 0;
    std::int64_t fPos = 0;
    std::int64_t fMaxChunk = 0;
    std::int64_t fWriteLimit = -1;
};

enum TFileMode : int { fmOpenRead = 0, fmCreate = 1 };

/// What identifies one version of a file: a file replaced or changed gets another identity.
struct TFileIdentity {
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t Size = -1;
    std::int64_t ModifiedNs = 0, ChangedNs = 0;
    friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

/// Why Path cannot be read as a file, found without blocking on it (a FIFO, a terminal or a
/// device is never opened for reading): "" for a regular file that opens; otherwise "is not a
/// regular file", or "cannot be opened: " with the cause ("it is a broken link", the system's
/// text).
std::string ReadableFileProblem(const std::string& Path);

/// A buffered file stream. Opening failures are reported by IsOpen()/ErrorCode(), never thrown.
/// Opened for reading by name, it takes regular files only (a directory gives EISDIR, any other
/// kind EINVAL), and the open never waits.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& FileName, TFileMode Mode);
    /// A stream on a descriptor the caller opened; the stream owns it and closes it.
    explicit TFileStream(int Fd);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    bool IsOpen() const { return fFd >= 0; }
    int ErrorCode() const { return fErrno; }   ///< errno of the failing open, read or write
    /// The identity of the open file; false when it cannot be read.
    bool Identity(TFileIdentity& Id) const;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    bool Flush() override;
    /// Flushes and closes; false when a write, the flush or the close failed.
    bool Close();

private:
    /// Bytes of the file read at one place and kept. A reader that takes turns at a few places
    /// (a header, the image being read, a skim further on) finds each place still in its own.
    struct TReadWindow {
        std::vector<std::uint8_t> Bytes;  // allocated on first use
        std::int64_t Start = 0;           // file offset of Bytes[0]
        std::int64_t Len = 0;             // valid bytes
        std::uint64_t Used = 0;           // when it was last read from
    };
    static constexpr int kReadWindows = 6;

    bool FlushWrite();
    void ForgetReads();
    /// Reads and writes at the position without the stream's buffers (for want of memory).
    std::int64_t ReadDirect(std::uint8_t* Out, std::int64_t Count);
    std::int64_t WriteDirect(const void* Buffer, std::int64_t Count);
    int fFd = -1;
    int fErrno = 0;
    bool fWriteFailed = false;
    std::int64_t fPos = 0;          // logical position
    std::int64_t fSize = -1;        // cached size for read-only streams
    TReadWindow fReads[kReadWindows];
    std::uint64_t fReadClock = 0;
    std::vector<std::uint8_t> fBuf; // write buffer, allocated by the first write
    std::int64_t fBufStart = 0;     // file offset of fBuf[0]
    std::int64_t fBufLen = 0;       // valid bytes in fBuf
    bool fWriting = false;
};
