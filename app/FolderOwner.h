#pragma once
// The record in an output folder that says which GIF the folder belongs to, which run writes into
// it (the run holds a lock on the record while it does) and, once a split is complete, what that
// split was made from. It keeps two GIFs from ever writing into one folder, across runs and
// processes as within one run, and lets a run skip a GIF whose folder already holds its result.
#include <cstdint>
#include <memory>
#include <string>

class TSafeFolder;

/// The record's name in an output folder (hidden, as the temporary files are).
extern const char* const kFolderRecordName;

/// What a complete split was made from: the GIF as it was and the options that shape the files.
struct TFolderResult {
    std::int64_t SourceSize = 0;
    std::int64_t SourceModified = 0;  ///< modification time, nanoseconds since the epoch
    std::string Options;              ///< the options that change the files written, as one text
    int FrameCount = 0;
    bool operator==(const TFolderResult&) const = default;
};

/// The record's contents.
struct TFolderRecord {
    std::string Gif;     ///< the GIF the folder belongs to, by its name in its tree
    std::string Source;  ///< the GIF's path as the run that wrote the record was given it
    std::string Host;    ///< the machine and process that wrote it last (for messages)
    std::int64_t Pid = 0;
    bool Complete = false;  ///< the split finished with every frame written; Result holds what from
    TFolderResult Result;

    std::string Text() const;
    /// Reads Text; false when it is no record (empty, cut short, or another format).
    static bool Parse(const std::string& Text, TFolderRecord& Out);
    /// "process 1234 on node7".
    std::string WriterText() const;
};

/// Reads the record of the folder FolderFd without claiming the folder; false when there is none
/// or it cannot be read.
bool ReadFolderRecord(int FolderFd, TFolderRecord& Out);

/// A claimed folder: its record names this GIF and this process, and a lock on the record, held
/// as long as this object lives, tells every other run that the folder is in use. The lock goes
/// with the process, so the record of a run that died is taken over by the next claim.
class TFolderOwner {
public:
    enum TClaim : int {
        fcOwned,     ///< the folder is this GIF's now
        fcOtherGif,  ///< the record names another GIF, whose run is over
        fcInUse,     ///< a live run holds the folder (for this GIF or another)
        fcFailed     ///< the record cannot be made or read
    };

    /// Claims Folder for the GIF named Gif (its name in its tree), queued as Source. On fcOwned,
    /// Out holds the claim and the record marks the folder as being written (incomplete). Found
    /// is the record as the claim met it (empty Gif when there was none), Error the reason on
    /// fcFailed.
    static TClaim Claim(const TSafeFolder& Folder, const std::string& Gif, const std::string& Source,
                        std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found, std::string& Error);

    ~TFolderOwner();
    TFolderOwner(const TFolderOwner&) = delete;
    TFolderOwner& operator=(const TFolderOwner&) = delete;

    /// Rewrites the record to say that the split is complete and what it was made from; the last
    /// step of a complete split. A write cut short leaves it incomplete. False with Error when it
    /// cannot be written.
    bool MarkComplete(const TFolderResult& Result, std::string& Error);

private:
    TFolderOwner(int Fd, TFolderRecord Record) : fFd(Fd), fRecord(std::move(Record)) {}

    int fFd;  // the record, locked
    TFolderRecord fRecord;
};
