#pragma once
// Pieces of file paths that the front door and the application both take apart the same way.
#include <string>

/// The extension of the path's last piece, dot included and as written; empty when that piece
/// has no dot.
std::string ExtensionOf(const std::string& Path);

/// Path made absolute against the working folder and normalised ("." and ".." pieces and doubled
/// slashes folded); Path as it is when the working folder cannot be had.
std::string AbsolutePath(const std::string& Path);
