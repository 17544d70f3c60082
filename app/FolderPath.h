#pragma once
// The way to an output folder, walked one name at a time so that no other user can lay it
// elsewhere: a link on the way is followed only when it is the caller's own, root's, or belongs
// to the owner of the folder it leads to (its owner could write there anyway). A link of another
// user to a folder that is not theirs (planted in a folder that user may write into, to send the
// frames of someone else's run into a third user's folder) is refused, never followed.
#include <memory>
#include <string>

class TSafeFolder;

/// Why a folder could not be had: Failed is the path (ending in '/') at which the walk stopped,
/// Reason the words for it: "a file that is not a folder has that name", "it is a broken link",
/// "it is a link of another user (uid N) to a folder that is not theirs", or the system's.
struct TFolderPathError {
    std::string Failed;
    std::string Reason;
    int Errno = 0;
    bool Refused = false;  ///< a link that is not followed
};

/// Opens the folder Path (relative paths from the working folder), walking it as above; with
/// Make, the folders missing on the way are made, each in the folder opened before it (never
/// through a link). Null with Error set when it cannot be had.
std::unique_ptr<TSafeFolder> OpenFolderPath(const std::string& Path, bool Make, TFolderPathError& Error);

/// The folder Name inside the open folder DirFd, made when Make and it is missing, as
/// OpenFolderPath walks a name: a descriptor opened for reading, or -1 with Error (Failed left
/// to the caller).
int OpenFolderAt(int DirFd, const std::string& Name, bool Make, TFolderPathError& Error);
