#pragma once
// Replacing files without ever losing the old one, inside a folder opened once: every file is
// created by this program itself (never opened by a name that someone else may have made), and
// links are never followed for writing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"

/// What a write into a new file does: writes the whole content to Out and returns false when it
/// is incomplete.
using TFileWriter = std::function<bool(TStream& Out)>;

/// A folder held open by its descriptor. Names inside it are resolved against the descriptor, so
/// the folder being renamed, moved or replaced by a link after it was opened changes nothing.
class TSafeFolder {
public:
    /// Opens Path as a folder (a link to a folder is followed); null with Errno set when it cannot.
    static std::unique_ptr<TSafeFolder> Open(const std::string& Path, int& Errno);
    /// Takes over Fd, an open folder known as Path.
    TSafeFolder(int Fd, std::string Path);
    ~TSafeFolder();
    TSafeFolder(const TSafeFolder&) = delete;
    TSafeFolder& operator=(const TSafeFolder&) = delete;

    int Fd() const { return fFd; }
    /// The folder's path, ending with '/'.
    const std::string& Path() const { return fPath; }

    /// Writes a new file through a hidden temporary file (TemporaryNameFor) made with O_EXCL and
    /// O_NOFOLLOW, then renames it over Name. When Name already exists, the temporary file is
    /// synced to the disk (fdatasync: its data and size) before the rename, so a power loss
    /// leaves the old file or the complete new one under Name. When Write fails or throws, or
    /// the temporary name no longer holds that file, the temporary is removed, Name stays as it
    /// was, and an EIEError names the cause (EFCreateError when the temporary cannot be made).
    void ReplaceFile(const std::string& Name, const TFileWriter& Write) const;
    /// The names of the folder's entries ("." and ".." left out), in no particular order.
    std::vector<std::string> Entries() const;
    /// Removes the entry Name (a link itself, never what it points to); false with Errno set.
    bool RemoveEntry(const std::string& Name, int& Errno) const;

private:
    int fFd;
    std::string fPath;
};

/// The temporary name for the file Name: "." + Name + ".gifsplit-" + six letters or digits, for
/// example ".3.png.gifsplit-a8Zq0T".
std::string TemporaryNameFor(const std::string& Name);
/// The Name whose temporary file Entry is, when Entry is exactly a name TemporaryNameFor makes;
/// "" otherwise.
std::string TemporaryTargetOf(const std::string& Entry);

/// For tests: called with the folder's descriptor and the temporary name right after each
/// temporary file is created, before anything is written to it. Null: none.
void SetTemporaryFileHook(std::function<void(int FolderFd, const std::string& TempName)> Hook);

/// For tests: called with Name each time ReplaceFile has synced the file that replaces Name.
/// Null: none.
void SetSyncHook(std::function<void(const std::string& Name)> Hook);

/// Writes Path anew through TSafeFolder::ReplaceFile in Path's folder.
void SafeReplaceFile(const std::string& Path, const TFileWriter& Write);
