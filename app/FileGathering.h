#pragma once
// Filling the queue from dropped files and folders.
#include <functional>
#include <string>
#include <vector>

#include "platform/DropFiles.h"

/// Appends to List the full paths of the files under Folder whose extension matches Filter
/// (".GIF": equal in any letter case; empty: every file), depth first, entering subfolders
/// unless NoSubFolders. Folders whose names start with "." and links to folders are not entered.
void AddFilesFromFolder(const std::string& Folder, const std::string& Filter, std::vector<std::string>& List,
                        bool NoSubFolders);

/// Queues the dropped items as WMDropFiles does, telling with each path the folder whose scan
/// found it: the dropped folder's path as dropped, or "" for an item dropped as itself.
void WMDropFilesWithRoots(HDROP Drop,
                          const std::function<void(const std::string& Path, const std::string& Root)>& AppendToQueue);

/// Queues the dropped items: files with the extension ".GIF" in any letter case as they are,
/// folders through AddFilesFromFolder; anything else is ignored. Releases the drop.
void WMDropFiles(HDROP Drop, const std::function<void(const std::string&)>& AppendToQueue);
