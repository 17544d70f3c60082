#pragma once
// The output folders of one run: where each GIF's frame files go, opened once per GIF when its
// first frame is ready, never shared by two GIFs of the run.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/SafeSave.h"
#include "app/SplitJob.h"

#include "app/OutputNames.h"

/// The index of a numbered frame file ("0.png", "17.png": decimal, no sign, no leading zero), or
/// -1 for any other name.
std::int64_t FrameIndexOf(const std::string& Name);

/// What a run writes into an output folder: frame files named by Names and, when not empty, the
/// metadata file MetadataName.
struct TOutputFiles {
    TFrameNameTemplate Names;
    std::string MetadataName;
};

/// True for the temporary files of the run's own files (".N.png.gifsplit-XXXXXX" for the frame
/// names N.png, and the metadata file's): what an interrupted split leaves in an output folder,
/// and the only names removed as leftovers.
bool IsFrameLeftover(const std::string& Name, const TOutputFiles& Files = {});
/// Removes the leftovers in Folder.
void RemoveFrameLeftovers(const TSafeFolder& Folder, const TOutputFiles& Files = {});

/// The frame files in Folder named by Names with a number of First or more, by number.
std::vector<std::string> StaleFrameFiles(const TSafeFolder& Folder, std::int64_t First,
                                         const TFrameNameTemplate& Names = {});
/// "5 frame files from an earlier split remain (5.png – 9.png)" for Names as StaleFrameFiles
/// gives them (not empty).
std::string StaleFramesText(const std::vector<std::string>& Names);

class TOutputFolders {
public:
    TOutputFolders() = default;
    explicit TOutputFolders(TOutputFiles Files) : fFiles(std::move(Files)) {}
    /// Opens the output folder of GifPath, creating it when missing, and removes the frame
    /// leftovers in it. The folder is Names.Folder unless another GIF of this run already wrote
    /// there; then it is the first one free of Directory + FileName + ".frames/", ".frames.2/",
    /// ".frames.3/", ..., and Note says so. Null with Error set when no folder can be opened.
    std::unique_ptr<TSafeFolder> Open(const std::string& GifPath, const TSplitNames& Names, std::string& Error,
                                      std::string& Note);

private:
    struct TClaim {
        std::uint64_t FolderDevice, FolderInode;
        std::uint64_t GifDevice, GifInode;
        std::string GifPath;
        std::string FolderPath;
    };
    const TClaim* ClaimOf(std::uint64_t Device, std::uint64_t Inode) const;
    std::vector<TClaim> fClaims;
    TOutputFiles fFiles;
};
