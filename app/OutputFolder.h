#pragma once
// The output folders of one run: where each GIF's frame files go, opened once per GIF when its
// first frame is ready, never shared by two GIFs of the run.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/FolderOwner.h"
#include "app/OutputNames.h"
#include "app/SafeSave.h"
#include "platform/StopToken.h"

/// The index of a numbered frame file ("0.png", "17.png": decimal, no sign, no leading zero), or
/// -1 for any other name.
std::int64_t FrameIndexOf(const std::string& Name);

/// What a run writes into an output folder: frame files named by Names and, when not empty, the
/// metadata file MetadataName.
struct TOutputFiles {
    TFrameNameTemplate Names;
    std::string MetadataName;
    std::int64_t StartNumber = 0;  ///< the number in the name of frame 0
};

/// True for the temporary files of the run's own files (".N.png.gifsplit-XXXXXX" for the frame
/// names N.png, and the metadata file's): what an interrupted split leaves in an output folder,
/// and the only names removed as leftovers.
bool IsFrameLeftover(const std::string& Name, const TOutputFiles& Files = {});
/// Removes the leftovers in Folder.
void RemoveFrameLeftovers(const TSafeFolder& Folder, const TOutputFiles& Files = {});

/// Makes the folder Path and the folders above it that are missing, each in the one before it
/// (links on the way followed only as OpenFolderPath allows). False with the first one that
/// cannot be had (Failed, "/" at the end) and the reason: "a file that is not a folder has that
/// name", "it is a broken link", "it is a link of another user ...", or the system's words.
bool MakeFolders(const std::string& Path, std::string& Failed, std::string& Reason);

/// The frame files in Folder named by Names with a number of First or more, or below Below, by
/// number; those Kept holds (the frames of an earlier complete split, when a split cut short by
/// damage asks) left out.
std::vector<std::string> StaleFrameFiles(const TSafeFolder& Folder, std::int64_t First,
                                         const TFrameNameTemplate& Names = {}, std::int64_t Below = 0,
                                         const TFrameRange* Kept = nullptr);
/// "5 frame files from an earlier split remain (5.png – 9.png)" for Names as StaleFrameFiles
/// gives them (not empty).
std::string StaleFramesText(const std::vector<std::string>& Names);

/// The GIF at GifPath with the output names Names, its folder moved where the input tree says
/// that another GIF may want it, by the names in the GIF's own folder alone (so the same for any
/// run, shard, order or thread):
/// - a GIF beside another whose folder has the same name (x.GIF beside x.gif) keeps it only when
///   it ranks first: the extension ".gif" exactly first, then the names in byte order;
/// - a folder named as another GIF's ".frames" choice (x.GIF.frames.gif beside x.GIF) is left
///   to that GIF;
/// - a folder that would be a file of the split of the GIF whose folder this GIF lies in (a frame
///   or the metadata: a/0.png.gif beside a.gif) is not taken.
/// Such a GIF's folder is FileName + ".frames/" instead, and Note says why; otherwise Names is
/// returned as it is and Note is empty.
TSplitNames TreeFolderChoice(const std::string& GifPath, TSplitNames Names, const TOutputFiles& Files, std::string& Note);

/// What decides which output folders a GIF may be given, read before it is given one: the
/// folder its choices are made in and their names. GIFs whose keys cannot meet never compete for
/// a folder, so they may take theirs in any order.
struct TFolderClaimKey {
    bool Known = false;  ///< the folder is there and none of the first choices is a link
    bool Plain = false;  ///< the names are ASCII (compared without case)
    std::uint64_t Device = 0, Inode = 0;  ///< the folder the choices are made in
    std::string Own, FileName;            ///< the first choice's name; the GIF's file name

    static TFolderClaimKey Of(const TSplitNames& Names);
    /// False only when no choice of one can be the same folder as a choice of the other.
    bool MayMeet(const TFolderClaimKey& Other) const;
};

/// How long a claim waits for another live run that writes the same GIF's folder, at the most.
constexpr int kMostClaimWaitSeconds = 10;

/// What ends a claim's wait: the token, or the front end when Asked says so.
struct TClaimStop {
    const TStopToken* Token = nullptr;
    std::function<bool()> Asked;
};

class TOutputFolders {
public:
    TOutputFolders() = default;
    explicit TOutputFolders(TOutputFiles Files) : fFiles(std::move(Files)) {}
    /// Opens the output folder of GifPath, creating it when missing, claims it (Owner holds the
    /// claim: the folder's record names the GIF and this run) and removes the leftovers in it.
    /// The folder is Names.Folder unless another GIF of this run already wrote there or its
    /// record names another GIF (by its identity, see TFolderGif::SameAs), or another live run
    /// writes it for another GIF; then it is the first one free of Directory + FileName +
    /// ".frames/", ".frames.2/", ".frames.3/", ..., and Note says so. A link on the way is
    /// followed only as OpenFolderPath allows. Null with Error set when no folder can be opened
    /// or claimed. While another live run writes this GIF's folder the claim waits for it, until
    /// Stop says so or kMostClaimWaitSeconds have passed (Error says which).
    /// Safe from several threads at once: two GIFs never get the same folder; which of them
    /// gets it is the callers' order (see TFolderClaimKey).
    std::unique_ptr<TSafeFolder> Open(const std::string& GifPath, const TSplitNames& Names, std::string& Error,
                                      std::string& Note, std::unique_ptr<TFolderOwner>& Owner,
                                      const TClaimStop& Stop = {});

    /// The folder among the choices of the GIF at GifPath with the output names Names that
    /// holds its complete split made from the same file with the same options as Wanted says
    /// (its frame count aside): the record says so and every file is there. Nothing is created
    /// or claimed; "" when there is none, with Frames the record's frame count otherwise.
    std::string CompleteSplitOf(const std::string& GifPath, const TSplitNames& Names, const TFolderResult& Wanted,
                                int& Frames) const;

private:
    enum TChoice : int { chOwned, chTaken, chFailed };
    // The GIF at GifPath as a folder record names it.
    TFolderGif GifOf(const std::string& GifPath, const TSplitNames& Names) const;
    // Claims one folder choice for Gif, waiting for another run that writes it for the same GIF;
    // chTaken (Taken telling by whom, when it is the first) when it is another GIF's.
    TChoice ClaimChoice(const TSafeFolder& Folder, const TFolderGif& Gif, const TClaimStop& Stop,
                        std::unique_ptr<TFolderOwner>& Owner, std::string& Taken, std::string& Error) const;
    struct TClaim {
        std::uint64_t FolderDevice, FolderInode;
        std::uint64_t GifDevice, GifInode;
        std::string GifPath;
        std::string FolderPath;
    };
    struct TFolderId {
        std::uint64_t Device, Inode;
        bool operator==(const TFolderId&) const = default;
    };
    struct TFolderIdHash {
        std::size_t operator()(const TFolderId& Id) const { return std::size_t(Id.Inode * 0x9E3779B97F4A7C15ull ^ Id.Device); }
    };
    const TClaim* ClaimOf(std::uint64_t Device, std::uint64_t Inode) const;
    std::mutex fClaimLock;  // guards fClaims
    std::unordered_map<TFolderId, TClaim, TFolderIdHash> fClaims;  // by the folder's identity
    TOutputFiles fFiles;
};
