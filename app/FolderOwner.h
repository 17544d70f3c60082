#pragma once
// The record in an output folder that says which GIF the folder belongs to, which run writes into
// it (the run holds a lock on the record while it does) and, once a split is complete, what that
// split was made from. It keeps two GIFs from ever writing into one folder, across runs and
// processes as within one run, and lets a run skip a GIF whose folder already holds its result.
//
// A record is the caller's own: made 0600, so no other user can open it to hold its lock. A
// record that another user could open (one made by an earlier version, 0644) or that belongs to
// another user is not trusted: its lock is never waited for, what it says counts only for the
// GIF it names (never as a complete split), and a claim puts a record of its own in its place.
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

class TSafeFolder;

/// The record's name in an output folder (hidden, as the temporary files are).
extern const char* const kFolderRecordName;

/// Frame files by their names: those a template makes for the numbers First to First + Count - 1.
struct TFrameRange {
    std::string Template;   ///< the frame name template's text; "" for none
    std::int64_t First = 0;
    std::int64_t Count = 0;
    bool operator==(const TFrameRange&) const = default;
    /// True when Name is one of these frame files.
    bool Holds(const std::string& Name) const;
};

/// A GIF as a folder record names it: its file name, the path it was queued as, and, when known,
/// its absolute path and what the file is.
struct TFolderGif {
    std::string Name;    ///< its file name ("x.gif")
    std::string Source;  ///< its path as the run was given it (for messages)
    std::string Path;    ///< its absolute path; "" when it has none (standard input)
    bool FileKnown = false;
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t Size = 0, Modified = 0;  ///< modification time, nanoseconds since the epoch

    /// Of the GIF at Path, queued as Source, with the file name Name.
    static TFolderGif Of(const std::string& Name, const std::string& Source, const std::string& Path);
    /// The same GIF: the same file name and (where the record tells them) the same absolute path,
    /// or the same file (device and inode), or a file of the same size and modification time (a
    /// copy of the tree that kept the times). A record that tells neither (an earlier version's)
    /// knows a GIF by its file name alone.
    bool SameAs(const TFolderGif& Other) const;
    /// Its path for messages: the absolute one when known.
    std::string Shown() const { return Path.empty() ? Source.empty() ? Name : Source : Path; }
};

/// What a complete split was made from: the GIF as it was and the options that shape the files.
struct TFolderResult {
    std::int64_t SourceSize = 0;
    std::int64_t SourceModified = 0;  ///< modification time, nanoseconds since the epoch
    std::string Options;              ///< the options that change the files written, as one text
    int FrameCount = 0;
    bool Damaged = false;  ///< every frame was written, but the GIF is damaged (cut short, ...)
    bool operator==(const TFolderResult&) const = default;
};

/// The record's contents.
struct TFolderRecord {
    std::string Gif;     ///< the GIF the folder belongs to, by its name in its tree
    std::string Source;  ///< the GIF's path as the run that wrote the record was given it
    TFolderGif Of;       ///< the GIF as the record names it (Name and Source as above)
    std::string Host;    ///< the machine and process that wrote it last (for messages)
    std::int64_t Pid = 0;
    /// The frame files of the last complete split in the folder, while the splits after it were
    /// cut short by damage: a damaged split calls none of them stale.
    TFrameRange Kept;
    bool Complete = false;  ///< the split finished with every frame written; Result holds what from
    TFolderResult Result;

    /// The frame files of the complete split the record tells of (Complete, not Damaged), else
    /// Kept.
    TFrameRange CompleteFrames() const;

    std::string Text() const;
    /// Reads Text; false when it is no record (empty, cut short, or another format).
    static bool Parse(const std::string& Text, TFolderRecord& Out);
    /// "process 1234 on node7".
    std::string WriterText() const;
};

/// Reads the record of the folder FolderFd without claiming the folder; false when there is none,
/// it cannot be read, or it is not trusted to tell what the folder holds (another user's, or
/// one other users may write).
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

    /// Claims Folder for the GIF Gif. On fcOwned, Out holds the claim and the record marks the
    /// folder as being written (incomplete). Found is the record as the claim met it (empty Gif
    /// when there was none), Error the reason on fcFailed. Never waits.
    static TClaim Claim(const TSafeFolder& Folder, const TFolderGif& Gif, std::unique_ptr<TFolderOwner>& Out,
                        TFolderRecord& Found, std::string& Error);
    /// The same for a GIF known by its name Gif alone, queued as Source.
    static TClaim Claim(const TSafeFolder& Folder, const std::string& Gif, const std::string& Source,
                        std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found, std::string& Error);

    ~TFolderOwner();
    TFolderOwner(const TFolderOwner&) = delete;
    TFolderOwner& operator=(const TFolderOwner&) = delete;

    /// Rewrites the record to say that the split is complete and what it was made from; the last
    /// step of a complete split. A write cut short leaves it incomplete. False with Error when it
    /// cannot be written.
    bool MarkComplete(const TFolderResult& Result, std::string& Error);
    /// The frame files of the last complete split in the folder before this claim (none when
    /// there was none, or its record was not trusted): a split cut short by damage keeps them.
    const TFrameRange& Kept() const { return fRecord.Kept; }

private:
    TFolderOwner(int Fd, TFolderRecord Record) : fFd(Fd), fRecord(std::move(Record)) {}
    enum TNext : int { nxDone, nxLookAgain, nxUseTheLock };
    // The claim of the untrusted record Fd (St) in the folder Dir, Fd closed; Next nxUseTheLock,
    // Fd left open, when the folder's file system cannot replace it in one step.
    static TClaim TakeOver(int Dir, int Fd, const struct stat& St, const TFolderGif& Gif,
                           std::unique_ptr<TFolderOwner>& Out, TFolderRecord& Found, std::string& Error,
                           TNext& Next);

    int fFd;  // the record, locked
    TFolderRecord fRecord;
};
