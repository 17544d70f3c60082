#pragma once
// Filling the queue from dropped files and folders.
#include <functional>
#include <string>
#include <vector>

#include "platform/DropFiles.h"

/// Told of a path that gathering cannot take, with the reason in the user's words ("does not
/// exist", "is not a .gif file", "cannot be read: Permission denied").
using TGatherError = std::function<void(const std::string& Path, const std::string& Reason)>;

/// Asked between the entries of a folder search; true ends the search there, what was found
/// before it kept (the command line's stop signal).
using TGatherStop = std::function<bool()>;

/// The order a folder search lists one folder's names in: natural order ("frame2" before
/// "frame10"); names equal in it by letter case, lower case first ("x.gif" before "x.GIF"), and
/// otherwise by their bytes ("a01" before "a1"). True when A comes before B.
bool ScanOrderBefore(const std::string& A, const std::string& B);

/// Appends to List the full paths of the files under Folder whose extension matches Filter
/// (".GIF": equal in any letter case; empty: every file), depth first, entering subfolders
/// unless NoSubFolders. Folders whose names start with "." and links to folders are not entered.
/// A folder that cannot be read (Folder itself or a subfolder) adds nothing and goes to OnError.
void AddFilesFromFolder(const std::string& Folder, const std::string& Filter, std::vector<std::string>& List,
                        bool NoSubFolders, const TGatherError& OnError = {}, const TGatherStop& Stop = {});

/// How GatherPath takes a path that is not a folder; the defaults are a drop's.
struct TGatherRules {
    /// A .gif name that does not exist (or is a broken link) goes to OnError too, instead of the
    /// queue (a list of a million names need not reach the split).
    bool RefuseMissingGifs = false;
    /// A file is queued whatever its name, as WMDropFilesWithRoots's AnyFile says.
    bool AnyFile = false;
};

/// The command line's rules: every file named is split when its content is a GIF, and a
/// missing .gif name is refused at once.
constexpr TGatherRules kNamedPathRules{.RefuseMissingGifs = true, .AnyFile = true};

/// Queues one dropped item as WMDropFilesWithRoots does, by Rules; the folder search ends early
/// when Stop says so.
void GatherPath(const std::string& Path,
                const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue,
                const TGatherError& OnError = {}, const TGatherStop& Stop = {}, TGatherRules Rules = {});

/// Queues the dropped items as WMDropFiles does, telling with each path the folder whose scan
/// found it: the dropped folder's path as dropped, or "" for an item dropped as itself. With
/// AnyFile every file dropped as itself is queued whatever its name (the split reads its content
/// to tell whether it is a GIF); folder scans still take the .gif files only.
void WMDropFilesWithRoots(HDROP Drop,
                          const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue,
                          const TGatherError& OnError = {}, bool AnyFile = false);

/// Queues the dropped items: files with the extension ".GIF" in any letter case as they are,
/// folders through AddFilesFromFolder. Every other item (missing, not a .gif file, a name too
/// long) goes to OnError. Releases the drop.
void WMDropFiles(HDROP Drop, const std::function<void(const std::string&)>& AppendToQueue,
                 const TGatherError& OnError = {});
